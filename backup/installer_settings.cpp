#include "backup/installer_settings.h"

#include <algorithm>
#include <cstring>

namespace bv {
namespace {

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Reads exactly `size` bytes at `at`; false for anything less.
bool ReadAt(TStream& file, std::int64_t at, void* into, std::size_t size) {
  file.SetPosition(at);
  return file.Read(into, static_cast<std::int32_t>(size)) == static_cast<std::int32_t>(size);
}

}  // namespace

std::uint32_t InstallerSettings::Flags() const {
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
  s = {};
  why.clear();
  if (n < kSettingsFixed) {
    why = "its settings are cut";
    return SettingsRead::kDamaged;
  }
  const std::uint32_t flags = Get32(body);
  const std::size_t p = Get16(body + 4);
  if (p > kMaxPublisher) {
    why = "its publisher is " + std::to_string(p) + " bytes long, more than " +
          std::to_string(kMaxPublisher);
    return SettingsRead::kDamaged;
  }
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
  s.unknownFlags = flags & ~kKnownSettings;
  s.publisher.assign(reinterpret_cast<const char*>(text), p);
  return SettingsRead::kOk;
}

SettingsRead ReadInstallerSettings(TStream& file, const Payload& payload, InstallerSettings& s,
                                   std::string& why) {
  s = {};
  why.clear();
  const auto damaged = [&why](const char* what) {
    why = what;
    return SettingsRead::kDamaged;
  };
  try {
    // The foot and the zero bytes the builder put after it, as the archive
    // reader looks for them.
    std::uint8_t tail[seal::kFootSize + seal::kMaxPadding];
    const std::int64_t room = payload.end - payload.offset;
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(room, static_cast<std::int64_t>(sizeof tail)));
    if (want < seal::kFootSize) return SettingsRead::kNone;
    if (!ReadAt(file, payload.end - static_cast<std::int64_t>(want), tail, want)) {
      return damaged("its end cannot be read");
    }
    std::size_t got = want;
    for (std::size_t pad = 0; pad < seal::kMaxPadding && got > 0 && tail[got - 1] == 0; ++pad) {
      --got;
    }
    if (got < seal::kFootSize) return SettingsRead::kNone;
    std::uint32_t length = 0;
    switch (seal::FootLength(tail + got - seal::kFootSize, length)) {
      case seal::Read::kNone:
        return SettingsRead::kNone;  // an installer made before seals
      case seal::Read::kOk:
        break;
      default:
        return damaged("its seal's length cannot be right");
    }
    const std::int64_t footEnd = payload.end - static_cast<std::int64_t>(want - got);
    if (footEnd - payload.offset < static_cast<std::int64_t>(length)) {
      return damaged("its seal is longer than its archive");
    }
    std::vector<std::uint8_t> block(length);
    if (!ReadAt(file, footEnd - length, block.data(), length)) {
      return damaged("its seal cannot be read");
    }
    seal::VolumeSeal parsed;
    std::string sealWhy;
    if (seal::Parse(block.data(), block.size(), parsed, sealWhy) != seal::Read::kOk) {
      why = sealWhy;
      return SettingsRead::kDamaged;
    }
    if (!parsed.hasSettings) return SettingsRead::kNone;
    return ParseSettings(parsed.settings.data(), parsed.settings.size(), s, why);
  } catch (const std::exception&) {
    // A stream that fails, or a block too large for memory.
    s = {};
    return damaged("its seal cannot be read");
  }
}

}  // namespace bv
