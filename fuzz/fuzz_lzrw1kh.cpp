// Fuzz target: the LZRW1KH block decoder on arbitrary blocks.
//
// Every input is one block. It is decoded into heap buffers with no slack
// (so ASan sees the first byte past the capacity): the engine's own
// capacity, a capacity cut just around the block's decoded length, and one
// past the 65,535-byte ceiling. A plain item-by-item decoder below is the
// oracle: the result kind, the produced length and the bytes must match it,
// and nothing past the produced length may change.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lzrw1kh/lzrw1kh.h"

namespace {

using lzrw1kh::DecodeResult;

struct Reference {
  DecodeResult result = DecodeResult::Ok;
  std::vector<std::uint8_t> out;  // the complete items decoded before any fault
};

// The format as written down, one item at a time, checking every bound before
// using it. Slow and obvious on purpose.
Reference DecodeReference(const std::uint8_t* src, std::size_t n, std::size_t capacity) {
  Reference ref;
  std::vector<std::uint8_t>& out = ref.out;
  const std::size_t limit = std::min<std::size_t>(capacity, 65535);
  if (n == 0) {
    ref.result = DecodeResult::Malformed;
    return ref;
  }
  if (src[0] == 0x80) {
    const std::size_t fit = std::min(n - 1, limit);
    out.assign(src + 1, src + 1 + fit);
    if (fit != n - 1) ref.result = DecodeResult::OutputOverrun;
    return ref;
  }
  if (n <= 3) return ref;
  std::size_t x = 3;
  unsigned control = static_cast<unsigned>(src[1]) << 8 | src[2];
  int bits = 16;
  while (x < n) {
    if (bits == 0) {
      if (n - x < 2) {
        ref.result = DecodeResult::Malformed;
        return ref;
      }
      control = static_cast<unsigned>(src[x]) << 8 | src[x + 1];
      x += 2;
      bits = 16;
    }
    if ((control & 0x8000u) == 0) {
      if (x >= n) {
        ref.result = DecodeResult::Malformed;
        return ref;
      }
      if (out.size() >= limit) {
        ref.result = DecodeResult::OutputOverrun;
        return ref;
      }
      out.push_back(src[x]);
      x += 1;
    } else {
      if (n - x < 2) {
        ref.result = DecodeResult::Malformed;
        return ref;
      }
      const std::size_t offset = static_cast<std::size_t>(src[x]) << 4 | (src[x + 1] >> 4);
      if (offset != 0) {
        const std::size_t length = (src[x + 1] & 0x0Fu) + 3;
        if (offset > out.size()) {
          ref.result = DecodeResult::Malformed;
          return ref;
        }
        if (length > limit - out.size()) {
          ref.result = DecodeResult::OutputOverrun;
          return ref;
        }
        for (std::size_t k = 0; k < length; ++k) out.push_back(out[out.size() - offset]);
        x += 2;
      } else {
        if (n - x < 4) {
          ref.result = DecodeResult::Malformed;
          return ref;
        }
        const std::size_t count =
            (static_cast<std::size_t>(src[x + 1] & 0x0Fu) << 8) + src[x + 2] + 16;
        if (count > limit - out.size()) {
          ref.result = DecodeResult::OutputOverrun;
          return ref;
        }
        out.insert(out.end(), count, src[x + 3]);
        x += 4;
      }
    }
    control = (control << 1) & 0xFFFFu;
    --bits;
  }
  return ref;
}

const char* Name(DecodeResult r) {
  switch (r) {
    case DecodeResult::Ok:
      return "Ok";
    case DecodeResult::Malformed:
      return "Malformed";
    case DecodeResult::OutputOverrun:
      return "OutputOverrun";
  }
  return "?";
}

// A pattern that no decoder output is likely to repeat by accident, filled
// in before every decode and compared after it past the produced length.
constexpr std::size_t kLargestCapacity = 65535 + 64;
const std::uint8_t* Canary() {
  static const std::unique_ptr<std::uint8_t[]> canary = [] {
    auto c = std::make_unique<std::uint8_t[]>(kLargestCapacity);
    for (std::size_t i = 0; i < kLargestCapacity; ++i) {
      c[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 7));
    }
    return c;
  }();
  return canary.get();
}

void CheckCapacity(const std::uint8_t* src, std::uint16_t n, std::size_t capacity) {
  // Exactly `capacity` bytes on the heap, filled with a canary pattern.
  const std::unique_ptr<std::uint8_t[]> dst(new std::uint8_t[capacity == 0 ? 1 : capacity]);
  std::memcpy(dst.get(), Canary(), capacity);
  std::uint16_t produced = 0xFFFF;
  const DecodeResult got = lzrw1kh::DecodeBlock(src, n, dst.get(), capacity, &produced);
  const Reference want = DecodeReference(src, n, capacity);
  const std::string where = "capacity " + std::to_string(capacity);
  if (got != want.result) {
    bvfuzz::Fail("result differs from the reference",
                 where + ": got " + Name(got) + ", want " + Name(want.result));
  }
  if (produced != want.out.size()) {
    bvfuzz::Fail(
        "produced length differs from the reference",
        where + ": got " + std::to_string(produced) + ", want " + std::to_string(want.out.size()));
  }
  if (produced > capacity) bvfuzz::Fail("produced length past the capacity", where);
  if (produced != 0 && std::memcmp(dst.get(), want.out.data(), produced) != 0) {
    bvfuzz::Fail("decoded bytes differ from the reference", where);
  }
  if (std::memcmp(dst.get() + produced, Canary() + produced, capacity - produced) != 0) {
    bvfuzz::Fail("a byte past the produced length was changed", where);
  }
  // The classic entry point reports the same length.
  if (lzrw1kh::DecompressBlock(src, dst.get(), n, capacity) != produced) {
    bvfuzz::Fail("DecompressBlock and DecodeBlock disagree", where);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(size, 65535));
  // The block on the heap with no slack, so any read past it is caught.
  const std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[n == 0 ? 1 : n]);
  if (n != 0) std::memcpy(src.get(), data, n);

  CheckCapacity(src.get(), n, lzrw1kh::kBlockBufferSize);

  // Capacities around the decoded length find off-by-one bounds.
  const std::size_t full = DecodeReference(src.get(), n, 65535).out.size();
  const std::uint64_t pick = bvfuzz::Digest(data, size);
  CheckCapacity(src.get(), n, full);
  if (full > 0) CheckCapacity(src.get(), n, full - 1);
  CheckCapacity(src.get(), n, static_cast<std::size_t>(pick % (full + 1)));
  // A capacity above the decoder's 65,535-byte ceiling.
  if (full >= 65535) CheckCapacity(src.get(), n, 65535 + 64);
  return 0;
}
