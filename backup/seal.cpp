/*
 * Writes, reads and rewrites the block that closes a volume, and supplies the CRC-32 arithmetic
 * behind it. Serialize lays out head, digest section, optional settings and foot in one pass;
 * Parse checks that layout and takes a VolumeSeal's values only from bytes the foot's CRC covers.
 * A reader gets the length from FootLength or HeadLength, loads that many bytes, then calls Parse.
 * WithSettings expects a block that Parse has accepted.
 */
#include "backup/seal.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace bv::seal {
namespace {

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

void PutTag(std::vector<std::uint8_t>& out, std::string_view tag) {
  for (const char c : tag) out.push_back(static_cast<std::uint8_t>(c));
}

bool IsTag(const std::uint8_t* p, std::string_view tag) {
  return std::memcmp(p, tag.data(), 4) == 0;
}

// A digest section's fixed part: algorithm and padding, volume, first entry,
// count; then the checks; then the volume's digest.
constexpr std::size_t kDigestFixed = 16;

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
#ifdef BV_HAVE_LIBDEFLATE
  return libdeflate_crc32(crc, data, size);
#else
  const auto* p = static_cast<const Bytef*>(data);
  // zlib takes a uInt at a time.
  while (size > 0) {
    // The minimum is taken in std::size_t, so the cast drops nothing: with a 32-bit uInt, 5 GiB
    // goes as 4294967295 bytes and then 1073741825.
    const auto n = static_cast<uInt>(std::min<std::size_t>(size, std::numeric_limits<uInt>::max()));
    crc = static_cast<std::uint32_t>(::crc32(crc, p, n));
    p += n;
    size -= n;
  }
  return crc;
#endif
}

std::uint32_t Crc32Combine(std::uint32_t a, std::uint32_t b, std::int64_t lengthB) {
  return static_cast<std::uint32_t>(::crc32_combine(a, b, static_cast<z_off_t>(lengthB)));
}

// Keeps operators for two lengths, replacing the one made longer ago. An operator depends on the
// length alone, so any pair of checks can reuse it; three lengths in rotation would miss every
// time. The starting -1 marks a free slot, so a length must not be negative.
std::uint32_t Crc32Appender::Append(std::uint32_t a, std::uint32_t b, std::int64_t lengthB) {
  int i = 0;
  while (i < 2 && length_[i] != lengthB) ++i;
  if (i == 2) {
    i = next_;
    next_ ^= 1;
    length_[i] = lengthB;
    op_[i] = ::crc32_combine_gen(static_cast<z_off_t>(lengthB));
  }
  return static_cast<std::uint32_t>(::crc32_combine_op(a, b, op_[i]));
}

std::uint32_t BeginEntryCheck(std::string_view storedName, std::int32_t stamp) {
  std::uint8_t s[4];
  // Through unsigned, the shifts give the same little-endian bytes for a negative stamp: -2 is
  // hashed as FE FF FF FF.
  const auto u = static_cast<std::uint32_t>(stamp);
  for (int i = 0; i < 4; ++i) s[i] = static_cast<std::uint8_t>(u >> (8 * i));
  return Crc32(Crc32(0, storedName.data(), storedName.size()), s, 4);
}

std::vector<std::uint8_t> Serialize(const VolumeSeal& seal) {
  std::vector<std::uint8_t> out;
  // Two checks make a section of 16 + 8 + 4 = 28 bytes and, without settings, a block of 12 + 8 +
  // 28 + 12 = 60. The head carries this total before the rest is written, so the sums must match
  // what is pushed below.
  const std::size_t section = kDigestFixed + 4 * seal.checks.size() + 4;
  const std::size_t extra = seal.hasSettings ? 8 + seal.settings.size() : 0;
  const std::size_t total = kHeadSize + 8 + section + extra + kFootSize;
  out.reserve(total);
  PutTag(out, kTag);
  out.push_back(static_cast<std::uint8_t>(kVersion));
  out.push_back(static_cast<std::uint8_t>(kVersion >> 8));
  out.push_back(0);
  out.push_back(0);
  Put32(out, static_cast<std::uint32_t>(total));
  PutTag(out, kDigestTag);
  Put32(out, static_cast<std::uint32_t>(section));
  out.push_back(kCrc32);
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);
  Put32(out, seal.volume);
  Put32(out, seal.firstEntry);
  Put32(out, static_cast<std::uint32_t>(seal.checks.size()));
  for (const std::uint32_t c : seal.checks) Put32(out, c);
  Put32(out, seal.digest);
  if (seal.hasSettings) {
    PutTag(out, kSettingsTag);
    Put32(out, static_cast<std::uint32_t>(seal.settings.size()));
    out.insert(out.end(), seal.settings.begin(), seal.settings.end());
  }
  // Taken when all but the foot is in `out`, so it covers the head and each section; the CRC is
  // computed before Put32 appends it.
  Put32(out, Crc32(0, out.data(), out.size()));
  Put32(out, static_cast<std::uint32_t>(total));
  PutTag(out, kTag);
  return out;
}

