#include "backup/zlib_chunk.h"

#include <zlib.h>

#include <cstring>

namespace bv {

#ifndef BV_INFLATE_BACK

// One inflate() call per chunk, the state kept and reset between chunks.

struct ZlibChunkInflater::State {
  z_stream zs{};
  bool ready = false;
};

ZlibChunkInflater::ZlibChunkInflater() : state_(std::make_unique<State>()) {}

ZlibChunkInflater::~ZlibChunkInflater() {
  if (state_->ready) inflateEnd(&state_->zs);
}

std::int32_t ZlibChunkInflater::Inflate(const std::uint8_t* in, std::int32_t length,
                                        std::uint8_t* out, std::int32_t capacity, bool& damaged) {
  State& s = *state_;
  int rc;
  if (!s.ready) {
    s.zs = z_stream{};
    rc = inflateInit(&s.zs);
    s.ready = rc == Z_OK;
  } else {
    rc = inflateReset(&s.zs);
  }
  if (rc != Z_OK) {
    damaged = true;
    return 0;
  }
  s.zs.next_in = const_cast<std::uint8_t*>(in);
  s.zs.avail_in = static_cast<uInt>(length);
  s.zs.next_out = out;
  s.zs.avail_out = static_cast<uInt>(capacity);
  rc = inflate(&s.zs, Z_NO_FLUSH);
  // One call must finish the stream: a chunk that stops short (truncated)
  // or that has more than `capacity` bytes of output is damaged.
  damaged = rc != Z_STREAM_END;
  return capacity - static_cast<std::int32_t>(s.zs.avail_out);
}

#else

// The installer's build: zlib's decoder through inflateBack(), without the
// resumable stream state and the gzip support of inflate(), whose CRC-32
// tables come along with it: about 19 KB less in the installer. The zlib
// wrapper around the deflate data (two header bytes, the Adler-32 trailer)
// is checked here by the rules inflate() applies for a 32 KiB window.

namespace {

constexpr unsigned kWindowBits = 15;
constexpr std::size_t kWindow = std::size_t{1} << kWindowBits;

// inflateBack() decodes into the window, and calls this only when the window
// is full (more than a chunk can hold) or once at the end with everything.
struct Output {
  std::int32_t capacity;
  std::int32_t produced = 0;
  bool over = false;
};

int TakeOutput(void* desc, unsigned char*, unsigned length) {
  auto& out = *static_cast<Output*>(desc);
  if (length > static_cast<unsigned>(out.capacity - out.produced)) {
    out.over = true;
    return 1;
  }
  out.produced += static_cast<std::int32_t>(length);
  return 0;
}

// The whole chunk is given up front; a stream that wants more is cut short.
unsigned NoMoreInput(void*, z_const unsigned char**) { return 0; }

// The zlib header for a 32 KiB window: deflate, a window of at most 32 KiB,
// the check bits right, and no preset dictionary (no chunk has one).
bool HeaderOk(const std::uint8_t* in) {
  const unsigned cmf = in[0], flg = in[1];
  return (cmf & 0x0f) == Z_DEFLATED && (cmf >> 4) <= 7 && (cmf << 8 | flg) % 31 == 0 &&
         (flg & 0x20) == 0;
}

}  // namespace

struct ZlibChunkInflater::State {
  z_stream zs{};
  bool ready = false;
  // Good chunks write only its first half; the rest stays zero (see Inflate).
  unsigned char window[kWindow] = {};
};

ZlibChunkInflater::ZlibChunkInflater() : state_(std::make_unique<State>()) {}

ZlibChunkInflater::~ZlibChunkInflater() {
  if (state_->ready) inflateBackEnd(&state_->zs);
}

std::int32_t ZlibChunkInflater::Inflate(const std::uint8_t* in, std::int32_t length,
                                        std::uint8_t* out, std::int32_t capacity, bool& damaged) {
  damaged = true;
  if (length < 2 || !HeaderOk(in)) return 0;
  State& s = *state_;
  if (!s.ready) {
    if (inflateBackInit(&s.zs, kWindowBits, s.window) != Z_OK) return 0;
    s.ready = true;
  }
  s.zs.next_in = const_cast<std::uint8_t*>(in + 2);
  s.zs.avail_in = static_cast<uInt>(length - 2);
  Output sink{capacity};
  const int rc = inflateBack(&s.zs, NoMoreInput, nullptr, TakeOutput, &sink);
  std::int32_t produced = sink.produced;
  if (rc != Z_STREAM_END) {
    // More output than room: inflate() would have filled the room and
    // stopped. Otherwise how far it got is unknown: nothing.
    produced = sink.over ? capacity : 0;
    std::memcpy(out, s.window, static_cast<std::size_t>(produced));
    // What a damaged chunk wrote past the first half goes back to zero.
    std::memset(s.window + kMaxCapacity, 0, kWindow - kMaxCapacity);
    return produced;
  }
  std::memcpy(out, s.window, static_cast<std::size_t>(produced));
  // The Adler-32 of the output follows the deflate data (whose last bits
  // inflateBack() has passed over to the byte boundary), high byte first.
  if (s.zs.avail_in >= 4) {
    const unsigned char* t = s.zs.next_in;
    const uLong stored = static_cast<uLong>(t[0]) << 24 | static_cast<uLong>(t[1]) << 16 |
                         static_cast<uLong>(t[2]) << 8 | t[3];
    damaged = adler32(adler32(0, nullptr, 0), out, static_cast<uInt>(produced)) != stored;
  }
  return produced;
}

#endif

}  // namespace bv
