// The publisher's settings for this installer (backup/installer_settings.h),
// read from its own file, next to the archive the installer carries.
#pragma once

#include <string>

#include "backup/installer_settings.h"

namespace bv {

// The settings this installer carries, read once from its own file on the
// first call (the fields stay as they were read for the whole run): all off
// for an installer built without any, and also when they cannot be read, in
// which case SettingsRefusal says why.
const InstallerSettings& Settings();

// Why this installer must not install: its settings cannot be read (a
// damaged seal), or hold a flag this program does not know, which a later
// builder set for something it cannot do. Empty when it may go on.
const std::string& SettingsRefusal();

}  // namespace bv