Read FootLength(const std::uint8_t* foot, std::uint32_t& length) {
  if (!IsTag(foot + 8, kTag)) return Read::kNone;
  length = Get32(foot + 4);
  // Bounding the length here, 52 bytes to 64 MiB, lets a caller size a buffer by it before any CRC
  // has been checked.
  return length >= kMinBlock && length <= kMaxBlock ? Read::kOk : Read::kDamaged;
}

Read HeadLength(const std::uint8_t* head, std::uint32_t& length) {
  if (!IsTag(head, kTag)) return Read::kNone;
  length = Get32(head + 8);
  return length >= kMinBlock && length <= kMaxBlock ? Read::kOk : Read::kDamaged;
}

Read Parse(const std::uint8_t* block, std::size_t size, VolumeSeal& seal, std::string& why) {
  why.clear();
  seal.hasSettings = false;
  seal.settings.clear();
  if (size < kMinBlock || size > kMaxBlock || !IsTag(block, kTag) ||
      !IsTag(block + size - 4, kTag)) {
    why = "its seal is cut or misplaced";
    return Read::kDamaged;
  }
  if (Get32(block + 8) != size || Get32(block + size - 8) != size) {
    why = "its seal's length does not match";
    return Read::kDamaged;
  }
  const std::size_t body = size - kFootSize;
  if (Crc32(0, block, body) != Get32(block + body)) {
    why = "its seal is damaged";
    return Read::kDamaged;
  }
  // Judged after the CRC, so a damaged version field is reported as damage and not as a newer
  // seal.
  if (Get16(block + 4) != kVersion) {
    why = "its seal is of a later version (" + std::to_string(Get16(block + 4)) + ")";
    return Read::kNewer;
  }
  bool found = false;
  for (std::size_t at = kHeadSize; at < body;) {
    if (body - at < 8) {
      why = "its seal's sections are cut";
      return Read::kDamaged;
    }
    const std::uint32_t n = Get32(block + at + 4);
    // Compared by subtraction, which cannot wrap as at least 8 bytes remain; at + 8 + n could,
    // where std::size_t has 32 bits.
    if (n > body - at - 8) {
      why = "its seal's sections are cut";
      return Read::kDamaged;
    }
    const std::uint8_t* p = block + at + 8;
    if (IsTag(block + at, kDigestTag) && !found) {
      if (n < kDigestFixed + 4) {
        why = "its seal's digest is cut";
        return Read::kDamaged;
      }
      if (p[0] != kCrc32) {
        why = "its seal uses a digest not known here (" + std::to_string(p[0]) + ")";
        return Read::kNewer;
      }
      const std::uint32_t count = Get32(p + 12);
      // The division bounds count before it is multiplied, so a huge one can neither wrap into a
      // match nor reach resize. With n = 28 the bound is (28 - 16 - 4) / 4 = 2, and the second
      // test then accepts exactly 2.
      if (count > (n - kDigestFixed - 4) / 4 || n != kDigestFixed + 4 * std::size_t{count} + 4) {
        why = "its seal's digest is cut";
        return Read::kDamaged;
      }
      seal.volume = Get32(p + 4);
      seal.firstEntry = Get32(p + 8);
      seal.checks.resize(count);
      for (std::uint32_t i = 0; i < count; ++i) seal.checks[i] = Get32(p + kDigestFixed + 4 * i);
      seal.digest = Get32(p + kDigestFixed + 4 * std::size_t{count});
      found = true;
    } else if (IsTag(block + at, kSettingsTag) && !seal.hasSettings) {
      seal.hasSettings = true;
      seal.settings.assign(p, p + n);
    }
    at += 8 + n;
  }
  if (!found) {
    why = "its seal holds no digest";
    return Read::kDamaged;
  }
  return Read::kOk;
}

std::vector<std::uint8_t> WithSettings(const std::uint8_t* block, std::size_t size,
                                       const std::vector<std::uint8_t>& settings) {
  std::vector<std::uint8_t> out(block, block + kHeadSize);
  const std::size_t body = size - kFootSize;
  for (std::size_t at = kHeadSize; at + 8 <= body;) {
    const std::size_t n = Get32(block + at + 4);
    if (n > body - at - 8) break;  // Parse refuses such a block
    // Drops each settings section, not just the first one that Parse would take, so the one
    // appended below is the only one left.
    if (!IsTag(block + at, kSettingsTag)) out.insert(out.end(), block + at, block + at + 8 + n);
    at += 8 + n;
  }
  if (!settings.empty()) {
    PutTag(out, kSettingsTag);
    Put32(out, static_cast<std::uint32_t>(settings.size()));
    out.insert(out.end(), settings.begin(), settings.end());
  }
  const auto total = static_cast<std::uint32_t>(out.size() + kFootSize);
  // The copied head still carries the old length; it is patched before the CRC below, which covers
  // it.
  for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  Put32(out, Crc32(0, out.data(), out.size()));
  Put32(out, total);
  PutTag(out, kTag);
  return out;
}

}  // namespace bv::seal
