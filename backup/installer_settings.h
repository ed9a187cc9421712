// The installer's settings: what a publisher chose when building it, beyond
// the three fields (app/installer_fields.h), kept as one section of the seal
// after its archive (backup/seal.h), inside the block's own CRC:
//
//   "INST"  4  tag
//           4  length n of what follows (n >= 8)
//           4  flags: 1 keep folders, 2 Start-menu shortcut, 4 per-user
//              default folder, 8 uninstaller
//           2  publisher text length p (0: none; p <= 255), then p bytes of
//              publisher text in the ANSI code page (no NUL)
//           2  reserved, zero (written so, not judged)
//           later versions may add bytes after these; readers pass over them
//
// An installer with no setting chosen carries no section at all, and one
// without the section installs as installers always did: every file flat in
// "C:\Orlenta\<name>" and a desktop shortcut. A flag this code does not know
// is kept (unknownFlags), never dropped: the stub refuses to install what it
// cannot do as asked, and the tool shows it.
//
// The one place that reads and writes the section; the stub, make-installer
// and info use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backup/payload.h"
#include "backup/seal.h"
#include "platform/classes.h"

namespace bv {

inline constexpr std::uint32_t kKeepFolders = 1;
inline constexpr std::uint32_t kStartMenu = 2;
inline constexpr std::uint32_t kPerUser = 4;
inline constexpr std::uint32_t kUninstall = 8;
inline constexpr std::uint32_t kKnownSettings = kKeepFolders | kStartMenu | kPerUser | kUninstall;

// The fixed part after the tag and length: flags, publisher length, reserved.
inline constexpr std::size_t kSettingsFixed = 8;
inline constexpr std::size_t kMaxPublisher = 255;

struct InstallerSettings {
  bool keepFolders = false;        // the archive's folders under the chosen folder, not flattened
  bool startMenu = false;          // a shortcut in the user's Start-menu Programs folder too
  bool perUser = false;            // default folder %LOCALAPPDATA%\Programs\<name>
  bool uninstall = false;          // an uninstaller, its record and its registry key
  std::string publisher;           // ANSI code page bytes; empty: none
  std::uint32_t unknownFlags = 0;  // bits read that this code does not know

  // Whether anything is chosen: an installer without is written without the
  // section.
  bool Any() const {
    return keepFolders || startMenu || perUser || uninstall || !publisher.empty() ||
           unknownFlags != 0;
  }
  std::uint32_t Flags() const;
  bool operator==(const InstallerSettings&) const = default;
};

enum class SettingsRead : std::uint8_t {
  kOk,       // read (unknownFlags may be set: the caller decides)
  kNone,     // no seal, or a seal without the section: no setting chosen
  kDamaged,  // a section, or the seal around it, that does not hold together
};

// The section's body (the n bytes after its tag and length) for `s`; the
// publisher must be at most kMaxPublisher bytes with no NUL (raises
// Exception otherwise). Empty when nothing is chosen (s.Any() is false).
std::vector<std::uint8_t> SerializeSettings(const InstallerSettings& s);

// Parses a section's body; kDamaged with `why` when it is cut, its
// publisher is longer than kMaxPublisher or holds a NUL. Bytes after the
// known fields are passed over.
SettingsRead ParseSettings(const std::uint8_t* body, std::size_t n, InstallerSettings& s,
                           std::string& why);

// The settings of the installer in `file` whose archive ends at
// `payload.end` (LocatePayload): the seal found there as the archive reader
// finds it (its foot right before the trailer, after at most
// seal::kMaxPadding zero bytes), parsed whole and its CRC checked, then its
// section. kNone for an installer without a seal or without the section
// (`s` then holds no setting); kDamaged with `why` for a seal or section
// that does not hold together, a seal of a later version (its sections
// cannot be known) or a file that cannot be read there. Moves the stream's
// position; raises nothing.
SettingsRead ReadInstallerSettings(TStream& file, const Payload& payload, InstallerSettings& s,
                                   std::string& why);

}  // namespace bv
