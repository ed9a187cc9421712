// Decoding of one deflate chunk: a complete zlib stream (RFC 1950) held
// whole in memory, with a known most it may produce.
#pragma once

#include <cstdint>
#include <memory>

namespace bv {

class ZlibChunkInflater {
 public:
  // The most a chunk may produce: half of zlib's 32 KiB window.
  static constexpr std::int32_t kMaxCapacity = 16384;

  ZlibChunkInflater();
  ~ZlibChunkInflater();
  ZlibChunkInflater(const ZlibChunkInflater&) = delete;
  ZlibChunkInflater& operator=(const ZlibChunkInflater&) = delete;

  // Decodes `in[0, length)` into `out` (`capacity` bytes, at most
  // kMaxCapacity) and returns the number of bytes produced. `damaged` is
  // false exactly when one call of zlib's inflate() with `capacity` bytes of
  // room finishes the stream: the input begins with one complete zlib stream
  // (header, deflate data, Adler-32) whose output fits. Bytes after the
  // stream are ignored, as inflate() leaves them. Of a damaged chunk, what
  // zlib decoded before it stopped is produced, as inflate() gives it.
  //
  // The installer's build (BV_INFLATE_BACK) decodes with inflateBack(), with
  // two differences that only malformed chunks show:
  //  - deflate data that is broken or cut short produces nothing, as
  //    inflateBack() cannot tell how far it got (a whole stream with a wrong
  //    checksum or more than `capacity` bytes produces what inflate() gives);
  //  - zlib before 1.3 lets inflateBack() take a distance that reaches
  //    before the stream's start (by at most what it has decoded), which
  //    inflate() refuses. The inflater keeps that part of its window zero,
  //    so such a chunk decodes as if its history were zeros, and its
  //    Adler-32 is checked on that: nothing of an earlier chunk shows.
  std::int32_t Inflate(const std::uint8_t* in, std::int32_t length, std::uint8_t* out,
                       std::int32_t capacity, bool& damaged);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace bv
