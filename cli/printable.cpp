#include "cli/printable.h"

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
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace bv::cli
