// `list`: one line per file (decoded size, stored date, stored name), then a
// summary; with --json one object per file and a summary object. Sizes come
// from decoding, never from the archive's own word; a file whose decoded size
// or date disagrees with the list entry is listed as decoded, with a warning
// (`test` makes it a failure). Names are read through the names' code page;
// they go out as such into a pipe or a file (scripts read them), escaped on
// a terminal (Printable). Files that no PATTERN takes are passed over
// undecoded.
#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/printable.h"
#include "cli/scan.h"

namespace bv::cli {
namespace {

struct Listed {
  std::string stored;
  MemberName member;
  std::int32_t stamp;
  std::int32_t volume;
  std::int64_t size = 0;
  ChunkChecks checks{};
};

// What `extract` would make of a member's path: "" when it restores it, else
// why not.
std::string Refusal(std::string_view stored, const MemberName& m, const NameCodec& names) {
  if (!m.converted) return "the name does not convert from " + names.Name() + " to UTF-8";
  return std::string(VerdictMessage(JudgeStored(stored, m.path)));
}

}  // namespace

std::string FormatStamp(std::int32_t stamp) {
  const auto u = static_cast<std::uint32_t>(stamp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980, (u >> 21) & 15,
                (u >> 16) & 31, (u >> 11) & 31, (u >> 5) & 63, (u & 31) * 2);
  return buf;
}

int List(const std::string& source, const ListOptions& opt, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  Source src;
  if (const int rc = OpenOrReport(source, src, err); rc != kOk) return rc;
  ConsoleVolumes volumes(src, err, nullptr);
  ArchiveReader reader(*src.stream, &volumes.Files());
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, BackupErrorMessage(beCannotReadArchive), kUnreadable);
  }
  const bool raw = !IsTerminal(out);
  Selection selection(opt.patterns, opt.excludes);
  std::int64_t files = 0, bytes = 0;
  FileList fileList;
  auto warn = [&](const std::string& what) {
    FlushOutput(out);
    Report(err, "warning: " + what, kOk);
  };
  if (opt.json) std::fputs("{\"files\":[", out);
  auto emit = [&](const Listed& p) {
    if (const std::string why = fileList.Compare(p.stored, p.stamp, p.size); !why.empty()) {
      warn(p.stored + ": " + why);
    }
    const std::string shown = StoredNameAsRead(p.stored, p.member);
    if (opt.json) {
      JsonObject o;
      o.Text("stored", p.stored);
      if (const std::string refused = Refusal(p.stored, p.member, opt.names); refused.empty()) {
        o.Text("path", Display(p.member.path));
      } else {
        o.Null("path").Text("refused", refused);
      }
      o.Int("size", p.size)
          .Text("date", FormatStamp(p.stamp))
          .Text("method", p.checks.Method())
          .Int("volume", p.volume);
      const std::string line = (files == 0 ? "\n" : ",\n") + o.Str();
      std::fwrite(line.data(), 1, line.size(), out);
    } else {
      if (!p.member.converted) warn(p.stored + ": " + p.member.why + "; listed as stored");
      std::fprintf(out, "%lld\t%s\t", static_cast<long long>(p.size), FormatStamp(p.stamp).c_str());
      // Written as bytes: a stored name may hold a NUL, which "%s" would cut.
      const std::string name = raw ? shown : Printable(shown);
      std::fwrite(name.data(), 1, name.size(), out);
      std::fputc('\n', out);
    }
    ++files;
    bytes += p.size;
  };
  auto fail = [&](const std::string& why) {
    FlushOutput(out);
    return Report(err, why, kUnreadable);
  };
  auto interrupted = [&] {
    FlushOutput(out);
    return ReportInterrupted(err);
  };
  EntryCursor cursor(reader);
  ArchiveEntry entry;
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = cursor.Next(entry); !st.ok()) {
      if (Interrupted()) return interrupted();
      return fail(volumes.Explain(st.status));
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    // The list entry is decoded like any other, so its damage shows, but
    // never listed: it is compared with what the files decode to.
    const bool isList = entry.kind == ArchiveEntry::Kind::kList;
    Listed listed{entry.stored, {}, entry.stamp, entry.volume, 0, {}};
    if (!isList) {
      listed.member = ReadMemberName(opt.names, entry.stored);
      if (!selection.Takes(listed.member.path)) continue;  // passed over by the next Next()
    }
    CountingSink counted;
    DataSink& sink = isList ? fileList.Text() : counted;
    bool damaged = false;
    const Step st =
        DecodeInto(cursor, sink, damaged, InterruptFlag(), isList ? nullptr : &listed.checks);
    if (damaged) return fail(entry.stored + ": " + BackupErrorMessage(beCompressionError));
    if (Interrupted()) return interrupted();
    if (!st.ok()) return fail(volumes.Explain(st.status));
    // An entry is told once its data is known to be complete.
    if (!cursor.Whole()) continue;  // the next Next() says why not
    if (isList) {
      const std::string why = fileList.Parse();
      if (!why.empty()) warn(why);
    } else {
      listed.size = counted.written;
      emit(listed);
      if (OutputFailed(out)) return kFailed;  // main says why
    }
  }
  fileList.ForEachUnanswered([&](std::string_view name) {
    // Only the files taken were compared.
    if (!selection.WouldTake(ReadMemberName(opt.names, name).path)) return;
    warn(std::string(name) + ": in the archive's file list, but not in the archive");
  });
  if (opt.json) {
    std::fprintf(out, "%s],\"summary\":{\"files\":%lld,\"bytes\":%lld}}\n", files == 0 ? "" : "\n",
                 static_cast<long long>(files), static_cast<long long>(bytes));
  } else {
    const std::string summary =
        Count(files, "file", "files") + ", " + Count(bytes, "byte", "bytes") + "\n";
    std::fwrite(summary.data(), 1, summary.size(), out);
  }
  FlushOutput(out);
  return ReportUnused(selection, err);
}

}  // namespace bv::cli
