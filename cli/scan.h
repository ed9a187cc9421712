// Decoding entries without writing them: what `list` and `test` do with an
// archive's data to learn its sizes and find its damage.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>

#include "backup/archive_reader.h"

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

// Decodes the reader's current data stream into `sink`. A damaged chunk ends
// the decode and is returned as kStopped with `damaged` set. Once `stop` (when
// given) is non-zero, the decode ends after the chunk in hand, as kStopped.
[[nodiscard]] Step DecodeInto(ArchiveReader& reader, DataSink& sink, bool& damaged,
                              const volatile std::sig_atomic_t* stop = nullptr);

}  // namespace bv::cli
