// `list`: one line per file (decoded size, stored date, stored name), then a
// summary. Sizes come from decoding, never from the archive's own word; a
// file whose decoded size or date disagrees with the list entry is listed as
// decoded, with a warning (`test` makes it a failure). Names
// go out as stored into a pipe or a file (scripts read them), escaped on a
// terminal (Printable).
#include <optional>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/printable.h"
#include "cli/scan.h"

namespace bv::cli {
namespace {

struct Listed {
  std::string name;
  std::int32_t stamp;
  std::int64_t size;
};

std::string Failure(const Step& st, const ConsoleVolumes& volumes) {
  if (st.status == Status::kVolumeMissing) return "Missing volume \"" + volumes.Current() + "\"";
  return std::string(StatusMessage(st.status));
}

}  // namespace

std::string FormatStamp(std::int32_t stamp) {
  const auto u = static_cast<std::uint32_t>(stamp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980, (u >> 21) & 15,
                (u >> 16) & 31, (u >> 11) & 31, (u >> 5) & 63, (u & 31) * 2);
  return buf;
}

int List(const std::string& source, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  Source src;
  if (!OpenOrReport(source, src, err)) return kUnreadable;
  ConsoleVolumes volumes(src, err, nullptr);
  ArchiveReader reader(*src.stream, &volumes);
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, BackupErrorMessage(beCannotReadArchive), kUnreadable);
  }
  const bool raw = !IsTerminal(out);
  std::int64_t files = 0, bytes = 0;
  // An entry is printed once its data is complete: a volume change may
  // continue it.
  std::optional<Listed> pending;
  FileList fileList;
  bool inList = false;  // the data being decoded is the list entry's
  TextSink listText(FileList::kMaxBytes + 1);
  auto warn = [&](const std::string& what) {
    std::fflush(out);
    Report(err, "warning: " + what, kOk);
  };
  auto endList = [&] {
    if (!inList) return;
    inList = false;
    const std::string why = fileList.Parse(
        listText.text, listText.written <= static_cast<std::int64_t>(FileList::kMaxBytes));
    if (!why.empty()) warn(why);
  };
  auto emit = [&] {
    endList();
    if (!pending) return;
    if (const std::string why = fileList.Compare(pending->name, pending->stamp, pending->size);
        !why.empty()) {
      warn(pending->name + ": " + why);
    }
    std::fprintf(out, "%lld\t%s\t", static_cast<long long>(pending->size),
                 FormatStamp(pending->stamp).c_str());
    // Written as bytes: a stored name may hold a NUL, which "%s" would cut.
    const std::string name = raw ? pending->name : Printable(pending->name);
    std::fwrite(name.data(), 1, name.size(), out);
    std::fputc('\n', out);
    ++files;
    bytes += pending->size;
    pending.reset();
  };
  auto fail = [&](const std::string& why) {
    std::fflush(out);
    return Report(err, why, kUnreadable);
  };
  auto interrupted = [&] {
    std::fflush(out);
    return ReportInterrupted(err);
  };
  std::string current;  // the entry whose data is being decoded
  ArchiveRecord record;
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = reader.Next(record); !st.ok()) return fail(Failure(st, volumes));
    if (record.kind == ArchiveRecord::Kind::kEnd) break;
    if (record.kind == ArchiveRecord::Kind::kVolumeChange) {
      if (const Step st = reader.ChangeVolume(record); !st.ok()) {
        if (Interrupted()) return interrupted();
        return fail(Failure(st, volumes));
      }
    } else {
      emit();
      current = record.name;
      // The list entry is decoded like any other, so its damage shows, but
      // never listed: it is compared with what the files decode to.
      if (record.kind == ArchiveRecord::Kind::kEntry) {
        pending = Listed{record.name, record.stamp, 0};
      } else {
        inList = true;
      }
    }
    CountingSink counted;
    DataSink& sink = inList ? static_cast<DataSink&>(listText) : counted;
    bool damaged = false;
    const Step st = DecodeInto(reader, sink, damaged, InterruptFlag());
    if (damaged) return fail(current + ": " + BackupErrorMessage(beCompressionError));
    if (Interrupted()) return interrupted();
    if (!st.ok()) return fail(Failure(st, volumes));
    if (pending) pending->size += counted.written;
  }
  emit();
  for (const std::string& name : fileList.Unanswered()) {
    warn(name + ": in the archive's file list, but not in the archive");
  }
  std::fprintf(out, "%lld files, %lld bytes\n", static_cast<long long>(files),
               static_cast<long long>(bytes));
  return kOk;
}

}  // namespace bv::cli
