/*
 * Builds JSON text by appending to a string, in the order of the calls. Keys and text values pass
 * through JsonString, which escapes them and replaces bytes that do not decode; JsonObject::Text
 * then adds the lost bytes as hex in a second member. Nested objects and arrays are finished first
 * and handed over as text through Raw or Add.
 */
#include "cli/json.h"

#include "cli/utf8.h"

namespace bv::cli {
namespace {

std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (const char ch : s) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index into kHex.
    const auto c = static_cast<unsigned char>(ch);
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = DecodeUtf8(s, i);
    if (!c.valid) return false;
    i += c.size;
  }
  return true;
}

std::string JsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char ch = DecodeUtf8(s, i);
    if (!ch.valid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      // Steps one byte only, so a valid character right after the bad byte is still found.
      ++i;
      continue;
    }
    if (ch.size > 1) {
      out.append(s.substr(i, ch.size));
      i += ch.size;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i++]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

void JsonObject::Key(std::string_view key) {
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view bytes) {
  Key(key);
  body_ += JsonString(bytes);
  if (!IsUtf8(bytes)) {
    // The single byte E9 under "name" also gives "name_hex":"e9".
    Key(std::string(key) + "_hex");
    body_ += '"' + Hex(bytes) + '"';
  }
  return *this;
}

JsonObject& JsonObject::Int(std::string_view key, std::int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Null(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

// `json` goes in unescaped, so it must be one complete JSON value.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  Key(key);
  body_ += json;
  return *this;
}

JsonArray& JsonArray::Add(std::string_view json) {
  if (!body_.empty()) body_ += ',';
  body_ += json;
  return *this;
}

}  // namespace bv::cli
