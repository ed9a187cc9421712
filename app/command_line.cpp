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

}  // namespace

LaunchOptions ParseCommandLine(std::string_view commandLine) {
  std::string_view rest = TrimEnd(TrimStart(Arguments(commandLine)));
  if (rest.empty()) return {};
  LaunchOptions out;
  bool silent = false;
  bool usage = false;
  while (!rest.empty()) {
    if (rest.size() >= 3 && EqualsNoCase(rest.substr(0, 3), "/D=")) {
      const std::string_view folder = rest.substr(3);
      if (folder.empty() || folder.find('"') != std::string_view::npos) return Invalid();
      out.folder.assign(folder);
      break;
    }
    std::size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    const std::string_view arg = rest.substr(0, end);
    if (EqualsNoCase(arg, "/S")) {
      silent = true;
    } else if (arg == "/?") {
      usage = true;
    } else {
      return Invalid();
    }
    rest = TrimStart(rest.substr(end));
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
      "/D=folder\twith /S: the folder to install into; the last argument, "
      "spaces allowed, no quotes\n"
      "/?\tshows this text\n\n"
      "Exit codes: 0 installed, 1 failed, 2 command line not understood.";
  return text;
}

}  // namespace bv::sfx
