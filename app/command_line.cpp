#include "app/command_line.h"

namespace bv::sfx {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// What follows the program's name. The name ends at the first blank outside
// quotes, the rule the C runtime applies to it: a quoted path may hold blanks.
std::string_view Arguments(std::string_view line) {
  std::size_t i = 0;
  bool quoted = false;
  for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
    if (line[i] == '"') quoted = !quoted;
  }
  return line.substr(i);
}

std::string_view TrimStart(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimEnd(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

LaunchOptions Invalid() { return {LaunchMode::kInvalid, {}}; }

bool StartsWithFolderSwitch(std::string_view s) {
  if (!s.empty() && s.front() == '"') s.remove_prefix(1);  // the whole switch quoted
  return s.size() >= 3 && EqualsNoCase(s.substr(0, 3), "/D=");
}

// A drive, a colon and a backslash, or a UNC path (\\server\share): a folder
// that means the same whatever folder the installer was started in. A
// relative one would also leave the shortcut's icon and working folder
// relative. "\\.\" and "\\?\" name devices and raw paths, not shares.
bool IsAbsoluteFolder(std::string_view f) {
  const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (f.size() >= 3 && isLetter(f[0]) && f[1] == ':' && f[2] == '\\') return true;
  if (f.size() < 2 || f[0] != '\\' || f[1] != '\\') return false;
  const std::string_view unc = f.substr(2);
  const std::size_t sep = unc.find('\\');
  if (sep == std::string_view::npos || sep == 0) return false;
  const std::string_view server = unc.substr(0, sep);
  if (server == "." || server == "?") return false;
  const std::string_view share = unc.substr(sep + 1);
  return !share.empty() && share.front() != '\\';
}

// The folder of a /D= switch that runs to the end of `rest`, however the
// caller quoted it: not at all, the whole switch ("/D=C:\My Apps", as
// programs that pass an argument list quote one with a blank), or the value
// alone (/D="C:\My Apps"). A folder never holds a quote, so any other quote
// is refused. Inside quotes, a caller following the C runtime's rules
// doubles the backslashes before the closing quote; they are halved again.
bool TakeFolder(std::string_view rest, std::string& folder, LeadBytePredicate isLead) {
  const bool switchQuoted = rest.front() == '"';
  if (switchQuoted) rest.remove_prefix(1);
  std::string_view value = rest.substr(3);
  const bool valueQuoted = !switchQuoted && !value.empty() && value.front() == '"';
  if (valueQuoted) value.remove_prefix(1);
  if (switchQuoted || valueQuoted) {
    if (value.empty() || value.back() != '"') return false;
    value.remove_suffix(1);
    std::size_t slashes = 0;
    while (slashes < value.size() && value[value.size() - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 != 0) return false;  // an escaped quote: part of the folder
    value.remove_suffix(slashes / 2);
    value = TrimEnd(value);
  }
  if (value.find('"') != std::string_view::npos) return false;
  return TakeInstallFolder(value, folder, isLead);
}

}  // namespace

bool TakeInstallFolder(std::string_view typed, std::string& folder, LeadBytePredicate isLead) {
  std::string f(TrimEnd(TrimStart(typed)));
  // '/' is never the second byte of a two-byte character.
  for (char& c : f) {
    if (c == '/') c = '\\';
  }
  if (!IsAbsoluteFolder(f)) return false;
  // The length without separators at the end, read character by character:
  // a backslash that ends a two-byte character is part of the name.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < f.size();) {
    const bool pair = isLead && isLead(static_cast<unsigned char>(f[i])) && i + 1 < f.size();
    const std::size_t n = pair ? 2 : 1;
    if (pair || f[i] != '\\') keep = i + n;
    i += n;
  }
  // A run of separators at the end is one, as typed; a drive's root keeps
  // its backslash.
  const bool trailing = keep < f.size();
  if (keep < 3 && f[1] == ':') keep = 3;
  f.resize(keep);
  if (trailing && f.back() != '\\') f += '\\';
  if (!IsAbsoluteFolder(f) && !(f.size() == 3 && f[1] == ':')) return false;
  folder = std::move(f);
  return true;
}

LaunchOptions ParseCommandLine(std::string_view commandLine, LeadBytePredicate isLead) {
  std::string_view rest = TrimEnd(TrimStart(Arguments(commandLine)));
  if (rest.empty()) return {};
  LaunchOptions out;
  bool silent = false;
  bool usage = false;
  bool finish = false;
  while (!rest.empty()) {
    if (StartsWithFolderSwitch(rest)) {
      if (!TakeFolder(rest, out.folder, isLead)) return Invalid();
      break;
    }
    std::size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view arg = rest.substr(0, end);
    if (EqualsNoCase(arg, "/S")) {
      silent = true;
    } else if (arg == "/?") {
      usage = true;
    } else if (arg.size() > 8 && EqualsNoCase(arg.substr(0, 8), "/FINISH=") && !finish) {
      std::uint64_t pid = 0;
      for (const char c : arg.substr(8)) {
        if (c < '0' || c > '9' || pid > 0xFFFFFFFFu / 10) return Invalid();
        pid = pid * 10 + static_cast<unsigned>(c - '0');
      }
      if (pid == 0 || pid > 0xFFFFFFFFu) return Invalid();
      out.pid = static_cast<std::uint32_t>(pid);
      finish = true;
    } else {
      return Invalid();
    }
    rest = TrimStart(rest.substr(end));
  }
  if (finish) {
    if (silent || usage || out.folder.empty()) return Invalid();
    out.mode = LaunchMode::kFinish;
    return out;
  }
  if (usage) {
    if (silent || !out.folder.empty()) return Invalid();
    out.mode = LaunchMode::kUsage;
    return out;
  }
  if (!silent) return Invalid();  // /D= alone: the window asks for the folder itself
  out.mode = LaunchMode::kSilent;
  return out;
}

std::string UsageText(std::string_view programName) {
  std::string text = "Usage: ";
  text.append(programName);
  text +=
      " [/S [/D=folder]]\n\n"
      "/S\tinstalls without showing the window or any message\n"
      "/D=folder\twith /S: the full path of the folder to install into "
      "(C:\\... or \\\\server\\share\\...); the last argument, spaces allowed, "
      "quotes optional\n"
      "/?\tshows this text\n\n"
      "Exit codes: 0 installed, 1 failed, 2 command line not understood.";
  return text;
}

std::string UninstallUsageText(std::string_view programName) {
  std::string text = "Usage: ";
  text.append(programName);
  text +=
      " [/S]\n\n"
      "Removes what the installer put in this folder, after asking; files changed since "
      "stay.\n\n"
      "/S\tremoves it without asking and without any message\n"
      "/?\tshows this text\n\n"
      "Exit codes: 0 removed, 1 not all of it removed, 2 command line not understood.";
  return text;
}

}  // namespace bv::sfx
