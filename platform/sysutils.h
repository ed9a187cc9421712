// Base exception and the file and path routines the engine and the installer
// use.
//
// Paths are byte strings in the system's ANSI code page and use the backslash.
// The forward slash is accepted as a separator too, since Windows treats it as
// one. On POSIX every routine that touches the file system maps both to '/'
// at that boundary, so the path logic above it is identical on both systems.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bv {

// The one exception class every failure of this system derives from. It
// carries the message that reaches the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Raised by StrToInt.
class EConvertError : public Exception {
  using Exception::Exception;
};

// Raised by ForceDirectories("") and by file operations that fail in ways the
// caller has to hear about.
class EInOutError : public Exception {
  using Exception::Exception;
};

// --- text ---------------------------------------------------------------------

// Replaces the first "%s" of `fmt` with `arg`; "%%" stands for one "%".
std::string Format(std::string_view fmt, std::string_view arg);

// Decimal text (an optional sign, then digits) to a 32-bit integer. Anything
// else, the empty text and values out of range included, raises
// EConvertError.
std::int32_t StrToInt(std::string_view text);

// --- paths (pure text, no file system) -------------------------------------

inline bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

// The folder part of `path`: up to its last separator or drive colon. The
// separator is dropped unless it is the first character or follows a colon or
// another separator ("C:\a" -> "C:\", "\a" -> "\", "a\b\c" -> "a\b").
std::string ExtractFileDir(std::string_view path);

// The name part of `path`: after its last separator or colon.
std::string ExtractFileName(std::string_view path);

// Replaces the extension of `path` (from its last dot, when that dot follows
// the last separator and colon) by `ext`, or appends `ext` when there is none.
std::string ChangeFileExt(std::string_view path, std::string_view ext);

// `path` with a backslash appended unless it is empty or already ends in a
// separator.
std::string IncludeTrailingBackslash(std::string_view path);

// --- MS-DOS date-time stamps -------------------------------------------------
// A stamp packs a local date and time as (year-1980)<<25 | month<<21 | day<<16
// | hour<<11 | minute<<5 | second/2, with two-second resolution.

struct DosDateTime {
  int year, month, day, hour, minute, second;
};

// Unpacks a stamp; false when a field is out of range (month 0, hour 24, ...).
bool DecodeDosStamp(std::int32_t stamp, DosDateTime* out);
// Packs a date and time from 1980 to 2107; -1 outside that range.
std::int32_t EncodeDosStamp(const DosDateTime& dt);

// --- file system ---------------------------------------------------------------

// The last-write time of the file `path` as a local DOS stamp; -1 when the path
// names no file, names a folder, or its time has no DOS form (before 1980).
std::int32_t FileAge(std::string_view path);

// True exactly when FileAge(path) != -1.
bool FileExists(std::string_view path);

// True when `path` names an existing folder.
bool DirectoryExists(std::string_view path);

// Creates `path` and every missing folder above it, outermost first; a
// trailing separator is ignored. Returns false when a folder could not be
// created. An empty path raises EInOutError("Unable to create directory").
bool ForceDirectories(std::string_view path);

// The full path of the running program's own file.
std::string ParamStr0();

#ifndef _WIN32
// The POSIX spelling of an archive-style path: every backslash becomes '/'.
std::string NativePath(std::string_view path);
#endif

}  // namespace bv
