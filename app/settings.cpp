#include "app/settings.h"

#include <cstdint>

#include "backup/payload.h"
#include "platform/forms.h"

namespace bv {
namespace {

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
        break;
      case SettingsRead::kNone:
        return loaded;
      case SettingsRead::kDamaged:
        loaded.settings = {};
        loaded.refusal = "This installer is damaged: " + why;
        return loaded;
    }
  } catch (...) {
    // A file that cannot be opened: nothing can be installed from it, and
    // OpenArchive says so.
    return loaded;
  }
  if (loaded.settings.unknownFlags != 0) {
    // In hex, as the tool's info shows them; no printf in the stub.
    std::string hex;
    for (std::uint32_t v = loaded.settings.unknownFlags; v != 0; v >>= 4) {
      hex.insert(hex.begin(), "0123456789ABCDEF"[v & 15]);
    }
    loaded.refusal = "This installer asks for something this program cannot do (settings 0x" + hex +
                     "): it was made by a later version of its builder";
  }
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
