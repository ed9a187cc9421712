// Reading UTF-8 one character at a time, for the text the tool matches and
// shows: names from archives, which need not be UTF-8 at all.
//
// A character is one of RFC 3629's well-formed sequences: no overlong forms,
// no surrogates, nothing past U+10FFFF, none cut short. Anything else is
// reported as invalid one byte at a time, so that no byte is lost or taken
// twice; what such a byte stands for is each caller's to decide (a pattern
// matches it as a character of its own, JSON writes U+FFFD, the progress line
// gives it a column).
#pragma once

#include <cstddef>
#include <string_view>

namespace bv::cli {

struct Utf8Char {
  char32_t cp = 0;       // the code point; for an invalid byte, its value
  std::size_t size = 0;  // bytes taken: 1 to 4, and 1 for an invalid byte
  bool valid = false;    // a well-formed sequence
};

// The character that starts at `s[at]`; `at` must be below `s.size()`.
Utf8Char DecodeUtf8(std::string_view s, std::size_t at);

}  // namespace bv::cli
