// LZRW1KH block decoder.
//
// Two paths share the item semantics. The checked path decodes one item at a
// time, validates everything before it writes, and writes only the item's own
// bytes. The fast path runs while both buffers have room for a worst-case
// control group (16 items of at most 4 input bytes and, runs aside, 18 output
// bytes), so per item it only checks back-reference offsets and run counts,
// and it moves data in fixed-size chunks that may overshoot the item; see
// DecodeFast for how the overshoot is undone.
#include "lzrw1kh/lzrw1kh.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lzrw1kh {
namespace {

constexpr std::uint8_t kStoredFlag = 0x80;
constexpr std::size_t kMaxDecoded = 65535;
constexpr std::size_t kHeaderSize = 3;  // flag byte + first control word
constexpr std::size_t kControlSize = 2;
constexpr std::size_t kItemsPerGroup = 16;
constexpr std::size_t kMaxItemSize = 4;  // a run item
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMinRun = 16;

// The fast path moves literal stretches as 16 bytes and back-references as
// 24, so it may write up to kSpill bytes past the output decoded so far.
constexpr std::size_t kSpill = 24;
// Room the fast path needs to decode the rest of a control group without
// per-item bounds checks: items of at most 4 input bytes, a literal stretch
// read as 16 bytes, items of at most 18 output bytes plus the spill. Runs are
// checked individually against this margin.
constexpr std::size_t kFastInput = kItemsPerGroup * kMaxItemSize + 16;
constexpr std::size_t kFastOutput = kItemsPerGroup * kMaxMatch + kSpill;
// Output area whose original bytes the fast path keeps at a time.
constexpr std::size_t kWindow = 2048;

// Control bits live in the top 16 bits of a 32-bit word followed by a marker
// bit. Shifting consumes bits; the group is used up when only the marker is
// left, and a count of leading zeros gives the length of a literal stretch
// without ever running past the group.
constexpr std::uint32_t kGroupDone = 0x80000000u;
constexpr std::uint32_t kCopyBit = 0x80000000u;

std::uint32_t LoadControl(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | 0x8000u;
}

struct Cursor {
  std::size_t x;    // next input byte
  std::size_t y;    // decoded bytes so far
  std::uint32_t w;  // control bits, see kGroupDone
};

template <std::size_t Width>
void CopyChunk(std::uint8_t* to, const std::uint8_t* from) {
  std::memcpy(to, from, Width);
}

// Copies exactly `count` (1..18) bytes between non-overlapping ranges using
// two or three possibly overlapping chunks, so no byte outside the range is
// touched.
void CopyExact(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  if (count >= 8) {
    CopyChunk<8>(to, from);
    if (count > 16) CopyChunk<8>(to + 8, from + 8);
    CopyChunk<8>(to + count - 8, from + count - 8);
  } else if (count >= 4) {
    CopyChunk<4>(to, from);
    CopyChunk<4>(to + count - 4, from + count - 4);
  } else if (count >= 2) {
    CopyChunk<2>(to, from);
    CopyChunk<2>(to + count - 2, from + count - 2);
  } else {
    *to = *from;
  }
}

// Appends `length` (3..18) bytes copied from `offset` bytes back, with the
// result of a forward byte-by-byte copy. Wider moves are used only where they
// provably read bytes that are already final.
void CopyMatch(std::uint8_t* out, std::size_t offset, std::size_t length) {
  const std::uint8_t* from = out - offset;
  if (offset >= length) {
    CopyExact(out, from, length);  // the source is entirely decoded already
  } else if (offset >= 8) {
    // Each 8-byte chunk reads at least 8 bytes behind where it writes, so it
    // only reads bytes an earlier chunk has finished. The last chunk is
    // aligned to the end and rewrites some bytes with the same values.
    std::size_t i = 0;
    for (; i + 8 < length; i += 8) CopyChunk<8>(out + i, from + i);
    CopyChunk<8>(out + length - 8, from + length - 8);
  } else if (offset == 1) {
    std::memset(out, *from, length);
  } else {
    for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
  }
}

// True when the fast path may decode the rest of the group at `at` (and the
// control word in front of it, if it is still to be read).
bool HasFastRoom(std::size_t n, std::size_t limit, const Cursor& at) {
  const std::size_t control = at.w == kGroupDone ? kControlSize : 0;
  return n - at.x >= control + kFastInput && limit - at.y >= kFastOutput;
}

// Decodes items while both buffers have room for a worst-case group. Returns
// at a group boundary when room runs short, or in front of an item the
// checked path must judge (a back-reference reaching before the output, a run
// that might not fit). The cursor always describes complete items only.
//
// Literal stretches and back-references are moved in fixed-size chunks that
// may overshoot the item by up to kSpill bytes. Following items overwrite
// the overshoot, but decoding may stop first, and the caller is promised
// that nothing past the reported length changes. So the fast path keeps a
// copy of the output area it works in, as it was on entry, and puts the
// overshoot back from it whenever it hands over. (Restoring after every item
// instead would reload bytes just stored and stall on store forwarding.)
void DecodeFast(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t limit,
                Cursor& c) {
  if (!HasFastRoom(n, limit, c)) return;

  // The cursor lives in plain locals that nothing captures or points to, so
  // it stays in registers even when optimizing for size. (Keeping the saved
  // area in a class object measured markedly slower.)
  std::size_t x = c.x;
  std::size_t y = c.y;
  std::uint32_t w = c.w;
  std::uint8_t original[kWindow];
  std::size_t base = 0;        // output position of original[0]
  std::size_t window_end = 0;  // output position just past the saved bytes
  // Saves the area starting at `at`; nothing at or past `at` may be changed.
  const auto save_from = [&](std::size_t at) {
    base = at;
    window_end = at + std::min(kWindow, limit - at);
    std::memcpy(original, dst + base, window_end - base);
  };
  // Puts back the bytes at and past `at` that an overshoot may have changed.
  const auto restore_from = [&](std::size_t at) {
    std::memcpy(dst + at, original + (at - base), std::min(kSpill, window_end - at));
  };
  const auto hand_over = [&](const Cursor& at) {
    restore_from(at.y);
    c = at;
  };

  save_from(y);
  for (;;) {
    if (w == kGroupDone) {
      if (!HasFastRoom(n, limit, Cursor{x, y, w})) return hand_over(Cursor{x, y, w});
      w = LoadControl(src + x);
      x += kControlSize;
    }
    // The group may write up to kFastOutput bytes from here.
    if (window_end - y < kFastOutput) {
      restore_from(y);
      save_from(y);
    }
    // Each round: a stretch of literals (possibly empty), then one copy item
    // unless the group is used up.
    for (;;) {
      const auto literals = static_cast<unsigned>(std::countl_zero(w));
      CopyChunk<16>(dst + y, src + x);
      x += literals;
      y += literals;
      w <<= literals;
      if (w == kGroupDone) break;

      const std::size_t b1 = src[x + 1];
      const std::size_t offset = (std::size_t{src[x]} << 4) | (b1 >> 4);
      const std::size_t length = (b1 & 0x0F) + kMinMatch;
      if (offset >= 8 && offset <= y) [[likely]] {
        // Each chunk reads at least 8 bytes behind where it writes, so it
        // reads only bytes already final.
        std::uint8_t* out = dst + y;
        const std::uint8_t* from = out - offset;
        CopyChunk<8>(out, from);
        CopyChunk<8>(out + 8, from + 8);
        CopyChunk<8>(out + 16, from + 16);
        x += 2;
        y += length;
      } else if (offset != 0) {
        if (offset > y) [[unlikely]]
          return hand_over(Cursor{x, y, w});
        CopyMatch(dst + y, offset, length);
        x += 2;
        y += length;
      } else {
        const std::size_t count = ((b1 & 0x0F) << 8) + src[x + 2] + kMinRun;
        // Keep the worst-case margin for the rest of the group.
        if (count > limit - y || limit - y - count < kFastOutput) {
          return hand_over(Cursor{x, y, w});
        }
        // A run is written exactly. Undo any overshoot first: the run may
        // not cover it, and the area may be saved anew past the run.
        restore_from(y);
        std::memset(dst + y, src[x + 3], count);
        x += kMaxItemSize;
        y += count;
        if (window_end < y || window_end - y < kFastOutput) save_from(y);
      }
      w <<= 1;
    }
  }
}

// Decodes one item (reading a control word first when the group is used up),
// checking every bound before writing anything.
DecodeResult DecodeChecked(const std::uint8_t* src, std::size_t n, std::uint8_t* dst,
                           std::size_t limit, Cursor& c) {
  if (c.w == kGroupDone) {
    if (n - c.x < kControlSize) return DecodeResult::Malformed;
    c.w = LoadControl(src + c.x);
    c.x += kControlSize;
  }
  const std::size_t in_left = n - c.x;
  const std::size_t out_left = limit - c.y;
  if ((c.w & kCopyBit) == 0) {
    if (in_left < 1) return DecodeResult::Malformed;
    if (out_left < 1) return DecodeResult::OutputOverrun;
    dst[c.y++] = src[c.x++];
  } else {
    if (in_left < 2) return DecodeResult::Malformed;
    const std::size_t b1 = src[c.x + 1];
    const std::size_t offset = (std::size_t{src[c.x]} << 4) | (b1 >> 4);
    if (offset != 0) {
      if (offset > c.y) return DecodeResult::Malformed;
      const std::size_t length = (b1 & 0x0F) + kMinMatch;
      if (length > out_left) return DecodeResult::OutputOverrun;
      CopyMatch(dst + c.y, offset, length);
      c.x += 2;
      c.y += length;
    } else {
      if (in_left < kMaxItemSize) return DecodeResult::Malformed;
      const std::size_t count = ((b1 & 0x0F) << 8) + src[c.x + 2] + kMinRun;
      if (count > out_left) return DecodeResult::OutputOverrun;
      std::memset(dst + c.y, src[c.x + 3], count);
      c.x += kMaxItemSize;
      c.y += count;
    }
  }
  c.w <<= 1;
  return DecodeResult::Ok;
}

}  // namespace

