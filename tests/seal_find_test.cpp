// A seal found from the end of what it seals: the one routine the archive's
// reader, the installer's settings and make-installer share, so that the
// bytes that end a file get one reading.
#include "backup/seal_find.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/classes.h"
#include "test_support.h"
#include "writer/writer.h"

namespace bv {
namespace {

using bvtest::Bytes;

// Builds the archive that the cases start from: one entry of 3000 patterned bytes, written with
// default options, so it ends in a seal. OneReading lets a case change a copy of it, or raise the
// floor of the search, and compares what FindFromEnd reports with the untouched bytes.
Bytes Sealed() {
  TMemoryStream out;
  writer::EntrySource e;
  e.storedName = "d:\\app\\a.txt";
  e.bytes = bvtest::Pattern(3000);
  writer::WriteArchive(out, {e}, {});
  return out.Data();
}

struct FindCase {
  const char* label;
  // Edits the copy in place and may raise `floor`, the lowest offset the search may use; left
  // alone, it stays 0 and the whole file is the room.
  std::function<void(Bytes&, std::int64_t& floor)> change;
  seal::Read want;
  const char* why;  // held in the reason, for kDamaged
};

class FindFromEndTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindFromEndTest, OneReading) {
  const FindCase& c = GetParam();
  const Bytes plain = Sealed();
  const std::size_t start = bvtest::SealStart(plain);
  // SealStart returns the size when there is no seal, and the cases that index from it would then
  // write past the end.
  ASSERT_LT(start, plain.size());
  Bytes bytes = plain;
  std::int64_t floor = 0;
  c.change(bytes, floor);
  TMemoryStream file(bytes);
  // Neither the start nor the end, so a search that leaves the stream at either one is noticed.
  file.SetPosition(5);
  const seal::Found f = seal::FindFromEnd(file, floor, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(f.read, c.want) << f.why;
  EXPECT_EQ(file.Position(), 5) << "the stream is put back";
  if (c.want == seal::Read::kOk) {
    EXPECT_EQ(f.start, static_cast<std::int64_t>(start));
    // Compared with `plain`, not `bytes`: zeros added after the seal must not become part of the
    // block.
    EXPECT_EQ(f.block, Bytes(plain.begin() + static_cast<std::ptrdiff_t>(start), plain.end()));
    // One check for the list entry the writer adds, one for a.txt.
    EXPECT_EQ(f.seal.checks.size(), 2u);
  } else {
    EXPECT_TRUE(f.block.empty());
  }
  if (c.why) {
    EXPECT_NE(f.why.find(c.why), std::string::npos) << f.why;
  }
}

void Pad(Bytes& b, std::size_t n) { b.insert(b.end(), n, 0); }

// The label becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindFromEndTest,
    ::testing::Values(FindCase{"AsWritten", [](Bytes&, std::int64_t&) {}, seal::Read::kOk, nullptr},
                      FindCase{"OneZeroAfter", [](Bytes& b, std::int64_t&) { Pad(b, 1); },
                               seal::Read::kOk, nullptr},
                      FindCase{"SevenZerosAfter", [](Bytes& b, std::int64_t&) { Pad(b, 7); },
                               seal::Read::kOk, nullptr},
                      // An installer pads to 8 bytes at most: more is not its trailer.
                      FindCase{"EightZerosAfter", [](Bytes& b, std::int64_t&) { Pad(b, 8); },
                               seal::Read::kNone, nullptr},
                      FindCase{"NoSeal",
                               [](Bytes& b, std::int64_t&) {
                                 // What is left ends in the closing record's four zero bytes,
                                 // which must not lead to a seal either.
                                 b.erase(
                                     b.begin() + static_cast<std::ptrdiff_t>(bvtest::SealStart(b)),
                                     b.end());
                               },
                               seal::Read::kNone, nullptr},
                      FindCase{"RoomSmallerThanAFoot",
                               [](Bytes& b, std::int64_t& floor) {
                                 // Leaves a room of 11 bytes, though the seal itself is whole.
                                 floor = static_cast<std::int64_t>(b.size()) - 11;
                               },
                               seal::Read::kNone, nullptr},
                      // The room begins after the block's first byte: an installer's
                      // archive that a seal of a longer one ends.
                      FindCase{"LongerThanTheRoom",
                               [](Bytes& b, std::int64_t& floor) {
                                 // The room is one byte shorter than the block, but the foot still
                                 // lies inside it, so the answer is damage and not absence.
                                 floor = static_cast<std::int64_t>(bvtest::SealStart(b)) + 1;
                               },
                               seal::Read::kDamaged, "longer than"},
                      FindCase{"LengthBelowTheLeast",
                               [](Bytes& b, std::int64_t&) {
                                 // The length is little-endian and counts the whole block with its
                                 // foot, so 4 is too small to hold even the foot.
                                 b[b.size() - 8] = 4;
                                 b[b.size() - 7] = b[b.size() - 6] = b[b.size() - 5] = 0;
                               },
                               seal::Read::kDamaged, "length cannot be right"},
                      FindCase{"AByteOfTheBlockChanged",
                               [](Bytes& b, std::int64_t&) { b[bvtest::SealStart(b) + 20] ^= 1; },
                               seal::Read::kDamaged, nullptr},
                      FindCase{"ALaterVersion",
                               [](Bytes& b, std::int64_t&) {
                                 const std::size_t at = bvtest::SealStart(b);
                                 b[at + 4] = 2;
                                 // The checksum is made to fit the changed version, or the block
                                 // would just be damaged. It covers the block up to the foot and
                                 // is stored low byte first: 0x11223344 becomes 44 33 22 11.
                                 const std::uint32_t crc =
                                     seal::Crc32(0, b.data() + at, b.size() - at - seal::kFootSize);
                                 for (int i = 0; i < 4; ++i) {
                                   b[b.size() - 12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
                                 }
                               },
                               seal::Read::kNewer, nullptr}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace bv
