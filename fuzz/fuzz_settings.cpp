// Fuzz target: an installer's settings, read as the stub reads them from
// the end of its own file, and the section alone.
//
// The input is taken whole as an installer's archive space (the trailer
// aside): the reader must end, read nothing outside it, and give back only
// what it can stand for. A section that reads is written again the same.
#include "backup/installer_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bv::InstallerSettings s;
  std::string why;
  const bv::SettingsRead section = bv::ParseSettings(data, size, s, why);
  if (section == bv::SettingsRead::kOk) {
    if (s.publisher.size() > bv::kMaxPublisher) __builtin_trap();
    // What is written again reads back the same (bytes a later version adds
    // and the reserved ones are not kept).
    const std::vector<std::uint8_t> again = bv::SerializeSettings(s);
    bv::InstallerSettings back;
    if (!again.empty() &&
        (bv::ParseSettings(again.data(), again.size(), back, why) != bv::SettingsRead::kOk ||
         !(back == s))) {
      __builtin_trap();
    }
  } else if (s.Any() || why.empty()) {
    __builtin_trap();
  }
  bv::TMemoryStream file(std::vector<std::uint8_t>(data, data + size));
  bv::Payload payload;
  payload.end = static_cast<std::int64_t>(size);
  const bv::SettingsRead found = bv::ReadInstallerSettings(file, payload, s, why);
  if (found != bv::SettingsRead::kOk && s.Any()) __builtin_trap();
  return 0;
}
