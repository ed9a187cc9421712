#include "cli/utf8.h"

namespace bv::cli {

Utf8Char DecodeUtf8(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[at + k]); };
  const unsigned char b = byte(0);
  const Utf8Char invalid{b, 1, false};
  if (b < 0x80) return {b, 1, true};
  // RFC 3629's table: the lead byte gives the length, and the second byte's
  // range rules out overlong forms, surrogates and code points past U+10FFFF.
  std::size_t n = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (s.size() - at < n || byte(1) < lo || byte(1) > hi) return invalid;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return invalid;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  return {cp, n, true};
}

}  // namespace bv::cli
