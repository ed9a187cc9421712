// The deflate chunk inflater in the build it is compiled in: the tool's
// (one inflate() call) or the installer's (inflateBack(), BV_INFLATE_BACK).
// One inflate() call with 16 KiB of room is the judge of which chunks are
// good and of their bytes; of a damaged chunk the tool's build gives what
// inflate() gives, the installer's that or, for broken deflate data, nothing.
#include "backup/zlib_chunk.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "tests/test_support.h"
#include "tests/zlib_reference.h"

using bvtest::Bytes;

namespace {

#ifdef BV_INFLATE_BACK
constexpr bool kInstallerBuild = true;
#else
constexpr bool kInstallerBuild = false;
#endif

constexpr std::int32_t kRoom = 16384;

struct Outcome {
  Bytes out;
  bool damaged;
  bool operator==(const Outcome&) const = default;
};

Outcome Reference(const Bytes& chunk) {
  const bvtest::ZlibVerdict v = bvtest::InflateOnce(chunk.data(), chunk.size(), kRoom);
  return {v.out, v.damaged};
}

// One inflater for many chunks, as the reader keeps it.
Outcome Decode(bv::ZlibChunkInflater& inflater, const Bytes& chunk) {
  Bytes out(kRoom);
  bool damaged = false;
  const std::int32_t n = inflater.Inflate(chunk.data(), static_cast<std::int32_t>(chunk.size()),
                                          out.data(), kRoom, damaged);
  out.resize(static_cast<std::size_t>(n));
  return {out, damaged};
}

// What this build must give for `chunk`: exactly what inflate() gives in the
// tool's build; in the installer's, what the reference allows it.
void ExpectAsReference(const Bytes& chunk, const Outcome& got, const char* what) {
  if (kInstallerBuild) {
    EXPECT_TRUE(bvtest::InstallerMayGive(chunk.data(), chunk.size(), kRoom, got.damaged,
                                         got.out.data(), got.out.size()))
        << what;
  } else {
    EXPECT_EQ(got, Reference(chunk)) << what;
  }
}

Bytes Zlib(const Bytes& data) { return bvtest::Deflate(data, 6, 15, Z_DEFAULT_STRATEGY); }

}  // namespace

// The zlib wrapper, which the installer's build checks itself: each case is
// a valid chunk with one thing changed.
TEST(ZlibChunk, JudgesTheWrapperAndTheSizeAsInflateDoes) {
  const Bytes good = Zlib(bvtest::Pattern(5000, 7));
  // A header changed, with its check bits made right again.
  const auto header = [&](std::uint8_t cmf, std::uint8_t flg) {
    Bytes c = good;
    c[0] = cmf;
    c[1] = static_cast<std::uint8_t>(flg & 0xe0);
    c[1] = static_cast<std::uint8_t>(c[1] + (31 - (c[0] * 256 + c[1]) % 31) % 31);
    return c;
  };
  const auto changed = [&](auto change) {
    Bytes c = good;
    change(c);
    return c;
  };
  const struct {
    const char* what;
    Bytes chunk;
    bool damaged;
    bool whole;  // the deflate data complete
  } cases[] = {
      {"intact", good, false, true},
      {"a smaller window declared (CINFO 0)", header(0x08, good[1]), false, true},
      {"a 64 KiB window (CINFO 8)", header(0x88, good[1]), true, false},
      {"method 7", header(0x77, good[1]), true, false},
      {"a preset dictionary (FDICT)", header(good[0], static_cast<std::uint8_t>(good[1] | 0x20)),
       true, false},
      {"check bits wrong", changed([](Bytes& c) { c[1] ^= 1; }), true, false},
      {"one byte", Bytes(good.begin(), good.begin() + 1), true, false},
      {"header only", Bytes(good.begin(), good.begin() + 2), true, false},
      {"deflate data cut short", Bytes(good.begin(), good.begin() + 100), true, false},
      {"checksum cut short", Bytes(good.begin(), good.end() - 1), true, true},
      {"no checksum", Bytes(good.begin(), good.end() - 4), true, true},
      {"checksum wrong", changed([](Bytes& c) { c.back() ^= 1; }), true, true},
      {"bytes after the stream", changed([](Bytes& c) { c.insert(c.end(), 5, 0xAB); }), false,
       true},
      {"empty output", Zlib({}), false, true},
      {"exactly the room", Zlib(bvtest::Noise(16384, 3)), false, true},
      {"a byte over the room", Zlib(bvtest::Noise(16385, 3)), true, true},
      {"over the whole window", Zlib(Bytes(40000, 'a')), true, true},
  };
  bv::ZlibChunkInflater inflater;
  Decode(inflater, Zlib(bvtest::Noise(16000, 9)));  // an earlier chunk, which must not show
  for (const auto& c : cases) {
    const Outcome want = Reference(c.chunk);
    ASSERT_EQ(want.damaged, c.damaged) << c.what << ": the reference disagrees with the table";
    const Outcome got = Decode(inflater, c.chunk);
    ExpectAsReference(c.chunk, got, c.what);
    // A whole deflate stream gives what inflate() gives in either build.
    if (c.whole) {
      EXPECT_EQ(got, want) << c.what;
    }
  }
}

