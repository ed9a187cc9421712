// `test`: decodes every entry and writes nothing. An entry that fails is
// named; the test goes on with the next entry where the archive allows.
//
// What it can vouch for is said plainly: only deflate chunks carry a checksum
// in this format, so the summary counts the files whose every chunk was
// checked apart from those that merely decoded. Each file's decoded size and
// date are compared with the list entry, when the archive has one. Files
// that no PATTERN takes are passed over undecoded, and not compared.
#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"

namespace bv::cli {
namespace {

// The entry whose data is being decoded (it may go on in the next volume).
struct Current {
  // kPassed: a file that no PATTERN takes, whose data is passed over.
  enum class What : std::uint8_t { kNone, kFile, kList, kRefused, kPassed } what = What::kNone;
  std::string name;   // as stored
  std::string shown;  // its path as extracted, for messages
  std::int32_t stamp = 0;
  std::int64_t size = 0;
  ChunkChecks checks;
};

struct Decoded {
  std::string name;
  std::int32_t stamp;
  std::int64_t size;
  bool refused;  // failed already: compared only to use up its line
};

}  // namespace

int Test(const std::string& source, const TestOptions& opt, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  const Stopwatch watch;
  Source src;
  if (const int rc = OpenOrReport(source, src, err); rc != kOk) return rc;
  const bool terminal = IsTerminal(out);
  ProgressBar bar(err, opt.quiet);
  ConsoleVolumes volumes(src, err, &bar);
  ArchiveReader reader(*src.stream, &volumes.Files());
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, BackupErrorMessage(beCannotReadArchive), kUnreadable);
  }
  reader.StartReadAhead(opt.threads);
  Selection selection(opt.patterns, opt.excludes);
  std::int64_t files = 0, done = 0, verified = 0;
  int failed = 0;  // messages about files
  Current cur;
  std::vector<Decoded> decoded;
  FileList list;
  CountingSink sink;
  auto shown = [&](const std::string& stored) {
    return Display(ReadMemberName(opt.names, stored).path);
  };
  sink.onWrite = [&](std::int32_t n) {
    done += n;
    if (bar.Due()) bar.Update(cur.shown, done, header.totalSize);
  };
  auto fileFailed = [&](const std::string& who, const std::string& why) {
    bar.Clear();
    Report(err, who + ": " + why, kFailed);
    ++failed;
  };
  auto entryFailed = [&](const std::string& why) {
    fileFailed(cur.what == Current::What::kList ? cur.name : cur.shown, why);
    if (cur.what == Current::What::kFile) cur.what = Current::What::kRefused;
  };
  // The entry before is complete: its data ended, or the archive went on
  // with another record.
  auto finish = [&] {
    if (cur.what == Current::What::kFile || cur.what == Current::What::kRefused) {
      const bool refused = cur.what == Current::What::kRefused;
      if (!refused && cur.checks.Verified()) ++verified;
      decoded.push_back({cur.name, cur.stamp, cur.size, refused});
      if (!refused && opt.verbose) {
        bar.Clear();
        // The safety rules keep out C0 only: a terminal is shown the name
        // escaped, a pipe or file gets it as read, like list.
        const std::string line = (cur.checks.Verified() ? "verified\t" : "decoded\t") +
                                 (terminal ? Printable(cur.shown) : cur.shown) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        FlushOutput(out);
      }
    } else if (cur.what == Current::What::kList) {
      const std::string why = list.Parse();
      if (!why.empty()) fileFailed(cur.name, why);
    }
    cur = Current{};
  };
  auto interrupted = [&] {
    bar.Clear();
    return ReportInterrupted(err);
  };
  // The closing line of a test that ends early: what was tested until then.
  auto closeEarly = [&](int rc) {
    bar.Clear();
    Summary(err, opt.quiet,
            Count(files, "file", "files") + " tested, " + std::to_string(failed) + " failed; " +
                Count(done, "byte", "bytes"),
            watch);
    return rc;
  };
  auto unreadable = [&](const Step& st) {
    bar.Clear();
    if (Interrupted()) return ReportInterrupted(err);
    if (st.status == Status::kStopped) {
      return closeEarly(Report(err, "stopped before the end of the archive", kFailed));
    }
    return closeEarly(Report(err, volumes.Explain(st.status), kUnreadable));
  };

  EntryCursor cursor(reader);
  ArchiveEntry entry;
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = cursor.Next(entry); !st.ok()) return unreadable(st);
    finish();  // the entry before is complete
    if (OutputFailed(out)) {
      bar.Clear();
      return kFailed;  // main says why
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    cur.name = entry.stored;
    cur.stamp = entry.stamp;
    const MemberName member = ReadMemberName(opt.names, entry.stored);
    cur.shown = Display(member.path);
    if (entry.kind == ArchiveEntry::Kind::kList) {
      cur.what = Current::What::kList;
    } else if (!selection.Takes(member.path)) {
      cur.what = Current::What::kPassed;
      continue;  // passed over by the next Next()
    } else if (const NameVerdict verdict = JudgeStored(entry.stored, member.path);
               !member.converted || verdict != NameVerdict::kPlaceable) {
      // What extract would refuse.
      fileFailed(Display(StoredNameAsRead(entry.stored, member)),
                 member.converted ? std::string(VerdictMessage(verdict)) : member.why);
      cur.what = Current::What::kRefused;
      ++files;
      continue;  // passed over by the next Next()
    } else {
      cur.what = Current::What::kFile;
      ++files;
    }
    bool damaged = false;
    DataSink& into = cur.what == Current::What::kList ? list.Text() : sink;
    const std::int64_t before = cur.what == Current::What::kList ? list.TextBytes() : sink.written;
    const Step st = DecodeInto(cursor, into, damaged, InterruptFlag(), &cur.checks, true);
    cur.size += (cur.what == Current::What::kList ? list.TextBytes() : sink.written) - before;
    if (Interrupted()) return interrupted();
    if (cursor.VolumeFailed()) return unreadable(st);
    if (damaged) {
      // Named and failed; its bytes are not counted as tested. Its framing
      // held, so the test goes on with the next entry.
      if (cur.what == Current::What::kFile) done -= cur.size;
      entryFailed(BackupErrorMessage(beCompressionError));
      if (!st.ok() && !cursor.InStep()) return closeEarly(kFailed);
      continue;
    }
    if (!st.ok()) {
      entryFailed(std::string(StatusMessage(st.status)));
      if (!cursor.InStep()) return closeEarly(kFailed);
    } else if (cursor.Whole()) {
      finish();  // before the next Next(), which may find the archive cut
    }
  }
  bar.Clear();
  // The list is compared only now: it need not come first.
  for (const Decoded& d : decoded) {
    const std::string why = list.Compare(d.name, d.stamp, d.size);
    if (!why.empty() && !d.refused) fileFailed(shown(d.name), why);
  }
  list.ForEachUnanswered([&](std::string_view name) {
    // Only the files taken were compared.
    if (!selection.WouldTake(ReadMemberName(opt.names, name).path)) return;
    fileFailed(shown(std::string(name)), "in the archive's file list, but not in the archive");
  });
  const int unused = ReportUnused(selection, err);
  const std::string tested = Count(files, "file", "files") + " tested";
  const std::string bytes = "; " + Count(done, "byte", "bytes");
  if (failed > 0) {
    Summary(err, opt.quiet, tested + ", " + std::to_string(failed) + " failed" + bytes, watch);
    return kFailed;
  }
  std::fprintf(out,
               "%s, %s: no errors; %lld verified by checksum, %lld with no checksum in this "
               "format%s\n",
               Count(files, "file", "files").c_str(), Count(done, "byte", "bytes").c_str(),
               static_cast<long long>(verified), static_cast<long long>(files - verified),
               list.Present() ? "" : "; no file list to compare with");
  FlushOutput(out);  // the verdict, then the closing line
  Summary(err, opt.quiet, tested + bytes, watch);
  return unused;
}

}  // namespace bv::cli
