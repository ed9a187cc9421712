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

namespace {

// What the PE headers say about the file's layout.
struct PeLayout {
  std::int64_t imageEnd = 0;   // see ProgramImageEnd
  std::int64_t certStart = 0;  // the certificate table (security directory): a file
  std::int64_t certSize = 0;   // offset and size, 0 when the file is not signed
};

PeLayout ReadPeLayout(TStream& file) {
  PeLayout l;
  std::uint8_t dos[64] = {};
  if (!ReadAt(file, 0, dos, 2) || dos[0] != 'M' || dos[1] != 'Z') return l;
  l.imageEnd = 2;  // just the mark
  if (!ReadAt(file, 0, dos, sizeof dos)) return l;
  const std::int64_t peAt = U32(dos + 0x3C);
  // The PE signature and the file header that follows it.
  std::uint8_t pe[24];
  if (!ReadAt(file, peAt, pe, sizeof pe) || pe[0] != 'P' || pe[1] != 'E' || pe[2] != 0 ||
      pe[3] != 0) {
    return l;
  }
  const unsigned sections = U16(pe + 6);
  const unsigned optionalSize = U16(pe + 20);
  const std::int64_t table = peAt + 24 + optionalSize;
  std::int64_t end = table + 40 * static_cast<std::int64_t>(sections);
  for (unsigned i = 0; i < sections; ++i) {
    std::uint8_t h[40];
    if (!ReadAt(file, table + 40 * static_cast<std::int64_t>(i), h, sizeof h)) break;
    const std::uint32_t rawSize = U32(h + 16), rawPointer = U32(h + 20);
    if (rawSize != 0) end = std::max<std::int64_t>(end, std::int64_t{rawPointer} + rawSize);
  }
  l.imageEnd = end;
  // The security directory, the fifth data directory: unlike the others it
  // holds a file offset, of the certificate table a signer appends.
  std::uint8_t opt[2];
  if (optionalSize < 2 || !ReadAt(file, peAt + 24, opt, 2)) return l;
  const unsigned magic = U16(opt);
  const std::int64_t dirs = magic == 0x10B ? 96 : magic == 0x20B ? 112 : -1;
  constexpr std::int64_t kSecurity = 4;
  if (dirs < 0 || dirs + 8 * (kSecurity + 1) > optionalSize) return l;
  std::uint8_t count[4], entry[8];
  if (!ReadAt(file, peAt + 24 + dirs - 4, count, 4) || U32(count) <= kSecurity ||
      !ReadAt(file, peAt + 24 + dirs + 8 * kSecurity, entry, 8)) {
    return l;
  }
  l.certStart = U32(entry);
  l.certSize = U32(entry + 4);
  return l;
}

}  // namespace

std::int64_t ProgramImageEnd(TStream& file) { return ReadPeLayout(file).imageEnd; }

PayloadResult LocatePayload(TStream& file, Payload& payload) {
  std::int64_t size = 0;
  try {
    size = file.Size();
  } catch (const std::exception&) {
    return PayloadResult::kNoTrailer;
  }
  const PeLayout pe = ReadPeLayout(file);
  // A signed file ends with its certificate table, which follows the
  // trailer, with up to 7 zero bytes between them that align the table.
  std::int64_t end = size;
  int maxPadding = 0;
  payload.signedFile = false;
  if (pe.certSize > 0 && pe.certStart >= pe.imageEnd && pe.certStart + pe.certSize == size) {
    end = pe.certStart;
    maxPadding = 7;
    payload.signedFile = true;
  }
  std::uint8_t tail[11] = {};  // a trailer and the most padding there can be
  const int tailSize = static_cast<int>(std::min<std::int64_t>(end, 4 + maxPadding));
  if (tailSize < 4 || !ReadAt(file, end - tailSize, tail, tailSize)) {
    return PayloadResult::kNoTrailer;
  }
  // Zero padding cannot be told from a trailer's own zero bytes: take the
  // first reading, with the least padding, that points where an archive can
  // be.
  for (int pad = 0; pad <= tailSize - 4; ++pad) {
    if (pad > 0 && tail[tailSize - pad] != 0) break;
    const std::uint8_t* t = tail + tailSize - pad - 4;
    const std::int64_t offset = static_cast<std::int32_t>(U32(t));
    const std::int64_t at = end - pad - 4;
    if (pad == 0 || (offset >= pe.imageEnd && offset <= at)) {
      payload.offset = offset;
      payload.end = at;
    }
    if (offset >= pe.imageEnd && offset <= at) return PayloadResult::kOk;
  }
  return PayloadResult::kOutOfRange;
}

PayloadResult FindArchive(TStream& file, Payload& payload) {
  payload = Payload();
  // An installer by its PE structure, never by "MZ" alone: an archive's
  // first bytes are its title's length, which may spell it.
  if (IsPeImage(file)) {
    const PayloadResult found = LocatePayload(file, payload);
    payload.installer = true;
    if (found == PayloadResult::kOk) file.SetPosition(payload.offset);
    return found;
  }
  try {
    payload.end = file.Size();
  } catch (const std::exception&) {
    payload.end = -1;
  }
  file.SetPosition(0);
  return PayloadResult::kOk;
}

}  // namespace bv
