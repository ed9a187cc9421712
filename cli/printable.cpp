#include "cli/printable.h"

#include "cli/utf8.h"

namespace bv::cli {

std::string Quote(std::string_view s) {
  // Appended piece by piece: GCC 12 warns, wrongly, about "\"" + s.
  std::string q(1, '"');
  q.append(s);
  q.push_back('"');
  return q;
}

std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  auto escape = [&](std::string_view bytes) {
    for (const char ch : bytes) {
      const auto c = static_cast<unsigned char>(ch);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = DecodeUtf8(s, i);
    const std::string_view bytes = s.substr(i, c.size);
    // An invalid byte's cp is the byte itself: 0x80-0x9F alone is C1 too.
    if (c.cp < 0x20 || (c.cp >= 0x7f && c.cp <= 0x9f)) {
      escape(bytes);
    } else {
      out.append(bytes);
    }
    i += c.size;
  }
  return out;
}

}  // namespace bv::cli
