/*
 * Looks for a seal backwards from the end of a range: it reads a short tail, steps over padding,
 * takes the length from the foot, then loads the whole block and has Parse judge it. Look moves
 * the stream as it needs, and FindFromEnd restores the position once it returns.
 */
#include "backup/seal_find.h"

#include <algorithm>

namespace bv::seal {
namespace {

bool ReadAt(TStream& file, std::int64_t at, std::uint8_t* into, std::size_t size) {
  file.SetPosition(at);
  return file.Read(into, static_cast<std::int32_t>(size)) == static_cast<std::int32_t>(size);
}

Found Damaged(std::string why) {
  Found f;
  f.read = Read::kDamaged;
  f.why = std::move(why);
  return f;
}

Found Look(TStream& file, std::int64_t floor, std::int64_t end) {
  // The foot, and the zero bytes an installer may put after it.
  std::uint8_t tail[kFootSize + kMaxPadding];
  const auto want = static_cast<std::size_t>(
      std::clamp<std::int64_t>(end - floor, 0, static_cast<std::int64_t>(sizeof tail)));
  if (want < kFootSize) return {};
  if (!ReadAt(file, end - static_cast<std::int64_t>(want), tail, want)) {
    return Damaged("its end cannot be read");
  }
  std::size_t got = want;
  // The foot ends in the tag's 'L', which is not zero, so trimming stops at a real foot. With 3
  // bytes of padding and a full tail, want is 19, got becomes 16 and the foot starts at tail + 4.
  for (std::size_t pad = 0; pad < kMaxPadding && got > 0 && tail[got - 1] == 0; ++pad) --got;
  if (got < kFootSize) return {};
  std::uint32_t length = 0;
  switch (FootLength(tail + got - kFootSize, length)) {
    case Read::kNone:
      return {};  // made before seals, or by another writer
    case Read::kOk:
      break;
    default:
      return Damaged("its seal's length cannot be right");
  }
  const std::int64_t footEnd = end - static_cast<std::int64_t>(want - got);
  // Tested before the block is allocated; it also keeps start from falling below floor.
  if (footEnd - floor < static_cast<std::int64_t>(length)) {
    return Damaged("its seal is longer than the volume");
  }
  Found f;
  f.start = footEnd - length;
  f.block.resize(length);
  if (!ReadAt(file, f.start, f.block.data(), length)) return Damaged("its seal cannot be read");
  f.read = Parse(f.block.data(), f.block.size(), f.seal, f.why);
  if (f.read != Read::kOk) f.block.clear();
  return f;
}

}  // namespace

Found FindFromEnd(TStream& file, std::int64_t floor, std::int64_t end) {
  const std::int64_t here = file.Position();
  Found f = Look(file, floor, end);
  file.SetPosition(here);
  return f;
}

}  // namespace bv::seal
