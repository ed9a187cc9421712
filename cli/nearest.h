// The name a user most likely meant, for a usage error that can say "did
// you mean ...": an option mistyped by a letter or two, or two letters
// swapped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bv::cli {

// The edits that turn `a` into `b`: a character inserted, removed or
// replaced, or two neighbours swapped, each one edit (the optimal string
// alignment distance).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The one of `names` nearest to `typed`, when it is near enough to have
// been meant: at most one edit for up to five letters, two for more;
// nothing for a word of fewer than three letters, which is near too many.
// Of names equally near, the first. "" when none is.
std::string Nearest(std::string_view typed, const std::vector<std::string>& names);

}  // namespace bv::cli
