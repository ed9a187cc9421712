#include "app/sfx_names.h"

namespace bv::sfx {
namespace {

// Calls f(start, length) for each whole character of s.
template <typename F>
void ForEachChar(std::string_view s, LeadBytePredicate isLead, F f) {
  for (std::size_t i = 0; i < s.size();) {
    // A lead byte at the very end counts as one character, which keeps the walk inside the text.
    // The predicate is called without a null test, so callers must pass one.
    const std::size_t len = (isLead(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
    f(i, len);
    i += len;
  }
}

}  // namespace

bool EndsWithBackslash(std::string_view s, LeadBytePredicate isLead) {
  bool last = false;
  // Each character overwrites the flag, so the last one decides; empty text leaves it false.
  ForEachChar(s, isLead, [&](std::size_t i, std::size_t len) { last = len == 1 && s[i] == '\\'; });
  return last;
}

std::size_t LastBackslash(std::string_view s, LeadBytePredicate isLead) {
  std::size_t cut = std::string_view::npos;
  ForEachChar(s, isLead, [&](std::size_t i, std::size_t len) {
    if (len == 1 && s[i] == '\\') cut = i;
  });
  return cut;
}

std::string JoinPath(std::string_view folder, std::string_view name, LeadBytePredicate isLead) {
  if (folder.empty()) return std::string(name);
  return JoinFolder(folder, name, isLead);
}

std::string JoinFolder(std::string_view folder, std::string_view name, LeadBytePredicate isLead) {
  std::string out(folder);
  if (!EndsWithBackslash(folder, isLead)) out += '\\';
  out += name;
  return out;
}

std::vector<std::string> FolderChain(std::string_view folder, LeadBytePredicate isLead) {
  std::vector<std::size_t> seps;  // where each separator stands
  ForEachChar(folder, isLead, [&](std::size_t i, std::size_t len) {
    if (len == 1 && (folder[i] == '\\' || folder[i] == '/')) seps.push_back(i);
  });
  // The root's length: a drive and its separator, a UNC path's server and
  // share, a leading separator; nothing for a relative folder.
  std::size_t root = 0;
  if (folder.size() >= 2 && folder[1] == ':') {
    root = !seps.empty() && seps.front() == 2 ? 3 : 2;
  } else if (seps.size() >= 2 && seps[0] == 0 && seps[1] == 1) {
    // The fourth separator ends the share name; with fewer, the whole path is root and the chain
    // stays empty.
    root = seps.size() >= 4 ? seps[3] : folder.size();
  } else if (!seps.empty() && seps.front() == 0) {
    root = 1;
  }
  std::vector<std::string> chain;
  std::size_t end = folder.size();
  std::size_t k = seps.size();  // the separators before `end`
  // For "C:\a\b\" the separators are at 2, 4 and 6 and the root is 3: end goes 7, 6 (adds
  // "C:\a\b"), 4 (adds "C:\a"), then 2, which stops the loop.
  for (;;) {
    while (k > 0 && seps[k - 1] + 1 == end) end = seps[--k];  // "a\\" is "a"
    if (end <= root) break;
    chain.emplace_back(folder.substr(0, end));
    if (k == 0) break;
    end = seps[--k];
  }
  return chain;
}

std::string BaseName(std::string_view exeName) {
  const std::size_t dot = exeName.find('.');
  return dot == std::string_view::npos ? std::string() : std::string(exeName.substr(0, dot));
}

std::string CompletionMessage(std::string_view appName) {
  std::string s(appName);
  s += " extraction was completed. You can click on the ";
  s += appName;
  s += " icon on the desktop to execute it";
  return s;
}

std::string TitleStrip(std::string_view appName, std::string_view version) {
  std::string s(appName);
  s += " v";
  s += version;
  return s;
}

}  // namespace bv::sfx
