// Sizes on the command line: a count of bytes with an optional unit, as
// split(1) and dd(1) take them. K, M, G and T (or KiB, MiB, GiB, TiB) are
// powers of 1024; KB, MB, GB and TB powers of 1000. Units ignore letter case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::cli {

// `text` as bytes; false with `why` for anything else (no digits, a sign, a
// fraction, an unknown unit, a value past 2^63 - 1).
bool ParseSize(std::string_view text, std::int64_t& bytes, std::string& why);

}  // namespace bv::cli
