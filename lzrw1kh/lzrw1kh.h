// LZRW1KH block codec.
//
// A block is N bytes (N given by the caller; the block has no length of its
// own). First byte 0x80: a stored block, bytes 1..N-1 are the data. Any other
// first byte: a compressed block, a big-endian 16-bit control word at bytes
// 1-2, then items, with a fresh control word in front of every 16 items. A
// control bit of 0 is a literal byte; 1 is a copy item whose first 12 bits P
// pick a back-reference (P != 0: offset P, length (b1 & 15) + 3) or a run
// (P == 0: count (b1 & 15) * 256 + b2 + 16 of the byte b3). Back-references
// copy forward one byte at a time, so an offset shorter than the length
// repeats the last `offset` bytes.
//
// Decoding contract: the decoder never reads outside [src, src + srcSize) and
// never writes outside [dst, dst + dstCapacity), whatever the input. It keeps
// no state between calls and allocates nothing. src and dst must not overlap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lzrw1kh {

// Buffer size the restore engine uses for a block and for its decoded data.
inline constexpr std::size_t kBlockBufferSize = 32768 + 15;

// Older clang-format versions mangle an attribute on an enum.
// clang-format off
enum class [[nodiscard]] DecodeResult {
  Ok,
  // The block breaks the format: size 0, a control word or item running past
  // the block's end, a back-reference reaching before the block's output.
  Malformed,
  // The decoded data would not fit the output capacity (or 65,535 bytes).
  OutputOverrun,
};
// clang-format on

// Decodes one block. On Ok, *produced is the decoded length. On any other
// result, *produced is the number of bytes of complete items decoded before
// the fault was found (for a stored block too large for dstCapacity, the
// bytes that fit); those bytes are exactly what a correct decoder would have
// produced first. In every case the bytes of dst past *produced hold what
// they held before the call.
DecodeResult DecodeBlock(const std::uint8_t* src, std::uint16_t srcSize, std::uint8_t* dst,
                         std::size_t dstCapacity, std::uint16_t* produced) noexcept;

// The classic entry point: decodes a block of `sourceSize` bytes into `dest`
// and returns the decoded length. `destCapacity` bounds every write; a
// malformed block yields the length of the well-formed prefix decoded before
// the fault (DecodeBlock's *produced), so the returned length never exceeds
// destCapacity and every byte below it was written by this call.
std::uint16_t DecompressBlock(const std::uint8_t* source, std::uint8_t* dest,
                              std::uint16_t sourceSize, std::size_t destCapacity) noexcept;

// Largest block CompressBlock can emit for `srcSize` input bytes: the stored
// form, one flag byte plus the data.
constexpr std::size_t CompressBound(std::size_t srcSize) noexcept { return srcSize + 1; }

// Encodes `srcSize` bytes (1 to 65,534) into one block at `dst`, which must
// hold CompressBound(srcSize) bytes. Emits a compressed block when it is
// smaller than the stored form, otherwise a stored block. Returns the block
// size. Deterministic whatever `work` holds; no allocation (the hash table
// lives in `work`). Zero bytes give the 1-byte stored block; more than 65,534
// bytes cannot form a block: returns 0 and writes nothing.
struct EncoderWork {
  std::uint16_t table[4096];
};
std::size_t CompressBlock(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst,
                          EncoderWork& work) noexcept;

}  // namespace lzrw1kh
