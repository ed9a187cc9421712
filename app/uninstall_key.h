// The uninstaller's entry in the current user's list of programs:
// HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\<name>.
// Windows only (the stub).
#pragma once

#include <cstdint>
#include <string>

namespace bv {

struct UninstallEntry {
  std::string name, version, publisher;  // publisher: none when empty
  std::string folder;                    // the install folder, no closing backslash
  std::string uninstaller;               // the uninstaller's full path
  std::string icon;                      // the program's full path
  std::uint64_t bytes = 0;               // what the install put in the folder
};

// Creates or updates the key with DisplayName, DisplayVersion, Publisher
// (removed when none), InstallLocation, UninstallString (the uninstaller,
// quoted), QuietUninstallString (the same with /S), EstimatedSize (KB,
// rounded up), NoModify = 1, NoRepair = 1 and DisplayIcon. False with `why`
// when the key cannot be made or a value written, or when the name cannot
// be a key's name (empty, or holding a backslash, which would make the
// key's subkeys). `made`: the key was not there before.
bool WriteUninstallEntry(const UninstallEntry& entry, bool& made, std::string& why);

// Removes the key of `name` when its InstallLocation is `folder` (letter
// case ignored): another install of the same name elsewhere keeps its own.
// True when the key is gone or is another's; false with `why` when it
// cannot be removed.
bool RemoveUninstallEntry(const std::string& name, const std::string& folder, std::string& why);

}  // namespace bv
