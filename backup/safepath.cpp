#include "backup/safepath.h"

#include <array>
#include <cctype>
#include <string>

#include "backup/format.h"
#include "platform/sysutils.h"

namespace bv {
namespace {

bool IEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsDeviceName(std::string_view component) {
  // Windows ignores the extension and trailing blanks: "nul.txt", "CON " and
  // "com1.log" all open the device.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kNames = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view n : kNames) {
    if (IEquals(base, n)) return true;
  }
  if (base.size() < 4 ||
      !(IEquals(base.substr(0, 3), "COM") || IEquals(base.substr(0, 3), "LPT"))) {
    return false;
  }
  // Digits, and the superscript digits Windows also maps to ports: as the
  // bytes of windows-1252 and the code pages like it, or in UTF-8.
  const std::string_view n = base.substr(3);
  if (n.size() == 1) {
    const unsigned char d = static_cast<unsigned char>(n[0]);
    return std::isdigit(d) || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

bool IsSafeComponent(std::string_view c) {
  if (c.empty()) return true;  // "a\\b": the separators merge
  if (c.back() == '.' || c.back() == ' ') return false;
  for (char ch : c) {
    // Control characters are invalid in Windows names, and a NUL would cut
    // the path short at the system boundary.
    if (static_cast<unsigned char>(ch) < 0x20) return false;
  }
  return !IsDeviceName(c);
}

bool IsHexDigits(std::string_view s) {
  for (const char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Whether a component of `relative` (separated by '\\' or '/') is a working
// name.
bool HoldsWorkingName(std::string_view relative) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !IsPathDelimiter(relative[end])) ++end;
    if (IsWorkingName(relative.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool IsWorkingName(std::string_view c) {
  if (c.size() == 22 && IEquals(c.substr(0, 6), ".bvtx-")) return IsHexDigits(c.substr(6));
  return c.size() == 24 && IEquals(c.substr(0, 3), ".bv") && IsHexDigits(c.substr(3, 16)) &&
         IEquals(c.substr(19), ".part");
}

bool IsSafeRelativePath(std::string_view relative) {
  if (relative.empty()) return true;
  if (IsPathDelimiter(relative.front())) return false;
  if (relative.find(':') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !IsPathDelimiter(relative[end])) ++end;
    if (!IsSafeComponent(relative.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::string_view StoredRemainder(std::string_view stored) {
  return stored.size() > 3 ? stored.substr(3) : std::string_view();
}

bool HasDrivePrefix(std::string_view stored) {
  if (stored.size() < 3) return false;
  const unsigned char letter = static_cast<unsigned char>(stored[0]);
  return std::isalpha(letter) && letter < 0x80 && stored[1] == ':' && IsPathDelimiter(stored[2]);
}

NameVerdict JudgeRemainder(std::string_view relative) {
  if (!IsSafeRelativePath(relative) || HoldsWorkingName(relative)) return NameVerdict::kUnsafe;
  if (relative.empty() || IsPathDelimiter(relative.back())) return NameVerdict::kNoFileName;
  return NameVerdict::kPlaceable;
}

NameVerdict JudgeStored(std::string_view stored, std::string_view remainder) {
  if (!HasDrivePrefix(stored)) return NameVerdict::kUnsafe;
  return JudgeRemainder(remainder);
}

std::string_view VerdictMessage(NameVerdict verdict) {
  switch (verdict) {
    case NameVerdict::kNoFileName:
      return "No file name";
    case NameVerdict::kUnsafe:
      return "Unsafe file name, not restored";
    case NameVerdict::kTooLong:
      return "File name longer than 255 bytes, not restored";
    case NameVerdict::kPlaceable:
      break;
  }
  return {};
}

LeadBytes LeadBytes::Of(bool (*isLead)(unsigned char)) {
  LeadBytes lead;
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    if (isLead(static_cast<unsigned char>(b))) lead.Set(static_cast<unsigned char>(b));
  }
  return lead;
}

namespace {

// `name` with each two-byte character as "xx", for the rules of single
// bytes; false when a character's second byte is a backslash, which the
// folder walk below a destination takes for a separator, or below 0x40,
// where no code page has second bytes ('/' among them), or the name ends in
// the first byte of one.
bool SingleBytes(std::string_view name, const LeadBytes& lead, std::string& single) {
  single.assign(name);
  for (std::size_t i = 0; i < single.size(); ++i) {
    if (!lead(static_cast<unsigned char>(single[i]))) continue;
    if (i + 1 == single.size()) return false;
    const unsigned char second = static_cast<unsigned char>(single[i + 1]);
    if (second < 0x40 || second == '\\') return false;
    single[i] = single[i + 1] = 'x';
    ++i;
  }
  return true;
}

}  // namespace

InstalledName JudgeInstalled(std::string_view remainder, const LeadBytes& lead) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    if (lead(static_cast<unsigned char>(remainder[i])) && i + 1 < remainder.size()) {
      ++i;  // the second byte of a character is never a separator
    } else if (IsPathDelimiter(remainder[i])) {
      start = i + 1;
    }
  }
  InstalledName installed{remainder.substr(start)};
  std::string single;
  if (installed.name.empty()) {
    installed.verdict = NameVerdict::kNoFileName;
  } else if (!SingleBytes(installed.name, lead, single) || !IsWindowsFileName(single) ||
             IsWorkingName(installed.name)) {
    installed.verdict = NameVerdict::kUnsafe;
  } else if (installed.name.size() > kMaxInstalledName) {
    installed.verdict = NameVerdict::kTooLong;
  } else {
    installed.verdict = NameVerdict::kPlaceable;
  }
  return installed;
}

NameVerdict JudgeInstalledPath(std::string_view remainder, const LeadBytes& lead,
                               std::string& placed) {
  placed.clear();
  std::size_t start = 0;
  for (std::size_t i = 0; i <= remainder.size(); ++i) {
    if (i < remainder.size() && lead(static_cast<unsigned char>(remainder[i])) &&
        i + 1 < remainder.size()) {
      ++i;  // the second byte of a character is never a separator
      continue;
    }
    if (i < remainder.size() && !IsPathDelimiter(remainder[i])) continue;
    // A component ends here: judged alone, it must come out whole.
    const std::string_view component = remainder.substr(start, i - start);
    const InstalledName judged = JudgeInstalled(component, lead);
    if (judged.verdict != NameVerdict::kPlaceable) {
      // An empty component before the last is no folder: "a\\b" or "\\a".
      const bool last = i == remainder.size();
      return judged.verdict == NameVerdict::kNoFileName && !last ? NameVerdict::kUnsafe
                                                                 : judged.verdict;
    }
    if (!placed.empty()) placed += '\\';
    placed.append(component);
    start = i + 1;
  }
  return NameVerdict::kPlaceable;
}

bool IsSafeFileName(std::string_view name) {
  if (name.empty() || name.find(':') != std::string_view::npos) return false;
  for (char c : name) {
    if (IsPathDelimiter(c)) return false;
  }
  return IsSafeComponent(name);
}

bool IsWindowsFileName(std::string_view name) {
  return IsSafeFileName(name) && name.find_first_of("<>:\"/\\|?*") == std::string_view::npos;
}

bool IsSafeVolumeDigits(std::string_view digits) {
  if (digits.empty() || digits.size() > format::kVolumeDigits) return false;
  bool nonZero = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    nonZero = nonZero || c != '0';
  }
  return nonZero;
}

}  // namespace bv
