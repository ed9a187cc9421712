// Which stored names may become paths under a destination folder.
//
// A stored name is outside input. Its remainder (the name without the drive
// prefix the engine strips) is appended to the destination folder, so it must
// be a plain relative path that stays below that folder on every system the
// engine runs on, whatever separator or Windows path rule an attacker leans
// on.
#pragma once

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
};
NameVerdict JudgeRemainder(std::string_view relative);
// The same for a whole stored name and its remainder as read (converted or
// not): a name without a drive prefix is unsafe, as its first three
// characters, which a restore drops, are part of the name itself.
NameVerdict JudgeStored(std::string_view stored, std::string_view remainder);
// "No file name", "Unsafe file name, not restored"; "" for kPlaceable.
std::string_view VerdictMessage(NameVerdict verdict);

// True when `relative` may be placed under a destination folder: it is not
// rooted, holds no drive or stream colon, and none of its components
// (separated by '\' or '/') is "..", ends in a dot or a blank (which Windows
// strips, turning "..." or ".. " into ".."), holds a control character, or
// names a Windows device (CON, NUL, COM1, ... with or without an extension). The empty remainder is
// allowed: it names the destination folder itself, which is never written
// as a file.
bool IsSafeRelativePath(std::string_view relative);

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
