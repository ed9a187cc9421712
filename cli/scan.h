// Decoding entries without writing them: what `list` and `test` do with an
// archive's data to learn its sizes and find its damage.
#pragma once

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/entry_cursor.h"
#include "backup/file_list.h"

namespace bv::cli {

// Counts the bytes it is given, and tells `onWrite` about each batch.
class CountingSink final : public DataSink {
 public:
  bool Write(const std::uint8_t*, std::int32_t count) override {
    written += count;
    if (onWrite) onWrite(count);
    return true;
  }
  std::int64_t written = 0;
  std::function<void(std::int32_t)> onWrite;
};

// How many of the chunks decoded carried a checksum (deflate) and how many
// did not (stored, LZRW1KH), and which framing the data had.
struct ChunkChecks {
  std::int64_t checked = 0;
  std::int64_t unchecked = 0;
  bool ec2 = false;  // an EC2 chunk or end mark was seen
  bool ecs = false;  // an ECS block was seen
  // Every chunk was checked, and there was at least one.
  bool Verified() const { return checked > 0 && unchecked == 0; }
  // The method the data was written with, as pack names it: "deflate" when
  // any chunk was deflated, "store" for EC2 data with none, "lzrw1kh" for
  // ECS data. An EC2 stream always ends with an end mark, so data with no
  // chunk at all is an empty ECS stream.
  const char* Method() const {
    if (ecs || !ec2) return "lzrw1kh";
    return checked > 0 ? "deflate" : "store";
  }
};

// Decodes the cursor's current entry into `sink`, its continuations in later
// volumes included, and says how it ended (the cursor's damage policy
// holds). Once `stop` (when given) is non-zero, the decode ends after the
// chunk in hand, as kStopped. `checks`, when given, counts the chunks by
// whether they carried a checksum.
EntryVerdict DecodeInto(EntryCursor& cursor, DataSink& sink,
                        const volatile std::sig_atomic_t* stop = nullptr,
                        ChunkChecks* checks = nullptr);

// The one table from how reading ended to the exit code, for every command
// (docs/command-line.md, "Exit codes"): a file that is damaged, contradicted
// by the archive's own witnesses or cut short is a failed file (1); a
// volume that is missing, unusable or not a volume, or an archive whose
// header cannot be read, is an archive that cannot be read (3).
int ExitFor(EntryEnd end);
int ExitFor(Status walkEnded);

}  // namespace bv::cli