TEST(ZlibChunk, AgreesWithInflateOnGeneratedAndMutatedChunks) {
  std::mt19937 rng(20261214u);
  bv::ZlibChunkInflater inflater;
  int damaged = 0;
  for (int i = 0; i < 3000; ++i) {
    static const std::size_t kSizes[] = {0, 1, 145, 4096, 16383, 16384, 16385, 40000};
    const std::size_t size = i % 3 == 0 ? kSizes[rng() % 8] : rng() % 17000;
    Bytes data = (rng() % 2) ? bvtest::Pattern(size, static_cast<unsigned>(rng()))
                             : bvtest::Noise(size, static_cast<unsigned>(rng()));
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    const int windowBits = 9 + static_cast<int>(rng() % 7);
    Bytes chunk =
        bvtest::Deflate(data, static_cast<int>(rng() % 10), windowBits, kStrategies[rng() % 5]);
    switch (rng() % 5) {
      case 0:
        break;  // intact (or too large)
      case 1:
        chunk[2 + rng() % (chunk.size() - 6)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        chunk.resize(rng() % chunk.size());
        break;
      case 3:
        chunk.push_back(static_cast<std::uint8_t>(rng()));
        break;  // a trailing byte
      case 4:
        chunk[chunk.size() - 1 - rng() % 4] ^= 0x40;
        break;  // the checksum
    }
    const Outcome want = Reference(chunk);
    const Outcome got = Decode(inflater, chunk);
    ExpectAsReference(chunk, got, "a mutated chunk");
    if (HasFailure()) FAIL() << "case " << i << ", " << chunk.size() << " bytes";
    damaged += want.damaged;
  }
  EXPECT_GT(damaged, 500) << "the mutations should damage many chunks";
}

// A distance that reaches before the stream's start: inflate() refuses it;
// the installer's build (zlib's inflateBack() before 1.3) may take it, and
// then reads zeros there, never what an earlier chunk left in its window.
TEST(ZlibChunk, ADistanceBeforeTheStartReadsNothingOfEarlierChunks) {
  // Found by the fuzz target: literals, then a match reaching back further.
  const Bytes chunk = {0x78, 0x9c, 0x33, 0x9c, 0x78, 0x33, 0x00,
                       0x41, 0x78, 0xda, 0x00, 0x00, 0x01, 0x41};
  ASSERT_EQ(bvtest::InflateOnce(chunk.data(), chunk.size(), kRoom).why,
            "invalid distance too far back");
  bv::ZlibChunkInflater inflater;
  for (const Bytes& before : {Bytes{}, Zlib(bvtest::Noise(16384, 1)), Zlib(Bytes(16384, 0xff)),
                              Zlib(bvtest::Noise(30000, 2))}) {
    if (!before.empty()) Decode(inflater, before);
    const Outcome got = Decode(inflater, chunk);
    EXPECT_TRUE(got.damaged);
    ExpectAsReference(chunk, got, "after an earlier chunk");
  }
}
