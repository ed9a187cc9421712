// Names from an archive are outside input: a stored name may hold escape
// sequences or line breaks that would rewrite what a terminal shows, or a NUL
// that would cut the message short. Everything the tool prints for people
// goes through Printable; results written to a pipe or a file stay as stored.
#pragma once

#include <string>
#include <string_view>

namespace bv::cli {

// `s` with every control character a terminal could act on written as
// "\xNN", one per byte: C0 (below 0x20), DEL (0x7F), and C1 (U+0080 to
// U+009F, as UTF-8 "\xc2\x80" to "\xc2\x9f", or as a byte 0x80 to 0x9F
// standing alone, which an 8-bit terminal reads as C1: raw names). A
// backslash stays as it is (stored names are full of them), as do all other
// characters, valid UTF-8 or not. Everything bound for a terminal goes
// through here: messages, list, test -v, extract -v and the progress line.
std::string Printable(std::string_view s);

// `s` in double quotes, for messages.
std::string Quote(std::string_view s);

}  // namespace bv::cli
