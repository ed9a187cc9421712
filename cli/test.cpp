// `test`: decodes every entry and writes nothing. An entry that fails is
// named; the test goes on with the next entry where the archive allows.
//
// What it can vouch for is said plainly: only deflate chunks carry a checksum
// in this format, so the summary counts the files whose every chunk was
// checked apart from those that merely decoded. Each file's decoded size and
// date are compared with the list entry, when the archive has one. Files
// that no PATTERN takes are passed over undecoded, and not compared.
#include <algorithm>

#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"

namespace bv::cli {

int Test(const std::string& source, const TestOptions& opt, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  const Stopwatch watch;
  Source src;
  if (const int rc = OpenOrReport(source, src, err); rc != kOk) return rc;
  const bool terminal = IsTerminal(out);
  ProgressBar bar(err, opt.quiet);
  ConsoleVolumes volumes(src, err, &bar);
  ArchiveReader reader(*src.stream, &volumes.Files());
  reader.SetSealEnd(ArchiveEnd(src));
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, UnreadableArchive(src), kUnreadable);
  }
  reader.StartReadAhead(opt.threads);
  Selection selection(opt.patterns, opt.excludes);
  std::int64_t files = 0, done = 0, verified = 0;
  int failed = 0;  // messages about files
  int rc = kOk;
  std::string shown;  // the file being decoded, as extracted
  CountingSink sink;
  sink.onWrite = [&](std::int32_t n) {
    done += n;
    if (bar.Due()) bar.Update(shown, done, header.totalSize);
  };
  auto fileFailed = [&](const std::string& who, const std::string& why, int code) {
    bar.Clear();
    rc = std::max(rc, Report(err, who + ": " + why, code));
    ++failed;
  };
  auto interrupted = [&] {
    bar.Clear();
    return ReportInterrupted(err);
  };
  // The closing line of a test that ends early: what was tested until then.
  auto closeEarly = [&] {
    bar.Clear();
    Summary(err, opt.quiet,
            Count(files, "file", "files") + " tested, " + std::to_string(failed) + " failed; " +
                Count(done, "byte", "bytes"),
            watch);
    return rc;
  };

  EntryCursor cursor(reader, &header);
  cursor.SetGoOnAfterDamage(true);
  ArchiveEntry entry;
  bool told = false;  // the failure that ends the walk was named with its entry
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = cursor.Next(entry); !st.ok()) {
      bar.Clear();
      if (Interrupted()) return ReportInterrupted(err);
      if (!told) {
        rc = std::max(rc, Report(err, volumes.Explain(st.status), ExitFor(st.status)));
      }
      return closeEarly();
    }
    if (OutputFailed(out)) {
      bar.Clear();
      return kFailed;  // main says why
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    if (entry.kind == ArchiveEntry::Kind::kList) {
      // Decoded by the walk as the files' witness.
      bool proceed = true;
      const EntryVerdict v = cursor.Read(nullptr, proceed);
      if (Interrupted()) return interrupted();
      if (!v.ok()) {
        fileFailed(entry.stored, VerdictMessage(v), ExitFor(v.end));
        told = !cursor.InStep();
      }
      continue;
    }
    const MemberName member = ReadMemberName(opt.names, entry.stored);
    if (!selection.Takes(member.path)) continue;  // passed over by the next Next()
    ++files;
    shown = Display(member.path);
    if (const NameVerdict verdict = JudgeStored(entry.stored, member.path);
        !member.converted || verdict != NameVerdict::kPlaceable) {
      // What extract would refuse.
      fileFailed(Display(StoredNameAsRead(entry.stored, member)),
                 member.converted ? std::string(VerdictMessage(verdict)) : member.why, kFailed);
      continue;  // passed over by the next Next()
    }
    ChunkChecks checks;
    const std::int64_t before = done;
    const EntryVerdict v = DecodeInto(cursor, sink, InterruptFlag(), &checks);
    if (Interrupted()) return interrupted();
    if (!v.ok()) {
      // Named and failed; its bytes are not counted as tested.
      done = before;
      if (v.end == EntryEnd::kVolumeFailed) {
        ++failed;
        rc = std::max(rc, Report(err, volumes.Explain(v.status), ExitFor(v.end)));
      } else {
        fileFailed(shown, VerdictMessage(v), ExitFor(v.end));
      }
      told = !cursor.InStep();
      continue;
    }
    const bool vouched = v.vouched || checks.Verified();
    if (vouched) ++verified;
    if (opt.verbose) {
      bar.Clear();
      // The safety rules keep out C0 only: a terminal is shown the name
      // escaped, a pipe or file gets it as read, like list.
      const std::string line =
          (vouched ? "verified\t" : "decoded\t") + (terminal ? Printable(shown) : shown) + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      FlushOutput(out);
    }
  }
  bar.Clear();
  // What the archive as a whole fails: named after the archive, and apart
  // from the files' count.
  for (const std::string& p : cursor.Problems()) {
    rc = std::max(rc, Report(err, src.path + ": " + p, kFailed));
  }
  if (cursor.ProblemCount() > static_cast<std::int64_t>(cursor.Problems().size())) {
    Report(err,
           "... and " +
               std::to_string(cursor.ProblemCount() -
                              static_cast<std::int64_t>(cursor.Problems().size())) +
               " more",
           kFailed);
  }
  const int unused = ReportUnused(selection, err);
  const std::string tested = Count(files, "file", "files") + " tested";
  const std::string bytes = "; " + Count(done, "byte", "bytes");
  if (failed > 0 || cursor.ProblemCount() > 0) {
    Summary(err, opt.quiet,
            tested + ", " + std::to_string(failed) + " failed" +
                (cursor.ProblemCount() > 0 ? ", and the archive fails its own checks" : "") + bytes,
            watch);
    return std::max(rc, static_cast<int>(kFailed));
  }
  const bool sealed = cursor.Sealed() == EntryCursor::Sealing::kSound;
  // What vouched for the bytes: the seal for every one of them, or only
  // the checksums deflate chunks carry.
  const std::string vouched = sealed ? "every byte vouched for by the archive's seal"
                                     : std::to_string(verified) + " verified by checksum, " +
                                           std::to_string(files - verified) +
                                           " with no checksum in this format";
  std::fprintf(out, "%s, %s: no errors; %s%s\n", Count(files, "file", "files").c_str(),
               Count(done, "byte", "bytes").c_str(), vouched.c_str(),
               cursor.List().Present() ? "" : "; no file list to compare with");
  FlushOutput(out);  // the verdict, then the closing line
  Summary(err, opt.quiet, tested + bytes, watch);
  return unused;
}

}  // namespace bv::cli
