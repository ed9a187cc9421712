// The engine may decode deflate chunks with a faster library than zlib. What
// it writes and reports must be exactly what a single zlib inflate() call
// gives, for good chunks and damaged ones alike. This compares the engine
// with that reference over many generated and mutated chunks. (The chunk
// inflater under it, in both of its builds, is tested in zlib_chunk_test.)
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "backup/backup.h"
#include "tests/backup_probe.h"
#include "tests/test_support.h"
#include "tests/zlib_reference.h"

using bvtest::Bytes;

namespace {

struct Outcome {
  Bytes written;
  bool compressionError;
  bool operator==(const Outcome&) const = default;
};

// One deflate chunk through zlib alone, the way the format defines it.
Outcome Reference(const Bytes& chunk) {
  bvtest::ZlibVerdict v = bvtest::InflateOnce(chunk.data(), chunk.size(), 16384);
  return {Bytes(v.out.begin(), v.out.end()), v.damaged};
}

struct Probe : bv::TBackupFileProbe {
  Outcome Decode(const Bytes& chunk) {
    FContinue = true;
    FErrorCode = 0;
    bv::TMemoryStream src(bvtest::Deflated(chunk)), dst;
    RestoreEntryData(&src, &dst, true);
    return {dst.Data(), FErrorCode == bv::beCompressionError};
  }
};

}  // namespace

TEST(InflateIdentity, EngineMatchesSingleZlibCallOnGoodAndDamagedChunks) {
  std::mt19937 rng(20261213u);
  Probe engine;
  int damagedAgreed = 0;
  for (int i = 0; i < 3000; ++i) {
    // Sizes around the 16 KiB window matter most: 16,384 fits, 16,385 does not.
    static const std::size_t kSizes[] = {0, 1, 145, 4096, 16383, 16384, 16385, 20000};
    const std::size_t size = i % 3 == 0 ? kSizes[rng() % 8] : rng() % 17000;
    Bytes data = (rng() % 2) ? bvtest::Pattern(size, static_cast<unsigned>(rng()))
                             : bvtest::Noise(size, static_cast<unsigned>(rng()));
    if (rng() % 4 == 0) std::fill(data.begin(), data.begin() + static_cast<long>(size / 2), 'x');
    static const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                      Z_FIXED};
    Bytes chunk = bvtest::Deflate(data, static_cast<int>(rng() % 10), 15, kStrategies[rng() % 5]);
    switch (rng() % 6) {
      case 0:
        break;  // intact
      case 1:
        chunk[rng() % chunk.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        break;
      case 2:
        chunk.resize(rng() % chunk.size());
        break;
      case 3:
        chunk.push_back(static_cast<std::uint8_t>(rng()));
        break;  // trailing byte
      case 4:
        chunk[0] = static_cast<std::uint8_t>(rng());
        break;  // header
      case 5:
        chunk[chunk.size() - 1 - rng() % 4] ^= 0x40;
        break;  // checksum
    }
    if (chunk.empty() || chunk.size() > 16384) continue;
    const Outcome want = Reference(chunk);
    ASSERT_EQ(engine.Decode(chunk), want) << "case " << i << ", " << chunk.size() << " bytes";
    damagedAgreed += want.compressionError;
  }
  EXPECT_GT(damagedAgreed, 500) << "the mutations should damage many chunks";
}
