// The archive format's fixed sizes and reserved names, in one place.
//
// Everything that knows the byte layout reads these: the reader in this
// folder and the writer. A front end never needs them.
#pragma once

#include <cstdint>
#include <string_view>

#include "lzrw1kh/lzrw1kh.h"

namespace bv::format {

// A data stream starts with its signature, four bytes: EC2 (stored or
// deflated chunks) or ECS (a byte total, then LZRW1KH blocks), then a NUL.
inline constexpr std::string_view kEc2Signature{"EC2\0", 4};
inline constexpr std::string_view kEcsSignature{"ECS\0", 4};

// An EC2 chunk holds at most this many bytes, and inflates to at most as many.
inline constexpr std::int32_t kChunkSize = 16384;
// An ECS block and its decoded data are each at most this many bytes.
inline constexpr std::int32_t kBlockSize = static_cast<std::int32_t>(lzrw1kh::kBlockBufferSize);
// The data an ECS block is written from: at most this many bytes, so that
// the block fits kBlockSize even stored (a flag byte more).
inline constexpr std::int32_t kEcsBlockData = 32768;
static_assert(lzrw1kh::CompressBound(kEcsBlockData) <= kBlockSize);
// The longest stored name the reader accepts. The format sets no limit of its
// own; this one keeps memory bounded whatever a name length claims.
inline constexpr std::int32_t kMaxNameLength = 32767;

// A record whose name starts with this ends its volume; up to three
// characters after it name the next volume's extension.
inline constexpr std::string_view kNextDisk = "NEXT:DISK";
inline constexpr std::size_t kVolumeDigits = 3;
// The last volume those digits number; the first volume has none.
inline constexpr unsigned kLastVolume = 999;
// The exact name of the list entry, which is never restored.
inline constexpr std::string_view kFileList = "FILE:LIST";
// The archive name by which a caller asks for its own stream; never stored.
inline constexpr std::string_view kStreamName = ":STREAM";

}  // namespace bv::format
