/*
 * Checks the block decoder and encoder against fixed examples, faulty blocks, generated blocks and
 * sample data. Blocks come from hex text, from BlockBuilder, or from CompressBlock through Encode,
 * and Decode runs DecodeBlock on them in buffers of exact size. ReferenceDecode is a second, slow
 * decoder, and both give an Outcome, so one comparison covers the result code and the bytes. The
 * tables of examples and faults pin both decoders to written-out answers, which is what lets the
 * random and damage tests trust their agreement. A change to the format therefore has to be made
 * in BlockBuilder and ReferenceDecode as well as in the library.
 */
#include "lzrw1kh/lzrw1kh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace lzrw1kh {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills output buffers so that a stray write shows up. A stray write of this same value would go
// unnoticed, which is one reason the example test decodes a second time with a different fill.
constexpr std::uint8_t kCanary = 0xA5;
// The largest length that fits the 16-bit count DecodeBlock reports through its last argument.
constexpr std::size_t kMaxDecoded = 65535;

// Digits are paired across anything that is not a hex digit, so spaces are only for the reader. A
// single digit left over at the end is dropped without an error.
Bytes Hex(std::string_view text) {
  Bytes out;
  int high = -1;
  for (char ch : text) {
    int v;
    if (ch >= '0' && ch <= '9') {
      v = ch - '0';
    } else if (ch >= 'A' && ch <= 'F') {
      v = ch - 'A' + 10;
    } else if (ch >= 'a' && ch <= 'f') {
      v = ch - 'a' + 10;
    } else {
      continue;
    }
    // A negative value means no first digit is waiting. For "6C", 6 is kept in high, then 6 * 16 +
    // 12 = 108 is stored and high is reset.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

Bytes Rep(std::uint8_t byte, std::size_t count) { return Bytes(count, byte); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Neighbouring bytes differ, so a copy taken from a wrong offset changes the result. Values wrap
// to 0 after 255.
Bytes Iota(std::size_t count, std::uint8_t first) {
  Bytes out(count);
  for (std::size_t i = 0; i < count; ++i) {
    out[i] = static_cast<std::uint8_t>(first + i);
  }
  return out;
}

// `pattern` repeated to `size` bytes.
Bytes Periodic(const Bytes& pattern, std::size_t size) {
  // The pattern must not be empty unless size is 0, because its size is the divisor of the index
  // below.
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = pattern[i % pattern.size()];
  return out;
}

// Builds compressed blocks item by item, inserting control words.
class BlockBuilder {
 public:
  BlockBuilder& Literal(std::uint8_t byte) {
    StartItem(false);
    bytes_.push_back(byte);
    return *this;
  }
  BlockBuilder& Literals(const Bytes& data) {
    for (std::uint8_t byte : data) Literal(byte);
    return *this;
  }
  // Writes a 12-bit offset and a 4-bit length, so offset must be 1 to 4,095 and length 3 to 18;
  // nothing here checks that. Match(8, 18) gives 00 8F: 8 >> 4 is 0, then 8 in the high half and
  // 18 - 3 = 15 in the low half. An offset of 0 would be read back as a run. Offsets reaching
  // before the start of the output are accepted, and the fault tests rely on that.
  BlockBuilder& Match(std::size_t offset, std::size_t length) {
    StartItem(true);
    bytes_.push_back(static_cast<std::uint8_t>(offset >> 4));
    bytes_.push_back(static_cast<std::uint8_t>(((offset & 0x0F) << 4) | (length - 3)));
    return *this;
  }
  // A run is a copy item whose offset bits are all zero, followed by a 12-bit count less 16 and
  // the byte to repeat. The count must be 16 to 4,111: 4,111 - 16 = 4,095 gives 0F FF. With 4,112
  // the second byte would become 10, and the item would read as a match at offset 1.
  BlockBuilder& Run(std::size_t count, std::uint8_t byte) {
    StartItem(true);
    bytes_.push_back(0);
    bytes_.push_back(static_cast<std::uint8_t>((count - 16) >> 8));
    bytes_.push_back(static_cast<std::uint8_t>(count - 16));
    bytes_.push_back(byte);
    return *this;
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  // Must run before the bytes of an item are appended, because a new control word has to stand in
  // front of the item it describes. It is added only when a 17th item arrives, so a block of
  // exactly 16 items does not end in a control word without an item, which counts as malformed.
  void StartItem(bool copy) {
    if (items_ == 16) {
      control_at_ = bytes_.size();
      bytes_.insert(bytes_.end(), {0, 0});
      items_ = 0;
    }
    if (copy) {
      // Items take the bits from the highest down. The first item sets 0x80 in the first control
      // byte, and the ninth (items_ is 8) sets 0x80 in the second.
      bytes_[control_at_ + items_ / 8] |= static_cast<std::uint8_t>(0x80u >> (items_ % 8));
    }
    ++items_;
  }

  // Starts as a complete empty block: a flag byte, where any value but 0x80 means compressed, and
  // a control word of 16 literals.
  Bytes bytes_{0x40, 0, 0};
  // Index of the control word being filled. It is an index and not a pointer because bytes_ may
  // move when it grows.
  std::size_t control_at_ = 1;
  std::size_t items_ = 0;
};

// The decoding rules written as plainly as possible, with the same fault
// reporting as DecodeBlock: the bytes of complete items before the fault.
struct Outcome {
  DecodeResult result;
  Bytes data;
  // Compares the result code and the bytes together, so a right answer with the wrong fault code
  // still fails.
  bool operator==(const Outcome&) const = default;
};

// GoogleTest calls this when it prints a value, so a failed comparison shows the code and the
// length and not thousands of bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{result " << static_cast<int>(o.result) << ", " << o.data.size() << " bytes}";
}

// Within each item the checks run in a fixed order: enough input, then a valid offset for a match,
// then room for the output. An item with two faults is reported by the first of them, and
// DecodeBlock is held to the same choice. Nothing is appended until an item has passed all its
// checks.
Outcome ReferenceDecode(const Bytes& block, std::size_t capacity) {
  const std::size_t n = block.size();
  const std::size_t limit = std::min(capacity, kMaxDecoded);
  Bytes out;
  if (n == 0) return {DecodeResult::Malformed, out};
  if (block[0] == 0x80) {
    out.assign(block.begin() + 1, block.end());
    if (out.size() > limit) {
      // A stored block is not made of items, so here the data is cut at the limit and not dropped:
      // three stored bytes with room for two give the first two.
      out.resize(limit);
      return {DecodeResult::OutputOverrun, out};
    }
    return {DecodeResult::Ok, out};
  }
  // Has to come before the control word is read, since blocks of one or two bytes do not contain
  // all of it. A flag byte alone is a valid empty block.
  if (n <= 3) return {DecodeResult::Ok, out};
  std::size_t x = 3;
  unsigned control = block[1] * 256u + block[2];
  int bits = 16;
  while (x < n) {
    // The next control word is read only while input remains. Input ending right after the 16th
    // item leaves the loop normally, while one lone byte after it is a cut control word.
    if (bits == 0) {
      if (x + 2 > n) return {DecodeResult::Malformed, out};
      control = block[x] * 256u + block[x + 1];
      bits = 16;
      x += 2;
    }
    if ((control & 0x8000) == 0) {
      // The loop condition covers this except just after a control word has been read, when x may
      // already equal n.
      if (x + 1 > n) return {DecodeResult::Malformed, out};
      if (out.size() + 1 > limit) return {DecodeResult::OutputOverrun, out};
      out.push_back(block[x]);
      x += 1;
    } else {
      if (x + 2 > n) return {DecodeResult::Malformed, out};
      // Both the offset and the choice between match and run come from these 12 bits, so two bytes
      // must be present before the kind of item is known. A run then needs two more.
      const std::size_t p = block[x] * 16u + (block[x + 1] >> 4);
      if (p == 0) {
        if (x + 4 > n) return {DecodeResult::Malformed, out};
        // The low half of the second byte holds the top four bits of the count: 0F FF gives 15 *
        // 256 + 255 + 16 = 4,111.
        const std::size_t count = (block[x + 1] & 0x0F) * 256u + block[x + 2] + 16;
        if (out.size() + count > limit) {
          return {DecodeResult::OutputOverrun, out};
        }
        out.insert(out.end(), count, block[x + 3]);
        x += 4;
      } else {
        // An offset equal to the output size is allowed and reaches the very first byte. One more
        // would read before the start.
        if (p > out.size()) return {DecodeResult::Malformed, out};
        const std::size_t length = (block[x + 1] & 0x0F) + 3u;
        if (out.size() + length > limit) {
          return {DecodeResult::OutputOverrun, out};
        }
        // Copies one byte at a time because a match may overlap its own output. With offset 1 and
        // length 5 after a single 78, each step repeats the byte just added, giving six in all.
        for (std::size_t k = 0; k < length; ++k) {
          const std::uint8_t byte = out[out.size() - p];
          out.push_back(byte);
        }
        x += 2;
      }
    }
    control = (control << 1) & 0xFFFF;
    --bits;
  }
  // Control bits left over after the last item are ignored, whatever their value.
  return {DecodeResult::Ok, out};
}

// Runs DecodeBlock with the block and the output in heap buffers of exactly
// their sizes, so a sanitizer sees any access outside them. The output starts
// filled with `fill`; every byte past the reported length must keep it.
Outcome Decode(const Bytes& block, std::size_t capacity, std::uint8_t fill = kCanary) {
  auto src = std::make_unique<std::uint8_t[]>(block.size());
  std::copy(block.begin(), block.end(), src.get());
  auto dst = std::make_unique<std::uint8_t[]>(capacity);
  std::fill_n(dst.get(), capacity, fill);
  // A value the decoder has to replace on every path. Left as it is, it would fail the length
  // check below for any capacity under 48,879.
  std::uint16_t produced = 0xBEEF;
  const DecodeResult result = DecodeBlock(src.get(), static_cast<std::uint16_t>(block.size()),
                                          dst.get(), capacity, &produced);
  EXPECT_LE(produced, capacity);
  // The length is clamped because the expectation above does not stop the test, and an oversized
  // length would otherwise put the pointers past the buffer.
  EXPECT_TRUE(std::all_of(dst.get() + std::min<std::size_t>(produced, capacity),
                          dst.get() + capacity, [fill](std::uint8_t b) { return b == fill; }))
      << "bytes past the reported length were written";
  EXPECT_TRUE(std::equal(block.begin(), block.end(), src.get()));
  return {result, Bytes(dst.get(), dst.get() + std::min<std::size_t>(produced, capacity))};
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  // GoogleTest makes this part of the test name, so the names within one table must be unique and
  // use only letters, digits and underscores.
  return param.param.name;
}

// ---------------------------------------------------------------------------
// Well-formed blocks.

struct Example {
  std::string name;
  Bytes block;
  Bytes expected;
};

void PrintTo(const Example& e, std::ostream* os) { *os << e.name; }

std::vector<Example> Examples() {
  const Bytes hello = Hex("68 65 6C 6C 6F");
  const Bytes sixteen = Iota(16, 0x41);
  BlockBuilder longest_matches;
  longest_matches.Literals(Iota(8, 1));
  // Each match is two bytes of input and 18 of output, and offset 8 keeps repeating the eight
  // literals. The total is 8 + 40 * 18 = 728 bytes.
  for (int i = 0; i < 40; ++i) longest_matches.Match(8, 18);
  // LiteralsMatchesRun traced: control word 18 00 marks the fourth and fifth items as copies.
  // After the literals abc, 00 33 is offset 3 and length 3 + 3 = 6, which makes nine bytes. Then
  // 00 00 04 7A is a run of 4 + 16 = 20.
  return {
      {"StoredAbc", Hex("80 61 62 63"), Hex("61 62 63")},
      {"StoredEmpty", Hex("80"), {}},
      {"FlagByte00", Hex("00 00 00 68 65 6C 6C 6F"), hello},
      {"FlagByte40", Hex("40 00 00 68 65 6C 6C 6F"), hello},
      {"FlagByteFF", Hex("FF 00 00 68 65 6C 6C 6F"), hello},
      // Too short to hold an item: nothing decoded, nothing written, and for
      // one or two bytes the control word is not read at all.
      {"CompressedOneByte", Hex("40"), {}},
      {"CompressedTwoBytes", Hex("40 FF"), {}},
      {"CompressedThreeBytes", Hex("40 FF FF"), {}},
      {"LiteralsMatchesRun", Hex("40 18 00 61 62 63 00 33 00 00 04 7A"),
       Cat({Hex("61 62 63 61 62 63 61 62 63"), Rep(0x7A, 20)})},
      {"OverlappingOffsetOne", Hex("40 40 00 78 00 12"), Rep(0x78, 6)},
      {"SecondControlWord", Cat({Hex("40 00 00"), sixteen, Hex("00 00 7A")}),
       Cat({sixteen, Hex("7A")})},
      {"SixteenItemsEndBlock", Cat({Hex("40 00 00"), sixteen}), sixteen},
      {"TrailingControlBitsIgnored", Hex("40 7F FF 61"), Hex("61")},
      {"LongestRun", Hex("40 80 00 00 0F FF 55"), Rep(0x55, 4111)},
      {"RunThenLongestMatch", Hex("40 C0 00 00 0F FF 55 FF FF"), Rep(0x55, 4129)},
      {"MatchOffsetOverlapsByTwo", BlockBuilder().Literals(Hex("01 02")).Match(2, 18).bytes(),
       Periodic(Hex("01 02"), 20)},
      {"MatchFarthestOffset", BlockBuilder().Literal(9).Run(4094, 0).Match(4095, 3).bytes(),
       Cat({Hex("09"), Rep(0, 4094), Hex("09 00 00")})},
      {"StoredLargest", Cat({Hex("80"), Rep(0x31, 65534)}), Rep(0x31, 65534)},
      // Worst-case output per item right up to an exact-size buffer.
      {"LongestMatchesToTheEnd", longest_matches.bytes(), Periodic(Iota(8, 1), 8 + 40 * 18)},
  };
}

class DecodeExampleTest : public testing::TestWithParam<Example> {};

TEST_P(DecodeExampleTest, DecodesIntoExactAndRoomyBuffers) {
  const Example& e = GetParam();
  const Outcome expected{DecodeResult::Ok, e.expected};
  EXPECT_EQ(Decode(e.block, e.expected.size()), expected);
  // A second decode of the same block into a dirty, larger buffer must give
  // the same bytes: no state is carried between calls or taken from dst.
  EXPECT_EQ(Decode(e.block, e.expected.size() + 300, 0x00), expected);
  EXPECT_EQ(ReferenceDecode(e.block, e.expected.size()), expected);

  Bytes out(e.expected.size() + 1, kCanary);
  EXPECT_EQ(DecompressBlock(e.block.data(), out.data(), static_cast<std::uint16_t>(e.block.size()),
                            e.expected.size()),
            e.expected.size());
  // The buffer has one byte more than the capacity passed in, and that byte must still hold the
  // canary.
  EXPECT_EQ(out, Cat({e.expected, {kCanary}}));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DecodeExampleTest, testing::ValuesIn(Examples()),
                         CaseName<Example>);

// ---------------------------------------------------------------------------
// Faults, each next to the nearest block that is fine.

struct FaultCase {
  std::string name;
  Bytes block;
  std::size_t capacity;
  DecodeResult result;
  // What must be in the output when decoding stops: the whole items before the fault or, for a
  // stored block, the data up to the capacity.
  Bytes produced;
};

void PrintTo(const FaultCase& f, std::ostream* os) { *os << f.name; }

std::vector<FaultCase> FaultCases() {
  using R = DecodeResult;
  const Bytes sixteen = Iota(16, 0x41);
  const Bytes hundred = Iota(100, 0);
  // Items of the largest output, 18 bytes each, well past the capacity.
  BlockBuilder longest_matches;
  longest_matches.Literals(Iota(8, 1));
  // 80 matches would give 1,448 bytes. With the capacity of 728 used below, the first 40 fit
  // exactly and the 41st is the one refused.
  for (int i = 0; i < 80; ++i) longest_matches.Match(8, 18);
  // 15 runs of 4,111 bytes and a last run taking the total to `total`.
  const auto runs_to = [](std::size_t total) {
    BlockBuilder b;
    for (int i = 0; i < 15; ++i) b.Run(4111, 0x55);
    // 15 * 4,111 is 61,665, so a total of 65,535 needs a last run of 3,870 and 65,536 one of
    // 3,871. The total must leave that last run between 16 and 4,111.
    return b.Run(total - 15 * 4111, 0x55).bytes();
  };
  // A match or run that does not fit leaves none of its bytes. In MatchOneByteShort the literal
  // takes one of five places and the match needs five more, so only the literal is reported.
  return {
      {"EmptyBlock", {}, 16, R::Malformed, {}},
      {"ControlWordCut", Cat({Hex("40 00 00"), sixteen, Hex("00")}), 64, R::Malformed, sixteen},
      {"ControlWordWithoutItem", Cat({Hex("40 00 00"), sixteen, Hex("00 00")}), 64, R::Malformed,
       sixteen},
      {"ControlWordWithItem", Cat({Hex("40 00 00"), sixteen, Hex("00 00 7A")}), 64, R::Ok,
       Cat({sixteen, Hex("7A")})},
      {"MatchBeforeStart", Hex("40 80 00 00 10"), 64, R::Malformed, {}},
      {"MatchOneBeforeStart", Hex("40 40 00 78 00 20"), 64, R::Malformed, Hex("78")},
      {"MatchAtStart", Hex("40 40 00 78 00 10"), 64, R::Ok, Rep(0x78, 4)},
      // With ample input and output left, where the decoder runs at full
      // speed.
      {"MatchBeforeStartInLongBlock",
       BlockBuilder().Literals(hundred).Match(101, 3).Literals(hundred).bytes(), 1000, R::Malformed,
       hundred},
      {"MatchReachingFirstByteInLongBlock",
       BlockBuilder().Literals(hundred).Match(100, 3).Literals(hundred).bytes(), 1000, R::Ok,
       Cat({hundred, Iota(3, 0), hundred})},
      {"LongestMatchesPastCapacity", longest_matches.bytes(), 8 + 40 * 18, R::OutputOverrun,
       Periodic(Iota(8, 1), 8 + 40 * 18)},
      {"LiteralPastCapacity", Hex("00 00 00 68 65 6C 6C 6F"), 4, R::OutputOverrun,
       Hex("68 65 6C 6C")},
      {"LiteralIntoNoCapacity", Hex("40 00 00 68"), 0, R::OutputOverrun, {}},
      {"MatchOneByteShort", Hex("40 40 00 78 00 12"), 5, R::OutputOverrun, Hex("78")},
      {"MatchExactlyAtCapacity", Hex("40 40 00 78 00 12"), 6, R::Ok, Rep(0x78, 6)},
      {"RunOneByteShort", Hex("40 80 00 00 0F FF 55"), 4110, R::OutputOverrun, {}},
      {"RunExactlyAtCapacity", Hex("40 80 00 00 0F FF 55"), 4111, R::Ok, Rep(0x55, 4111)},
      {"StoredPastCapacity", Hex("80 61 62 63"), 2, R::OutputOverrun, Hex("61 62")},
      {"StoredExactlyAtCapacity", Hex("80 61 62 63"), 3, R::Ok, Hex("61 62 63")},
      {"LongMatchNearEndOfLongOutput", BlockBuilder().Literals(hundred).Match(7, 18).bytes(), 117,
       R::OutputOverrun, hundred},
      // The decoded length is a 16-bit count whatever room the caller has.
      {"DecodedLengthOver65535", runs_to(65536), 70000, R::OutputOverrun, Rep(0x55, 15 * 4111)},
      {"DecodedLength65535", runs_to(65535), 70000, R::Ok, Rep(0x55, 65535)},
  };
}

class FaultTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, ReportsResultAndCompleteItems) {
  const FaultCase& f = GetParam();
  const Outcome expected{f.result, f.produced};
  EXPECT_EQ(Decode(f.block, f.capacity), expected);
  EXPECT_EQ(ReferenceDecode(f.block, f.capacity), expected);
  Bytes out(f.capacity + 1, kCanary);
  // DecompressBlock returns only a length, so on a fault it is expected to give the count of bytes
  // decoded before it, which is 1 for MatchOneByteShort.
  EXPECT_EQ(DecompressBlock(f.block.data(), out.data(), static_cast<std::uint16_t>(f.block.size()),
                            f.capacity),
            f.produced.size());
  EXPECT_EQ(out[f.capacity], kCanary);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FaultTest, testing::ValuesIn(FaultCases()), CaseName<FaultCase>);

TEST(DecodeFaultTest, ItemsCutAtEveryByte) {
  // literal 78 | match 00 12 (offset 1, length 5) | run 00 00 04 7A (20 x 7A)
  const Bytes block = Hex("40 60 00 78 00 12 00 00 04 7A");
  const Bytes full = Cat({Rep(0x78, 6), Rep(0x7A, 20)});
  // Block length at each item boundary -> decoded length there.
  const std::vector<std::pair<std::size_t, std::size_t>> boundaries = {
      {3, 0}, {4, 1}, {6, 6}, {10, 26}};
  for (std::size_t cut = 0; cut <= block.size(); ++cut) {
    SCOPED_TRACE("block cut to " + std::to_string(cut) + " bytes");
    std::size_t complete = 0;
    // Cuts of one to three bytes are valid empty blocks, but a cut to nothing is malformed. Cut to
    // five bytes, the block ends inside the match: malformed, with the one literal kept.
    bool at_boundary = cut > 0 && cut <= 3;
    for (const auto& [end, decoded] : boundaries) {
      if (end <= cut) complete = decoded;
      if (end == cut) at_boundary = true;
    }
    const Outcome expected{at_boundary ? DecodeResult::Ok : DecodeResult::Malformed,
                           Bytes(full.begin(), full.begin() + complete)};
    EXPECT_EQ(Decode(Bytes(block.begin(), block.begin() + cut), full.size()), expected);
  }
}

TEST(DecodeFaultTest, BadReferenceRightAfterShortItemsAnywhereInFirst4KiB) {
  // Back-references can only reach before the start in the first 4,095
  // bytes. Put one right after a short match, and after a short match plus a
  // short run, at every output position there. Plenty of input follows and
  // the output buffer has plenty of room, so the decoder is running at full
  // speed when it meets the fault.
  for (std::size_t start = 8; start < 4100; ++start) {
    SCOPED_TRACE("fault after " + std::to_string(start) + " literals");
    const Bytes literals = Periodic(Iota(251, 0), start);
    const Bytes trailer = Iota(100, 0);
    const Bytes blocks[] = {
        BlockBuilder().Literals(literals).Match(8, 3).Match(4095, 3).Literals(trailer).bytes(),
        BlockBuilder()
            .Literals(literals)
            .Match(8, 3)
            .Run(16, 0xEE)
            .Match(4095, 3)
            .Literals(trailer)
            .bytes(),
    };
    for (const Bytes& block : blocks) {
      // The range of start crosses the point where the reference becomes valid. In the first block
      // 3 bytes follow the literals, so offset 4,095 is good from start 4,092 on; in the second 19
      // bytes follow, so it is good from 4,076.
      ASSERT_EQ(Decode(block, 8192), ReferenceDecode(block, 8192));
    }
  }
}

TEST(DecodeFaultTest, CanaryJustPastCapacitySurvivesOverrun) {
  // Capacity is one byte short of the decoded length; the byte right after
  // the capacity belongs to someone else.
  const Bytes blocks[] = {Hex("40 40 00 78 00 12"), Hex("40 80 00 00 0F FF 55"),
                          Hex("00 00 00 68 65 6C 6C 6F"), Hex("80 61 62 63"),
                          BlockBuilder().Literals(Iota(200, 1)).Match(40, 18).bytes()};
  for (const Bytes& block : blocks) {
    const Outcome full = ReferenceDecode(block, kMaxDecoded);
    ASSERT_EQ(full.result, DecodeResult::Ok);
    // Relies on every block above decoding to at least one byte; an empty result would make this
    // wrap around.
    const std::size_t capacity = full.data.size() - 1;
    Bytes out(capacity + 1, kCanary);
    std::uint16_t produced = 0;
    EXPECT_EQ(DecodeBlock(block.data(), static_cast<std::uint16_t>(block.size()), out.data(),
                          capacity, &produced),
              DecodeResult::OutputOverrun);
    EXPECT_EQ(out[capacity], kCanary);
    EXPECT_LE(produced, capacity);
  }
}

// ---------------------------------------------------------------------------
// Random and damaged blocks against the plain decoder above.

// Random well-formed block with a mix of item kinds chosen per block.
struct Generated {
  Bytes block;
  Bytes expected;
};

// Writes each item to the builder and its decoded bytes to out, so the expected data does not
// depend on either decoder. The block ends at the first item that would pass max_output, and it
// may be empty if that is the first one.
Generated GenerateBlock(std::mt19937& rng, std::size_t max_output) {
  std::uniform_int_distribution<int> percent(0, 99);
  const int literal_share = percent(rng);
  const int run_share = percent(rng) / 10;
  const bool small_alphabet = percent(rng) < 50;
  BlockBuilder builder;
  Bytes out;
  const auto pick = [&rng](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  // One more item adds at most 6 bytes, a new control word and a run, so the block length stays
  // within the 16 bits DecodeBlock takes.
  while (builder.bytes().size() + 6 < 65535) {
    const int roll = percent(rng);
    if (roll < run_share) {
      const std::size_t count = percent(rng) < 80 ? pick(16, 300) : pick(16, 4111);
      if (out.size() + count > max_output) break;
      const auto byte = static_cast<std::uint8_t>(pick(0, 255));
      builder.Run(count, byte);
      out.insert(out.end(), count, byte);
    } else if (roll < run_share + literal_share || out.empty()) {
      if (out.size() + 1 > max_output) break;
      const auto byte = static_cast<std::uint8_t>(small_alphabet ? pick('a', 'e') : pick(0, 255));
      builder.Literal(byte);
      out.push_back(byte);
    } else {
      const std::size_t length = pick(3, 18);
      if (out.size() + length > max_output) break;
      // Limits offsets to data that exists and to the 12 bits of the format. Half of the matches
      // then use offsets up to 20, which often overlap their own output.
      const std::size_t farthest = std::min<std::size_t>(out.size(), 4095);
      const std::size_t offset =
          percent(rng) < 50 ? pick(1, std::min<std::size_t>(farthest, 20)) : pick(1, farthest);
      builder.Match(offset, length);
      for (std::size_t k = 0; k < length; ++k) {
        const std::uint8_t byte = out[out.size() - offset];
        out.push_back(byte);
      }
    }
  }
  return {builder.bytes(), out};
}

// Sample data with some structure, for the encoder.
Bytes SampleData(std::mt19937& rng, std::size_t size) {
  static const char* const kWords[] = {
      "restore ",   "archive ",        "the ", "block ", "of ", "data\n", "volume ", "0x1F40, ",
      "installer ", "path\\to\\file ", "    ", "=====",  "\r\n"};
  Bytes out;
  std::uniform_int_distribution<int> percent(0, 99);
  while (out.size() < size) {
    const int roll = percent(rng);
    if (roll < 70) {
      const std::string_view word = kWords[rng() % std::size(kWords)];
      out.insert(out.end(), word.begin(), word.end());
    } else if (roll < 90) {
      out.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      out.insert(out.end(), rng() % 40, static_cast<std::uint8_t>(rng() % 3));
    }
  }
  out.resize(size);
  return out;
}

Bytes Encode(const Bytes& data) {
  EncoderWork work;
  Bytes block(CompressBound(data.size()));
  // Shrinks the buffer to the length actually written. A size the encoder refuses returns 0 and so
  // gives an empty block.
  block.resize(CompressBlock(data.data(), data.size(), block.data(), work));
  return block;
}

TEST(DecodeDifferentialTest, RandomWellFormedBlocksMatchPlainDecoder) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    const std::size_t max_output = i % 3 == 0 ? 200 : 40000;
    const Generated g = GenerateBlock(rng, max_output);
    SCOPED_TRACE("block " + std::to_string(i));
    ASSERT_EQ(Decode(g.block, g.expected.size()), (Outcome{DecodeResult::Ok, g.expected}));
    // Short of room by a random amount: the overrun must be found at the
    // same item as the plain decoder finds it.
    const std::size_t short_by = rng() % (g.expected.size() + 1);
    const std::size_t capacity = g.expected.size() - short_by;
    ASSERT_EQ(Decode(g.block, capacity), ReferenceDecode(g.block, capacity));
  }
}

TEST(DecodeDifferentialTest, EncoderOutputAndRandomBytesMatchPlainDecoder) {
  std::mt19937 rng(99);
  for (int i = 0; i < 100; ++i) {
    const Bytes data = SampleData(rng, 1 + rng() % 40000);
    const Bytes block = Encode(data);
    ASSERT_EQ(Decode(block, data.size()), (Outcome{DecodeResult::Ok, data}));
    ASSERT_EQ(ReferenceDecode(block, data.size()), (Outcome{DecodeResult::Ok, data}));
  }
  // Arbitrary bytes are mostly malformed; both decoders must agree on where.
  // Sparse blocks (mostly zero bytes) get further before they break.
  for (int i = 0; i < 2000; ++i) {
    Bytes block(rng() % 600);
    const unsigned density = rng() % 4;
    // With density 0 about a quarter of the bytes are random and the rest are zero; with density 3
    // all are random.
    for (auto& b : block) b = static_cast<std::uint8_t>(rng() % 4 <= density ? rng() : 0);
    const std::size_t capacity = rng() % 5000;
    ASSERT_EQ(Decode(block, capacity), ReferenceDecode(block, capacity));
  }
}

TEST(DecodeDamageTest, TruncatedAndFlippedSamplesNeverEscapeTheBuffers) {
  std::mt19937 rng(7);
  std::vector<Bytes> samples = {
      Encode(SampleData(rng, 3000)),
      Encode(Bytes(2500, 0x11)),
      BlockBuilder()
          .Literals(Iota(40, 0))
          .Match(1, 18)
          .Run(300, 0xEE)
          .Match(4, 9)
          .Literals(Iota(20, 9))
          .Match(330, 18)
          .bytes(),
  };
  for (int i = 0; i < 2; ++i) samples.push_back(GenerateBlock(rng, 3000).block);

  // In the second byte of a match, 0x01 changes the length by one and 0x10 the offset by one. In a
  // control byte, 0x80 turns a literal into a copy item or back, which shifts the meaning of what
  // follows.
  const std::uint8_t flips[] = {0x01, 0x10, 0x80, 0xFF};
  for (const Bytes& sample : samples) {
    const Outcome original = ReferenceDecode(sample, kMaxDecoded);
    ASSERT_EQ(original.result, DecodeResult::Ok);
    // Room for exactly the undamaged data, so damage that lengthens the output has to end in an
    // overrun.
    const std::size_t capacity = original.data.size();
    for (std::size_t cut = 0; cut < sample.size(); ++cut) {
      const Bytes damaged(sample.begin(), sample.begin() + cut);
      const Outcome got = Decode(damaged, capacity);
      ASSERT_EQ(got, ReferenceDecode(damaged, capacity)) << "cut " << cut;
      // A prefix of a block decodes to a prefix of its data.
      ASSERT_TRUE(std::equal(got.data.begin(), got.data.end(), original.data.begin()));
    }
    for (std::size_t at = 0; at < sample.size(); ++at) {
      for (std::uint8_t flip : flips) {
        Bytes damaged = sample;
        damaged[at] ^= flip;
        ASSERT_EQ(Decode(damaged, capacity), ReferenceDecode(damaged, capacity))
            << "byte " << at << " ^ " << int{flip};
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Encoder.

struct EncodeCase {
  std::string name;
  Bytes data;
  // Largest acceptable block; catches an encoder that stops finding matches.
  std::size_t max_block;
};

void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<EncodeCase> EncodeCases() {
  std::mt19937 rng(42);
  Bytes random(32768);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  const auto periodic = [](std::size_t period, std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
      // Gives a different value for each place in a period of up to 7 (1, 38, 75 up to 223), so
      // the data has no shorter period than the one named.
      out[i] = static_cast<std::uint8_t>(i % period * 37 + 1);
    }
    return out;
  };
  // The largest size the encoder accepts, which the text cases below use whole or in part.
  const Bytes text = SampleData(rng, 65534);
  std::vector<EncodeCase> cases = {
      {"OneByte", Hex("41"), 2},
      // Three literals and a 4-byte match take 8 bytes, as many as the stored
      // form: stored wins. One byte more of match and the compressed form is
      // smaller.
      {"CompressedAsLargeAsStored", Hex("61 62 63 61 62 63 61"), 8},
      {"CompressedOneByteSmaller", Hex("61 62 63 61 62 63 61 62"), 8},
      {"ThreeBytes", Hex("41 41 41"), 4},
      {"Zeros", Bytes(32768, 0), 64},
      {"LongRunThenText", Cat({Bytes(5000, 0xCC), Bytes(text.begin(), text.begin() + 2000)}), 2000},
      {"Random", random, random.size() + 1},
      {"Text32768", Bytes(text.begin(), text.begin() + 32768), 32768 / 2},
      {"Text32782", Bytes(text.begin(), text.begin() + 32782), 32782 / 2},
      {"Text65534", text, 65534 / 2},
      // Literals cost more than stored bytes; the text must win that back.
      {"RandomThenText",
       Cat({Bytes(random.begin(), random.begin() + 3000),
            Bytes(text.begin(), text.begin() + 30000)}),
       33000 / 2},
  };
  for (std::size_t period = 1; period <= 7; ++period) {
    // The limit is 666 bytes. Matches of 18 bytes cost two bytes and a control bit each, so about
    // 475 would do, but an encoder that mostly wrote literals would fail.
    cases.push_back({"Period" + std::to_string(period), periodic(period, 4000), 4000 / 6});
  }
  return cases;
}

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, RoundTripsWithinBound) {
  const EncodeCase& c = GetParam();
  const std::size_t bound = CompressBound(c.data.size());
  // Exactly the bound on the heap, so a sanitizer catches any write past it.
  auto block = std::make_unique<std::uint8_t[]>(bound);
  auto work = std::make_unique<EncoderWork>();
  const std::size_t size = CompressBlock(c.data.data(), c.data.size(), block.get(), *work);
  ASSERT_GE(size, 1u);
  ASSERT_LE(size, bound);
  EXPECT_LE(size, c.max_block);
  const Bytes encoded(block.get(), block.get() + size);
  // The bound is taken to be the length of the stored form, flag byte and data. Seven bytes of
  // data that would also compress to 8 must therefore come out stored.
  if (size == bound) {
    EXPECT_EQ(encoded[0], 0x80) << "a block as large as the stored form";
  } else {
    EXPECT_NE(encoded[0], 0x80);
  }
  EXPECT_EQ(Decode(encoded, c.data.size()), (Outcome{DecodeResult::Ok, c.data}));
  EXPECT_EQ(ReferenceDecode(encoded, c.data.size()), (Outcome{DecodeResult::Ok, c.data}));

  // Leftovers in the work area from other data must not change the output.
  std::memset(work->table, 0xFF, sizeof(work->table));
  Bytes again(bound);
  again.resize(CompressBlock(c.data.data(), c.data.size(), again.data(), *work));
  // A table entry that was believed without being checked against the data could change the
  // matches chosen, and so the block.
  EXPECT_EQ(again, encoded);
}

INSTANTIATE_TEST_SUITE_P(Data, EncodeTest, testing::ValuesIn(EncodeCases()), CaseName<EncodeCase>);

TEST(EncodeEdgeTest, IncompressibleDataIsStoredAndSizesOutsideRangeAreRefused) {
  std::mt19937 rng(5);
  // 65,534 bytes plus the flag byte make 65,535, the longest block a 16-bit length can describe.
  for (std::size_t size : {1u, 2u, 3u, 4u, 17u, 1000u, 65534u}) {
    Bytes data(size);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(Encode(data), Cat({Hex("80"), data})) << size;
  }
  EXPECT_EQ(Encode({}), Hex("80"));
  EncoderWork work;
  Bytes big(65535, 0);
  Bytes block(CompressBound(big.size()), kCanary);
  // These zeros would compress very well, but the size alone decides: the encoder returns 0 and
  // leaves the output untouched.
  EXPECT_EQ(CompressBlock(big.data(), big.size(), block.data(), work), 0u);
  EXPECT_EQ(block, Bytes(block.size(), kCanary));
}

}  // namespace
}  // namespace lzrw1kh
