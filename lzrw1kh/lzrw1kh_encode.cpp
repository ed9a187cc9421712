// LZRW1KH block encoder: greedy parsing with a single-slot hash table of
// 3-byte prefixes. Runs of equal bytes get their own item; everything else is
// a back-reference when the hashed candidate matches, else a literal.
//
// The compressed form is built directly in `dst` and abandoned for the stored
// form as soon as it would no longer be smaller, so no write ever goes past
// CompressBound(srcSize).
#include <bit>
#include <cstring>

#include "lzrw1kh/lzrw1kh.h"

namespace lzrw1kh {
namespace {

constexpr std::uint8_t kStoredFlag = 0x80;
// Any first byte other than the stored flag marks a compressed block.
constexpr std::uint8_t kCompressedFlag = 0x40;
constexpr std::size_t kMaxInput = 65534;  // a stored block must fit 65,535
constexpr std::size_t kHeaderSize = 3;
constexpr std::size_t kControlSize = 2;
constexpr std::size_t kItemsPerGroup = 16;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr std::size_t kMaxOffset = 4095;
constexpr std::size_t kMinRun = 16;
constexpr std::size_t kMaxRun = 4111;
constexpr int kHashBits = 12;
static_assert(sizeof(EncoderWork::table) / sizeof(EncoderWork::table[0]) == std::size_t{1}
                                                                                << kHashBits);

std::size_t Hash3(const std::uint8_t* p) {
  const std::uint32_t v =
      (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
  return (v * 2654435761u) >> (32 - kHashBits);
}

// Number of bytes equal to p[0] starting at p, up to `limit`.
std::size_t RunLength(const std::uint8_t* p, std::size_t limit) {
  std::size_t i = 1;
  while (i < limit && p[i] == p[0]) ++i;
  return i;
}

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// Length of the common prefix of a and b, up to `limit` (at most kMaxMatch).
std::size_t MatchLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time; the lowest differing bit marks the first
    // differing byte.
    for (; i + 8 <= limit; i += 8) {
      const std::uint64_t diff = Load64(a + i) ^ Load64(b + i);
      if (diff != 0) {
        return i + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      }
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// Writes the compressed form into dst. Returns its size, or 0 when it would
// not be smaller than the stored form (srcSize + 1 bytes); in that case dst
// holds scratch bytes within the first srcSize bytes.
std::size_t CompressItems(const std::uint8_t* src, std::size_t n, std::uint8_t* dst,
                          EncoderWork& work) {
  // The compressed block must stay within n bytes to beat the stored form.
  const std::size_t budget = n;
  if (budget < kHeaderSize + 1) return 0;

  std::memset(work.table, 0, sizeof(work.table));
  dst[0] = kCompressedFlag;
  std::size_t control_at = 1;
  unsigned control = 0;
  std::size_t items = 0;
  std::size_t out = kHeaderSize;

  // Reserves room for the next item (and a new control word when the group
  // is full). False when the block would grow past the budget.
  const auto begin_item = [&](std::size_t size, bool copy) {
    const bool new_group = items == kItemsPerGroup;
    if (size + (new_group ? kControlSize : 0) > budget - out) return false;
    if (new_group) {
      dst[control_at] = static_cast<std::uint8_t>(control >> 8);
      dst[control_at + 1] = static_cast<std::uint8_t>(control);
      control_at = out;
      out += kControlSize;
      control = 0;
      items = 0;
    }
    if (copy) control |= 0x8000u >> items;
    ++items;
    return true;
  };

  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t left = n - pos;
    const std::uint8_t* p = src + pos;

    if (left >= kMinRun && p[1] == p[0] && p[kMinRun - 1] == p[0]) {
      const std::size_t run = RunLength(p, left < kMaxRun ? left : kMaxRun);
      if (run >= kMinRun) {
        if (!begin_item(4, true)) return 0;
        const std::size_t extra = run - kMinRun;
        dst[out++] = 0;
        dst[out++] = static_cast<std::uint8_t>(extra >> 8);
        dst[out++] = static_cast<std::uint8_t>(extra);
        dst[out++] = p[0];
        pos += run;
        continue;
      }
    }

    if (left >= kMinMatch) {
      std::uint16_t& slot = work.table[Hash3(p)];
      const std::size_t candidate = slot;
      slot = static_cast<std::uint16_t>(pos);
      const std::size_t offset = pos - candidate;
      if (candidate < pos && offset <= kMaxOffset) {
        const std::size_t length =
            MatchLength(p, src + candidate, left < kMaxMatch ? left : kMaxMatch);
        if (length >= kMinMatch) {
          if (!begin_item(2, true)) return 0;
          dst[out++] = static_cast<std::uint8_t>(offset >> 4);
          dst[out++] = static_cast<std::uint8_t>(((offset & 0x0F) << 4) | (length - 3));
          // Index the positions the match covers so later data can refer
          // back into it; this is most of the ratio on text.
          const std::size_t end = pos + length;
          for (++pos; pos < end && n - pos >= kMinMatch; ++pos) {
            work.table[Hash3(src + pos)] = static_cast<std::uint16_t>(pos);
          }
          pos = end;
          continue;
        }
      }
    }

    if (!begin_item(1, false)) return 0;
    dst[out++] = *p;
    ++pos;
  }
  // Bits after the last item are never looked at; leave them clear.
  dst[control_at] = static_cast<std::uint8_t>(control >> 8);
  dst[control_at + 1] = static_cast<std::uint8_t>(control);
  return out;
}

}  // namespace

std::size_t CompressBlock(const std::uint8_t* src, std::size_t srcSize, std::uint8_t* dst,
                          EncoderWork& work) noexcept {
  if (srcSize > kMaxInput) return 0;
  const std::size_t compressed = CompressItems(src, srcSize, dst, work);
  if (compressed != 0) return compressed;
  dst[0] = kStoredFlag;
  if (srcSize != 0) std::memcpy(dst + 1, src, srcSize);
  return srcSize + 1;
}

}  // namespace lzrw1kh
