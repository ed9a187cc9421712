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
#include <optional>

#include "backup/safepath.h"
#include "cli/archive_input.h"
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

namespace {

// One run of `list`: the walk, and each file as it is decoded, in text or
// JSON.
class ListRun {
 public:
  ListRun(const ListOptions& opt, std::FILE* out, std::FILE* err)
      : opt_(opt),
        out_(out),
        err_(err),
        raw_(!IsTerminal(out)),
        selection_(opt.patterns, opt.excludes) {}

  int Run(const std::string& source) {
    if (const int rc = in_.Open(source, err_); rc != kOk) return rc;
    if (opt_.json) std::fputs("{\"files\":[", out_);
    EntryCursor cursor(in_.Reader(), &in_.Header());
    cursor.SetGoOnAfterDamage(true);
    if (const std::optional<int> ended = Walk(cursor)) return *ended;
    for (const std::string& p : cursor.Problems()) Failed(p, kFailed);
    if (opt_.json) {
      std::fprintf(out_, "%s],\"summary\":{\"files\":%lld,\"bytes\":%lld}}\n",
                   files_ == 0 ? "" : "\n", static_cast<long long>(files_),
                   static_cast<long long>(bytes_));
    } else {
      const std::string summary =
          Count(files_, "file", "files") + ", " + Count(bytes_, "byte", "bytes") + "\n";
      std::fwrite(summary.data(), 1, summary.size(), out_);
    }
    FlushOutput(out_);
    return std::max(rc_, ReportUnused(selection_, err_));
  }

 private:
  // Every entry through the walk: nothing at the end of the archive, else
  // the exit code the listing ends with early, everything said.
  std::optional<int> Walk(EntryCursor& cursor) {
    ArchiveEntry entry;
    bool told = false;  // the failure that ends the walk was named with its entry
    for (;;) {
      if (Interrupted()) return Interrupt();
      if (const Step st = cursor.Next(entry); !st.ok()) {
        if (Interrupted()) return Interrupt();
        if (!told) Failed(in_.Volumes().Explain(st.status), ExitFor(st.status));
        return rc_;
      }
      if (entry.kind == ArchiveEntry::Kind::kEnd) return std::nullopt;
      // The list entry is decoded by the walk as a witness, never listed.
      const EntryVerdict v = entry.kind == ArchiveEntry::Kind::kList ? ReadList(cursor, entry)
                                                                     : ListFile(cursor, entry);
      if (Interrupted()) return Interrupt();
      if (!v.ok() && v.end != EntryEnd::kContradicted) told = !cursor.InStep();
      if (entry.kind == ArchiveEntry::Kind::kFile && OutputFailed(out_)) {
        return kFailed;  // main says why
      }
    }
  }

  EntryVerdict ReadList(EntryCursor& cursor, const ArchiveEntry& entry) {
    bool proceed = true;
    const EntryVerdict v = cursor.Read(nullptr, proceed);
    if (Interrupted()) return v;
    if (v.end == EntryEnd::kContradicted) {
      Warn(v.why);
    } else if (!v.ok()) {
      Failed(entry.stored + ": " + VerdictMessage(v), ExitFor(v.end));
    }
    return v;
  }

  // A file that a PATTERN takes, decoded for its size and method.
  EntryVerdict ListFile(EntryCursor& cursor, const ArchiveEntry& entry) {
    Listed listed{
        entry.stored, ReadMemberName(opt_.names, entry.stored), entry.stamp, entry.volume, 0, {}};
    if (!selection_.Takes(listed.member.path)) return {};  // passed over by the next Next()
    CountingSink counted;
    const EntryVerdict v = DecodeInto(cursor, counted, InterruptFlag(), &listed.checks);
    if (Interrupted()) return v;
    listed.size = counted.written;
    if (v.ok()) {
      Emit(listed);
    } else if (v.end == EntryEnd::kContradicted) {
      // Listed as decoded: the list only witnesses.
      Emit(listed);
      Failed(entry.stored + ": " + v.why, kFailed);
    } else {
      Failed(v.end == EntryEnd::kVolumeFailed ? in_.Volumes().Explain(v.status)
                                              : entry.stored + ": " + VerdictMessage(v),
             ExitFor(v.end));
    }
    return v;
  }

  void Emit(const Listed& p) {
    if (opt_.json) {
      JsonObject o;
      o.Text("stored", p.stored);
      if (const std::string refused = Refusal(p.stored, p.member, opt_.names); refused.empty()) {
        o.Text("path", Display(p.member.path));
      } else {
        o.Null("path").Text("refused", refused);
      }
      o.Int("size", p.size)
          .Text("date", FormatStamp(p.stamp))
          .Text("method", p.checks.Method())
          .Int("volume", p.volume);
      const std::string line = (files_ == 0 ? "\n" : ",\n") + o.Str();
      std::fwrite(line.data(), 1, line.size(), out_);
    } else {
      if (!p.member.converted) Warn(p.stored + ": " + p.member.why + "; listed as stored");
      std::fprintf(out_, "%lld\t%s\t", static_cast<long long>(p.size),
                   FormatStamp(p.stamp).c_str());
      // Written as bytes: a stored name may hold a NUL, which "%s" would cut.
      const std::string shown = StoredNameAsRead(p.stored, p.member);
      const std::string name = raw_ ? shown : Printable(shown);
      std::fwrite(name.data(), 1, name.size(), out_);
      std::fputc('\n', out_);
    }
    ++files_;
    bytes_ += p.size;
  }

  void Warn(const std::string& what) {
    FlushOutput(out_);
    Report(err_, "warning: " + what, kOk);
  }
  // A file the archive itself shows to be wrong: named, and the listing
  // fails as test and extract would.
  void Failed(const std::string& what, int code) {
    FlushOutput(out_);
    rc_ = std::max(rc_, Report(err_, what, code));
  }
  int Interrupt() {
    FlushOutput(out_);
    return ReportInterrupted(err_);
  }

  const ListOptions& opt_;
  std::FILE* out_;
  std::FILE* err_;
  const bool raw_;  // names as read, for a pipe or a file; escaped for a terminal
  ArchiveInput in_;
  Selection selection_;
  std::int64_t files_ = 0, bytes_ = 0;
  int rc_ = kOk;
};

}  // namespace

int List(const std::string& source, const ListOptions& opt, std::FILE* out, std::FILE* err) {
  return ListRun(opt, out, err).Run(source);
}

}  // namespace bv::cli
