// The record an installer leaves beside its uninstaller ("uninstall.dat"):
// what it installed, so that the uninstaller removes that and nothing else.
// Pure bytes, so it is tested on any system.
//
// Anyone can edit the file, so it is outside input: it is read whole, its
// CRC checked, and every name judged again before it is used. Layout,
// little-endian:
//
//     "BVUN"  4  magic
//             2  version (1)
//             2  reserved, zero
//             2  length, then the program's name (the installer's name field)
//             4  number of files, shortcuts and folders (3 x 4 bytes)
//     files:     2 length, the name below the install folder ('\' between
//                its parts), 8 size in bytes, 8 last-write time (FILETIME)
//     shortcuts: 2 length, the shortcut's full path
//     folders:   2 length, a folder below the install folder the install made
//             4  CRC-32 of every byte before it
//
// A name below the install folder is relative, and each of its parts is one
// the installer itself would make (JudgeInstalled): never "..", a drive, a
// device or a link spelling. A shortcut is a full path ("C:\..." or
// "\\server\share\...") ending in ".lnk" with no part that climbs; the
// uninstaller removes one only when it still points at the installed
// program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bv::sfx {

// The names beside the installed program.
inline constexpr std::string_view kUninstallerName = "uninstall.exe";
inline constexpr std::string_view kRecordName = "uninstall.dat";
// Larger is no record this installer wrote (the stub's own file list is far
// below this); the reader refuses it before reading it.
inline constexpr std::size_t kMaxRecordBytes = 16u << 20;

struct RecordedFile {
  std::string name;  // below the install folder
  std::uint64_t size = 0;
  std::uint64_t stamp = 0;  // last-write time as the file system gives it
  bool operator==(const RecordedFile&) const = default;
};

struct InstallRecord {
  // Whose record it is: an install of another program into the same
  // folder removes nothing of this one's as an upgrade would.
  std::string program;
  std::vector<RecordedFile> files;
  std::vector<std::string> shortcuts;  // full paths
  std::vector<std::string> folders;    // below the install folder
  bool operator==(const InstallRecord&) const = default;
};

using LeadBytePredicate = bool (*)(unsigned char);

// The record's bytes. Names that the reader would refuse are left out, so
// that a record written is always one that can be read.
std::string SerializeRecord(const InstallRecord& record, LeadBytePredicate isLead);

// False, and `record` empty, for bytes that are not a whole version-1
// record with a matching CRC, or that name anything the rules above refuse.
bool ParseRecord(std::string_view bytes, InstallRecord& record, LeadBytePredicate isLead);

// Whether `name` may name a file or folder below the install folder.
bool IsRecordableName(std::string_view name, LeadBytePredicate isLead);
// Whether `path` may name a shortcut the install made.
bool IsRecordableShortcut(std::string_view path, LeadBytePredicate isLead);

}  // namespace bv::sfx
