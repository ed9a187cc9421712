/*
 * Fills an edit-distance table row by row, then scans the names for the closest within a limit set
 * by the typed word's length.
 */
#include "cli/nearest.h"

#include <algorithm>

namespace bv::cli {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one before last (for swaps), the last and
  // this one.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
      // The bounds keep before[j - 2] valid; "ab" to "ba" costs before[0] + 1 = 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // The oldest row becomes scratch space, fully overwritten in the next pass.
    before.swap(last);
    last.swap(row);
  }
  return last[b.size()];
}

std::string Nearest(std::string_view typed, const std::vector<std::string>& names) {
  // Leading dashes don't count: "--lvel" has 4 letters, "--" has 0 because npos is capped.
  const std::size_t letters = typed.size() - std::min(typed.find_first_not_of('-'), typed.size());
  if (letters < 3) return {};
  const std::size_t allowed = letters <= 5 ? 1 : 2;
  std::string best;
  // One past the limit, so the strict comparison rejects farther names and keeps the first of
  // equals.
  std::size_t bestDistance = allowed + 1;
  for (const std::string& name : names) {
    if (const std::size_t d = EditDistance(typed, name); d < bestDistance) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace bv::cli
