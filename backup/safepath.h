// Which stored names may become paths under a destination folder.
//
// A stored name is outside input. Its remainder (the name without the drive
// prefix the engine strips) is appended to the destination folder, so it must
// be a plain relative path that stays below that folder on every system the
// engine runs on, whatever separator or Windows path rule an attacker leans
// on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bv {

// The part of a stored name that a restore places under its destination:
// what follows the three characters of the source machine's drive prefix
// ("d:\"); empty for a name of three characters or fewer.
std::string_view StoredRemainder(std::string_view stored);

// True when `stored` starts with a drive prefix, a letter, a colon and a
// separator ("d:\" or "d:/"): the three characters StoredRemainder drops.
// Without one, a restore would drop three characters of the name itself.
bool HasDrivePrefix(std::string_view stored);

// What a restore makes of a remainder (converted to this system's names, or
// as stored), judged here once for every front end: the restore, and the
// tools that say beforehand what it will do.
enum class NameVerdict : unsigned char {
  kPlaceable,   // becomes a file below the destination
  kNoFileName,  // empty, or ending in a separator: names a folder, no file
  kUnsafe,      // would leave the destination or is no valid name (below)
  kTooLong,     // (JudgeInstalled only) a file name past kMaxInstalledName bytes
};
NameVerdict JudgeRemainder(std::string_view relative);
// The same for a whole stored name and its remainder as read (converted or
// not): a name without a drive prefix is unsafe, as its first three
// characters, which a restore drops, are part of the name itself.
NameVerdict JudgeStored(std::string_view stored, std::string_view remainder);
// "No file name", "Unsafe file name, not restored", "File name longer than
// 255 bytes, not restored"; "" for kPlaceable.
std::string_view VerdictMessage(NameVerdict verdict);

// The bytes that begin a two-byte character in a code page (none in a
// single-byte one, the default): a name is cut only between whole
// characters, since a second byte may be 0x5C, a backslash when read alone.
class LeadBytes {
 public:
  constexpr LeadBytes() = default;
  // The table of a predicate (Windows' IsDBCSLeadByte for the code page in
  // use), asked once for every byte from 0x80 up.
  static LeadBytes Of(bool (*isLead)(unsigned char));
  void Set(unsigned char b) { bits_[b >> 5] |= std::uint32_t{1} << (b & 31); }
  bool operator()(unsigned char b) const { return (bits_[b >> 5] >> (b & 31)) & 1; }

 private:
  std::uint32_t bits_[8] = {};
};

// The most bytes a file name may have: Windows' folders take 255
// characters in a name, POSIX systems 255 bytes.
inline constexpr std::size_t kMaxInstalledName = 255;

// What the installer makes of a remainder: it puts every file directly in
// its folder, under the part after the remainder's last '\' or '/' (whole
// characters of the code page only: `name`, pointing into `remainder`),
// which must be a name a Windows folder takes exactly as written
// (IsWindowsFileName: a colon is refused, never taken as the start of the
// name) and at most kMaxInstalledName bytes. The one rule for every tool
// that says or does what the installer does: the installer itself,
// make-installer on the names and fields it stores, `extract --flat`.
// The bytes are judged as stored, in the code page: a device name with a
// superscript digit ("COM\xB9" in windows-1252) is one; a two-byte
// character is one character whatever its second byte, but one whose
// second byte is '\' is refused (the folder walk below a destination reads
// bytes, and would take it for a separator), as is one whose second byte is
// below 0x40 ('/' among them; no code page has such characters) and a name
// that ends in the first byte of a character.
struct InstalledName {
  std::string_view name;
  NameVerdict verdict = NameVerdict::kUnsafe;  // kPlaceable, kNoFileName, kUnsafe, kTooLong
};
InstalledName JudgeInstalled(std::string_view remainder, const LeadBytes& lead);

// What an installer that keeps the archive's folders makes of a remainder:
// its components (separated by '\' or '/', whole characters of the code page
// only), each held to the rule JudgeInstalled holds a file name to, joined
// with '\' into `placed`. kPlaceable, or the verdict of the first component
// that fails it: kNoFileName for an empty remainder or one that ends in a
// separator, kUnsafe for an empty component ("a\\b", a leading separator)
// and for one a Windows folder would not take as written, kTooLong for one
// past kMaxInstalledName. The one rule for the installer and make-installer.
NameVerdict JudgeInstalledPath(std::string_view remainder, const LeadBytes& lead,
                               std::string& placed);

// True when `relative` may be placed under a destination folder: it is not
// rooted, holds no drive or stream colon, and none of its components
// (separated by '\' or '/') is "..", ends in a dot or a blank (which Windows
// strips, turning "..." or ".. " into ".."), holds a control character, or
// names a Windows device (CON, NUL, COM1, ..., and COM or LPT with a
// superscript digit, in windows-1252 or UTF-8; with or without an
// extension). The empty remainder is allowed: it names the destination
// folder itself, which is never written as a file.
bool IsSafeRelativePath(std::string_view relative);

// True when `component` is a name this system's own runs make in a
// destination for their work, in any case: a temporary ".bv<16 hex>.part",
// or a transaction's folder ".bvtx-<16 hex>" (backup/transaction.h), whose
// journal the next run into that folder reads and finishes. A stored name
// that holds one is unsafe (JudgeRemainder, JudgeInstalled): an archive
// could otherwise plant a journal of its own making, or have a run's
// clean-up remove one of its files.
bool IsWorkingName(std::string_view component);

// True when `name` is a single file name that can be created in a folder:
// not empty, no separator or colon, and the component rules above.
bool IsSafeFileName(std::string_view name);

// IsSafeFileName, and none of the characters Windows refuses in a name
// (<>:"/\|?*): a name a Windows folder takes exactly as written.
bool IsWindowsFileName(std::string_view name);

// True when the characters after "NEXT:DISK" (at most three are taken) name
// a volume: 1 to 3 ASCII digits, not all zeros ("002" and "2" are volume 2,
// the extension kept as stored). Anything else names no volume the writer
// makes, and as an extension could steer the name into another folder, cut
// it short, or leave no disk number to ask for.
bool IsSafeVolumeDigits(std::string_view digits);

}  // namespace bv
