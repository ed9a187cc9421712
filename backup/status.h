// How a step of reading an archive ended.
//
// Every step inside the engine returns one of these; the restore component
// turns it into its error codes and messages at one place, and the tools turn
// it into exit codes. The messages are the ones users have always seen.
#pragma once

#include <cstdint>
#include <string_view>

namespace bv {

enum class Status : std::uint8_t {
  kOk,
  kStopped,             // the continue flag went false: a handler, the user or a damaged chunk
  kReadError,           // the archive ended early or could not be read
  kWriteError,          // the data's destination refused bytes
  kInvalidType,         // a data stream's signature is neither "EC2" nor "ECS"
  kInvalidChunkLength,  // a chunk length outside the format's limits
  kInvalidDataTotal,    // an ECS total that does not match its chunks
  kInvalidNameLength,   // a record name longer than the reader accepts
  kInvalidVolumeName,   // volume characters that cannot become a file extension
  kVolumeInStream,      // a volume change in an archive that is not a volume file
  kVolumeMissing,       // the next volume could not be found
  kVolumeRepeated,      // the next volume is one this archive has already read
  kPositionLost,        // an earlier failure left the reader inside data it cannot pass over
  kVolumeUnusable,      // the next volume's name leads to no regular file, or it cannot be opened
};

// A step's status, and whether the reader is still in step with the archive:
// it stands at a record, or at a chunk boundary inside data that it can pass
// over to reach the next record. When it is not, nothing more can be read.
struct [[nodiscard]] Step {
  Status status = Status::kOk;
  bool inStep = true;
  bool ok() const { return status == Status::kOk; }
};

// The text shown for a status ("Stream read error", "Invalid chunk length", ...).
std::string_view StatusMessage(Status status);

}  // namespace bv
