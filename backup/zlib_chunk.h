// Decoding of one deflate chunk: a complete zlib stream (RFC 1950) held
// whole in memory, with a known most it may produce.
#pragma once

#include <cstdint>
#include <memory>

namespace bv {

class ZlibChunkInflater {
 public:
  // The output buffer Inflate needs: room for zlib's full 32 KiB window,
  // which the installer's build decodes into in place.
  static constexpr std::int32_t kOutputRoom = 32768;

  ZlibChunkInflater();
  ~ZlibChunkInflater();
  ZlibChunkInflater(const ZlibChunkInflater&) = delete;
  ZlibChunkInflater& operator=(const ZlibChunkInflater&) = delete;

  // Decodes `in[0, length)` into `out` (kOutputRoom bytes) and returns the
  // number of bytes produced, at most `capacity`. `damaged` is false exactly
  // when one call of zlib's inflate() with `capacity` bytes of room finishes
  // the stream: the input begins with one complete zlib stream (header,
  // deflate data, Adler-32) whose output fits. Bytes after the stream are
  // ignored, as inflate() leaves them.
  //
  // Of a damaged chunk, what zlib decoded before it stopped is produced, as
  // inflate() gives it. The installer's build (BV_INFLATE_BACK) decodes with
  // inflateBack(), which cannot tell how far it got in deflate data that is
  // broken or cut short: such a chunk produces nothing there; the output of
  // a whole deflate stream with a wrong checksum or more than `capacity`
  // bytes is produced as inflate() gives it.
  std::int32_t Inflate(const std::uint8_t* in, std::int32_t length, std::uint8_t* out,
                       std::int32_t capacity, bool& damaged);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bv
