// The stub's own inflater, in place of zlib's.
//
// zlib's inflate is built for speed (tables, an unrolled fast path) and, with
// its checksums, takes about 25 KB of the stub. The engine uses it in
// one simple way: inflateInit, then per chunk inflateReset and a single
// inflate call with the whole zlib stream in and room for the whole output.
// This file defines those four functions for that use, with zlib's results:
// the same bytes out, also from damaged or short data (everything decoded
// before the fault), and Z_STREAM_END only for a complete stream whose
// Adler-32 matches. A second inflate call without a reset is refused, since
// decoding cannot resume. The linker takes these definitions before zlib's;
// if a new dependency ever needs another function of zlib's inflater, the
// link fails with a duplicate symbol.
#include <zlib.h>

#include <cstdint>
#include <new>

// zlib leaves its state type to the implementation.
struct internal_state {
  bool used = false;  // inflate ran since the last reset
};

namespace {

constexpr int kMaxBits = 15;

// A canonical Huffman code: how many codes of each length, and the symbols
// in code order. Decoding walks it bit by bit, which needs no tables.
struct Huffman {
  std::uint16_t count[kMaxBits + 1];
  std::uint16_t symbol[288];
};

enum class CodeKind { CodeLengths, Other };

class Inflater {
 public:
  Inflater(const Bytef* in, uInt inLen, Bytef* out, uInt outLen)
      : in_(in), inLeft_(inLen), begin_(out), out_(out), outLeft_(outLen) {}

  // True when the stream, its end and its checksum are complete and valid.
  bool Run();

  const Bytef* in_;
  uInt inLeft_;
  Bytef* const begin_;
  Bytef* out_;
  uInt outLeft_;
  bool short_ = false;  // stopped for lack of input or output room, not a fault

 private:
  bool Bits(int n, unsigned& v);
  bool Put(Bytef b);
  bool Decode(const Huffman& h, unsigned& sym);
  static bool Build(Huffman& h, const std::uint8_t* lengths, int n, CodeKind kind);
  bool Stored();
  bool Codes(const Huffman& lit, const Huffman& dist);
  bool Fixed();
  bool Dynamic();

  std::uint32_t bitBuf_ = 0;
  int bitCount_ = 0;
};

bool Inflater::Bits(int n, unsigned& v) {
  // Bytes are taken one at a time as bits are needed, as zlib does.
  while (bitCount_ < n) {
    if (!inLeft_) return !(short_ = true);
    bitBuf_ |= std::uint32_t{*in_++} << bitCount_;
    --inLeft_;
    bitCount_ += 8;
  }
  v = bitBuf_ & ((1u << n) - 1);
  bitBuf_ >>= n;
  bitCount_ -= n;
  return true;
}

bool Inflater::Put(Bytef b) {
  if (!outLeft_) return !(short_ = true);
  *out_++ = b;
  --outLeft_;
  return true;
}

bool Inflater::Decode(const Huffman& h, unsigned& sym) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    unsigned bit;
    if (!Bits(1, bit)) return false;
    code |= static_cast<int>(bit);
    const int count = h.count[len];
    if (code - count < first) {
      sym = h.symbol[index + (code - first)];
      return true;
    }
    index += count;
    first = (first + count) << 1;
    code <<= 1;
  }
  return false;  // a bit pattern the code does not use
}

// zlib's rules: no code may be over-subscribed; the code-length code must be
// complete; the others may be incomplete only as a single one-bit code, or
// (distances) empty.
bool Inflater::Build(Huffman& h, const std::uint8_t* lengths, int n, CodeKind kind) {
  for (auto& c : h.count) c = 0;
  for (int s = 0; s < n; ++s) ++h.count[lengths[s]];
  int left = 1, maxLen = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    left = (left << 1) - h.count[len];
    if (left < 0) return false;
    if (h.count[len]) maxLen = len;
  }
  if (kind == CodeKind::CodeLengths ? left > 0 : (maxLen > 1 && left > 0)) return false;
  std::uint16_t offset[kMaxBits + 1];
  offset[1] = 0;
  for (int len = 1; len < kMaxBits; ++len) offset[len + 1] = offset[len] + h.count[len];
  for (int s = 0; s < n; ++s) {
    if (lengths[s]) h.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  }
  return true;
}

bool Inflater::Stored() {
  bitBuf_ = 0;  // to the byte boundary (fewer than 8 bits are held)
  bitCount_ = 0;
  unsigned len, nlen;
  if (!Bits(16, len) || !Bits(16, nlen) || len != (~nlen & 0xFFFF)) return false;
  for (; len > 0; --len) {
    if (!inLeft_) return !(short_ = true);
    if (!Put(*in_)) return false;
    ++in_;
    --inLeft_;
  }
  return true;
}

