#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/utf8.h"

namespace bv::cli {
namespace {

// Splits `s` into characters: the byte offset each starts at and the columns
// it takes.
struct Glyph {
  std::size_t at;
  int columns;
};
std::vector<Glyph> Glyphs(std::string_view s) {
  std::vector<Glyph> out;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Char c = DecodeUtf8(s, i);
    // From U+1100 on possibly wide: assume it is. A byte that is not UTF-8
    // is drawn as a replacement character, one column.
    out.push_back({i, c.valid && c.cp >= 0x1100 ? 2 : 1});
    i += c.size;
  }
  return out;
}

// The end of `s`, "..." first, in at most `columns` columns.
std::string Tail(std::string_view s, int columns) {
  if (TextColumns(s) <= columns) return std::string(s);
  if (columns < 4) return std::string(static_cast<std::size_t>(std::max(columns, 0)), '.');
  const std::vector<Glyph> g = Glyphs(s);
  int used = 3;
  std::size_t from = s.size();
  for (auto it = g.rbegin(); it != g.rend() && used + it->columns <= columns; ++it) {
    used += it->columns;
    from = it->at;
  }
  return "..." + std::string(s.substr(from));
}

std::string Clock(double seconds) {
  const auto s = static_cast<long long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

// `s` right-aligned in `n` columns (ASCII): the line keeps its layout while
// the numbers change.
std::string Pad(std::string s, std::size_t n) {
  if (s.size() < n) s.insert(0, n - s.size(), ' ');
  return s;
}

}  // namespace

int TextColumns(std::string_view s) {
  int n = 0;
  for (const Glyph& g : Glyphs(s)) n += g.columns;
  return n;
}

std::string HumanBytes(std::int64_t bytes) {
  char buf[32];
  if (bytes < 1024) {
    std::snprintf(buf, sizeof buf, "%lld B",
                  static_cast<long long>(std::max<std::int64_t>(bytes, 0)));
    return buf;
  }
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  std::size_t u = 0;
  while (v >= 1023.95 && u + 1 < std::size(kUnits)) {
    v /= 1024;
    ++u;
  }
  std::snprintf(buf, sizeof buf,
                v < 9.995   ? "%.2f %s"
                : v < 99.95 ? "%.1f %s"
                            : "%.0f %s",
                v, kUnits[u]);
  return buf;
}

std::string Seconds(double seconds) {
  char buf[32];
  seconds = std::max(seconds, 0.0);
  std::snprintf(buf, sizeof buf,
                seconds < 9.995   ? "%.2f s"
                : seconds < 59.95 ? "%.1f s"
                                  : "%.0f s",
                seconds);
  return buf;
}

std::string ProgressLine(const ProgressState& st, int width) {
  const int room = width - 1;
  if (room < 1) return {};
  std::vector<std::string> parts;
  const bool known = st.total > 0;
  const int percent =
      known ? static_cast<int>(std::clamp<std::int64_t>(st.done * 100 / st.total, 0, 100)) : 0;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", percent);
  if (known) parts.emplace_back(pct);
  parts.push_back(known ? Pad(HumanBytes(st.done), 8) + " of " + HumanBytes(st.total)
                        : HumanBytes(st.done));
  // Speed and time left once there is something to measure them by.
  const bool measured = st.seconds >= 0.5 && st.done > 0;
  const double speed = measured ? static_cast<double>(st.done) / st.seconds : 0;
  parts.push_back(Pad(measured ? HumanBytes(static_cast<std::int64_t>(speed)) + "/s" : "--/s", 10));
  if (known) {
    const double left = static_cast<double>(std::max<std::int64_t>(st.total - st.done, 0));
    parts.push_back(Pad(measured ? Clock(left / speed) + " left" : "--:-- left", 10));
  }
  auto joined = [&] {
    std::string s;
    for (const std::string& p : parts) {
      if (!s.empty()) s += "  ";
      s += p;
    }
    return s;
  };
  std::string line = joined();
  while (TextColumns(line) > room && parts.size() > 1) {
    parts.pop_back();
    line = joined();
  }
  if (TextColumns(line) > room) return line.substr(0, static_cast<std::size_t>(room));  // ASCII
  int free = room - TextColumns(line);
  // A bar of up to 20 cells while it leaves the name at least twice its room.
  if (known) {
    const int cells = std::min(20, (free - 3) / 3);
    if (cells >= 5) {
      const int filled = percent * cells / 100;
      line += " [" + std::string(static_cast<std::size_t>(filled), '#') +
              std::string(static_cast<std::size_t>(cells - filled), '-') + "]";
      free -= cells + 3;
    }
  }
  if (!st.name.empty() && free >= 2 + 6) line += "  " + Tail(st.name, free - 2);
  return line;
}

}  // namespace bv::cli
