#include "backup/unit.h"

#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "backup/zlib_chunk.h"
#include "lzrw1kh/lzrw1kh.h"

namespace bv {

using format::kBlockSize;
using format::kChunkSize;

// The inflate state, kept for the decoder's life. Every chunk starts afresh,
// as a new zlib stream.
struct UnitDecoder::Impl {
  static_assert(kChunkSize <= ZlibChunkInflater::kMaxCapacity);
  ZlibChunkInflater zlib;
#ifdef BV_HAVE_LIBDEFLATE
  libdeflate_decompressor* fast = libdeflate_alloc_decompressor();
  ~Impl() { libdeflate_free_decompressor(fast); }
#endif

  // Inflates one deflate chunk of `length` bytes from `in` into `out`.
  // Returns the bytes produced; `damaged` tells whether the chunk is not one
  // complete zlib stream with at most a chunk's worth of output.
  std::int32_t Inflate(const std::uint8_t* in, std::int32_t length, std::uint8_t* out,
                       bool& damaged) {
#ifdef BV_HAVE_LIBDEFLATE
    // The fast path takes only chunks it decodes completely, with a valid
    // checksum, into the window: then zlib's one call would give the same
    // bytes and end the stream. Everything else (damage, short data, output
    // that does not fit) goes to zlib, whose partial output and result decide.
    std::size_t fastIn = 0, fastOut = 0;
    if (fast &&
        libdeflate_zlib_decompress_ex(fast, in, static_cast<std::size_t>(length), out, kChunkSize,
                                      &fastIn, &fastOut) == LIBDEFLATE_SUCCESS) {
      damaged = false;
      return static_cast<std::int32_t>(fastOut);
    }
#endif
    return zlib.Inflate(in, length, out, kChunkSize, damaged);
  }
};

UnitDecoder::UnitDecoder() : impl_(std::make_unique<Impl>()) {}
UnitDecoder::~UnitDecoder() = default;

void UnitDecoder::Decode(Unit& u) {
  if (!u.raw) return;
  u.bytes = u.out;
  if (u.ecs) {
    std::uint16_t produced = 0;
    u.damaged = lzrw1kh::DecodeBlock(u.in, static_cast<std::uint16_t>(u.length), u.out, kBlockSize,
                                     &produced) != lzrw1kh::DecodeResult::Ok;
    u.count = produced;
  } else {
    bool damaged = false;
    u.count = impl_->Inflate(u.in, u.length, u.out, damaged);
    u.damaged = damaged;
  }
  u.raw = false;
  if (u.wantCrc) {
    u.crc = seal::Crc32(0, u.bytes, static_cast<std::size_t>(u.count));
    u.haveCrc = true;
  }
}

}  // namespace bv
