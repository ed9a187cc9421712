// `test`: decodes every entry and writes nothing. An entry that fails is
// named; the test goes on with the next entry where the archive allows.
//
// What it can vouch for is said plainly: only deflate chunks carry a checksum
// in this format, so the summary counts the files whose every chunk was
// checked apart from those that merely decoded. Each file's decoded size and
// date are compared with the list entry, when the archive has one. Files
// that no PATTERN takes are passed over undecoded, and not compared.
#include <algorithm>
#include <optional>

#include "backup/safepath.h"
#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"
#include "cli/sizes.h"

namespace bv::cli {
namespace {

// One run of `test`: the walk, what was tested, and the words for it.
class TestRun {
 public:
  TestRun(const TestOptions& opt, std::FILE* out, std::FILE* err)
      : opt_(opt),
        out_(out),
        err_(err),
        bar_(err, opt.quiet),
        selection_(opt.patterns, opt.excludes) {}

  int Run(const std::string& source) {
    if (const int rc = in_.Open(source, err_, &bar_); rc != kOk) return rc;
    in_.Reader().StartReadAhead(opt_.threads);
    sink_.onWrite = [this](std::int32_t n) {
      done_ += n;
      if (bar_.Due()) bar_.Update(shown_, done_, in_.Header().totalSize);
    };
    EntryCursor cursor(in_.Reader(), &in_.Header());
    cursor.SetGoOnAfterDamage(true);
    if (const std::optional<int> ended = Walk(cursor)) return *ended;
    bar_.Clear();
    return Close(cursor);
  }

 private:
  // Every entry through the walk: nothing at the end of the archive, else
  // the exit code the test ends with early, everything said.
  std::optional<int> Walk(EntryCursor& cursor) {
    ArchiveEntry entry;
    bool told = false;  // the failure that ends the walk was named with its entry
    for (;;) {
      if (Interrupted()) return Interrupt();
      if (const Step st = cursor.Next(entry); !st.ok()) {
        if (Interrupted()) return Interrupt();
        bar_.Clear();
        if (!told) Raise(Report(err_, in_.Volumes().Explain(st.status), ExitFor(st.status)));
        return CloseEarly();
      }
      if (OutputFailed(out_)) {
        bar_.Clear();
        return kFailed;  // main says why
      }
      if (entry.kind == ArchiveEntry::Kind::kEnd) return std::nullopt;
      const EntryVerdict v = entry.kind == ArchiveEntry::Kind::kList ? TestList(cursor, entry)
                                                                     : TestFile(cursor, entry);
      if (Interrupted()) return Interrupt();
      if (!v.ok()) told = !cursor.InStep();
    }
  }

  // The list entry, decoded by the walk as the files' witness.
  EntryVerdict TestList(EntryCursor& cursor, const ArchiveEntry& entry) {
    bool proceed = true;
    const EntryVerdict v = cursor.Read(nullptr, proceed);
    if (!v.ok() && !Interrupted()) FileFailed(entry.stored, VerdictMessage(v), ExitFor(v.end));
    return v;
  }

  // A file: passed over when no PATTERN takes it, failed when extract
  // would refuse its name, else decoded. Only a failed decode says how it
  // ended; the rest read as whole.
  EntryVerdict TestFile(EntryCursor& cursor, const ArchiveEntry& entry) {
    const MemberName member = ReadMemberName(opt_.names, entry.stored);
    if (!selection_.Takes(member.path)) return {};  // passed over by the next Next()
    ++files_;
    shown_ = Display(member.path);
    if (const NameVerdict verdict = JudgeStored(entry.stored, member.path);
        !member.converted || verdict != NameVerdict::kPlaceable) {
      // What extract would refuse.
      FileFailed(Display(StoredNameAsRead(entry.stored, member)),
                 member.converted ? std::string(VerdictMessage(verdict)) : member.why, kFailed);
      return {};  // passed over by the next Next()
    }
    ChunkChecks checks;
    const std::int64_t before = done_;
    const EntryVerdict v = DecodeInto(cursor, sink_, InterruptFlag(), &checks);
    if (Interrupted()) return v;
    if (!v.ok()) {
      // Named and failed; its bytes are not counted as tested.
      done_ = before;
      if (v.end == EntryEnd::kVolumeFailed) {
        ++failed_;
        Raise(Report(err_, in_.Volumes().Explain(v.status), ExitFor(v.end)));
      } else {
        FileFailed(shown_, VerdictMessage(v), ExitFor(v.end));
      }
      return v;
    }
    const bool vouched = v.vouched || checks.Verified();
    if (vouched) ++verified_;
    if (opt_.verbose) {
      bar_.Clear();
      // The safety rules keep out C0 only: a terminal is shown the name
      // escaped, a pipe or file gets it as read, like list.
      const std::string line =
          (vouched ? "verified\t" : "decoded\t") + (terminal_ ? Printable(shown_) : shown_) + "\n";
      std::fwrite(line.data(), 1, line.size(), out_);
      FlushOutput(out_);
    }
    return v;
  }

