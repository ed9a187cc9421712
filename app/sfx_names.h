// The texts the installer composes from the destination folder and the
// fields (the names it gives stored files are JudgeInstalled's,
// backup/safepath.h). Pure text, so they are tested on any system; the
// program passes Windows' lead-byte test for the ANSI code page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bv::sfx {

// True for a byte that starts a two-byte character in the code page in use.
using LeadBytePredicate = bool (*)(unsigned char);

// True when the last whole character of `s` is a backslash: in a double-byte
// code page the second byte of a character may be 0x5C without being one.
bool EndsWithBackslash(std::string_view s, LeadBytePredicate isLead);

// Where the last backslash of `s` that is one stands (not the second byte
// of a two-byte character); npos when there is none. What is before it is
// a path's folder, what follows its last part.
std::size_t LastBackslash(std::string_view s, LeadBytePredicate isLead);

// `folder` and `name` with exactly one backslash between them; `name` alone
// when `folder` is empty. `name` is not examined.
std::string JoinPath(std::string_view folder, std::string_view name, LeadBytePredicate isLead);

// As JoinPath, but an empty folder still gives the backslash ("\name"): how
// the extraction command composes the shortcut's target, icon and readme.
std::string JoinFolder(std::string_view folder, std::string_view name, LeadBytePredicate isLead);

// `folder` and each folder above it, deepest first, without trailing
// separators, down to but not including its root ("C:\\", "\\\\server\\share"):
// the folders an install may have to make, and remove again when it fails.
std::vector<std::string> FolderChain(std::string_view folder, LeadBytePredicate isLead);

// The executable name up to its first "."; empty when it holds none.
std::string BaseName(std::string_view exeName);

// "<name> extraction was completed. You can click on the <name> icon on the
// desktop to execute it".
std::string CompletionMessage(std::string_view appName);

// "<name> v<version>", the top strip of the window.
std::string TitleStrip(std::string_view appName, std::string_view version);

}  // namespace bv::sfx