DecodeResult DecodeBlock(const std::uint8_t* src, std::uint16_t srcSize, std::uint8_t* dst,
                         std::size_t dstCapacity, std::uint16_t* produced) noexcept {
  *produced = 0;
  const std::size_t n = srcSize;
  // Output beyond 65,535 bytes cannot be reported, so it counts as overrun
  // whatever the capacity.
  const std::size_t limit = std::min(dstCapacity, kMaxDecoded);
  if (n == 0) return DecodeResult::Malformed;

  if (src[0] == kStoredFlag) {
    // Stored bytes behave like literals: what fits is delivered.
    const std::size_t size = n - 1;
    const std::size_t fit = std::min(size, limit);
    if (fit != 0) std::memcpy(dst, src + 1, fit);
    *produced = static_cast<std::uint16_t>(fit);
    return fit == size ? DecodeResult::Ok : DecodeResult::OutputOverrun;
  }

  // Blocks of 1 or 2 bytes do not even hold the first control word; a block
  // of 3 holds no item. All decode to nothing.
  if (n <= kHeaderSize) return DecodeResult::Ok;

  Cursor c{kHeaderSize, 0, LoadControl(src + 1)};
  DecodeResult result = DecodeResult::Ok;
  while (c.x < n) {
    DecodeFast(src, n, dst, limit, c);
    if (c.x >= n) break;
    result = DecodeChecked(src, n, dst, limit, c);
    if (result != DecodeResult::Ok) break;
  }
  *produced = static_cast<std::uint16_t>(c.y);
  return result;
}

std::uint16_t DecompressBlock(const std::uint8_t* source, std::uint8_t* dest,
                              std::uint16_t sourceSize, std::size_t destCapacity) noexcept {
  std::uint16_t produced = 0;
  (void)DecodeBlock(source, sourceSize, dest, destCapacity, &produced);
  return produced;
}

}  // namespace lzrw1kh
