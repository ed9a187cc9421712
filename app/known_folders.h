// The current user's folders an install uses besides the desktop, as the
// system knows them (SHGetFolderPath). Never the registry's cache of them
// (Explorer's "Shell Folders" key): a value there may be missing, stale or
// a relative path, and a file put there would land anywhere.
#pragma once

#include <string>

namespace bv {

// The Start-menu Programs folder. Raises Exception "The folder for the
// shortcut is not known" when there is none, or it is no full path.
std::string StartMenuFolder();

// "<local application data>\Programs\<name>", where a per-user install goes
// (no administrator rights needed there). Raises Exception "The per-user
// programs folder is not known" when the system gives no full path.
std::string PerUserFolder(const std::string& name);

}  // namespace bv
