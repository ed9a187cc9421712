// zlib itself as the judge of deflate chunks, for the tests and the fuzz
// target of the chunk inflater.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bvtest {

struct ZlibVerdict {
  std::vector<std::uint8_t> out;  // what zlib produced, also of a damaged chunk
  bool damaged = true;
  std::string why;  // zlib's message for a damaged chunk, when it gives one
};

// One inflate() call with `room` bytes of room, as the format defines a chunk.
inline ZlibVerdict InflateOnce(const std::uint8_t* in, std::size_t length, std::size_t room) {
  ZlibVerdict v;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return v;
  v.out.resize(room);
  zs.next_in = const_cast<Bytef*>(in);
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = v.out.data();
  zs.avail_out = static_cast<uInt>(room);
  v.damaged = inflate(&zs, Z_NO_FLUSH) != Z_STREAM_END;
  if (zs.msg) v.why = zs.msg;
  v.out.resize(room - zs.avail_out);
  inflateEnd(&zs);
  return v;
}

// The same chunk decoded as if 32 KiB of zeros came before it: what the
// installer's inflater gives for a distance that reaches before the start,
// which zlib's inflateBack() takes before 1.3. The zlib header is assumed
// (the caller has seen inflate() read past it); the Adler-32 is checked.
inline ZlibVerdict InflateAfterZeros(const std::uint8_t* in, std::size_t length, std::size_t room) {
  ZlibVerdict v;
  if (length < 2) return v;
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return v;
  const std::vector<std::uint8_t> zeros(32768);
  inflateSetDictionary(&zs, zeros.data(), static_cast<uInt>(zeros.size()));
  v.out.resize(room);
  zs.next_in = const_cast<Bytef*>(in + 2);
  zs.avail_in = static_cast<uInt>(length - 2);
  zs.next_out = v.out.data();
  zs.avail_out = static_cast<uInt>(room);
  const int rc = inflate(&zs, Z_NO_FLUSH);
  v.out.resize(room - zs.avail_out);
  if (rc == Z_STREAM_END && zs.avail_in >= 4) {
    const Bytef* t = zs.next_in;
    const uLong stored = static_cast<uLong>(t[0]) << 24 | static_cast<uLong>(t[1]) << 16 |
                         static_cast<uLong>(t[2]) << 8 | t[3];
    v.damaged =
        adler32(adler32(0, nullptr, 0), v.out.data(), static_cast<uInt>(v.out.size())) != stored;
  }
  inflateEnd(&zs);
  return v;
}

// Whether the installer's inflater may give `damaged` and `out[0, count)`
// for the chunk `in[0, length)`: what one inflate() call gives, or nothing of
// a damaged chunk; and where inflate() finds a distance before the start,
// also what decoding over zeros gives.
inline bool InstallerMayGive(const std::uint8_t* in, std::size_t length, std::size_t room,
                             bool damaged, const std::uint8_t* out, std::size_t count) {
  const auto gives = [&](const ZlibVerdict& v) {
    return v.damaged == damaged && v.out.size() == count &&
           (count == 0 || std::memcmp(v.out.data(), out, count) == 0);
  };
  const ZlibVerdict want = InflateOnce(in, length, room);
  if (gives(want) || (want.damaged && damaged && count == 0)) return true;
  return want.why == "invalid distance too far back" && gives(InflateAfterZeros(in, length, room));
}

}  // namespace bvtest