bool Inflater::Codes(const Huffman& lit, const Huffman& dist) {
  static constexpr std::uint16_t kLenBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                 15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  static constexpr std::uint16_t kDistBase[30] = {
      1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  static constexpr std::uint8_t kDistExtra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                  4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                  9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
  for (;;) {
    unsigned sym, extra;
    if (!Decode(lit, sym)) return false;
    if (sym < 256) {
      if (!Put(static_cast<Bytef>(sym))) return false;
      continue;
    }
    if (sym == 256) return true;
    sym -= 257;
    if (sym >= 29 || !Bits(kLenExtra[sym], extra)) return false;
    unsigned len = kLenBase[sym] + extra;
    if (!Decode(dist, sym) || sym >= 30 || !Bits(kDistExtra[sym], extra)) return false;
    const unsigned distance = kDistBase[sym] + extra;
    // Nothing precedes this call's output: the stream starts with it.
    if (distance > static_cast<unsigned>(out_ - begin_)) return false;
    for (; len > 0; --len) {
      if (!Put(out_[-static_cast<std::ptrdiff_t>(distance)])) return false;
    }
  }
}

bool Inflater::Fixed() {
  // Including the two literal/length and two distance codes that no stream
  // may use: as in zlib, they decode and are refused.
  std::uint8_t lengths[288 + 32];
  for (int s = 0; s < 288 + 32; ++s) {
    lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : s < 288 ? 8 : 5;
  }
  Huffman lit, dist;
  Build(lit, lengths, 288, CodeKind::Other);
  Build(dist, lengths + 288, 32, CodeKind::Other);
  return Codes(lit, dist);
}

bool Inflater::Dynamic() {
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
  unsigned nlen, ndist, ncode;
  if (!Bits(5, nlen) || !Bits(5, ndist) || !Bits(4, ncode)) return false;
  nlen += 257;
  ndist += 1;
  ncode += 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t lengths[286 + 30] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    unsigned len;
    if (!Bits(3, len)) return false;
    lengths[kOrder[i]] = static_cast<std::uint8_t>(len);
  }
  Huffman lencode;
  if (!Build(lencode, lengths, 19, CodeKind::CodeLengths)) return false;
  unsigned index = 0;
  while (index < nlen + ndist) {
    unsigned sym, rep;
    if (!Decode(lencode, sym)) return false;
    if (sym < 16) {
      lengths[index++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t len = 0;
    if (sym == 16) {
      if (index == 0 || !Bits(2, rep)) return false;
      len = lengths[index - 1];
      rep += 3;
    } else if (sym == 17) {
      if (!Bits(3, rep)) return false;
      rep += 3;
    } else {
      if (!Bits(7, rep)) return false;
      rep += 11;
    }
    if (index + rep > nlen + ndist) return false;
    while (rep-- > 0) lengths[index++] = len;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  Huffman lit, dist;
  if (!Build(lit, lengths, static_cast<int>(nlen), CodeKind::Other) ||
      !Build(dist, lengths + nlen, static_cast<int>(ndist), CodeKind::Other))
    return false;
  return Codes(lit, dist);
}

bool Inflater::Run() {
  unsigned cmf, flg;
  if (!Bits(8, cmf) || !Bits(8, flg)) return false;
  // Header check, deflate, a window of at most 32 KB, no preset dictionary
  // (zlib would ask for one; the engine has none to give).
  if ((cmf << 8 | flg) % 31 || (cmf & 15) != Z_DEFLATED || (cmf >> 4) > 7 || (flg & 0x20))
    return false;
  unsigned last, type;
  do {
    if (!Bits(1, last) || !Bits(2, type)) return false;
    const bool ok = type == 0 ? Stored() : type == 1 ? Fixed() : type == 2 ? Dynamic() : false;
    if (!ok) return false;
  } while (!last);
  bitBuf_ = 0;  // the checksum starts at a byte boundary
  bitCount_ = 0;
  std::uint32_t check = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned b;
    if (!Bits(8, b)) return false;
    check = check << 8 | b;
  }
  // Adler-32 of the output: two sums modulo the largest prime below 65536,
  // reduced before 5552 bytes could overflow them.
  std::uint32_t a = 1, s = 0;
  std::uint32_t block = 0;
  for (const Bytef* p = begin_; p != out_; ++p) {
    a += *p;
    s += a;
    if (++block == 5552) {
      a %= 65521;
      s %= 65521;
      block = 0;
    }
  }
  return check == ((s % 65521) << 16 | (a % 65521));
}

}  // namespace

extern "C" {

int ZEXPORT inflateInit_(z_streamp strm, const char* version, int streamSize) {
  if (!version || version[0] != ZLIB_VERSION[0] || streamSize != static_cast<int>(sizeof(z_stream)))
    return Z_VERSION_ERROR;
  if (!strm) return Z_STREAM_ERROR;
  strm->state = new (std::nothrow) internal_state;
  if (!strm->state) return Z_MEM_ERROR;
  return inflateReset(strm);
}

int ZEXPORT inflateReset(z_streamp strm) {
  if (!strm || !strm->state) return Z_STREAM_ERROR;
  strm->state->used = false;
  strm->total_in = strm->total_out = 0;
  strm->msg = Z_NULL;
  strm->adler = 1;
  return Z_OK;
}

int ZEXPORT inflate(z_streamp strm, int) {
  if (!strm || !strm->state || !strm->next_out || (!strm->next_in && strm->avail_in))
    return Z_STREAM_ERROR;
  if (strm->state->used) return Z_STREAM_ERROR;  // decoding cannot resume
  strm->state->used = true;
  Inflater f(strm->next_in, strm->avail_in, strm->next_out, strm->avail_out);
  const bool done = f.Run();
  strm->total_in += static_cast<uLong>(f.in_ - strm->next_in);
  strm->total_out += static_cast<uLong>(f.out_ - strm->next_out);
  strm->next_in = const_cast<Bytef*>(f.in_);
  strm->avail_in = f.inLeft_;
  strm->next_out = f.out_;
  strm->avail_out = f.outLeft_;
  if (done) return Z_STREAM_END;
  return f.short_ ? Z_BUF_ERROR : Z_DATA_ERROR;
}

int ZEXPORT inflateEnd(z_streamp strm) {
  if (!strm || !strm->state) return Z_STREAM_ERROR;
  delete strm->state;
  strm->state = Z_NULL;
  return Z_OK;
}

}  // extern "C"
