#include "app/settings.h"

#include "backup/payload.h"
#include "platform/forms.h"

namespace bv {
namespace {

// A later builder's installer: what it asks for cannot be known, or done.
constexpr const char* kLater =
    "This installer asks for something this program cannot do: it was made by a later version of "
    "its builder";

struct Loaded {
  InstallerSettings settings;
  std::string refusal;
};

Loaded Load() {
  Loaded loaded;
  try {
    TFileStream file(Application->ExeName(), TFileMode::fmOpenReadShareDenyNone);
    Payload payload;
    // No archive where the trailer points: the archive's own reading says so.
    if (LocatePayload(file, payload) != PayloadResult::kOk) return loaded;
    std::string why;
    switch (ReadInstallerSettings(file, payload, loaded.settings, why)) {
      case SettingsRead::kOk:
      case SettingsRead::kNone:
        break;
      case SettingsRead::kDamaged:
        loaded.refusal = "This installer is damaged: its settings cannot be read";
        break;
      case SettingsRead::kNewer:
        loaded.refusal = kLater;
        return loaded;
      case SettingsRead::kSealDamaged:
        // The archive's own reading finds the same seal damaged and fails
        // the restore with its usual error, as for any damaged installer.
        break;
    }
  } catch (...) {
    // A file that cannot be opened: nothing can be installed from it, and
    // OpenArchive says so.
    return loaded;
  }
  // `brimvault info` names the flags; the user learns what to do.
  if (loaded.settings.unknownFlags != 0) loaded.refusal = kLater;
  return loaded;
}

const Loaded& Once() {
  static const Loaded loaded = Load();
  return loaded;
}

}  // namespace

const InstallerSettings& Settings() { return Once().settings; }
const std::string& SettingsRefusal() { return Once().refusal; }

}  // namespace bv
