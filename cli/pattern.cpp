#include "cli/pattern.h"

#include <cctype>

#include "cli/printable.h"
#include "cli/utf8.h"

namespace bv::cli {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The character at `s[i]`: its length, and its code point. A byte that
// starts no valid sequence is a character of its own, with its value for a
// code point, so that any bytes can be matched.
std::size_t CharAt(std::string_view s, std::size_t i, char32_t& cp) {
  const Utf8Char c = DecodeUtf8(s, i);
  cp = c.cp;
  return c.size;
}

// A bracket expression at `p[at]` ('['): whether it is complete, where it
// ends (after its ']') and whether it takes `ch`.
bool MatchClass(std::string_view p, std::size_t at, char32_t ch, std::size_t& end, bool& takes) {
  std::size_t i = at + 1;
  bool negate = false;
  if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
    negate = true;
    ++i;
  }
  bool found = false;
  bool first = true;
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    char32_t lo = 0;
    i += CharAt(p, i, lo);
    char32_t hi = lo;
    if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
      i += 1 + CharAt(p, i + 1, hi);
    }
    if (lo <= ch && ch <= hi) found = true;
  }
  if (i >= p.size()) return false;  // no closing ']': the '[' is itself
  end = i + 1;
  takes = found != negate;
  return true;
}

// One component of a pattern against one component of a path.
bool MatchComponent(std::string_view p, std::string_view s) {
  std::size_t pi = 0, si = 0;
  std::size_t starP = std::string_view::npos, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      starP = pi;
      starS = si;
      continue;
    }
    if (pi < p.size()) {
      char32_t ch = 0;
      const std::size_t len = CharAt(s, si, ch);
      if (p[pi] == '?') {
        ++pi;
        si += len;
        continue;
      }
      std::size_t end = 0;
      bool takes = false;
      if (p[pi] == '[' && MatchClass(p, pi, ch, end, takes)) {
        if (takes) {
          pi = end;
          si += len;
          continue;
        }
      } else if (p[pi] == s[si]) {
        ++pi;
        ++si;
        continue;
      }
    }
    if (starP == std::string_view::npos) return false;
    // The last '*' takes one more character, and matching resumes after it.
    char32_t ignored = 0;
    starS += CharAt(s, starS, ignored);
    si = starS;
    pi = starP;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> parts;
  if (s.empty()) return parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || IsSeparator(s[i])) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// A pattern taken apart: its components, whether it is anchored at the start
// of the path, and whether it takes only what is below a folder.
struct Parsed {
  std::vector<std::string_view> parts;
  bool anchored = false;
  bool folderOnly = false;
};

Parsed Parse(std::string_view p) {
  Parsed out;
  // A drive prefix as `list` shows stored names.
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' &&
      IsSeparator(p[2])) {
    p.remove_prefix(2);
  }
  for (;;) {
    if (!p.empty() && IsSeparator(p[0])) {
      out.anchored = true;
      p.remove_prefix(1);
    } else if (p.size() >= 2 && p[0] == '.' && IsSeparator(p[1])) {
      out.anchored = true;
      p.remove_prefix(2);
    } else {
      break;
    }
  }
  while (!p.empty() && IsSeparator(p.back())) {
    out.folderOnly = true;
    p.remove_suffix(1);
  }
  out.parts = Split(p);
  if (out.parts.size() > 1) out.anchored = true;
  return out;
}

}  // namespace

std::string PatternProblem(std::string_view pattern) {
  if (pattern.empty()) return "an empty pattern names no file";
  const Parsed parsed = Parse(pattern);
  bool names = false;
  for (const std::string_view part : parsed.parts) {
    if (part != "." && !part.empty()) names = true;
  }
  if (!names) return Quote(pattern) + " names no file";
  return {};
}

bool PatternMatches(std::string_view pattern, std::string_view path) {
  const Parsed p = Parse(pattern);
  const std::vector<std::string_view> s = Split(path);
  const std::size_t m = p.parts.size(), n = s.size();
  if (m == 0 || n == 0) return false;
  // A match that ends at component k (k < n) is a folder: it takes the rest.
  auto ends = [&](std::size_t k) { return k < n || !p.folderOnly; };
  if (!p.anchored) {
    // One component, matched against each of the path's.
    const std::string_view c = p.parts[0];
    for (std::size_t j = 0; j < n; ++j) {
      if ((c == "**" || MatchComponent(c, s[j])) && ends(j + 1)) return true;
    }
    return false;
  }
  // reach[j]: the pattern's components so far match the path's first j.
  std::vector<bool> reach(n + 1, false), next(n + 1);
  reach[0] = true;
  for (const std::string_view c : p.parts) {
    std::fill(next.begin(), next.end(), false);
    if (c == "**") {
      bool any = false;
      for (std::size_t j = 0; j <= n; ++j) {
        any = any || reach[j];
        next[j] = any;
      }
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        if (reach[j] && MatchComponent(c, s[j])) next[j + 1] = true;
      }
    }
    reach.swap(next);
  }
  for (std::size_t k = 1; k <= n; ++k) {
    if (reach[k] && ends(k)) return true;
  }
  return false;
}

Selection::Selection(std::vector<std::string> include, std::vector<std::string> exclude)
    : include_(std::move(include)), exclude_(std::move(exclude)), used_(include_.size(), false) {}

bool Selection::WouldTake(std::string_view path) const {
  for (const std::string& x : exclude_) {
    if (PatternMatches(x, path)) return false;
  }
  if (include_.empty()) return true;
  for (const std::string& p : include_) {
    if (PatternMatches(p, path)) return true;
  }
  return false;
}

bool Selection::Takes(std::string_view path) {
  // An include pattern counts as used when it takes a file, even one that an
  // exclusion then leaves out: it did name something in the archive.
  bool taken = include_.empty();
  for (std::size_t i = 0; i < include_.size(); ++i) {
    if (PatternMatches(include_[i], path)) {
      used_[i] = true;
      taken = true;
    }
  }
  if (!taken) return false;
  for (const std::string& x : exclude_) {
    if (PatternMatches(x, path)) return false;
  }
  return true;
}

std::vector<std::string> Selection::Unused() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < include_.size(); ++i) {
    if (!used_[i]) out.push_back(include_[i]);
  }
  return out;
}

}  // namespace bv::cli
