// A small JSON writer for --json output (RFC 8259).
//
// Text fields carry bytes from archives, which need not be UTF-8. A text that
// is valid UTF-8 is written as a JSON string (control characters, '"' and '\'
// escaped). One that is not is written with U+FFFD in place of each byte that
// starts no valid sequence, and the object gets a second member, the key with
// "_hex" after it, holding the exact bytes in lower-case hexadecimal. A
// reader that needs the bytes takes "<key>_hex" when it is present and the
// string's UTF-8 otherwise; either way nothing is lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::cli {

// Whether `s` is valid UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF).
bool IsUtf8(std::string_view s);

// `s` as a JSON string literal, quotes included; invalid UTF-8 as above.
std::string JsonString(std::string_view s);

// One JSON object, built member by member in the order given.
class JsonObject {
 public:
  // A text member, and "<key>_hex" when `bytes` are not valid UTF-8.
  JsonObject& Text(std::string_view key, std::string_view bytes);
  JsonObject& Int(std::string_view key, std::int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Null(std::string_view key);
  // A member whose value is JSON already (an object or an array).
  JsonObject& Raw(std::string_view key, std::string_view json);
  // The object's text.
  std::string Str() const { return "{" + body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_;
};

// A JSON array of values that are JSON already.
class JsonArray {
 public:
  JsonArray& Add(std::string_view json);
  std::string Str() const { return "[" + body_ + "]"; }

 private:
  std::string body_;
};

}  // namespace bv::cli
