/*
 * Converts sizes between text and byte counts. ParseSize reads digits, then a unit, and multiplies
 * the two after checking that the product fits; ByteCount goes the other way, joining a grouped
 * exact count with a rounded one.
 */
#include "cli/sizes.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>

#include "cli/printable.h"

namespace bv::cli {

bool ParseSize(std::string_view text, std::int64_t& bytes, std::string& why) {
  const std::string quoted = Quote(text);
  std::size_t i = 0;
  std::uint64_t value = 0;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  bool tooLarge = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests value * 10 + digit against kMax without computing it, since the product could wrap.
    // The loop still runs over the remaining digits, so that i reaches the unit and a bad unit is
    // reported before the size.
    if (value > (kMax - digit) / 10) tooLarge = true;
    if (!tooLarge) value = value * 10 + digit;
    ++i;
  }
  // "1.5K" stops at the point and is refused here, as are "-5" and empty text, which leave i at 0.
  if (i == 0 || (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i])))) {
    why = quoted +
          " is not a size: give a whole number of bytes, with K, M, G or T after it "
          "for KiB, MiB, GiB or TiB (e.g. 64K, 3M, 1GiB)";
    return false;
  }
  std::string unit(text.substr(i));
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::uint64_t scale = 1;
  if (!unit.empty()) {
    const std::string_view powers = "KMGT";
    const std::size_t power = powers.find(unit[0]);
    const std::string rest = unit.substr(1);
    const bool binary = rest.empty() || rest == "IB";
    if (power == std::string_view::npos || (!binary && rest != "B")) {
      why = quoted +
            " has a unit this tool does not know: K, M, G and T (KiB, MiB, ...) count "
            "1024s, KB, MB, GB and TB count 1000s";
      return false;
    }
    // The position in "KMGT" is one less than the exponent: "3M" has power 1, so two rounds give
    // 1048576 and the result is 3145728.
    for (std::size_t k = 0; k <= power; ++k) scale *= binary ? 1024 : 1000;
  }
  // Dividing the limit avoids overflow: for T the quotient is 8388607, so "8388608T" is refused.
  if (tooLarge || value > kMax / scale) {
    why = quoted + " is too large";
    return false;
  }
  bytes = static_cast<std::int64_t>(value * scale);
  return true;
}

namespace {

// "104,857,600".
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n);
  const std::size_t first = digits[0] == '-' ? 1 : 0;
  // Works from the right, so an insertion never shifts the places still to come: "104857600" gets
  // commas at 6, then 3. A minus sign is not counted as a digit, so "-123" stays whole.
  for (std::size_t at = digits.size(); at > first + 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// "1.5 KiB", "504 KiB", "100 MiB" for a count of 1024 or more.
std::string InUnits(std::int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  std::size_t unit = 0;
  double value = static_cast<double>(bytes) / 1024;
  for (;;) {
    // Rounded first: 1023.7 KiB reads as 1 MiB, not as 1024 KiB.
    const double shown = value < 9.95 ? std::round(value * 10) / 10 : std::round(value);
    // 1023.7 rounds to 1024, so the unrounded value is divided again and 0.9997 shows as 1 in the
    // next unit.
    if (shown >= 1024 && unit + 1 < std::size(kUnits)) {
      value /= 1024;
      ++unit;
      continue;
    }
    char text[32];
    std::snprintf(text, sizeof text,
                  shown < 10 && shown != std::floor(shown) ? "%.1f %s" : "%.0f %s", shown,
                  kUnits[unit]);
    return text;
  }
}

}  // namespace

std::string ByteCount(std::int64_t bytes) {
  std::string text = Grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
  if (bytes >= 1024) text += " (" + InUnits(bytes) + ")";
  return text;
}

}  // namespace bv::cli
