// Installer payload: the trailer and the program image's extent.
#include "backup/payload.h"

#include <algorithm>

namespace bv {
namespace {

bool ReadAt(TStream& s, std::int64_t pos, void* buf, std::int32_t n) {
  try {
    return s.Seek(pos, TSeekOrigin::soBeginning) == pos && s.Read(buf, n) == n;
  } catch (const std::exception&) {
    return false;
  }
}

std::uint32_t U32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool IsPeImage(TStream& file) {
  std::uint8_t dos[64];
  if (!ReadAt(file, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  std::uint8_t sig[4];
  return ReadAt(file, U32(dos + 0x3C), sig, 4) && sig[0] == 'P' && sig[1] == 'E' && sig[2] == 0 &&
         sig[3] == 0;
}

std::int64_t ProgramImageEnd(TStream& file) {
  constexpr std::int64_t kMarkOnly = 2;
  std::uint8_t dos[64] = {};
  if (!ReadAt(file, 0, dos, 2) || dos[0] != 'M' || dos[1] != 'Z') return 0;
  if (!ReadAt(file, 0, dos, sizeof dos)) return kMarkOnly;
  const std::int64_t peAt = U32(dos + 0x3C);
  // The PE signature and the file header that follows it.
  std::uint8_t pe[24];
  if (!ReadAt(file, peAt, pe, sizeof pe) || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 ||
      pe[3] != 0) {
    return kMarkOnly;
  }
  const unsigned sections = U16(pe + 6);
  const std::int64_t table = peAt + 24 + U16(pe + 20);
  std::int64_t end = table + 40 * static_cast<std::int64_t>(sections);
  for (unsigned i = 0; i < sections; ++i) {
    std::uint8_t h[40];
    if (!ReadAt(file, table + 40 * static_cast<std::int64_t>(i), h, sizeof h)) return end;
    const std::uint32_t rawSize = U32(h + 16), rawPointer = U32(h + 20);
    if (rawSize != 0) end = std::max<std::int64_t>(end, std::int64_t{rawPointer} + rawSize);
  }
  return end;
}

PayloadResult LocatePayload(TStream& file, Payload& payload) {
  std::int64_t size = 0;
  try {
    size = file.Size();
  } catch (const std::exception&) {
    return PayloadResult::kNoTrailer;
  }
  std::uint8_t t[4];
  if (size < 4 || !ReadAt(file, size - 4, t, 4)) return PayloadResult::kNoTrailer;
  payload.offset = static_cast<std::int32_t>(U32(t));
  payload.end = size - 4;
  if (payload.offset < ProgramImageEnd(file) || payload.offset > payload.end) {
    return PayloadResult::kOutOfRange;
  }
  return PayloadResult::kOk;
}

}  // namespace bv
