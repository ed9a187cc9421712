#include "cli/sizes.h"

#include <cctype>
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
    if (value > (kMax - digit) / 10) tooLarge = true;
    if (!tooLarge) value = value * 10 + digit;
    ++i;
  }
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
    for (std::size_t k = 0; k <= power; ++k) scale *= binary ? 1024 : 1000;
  }
  if (tooLarge || value > kMax / scale) {
    why = quoted + " is too large";
    return false;
  }
  bytes = static_cast<std::int64_t>(value * scale);
  return true;
}

}  // namespace bv::cli
