// `list`: one line per file (decoded size, stored date, stored name), then a
// summary; with --json one object per file and a summary object. Sizes come
// from decoding, never from the archive's own word; a file whose decoded size
// or date disagrees with the list entry is listed as decoded, with a warning
// (`test` makes it a failure). Names are read through the names' code page;
// they go out as such into a pipe or a file (scripts read them), escaped on
// a terminal (Printable). Files that no PATTERN takes are passed over
// undecoded.
#include <algorithm>
#include <memory>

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
  reader.SetSealEnd(ArchiveEnd(src));
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, UnreadableArchive(src), kUnreadable);
  }
  const bool raw = !IsTerminal(out);
  Selection selection(opt.patterns, opt.excludes);
  std::int64_t files = 0, bytes = 0;
  int rc = kOk;
  auto warn = [&](const std::string& what) {
    FlushOutput(out);
    Report(err, "warning: " + what, kOk);
  };
  // A file the archive itself shows to be wrong: named, and the listing
  // fails as test and extract would.
  auto failed = [&](const std::string& what, int code) {
    FlushOutput(out);
    rc = std::max(rc, Report(err, what, code));
  };
  if (opt.json) std::fputs("{\"files\":[", out);
  auto emit = [&](const Listed& p) {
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
  auto interrupted = [&] {
    FlushOutput(out);
    return ReportInterrupted(err);
  };
  EntryCursor cursor(reader, &header);
  cursor.SetGoOnAfterDamage(true);
  ArchiveEntry entry;
  bool told = false;  // the failure that ends the walk was named with its entry
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = cursor.Next(entry); !st.ok()) {
      if (Interrupted()) return interrupted();
      if (!told) failed(volumes.Explain(st.status), ExitFor(st.status));
      return rc;
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    // The list entry is decoded by the walk as a witness, never listed.
    if (entry.kind == ArchiveEntry::Kind::kList) {
      bool proceed = true;
      const EntryVerdict v = cursor.Read(nullptr, proceed);
      if (Interrupted()) return interrupted();
      if (v.end == EntryEnd::kContradicted) {
        warn(v.why);
      } else if (!v.ok()) {
        failed(entry.stored + ": " + VerdictMessage(v), ExitFor(v.end));
        told = !cursor.InStep();
      }
      continue;
    }
    Listed listed{
        entry.stored, ReadMemberName(opt.names, entry.stored), entry.stamp, entry.volume, 0, {}};
    if (!selection.Takes(listed.member.path)) continue;  // passed over by the next Next()
    CountingSink counted;
    const EntryVerdict v = DecodeInto(cursor, counted, InterruptFlag(), &listed.checks);
    if (Interrupted()) return interrupted();
    listed.size = counted.written;
    if (v.ok()) {
      emit(listed);
    } else if (v.end == EntryEnd::kContradicted) {
      // Listed as decoded: the list only witnesses.
      emit(listed);
      failed(entry.stored + ": " + v.why, kFailed);
    } else {
      failed(v.end == EntryEnd::kVolumeFailed ? volumes.Explain(v.status)
                                              : entry.stored + ": " + VerdictMessage(v),
             ExitFor(v.end));
      told = !cursor.InStep();
    }
    if (OutputFailed(out)) return kFailed;  // main says why
  }
  for (const std::string& p : cursor.Problems()) failed(p, kFailed);
  if (opt.json) {
    std::fprintf(out, "%s],\"summary\":{\"files\":%lld,\"bytes\":%lld}}\n", files == 0 ? "" : "\n",
                 static_cast<long long>(files), static_cast<long long>(bytes));
  } else {
    const std::string summary =
        Count(files, "file", "files") + ", " + Count(bytes, "byte", "bytes") + "\n";
    std::fwrite(summary.data(), 1, summary.size(), out);
  }
  FlushOutput(out);
  return std::max(rc, ReportUnused(selection, err));
}

}  // namespace bv::cli
