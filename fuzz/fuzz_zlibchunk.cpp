// Fuzz target: the installer's deflate chunk inflater (zlib's inflateBack()
// with the zlib wrapper checked around it) on arbitrary chunks.
//
// Every input is one chunk. One zlib inflate() call with 16 KiB of room is
// the oracle: the verdict must match it, a good chunk's bytes must match it,
// and a damaged chunk may give only what inflate() gives or nothing. The
// output buffer is exactly the room the inflater asks for, on the heap, so
// ASan sees the first byte past it.
#include <zlib.h>

#include <cstring>
#include <memory>

#include "backup/zlib_chunk.h"

namespace {

constexpr std::int32_t kRoom = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 40000) return 0;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return 0;
  auto want = std::make_unique<std::uint8_t[]>(kRoom);
  zs.next_in = const_cast<Bytef*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = want.get();
  zs.avail_out = kRoom;
  const bool wantDamaged = inflate(&zs, Z_NO_FLUSH) != Z_STREAM_END;
  const std::int32_t wantCount = kRoom - static_cast<std::int32_t>(zs.avail_out);
  inflateEnd(&zs);

  static bv::ZlibChunkInflater inflater;  // one for many chunks, as the reader keeps it
  auto out = std::make_unique<std::uint8_t[]>(bv::ZlibChunkInflater::kOutputRoom);
  bool damaged = false;
  const std::int32_t count = inflater.Inflate(data, static_cast<std::int32_t>(size), out.get(),
                                              kRoom, damaged);
  if (damaged != wantDamaged) __builtin_trap();
  if (damaged && count == 0) return 0;
  if (count != wantCount || std::memcmp(out.get(), want.get(), static_cast<std::size_t>(count)))
    __builtin_trap();
  return 0;
}
