// Names from an archive are outside input: a stored name may hold escape
// sequences or line breaks that would rewrite what a terminal shows, or a NUL
// that would cut the message short. Everything the tool prints for people
// goes through Printable; results written to a pipe or a file stay as stored.
#pragma once

#include <string>
#include <string_view>

namespace bv::cli {

// `s` with every control byte (below 0x20, and 0x7F) written as "\xNN". A
// backslash stays as it is (stored names are full of them) and bytes from
// 0x80 up stay too: they are the code page's characters.
std::string Printable(std::string_view s);

// `s` in double quotes, for messages.
std::string Quote(std::string_view s);

}  // namespace bv::cli
