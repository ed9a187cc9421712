// Fuzz target: the installer's deflate chunk inflater (zlib's inflateBack()
// with the zlib wrapper checked around it) on arbitrary chunks.
//
// Every input is one chunk. One zlib inflate() call with 16 KiB of room is
// the oracle: the verdict must match it, a good chunk's bytes must match it,
// and a damaged chunk may give only what inflate() gives or nothing. The one
// exception is zlib's own: before 1.3, inflateBack() takes a distance that
// reaches before the start, which must then decode over zeros. The
// output buffer is exactly the room, on the heap, so ASan sees the first
// byte past it.
#include <cstring>
#include <memory>

#include "backup/zlib_chunk.h"
#include "tests/zlib_reference.h"

namespace {

constexpr std::int32_t kRoom = 16384;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 40000) return 0;
  static bv::ZlibChunkInflater inflater;  // one for many chunks, as the reader keeps it
  auto out = std::make_unique<std::uint8_t[]>(kRoom);
  bool damaged = false;
  const std::int32_t count =
      inflater.Inflate(data, static_cast<std::int32_t>(size), out.get(), kRoom, damaged);
  if (!bvtest::InstallerMayGive(data, size, kRoom, damaged, out.get(),
                                static_cast<std::size_t>(count))) {
    __builtin_trap();
  }
  return 0;
}