  // The verdict on stdout when nothing failed, the closing line, and the
  // exit code.
  int Close(const EntryCursor& cursor) {
    // What the archive as a whole fails: named after the archive, and apart
    // from the files' count.
    for (const std::string& p : cursor.Problems()) {
      Raise(Report(err_, in_.Src().path + ": " + p, kFailed));
    }
    const int unused = ReportUnused(selection_, err_);
    const std::string tested = Count(files_, "file", "files") + " tested";
    const std::string bytes = "; " + ByteCount(done_);
    if (failed_ > 0 || cursor.ProblemCount() > 0) {
      Summary(err_, opt_.quiet,
              tested + ", " + std::to_string(failed_) + " failed" +
                  (cursor.ProblemCount() > 0 ? ", and the archive fails its own checks" : "") +
                  bytes,
              watch_);
      return std::max(rc_, static_cast<int>(kFailed));
    }
    const bool sealed = cursor.Sealed() == EntryCursor::Sealing::kSound;
    // What vouched for the bytes: the seal for every one of them, or only
    // the checksums deflate chunks carry.
    const std::string vouched = sealed ? "every byte vouched for by the archive's seal"
                                       : std::to_string(verified_) + " verified by checksum, " +
                                             std::to_string(files_ - verified_) +
                                             " with no checksum in this format";
    std::fprintf(out_, "%s, %s: no errors; %s%s\n", Count(files_, "file", "files").c_str(),
                 Count(done_, "byte", "bytes").c_str(), vouched.c_str(),
                 cursor.List().Present() ? "" : "; no file list to compare with");
    FlushOutput(out_);  // the verdict, then the closing line
    Summary(err_, opt_.quiet, tested + bytes, watch_);
    return unused;
  }

  // The closing line of a test that ends early: what was tested until then.
  int CloseEarly() {
    bar_.Clear();
    Summary(err_, opt_.quiet,
            Count(files_, "file", "files") + " tested, " + std::to_string(failed_) + " failed; " +
                ByteCount(done_),
            watch_);
    return rc_;
  }

  void FileFailed(const std::string& who, const std::string& why, int code) {
    bar_.Clear();
    Raise(Report(err_, who + ": " + why, code));
    ++failed_;
  }
  void Raise(int code) { rc_ = std::max(rc_, code); }
  int Interrupt() {
    bar_.Clear();
    return ReportInterrupted(err_);
  }

  const TestOptions& opt_;
  std::FILE* out_;
  std::FILE* err_;
  const Stopwatch watch_;
  const bool terminal_ = IsTerminal(out_);
  ProgressBar bar_;
  ArchiveInput in_;  // after bar_, which it asks for volumes on
  Selection selection_;
  CountingSink sink_;
  std::string shown_;  // the file being decoded, as extracted
  std::int64_t files_ = 0, done_ = 0, verified_ = 0;
  int failed_ = 0;  // messages about files
  int rc_ = kOk;
};

}  // namespace

int Test(const std::string& source, const TestOptions& opt, std::FILE* out, std::FILE* err) {
  return TestRun(opt, out, err).Run(source);
}

}  // namespace bv::cli
