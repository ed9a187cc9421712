/*
 * Converts an installer's settings to and from the bytes of their seal section, and fetches that
 * section from an installer file. SerializeSettings and ParseSettings mirror each other's layout,
 * so a change to one needs the same change in the other. ReadInstallerSettings finds the seal
 * first and hands its section to ParseSettings.
 */
#include "backup/installer_settings.h"

#include <cstring>

#include "backup/seal_find.h"

namespace bv {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  // Each byte is widened before its shift: a byte of 0x80 or more shifted by 24 would not fit a
  // signed int.
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::uint32_t InstallerSettings::Flags() const {
  // Unknown bits go back in as they were read, so parsing and serializing again loses none.
  return (keepFolders ? kKeepFolders : 0) | (startMenu ? kStartMenu : 0) |
         (perUser ? kPerUser : 0) | (uninstall ? kUninstall : 0) | unknownFlags;
}

std::vector<std::uint8_t> SerializeSettings(const InstallerSettings& s) {
  if (!s.Any()) return {};
  if (s.publisher.size() > kMaxPublisher) {
    throw Exception("The publisher is " + std::to_string(s.publisher.size()) +
                    " bytes long; an installer holds at most " + std::to_string(kMaxPublisher));
  }
  if (s.publisher.find('\0') != std::string::npos) {
    throw Exception("The publisher holds a NUL character");
  }
  std::vector<std::uint8_t> out;
  // Keep folders and uninstaller with the publisher "Abc" give 09 00 00 00, 03 00, the three
  // letters and 00 00: 11 bytes, kSettingsFixed plus 3.
  const std::uint32_t flags = s.Flags();
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
  out.push_back(static_cast<std::uint8_t>(s.publisher.size()));
  out.push_back(static_cast<std::uint8_t>(s.publisher.size() >> 8));
  out.insert(out.end(), s.publisher.begin(), s.publisher.end());
  out.push_back(0);  // reserved
  out.push_back(0);
  return out;
}

SettingsRead ParseSettings(const std::uint8_t* body, std::size_t n, InstallerSettings& s,
                           std::string& why) {
  // `s` is cleared first and filled only after the last check, so a damaged section leaves no
  // setting behind.
  s = {};
  why.clear();
  if (n < kSettingsFixed) {
    why = "its settings are cut";
    return SettingsRead::kDamaged;
  }
  const std::uint32_t flags = Get32(body);
  const std::size_t p = Get16(body + 4);
  if (p > kMaxPublisher) {
    why = "its publisher is longer than 255 bytes";
    return SettingsRead::kDamaged;
  }
  // `n` is at least kSettingsFixed here, so the subtraction cannot wrap. With n = 11 a publisher
  // of 3 bytes fits and one of 4 is cut. The two reserved bytes are part of the fixed 8 although
  // they stand after the text.
  if (p > n - kSettingsFixed) {
    why = "its settings are cut";
    return SettingsRead::kDamaged;
  }
  const std::uint8_t* text = body + 6;
  if (std::memchr(text, 0, p) != nullptr) {
    why = "its publisher holds a NUL character";
    return SettingsRead::kDamaged;
  }
  s.keepFolders = (flags & kKeepFolders) != 0;
  s.startMenu = (flags & kStartMenu) != 0;
  s.perUser = (flags & kPerUser) != 0;
  s.uninstall = (flags & kUninstall) != 0;
  // Kept rather than refused, so that the caller can decide about a setting it does not know.
  s.unknownFlags = flags & ~kKnownSettings;
  s.publisher.assign(reinterpret_cast<const char*>(text), p);
  return SettingsRead::kOk;
}

SettingsRead ReadInstallerSettings(TStream& file, const Payload& payload, InstallerSettings& s,
                                   std::string& why) {
  // Cleared before the seal is looked for, so the returns that never reach ParseSettings also
  // leave `s` without a setting.
  s = {};
  why.clear();
  try {
    seal::Found found = seal::FindFromEnd(file, payload.offset, payload.end);
    switch (found.read) {
      case seal::Read::kNone:
        return SettingsRead::kNone;  // an installer made before seals
      case seal::Read::kOk:
        break;
      case seal::Read::kNewer:
        why = std::move(found.why);
        return SettingsRead::kNewer;
      default:
        why = std::move(found.why);
        return SettingsRead::kSealDamaged;
    }
    if (!found.seal.hasSettings) return SettingsRead::kNone;
    return ParseSettings(found.seal.settings.data(), found.seal.settings.size(), s, why);
  } catch (...) {
    // A stream that fails, or a block too large for memory.
    why = "its seal cannot be read";
    return SettingsRead::kSealDamaged;
  }
}

}  // namespace bv
