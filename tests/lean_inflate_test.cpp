// The installer carries its own small inflater instead of zlib's. The engine
// calls it exactly as it calls zlib (one inflate per chunk after a reset), and
// its results must be zlib's: the same bytes, damaged input included, and the
// same verdict on whether the stream ended. Here it runs under other names next to the real zlib.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/test_support.h"

extern "C" int lean_inflateInit_(z_streamp, const char*, int);
extern "C" int lean_inflateReset(z_streamp);
extern "C" int lean_inflate(z_streamp, int);
extern "C" int lean_inflateEnd(z_streamp);

namespace {

using bvtest::Bytes;

struct Result {
  Bytes out;
  // Z_STREAM_END. The engine counts every other result as a damaged chunk,
  // so which one (Z_OK for data cut short, or an error) does not matter.
  bool ended;
  bool operator==(const Result&) const = default;
};

template <typename Reset, typename Inflate>
Result InflateOnce(z_stream& zs, Reset reset, Inflate inflateFn, const Bytes& chunk) {
  Bytes out(16384, 0xAA);
  reset(&zs);
  zs.next_in = const_cast<Bytef*>(chunk.data());
  zs.avail_in = static_cast<uInt>(chunk.size());
  zs.next_out = out.data();
  zs.avail_out = 16384;
  const int rc = inflateFn(&zs, Z_NO_FLUSH);
  out.resize(16384 - zs.avail_out);
  return {out, rc == Z_STREAM_END};
}

}  // namespace

TEST(LeanInflate, MatchesZlibOnGoodDamagedAndRandomChunks) {
  z_stream ref{}, lean{};
  ASSERT_EQ(inflateInit(&ref), Z_OK);
  ASSERT_EQ(lean_inflateInit_(&lean, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))), Z_OK);
  std::mt19937 rng(7u);
  static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  int ended = 0, damaged = 0;
  for (int i = 0; i < 20000; ++i) {
    // Sizes past 16 KiB give output that does not fit the window.
    const std::size_t n = rng() % (i % 7 == 0 ? 40000 : 17000);
    Bytes src(n);
    const unsigned kind = rng() % 4;
    for (std::size_t k = 0; k < n; ++k) {
      src[k] = kind == 0   ? static_cast<std::uint8_t>(rng())
               : kind == 1 ? static_cast<std::uint8_t>("abcab"[rng() % 5])
               : kind == 2 ? static_cast<std::uint8_t>(k / 37)
                           : (rng() % 16 ? src[k ? k - 1 : 0] : static_cast<std::uint8_t>(rng()));
    }
    Bytes chunk;
    if (rng() % 10 == 0) {
      chunk.resize(rng() % 200);  // not zlib at all, or a header and noise
      for (auto& c : chunk) c = static_cast<std::uint8_t>(rng());
      if (chunk.size() >= 2 && rng() % 2) chunk[0] = 0x78, chunk[1] = 0x9C;
    } else {
      const int window = 15 - (rng() % 3 == 0 ? static_cast<int>(rng() % 7) : 0);
      chunk = bvtest::Deflate(src, static_cast<int>(rng() % 10), window, kStrategies[rng() % 5]);
      switch (rng() % 6) {
        case 1:
          chunk.resize(rng() % chunk.size());
          break;
        case 2:
          for (int k = 1 + static_cast<int>(rng() % 3); k--;) {
            chunk[rng() % chunk.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          }
          break;
        case 3:
          chunk[rng() % chunk.size()] = static_cast<std::uint8_t>(rng());
          break;
        case 4:
          chunk.push_back(static_cast<std::uint8_t>(rng()));
          break;
        case 5:
          if (chunk.size() > 6) chunk[2 + rng() % 4] = static_cast<std::uint8_t>(rng());
          break;
        default:
          break;
      }
    }
    if (chunk.size() > 16384) chunk.resize(16384);
    const Result want = InflateOnce(ref, inflateReset, inflate, chunk);
    const Result got = InflateOnce(lean, lean_inflateReset, lean_inflate, chunk);
    ASSERT_EQ(got, want) << "case " << i << ": " << chunk.size() << " bytes in";
    ended += want.ended;
    damaged += !want.ended;
  }
  EXPECT_GT(ended, 5000);
  EXPECT_GT(damaged, 2000);
  inflateEnd(&ref);
  lean_inflateEnd(&lean);
}
