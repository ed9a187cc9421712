// `test`: decodes every entry and writes nothing. An entry that fails is
// named; the test goes on with the next entry where the archive allows.
#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"

namespace bv::cli {

int Test(const std::string& source, bool quiet, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  Source src;
  try {
    src = OpenSource(source);
  } catch (const std::exception& e) {
    return Report(err, e, kUnreadable);
  }
  ProgressBar bar(err, quiet);
  ConsoleVolumes volumes(src, err, &bar);
  ArchiveReader reader(*src.stream, &volumes);
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) {
    return Report(err, BackupErrorMessage(beCannotReadArchive), kUnreadable);
  }
  std::int64_t files = 0, done = 0;
  bool failed = false;
  std::string current;  // the entry whose data is being decoded
  CountingSink sink;
  sink.onWrite = [&](std::int32_t n) {
    done += n;
    bar.Update(current,
               header.totalSize > 0 ? static_cast<TPercentage>(done * 100 / header.totalSize) : 0);
  };
  auto entryFailed = [&](const std::string& why) {
    bar.Clear();
    Report(err, Display(current) + ": " + why, kFailed);
    failed = true;
  };
  auto interrupted = [&] {
    bar.Clear();
    return ReportInterrupted(err);
  };
  auto unreadable = [&](const Step& st) {
    bar.Clear();
    if (Interrupted()) return ReportInterrupted(err);
    if (st.status == Status::kStopped) {
      return Report(err, "stopped before the end of the archive", kFailed);
    }
    if (st.status == Status::kVolumeMissing) {
      return Report(err, "Missing volume \"" + volumes.Current() + "\"", kUnreadable);
    }
    return Report(err, std::string(StatusMessage(st.status)), kUnreadable);
  };

  ArchiveRecord record;
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = reader.Next(record); !st.ok()) return unreadable(st);
    if (record.kind == ArchiveRecord::Kind::kEnd) break;
    bool decode = true;
    if (record.kind == ArchiveRecord::Kind::kVolumeChange) {
      if (const Step st = reader.ChangeVolume(record); !st.ok()) return unreadable(st);
    } else if (record.kind == ArchiveRecord::Kind::kList) {
      decode = false;  // passed over by the next Next(), as extraction does
    } else {
      current = record.name.size() > 3 ? record.name.substr(3) : std::string();
      if (!IsSafeRelativePath(current)) {
        current = record.name;
        entryFailed("Unsafe file name, not restored");
        decode = false;
      } else {
        ++files;
      }
    }
    if (!decode) continue;
    bool damaged = false;
    const Step st = DecodeInto(reader, sink, damaged, InterruptFlag());
    if (Interrupted()) return interrupted();
    if (damaged) {
      // The rest of a damaged entry cannot be trusted to frame what follows.
      entryFailed(BackupErrorMessage(beCompressionError));
      return kFailed;
    }
    if (!st.ok()) {
      entryFailed(std::string(StatusMessage(st.status)));
      if (!reader.InStep()) return kFailed;
    }
  }
  bar.Clear();
  if (failed) return kFailed;
  std::fprintf(out, "%lld files, %lld bytes: no errors\n", static_cast<long long>(files),
               static_cast<long long>(done));
  return kOk;
}

}  // namespace bv::cli
