// Sizes on the command line: a count of bytes with an optional unit, as
// split(1) and dd(1) take them. K, M, G and T (or KiB, MiB, GiB, TiB) are
// powers of 1024; KB, MB, GB and TB powers of 1000. Units ignore letter case.
// And sizes said to people, in the closing lines of the commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::cli {

// `text` as bytes; false with `why` for anything else (no digits, a sign, a
// fraction, an unknown unit, a value past 2^63 - 1).
bool ParseSize(std::string_view text, std::int64_t& bytes, std::string& why);

// A count of bytes for people: exact, its digits grouped by commas, and from
// 1 KiB on also in the largest binary unit that keeps it 1 or more, rounded
// to a tenth below 10 and to a whole above: "1 byte", "1,023 bytes",
// "1,536 bytes (1.5 KiB)", "104,857,600 bytes (100 MiB)". The exact count
// stays first: scripts that read a closing line find it there.
std::string ByteCount(std::int64_t bytes);

}  // namespace bv::cli
