// File system on Windows, through the ANSI API: archive names are ANSI
// byte strings and reach CreateFileA unchanged.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

#include "platform/native_file.h"
#include "platform/sysutils.h"

namespace bv {
namespace {

// An empty path is turned down here without asking the system, so the callers below read it as
// nothing there. The path is copied into a std::string because a string_view need not end in the
// null byte that the ANSI call needs.
bool Attributes(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (path.empty()) return false;
  return GetFileAttributesExA(std::string(path).c_str(), GetFileExInfoStandard, data) != 0;
}

}  // namespace

// Yields the last write time as a local DOS stamp, or -1 for a missing name, a folder or a time
// that no stamp can hold.
std::int32_t FileAge(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!Attributes(path, &data) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return -1;
  FILETIME local{};
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) ||
      !FileTimeToDosDateTime(&local, &date, &time)) {
    return -1;
  }
  // The date fills the high 16 bits and the time the low 16: noon on 1 January 2000 is date 0x2821
  // and time 0x6000, so 0x28216000. The date is widened to unsigned first because from 2044 on its
  // top bit is set, and shifting that as an int would run into the sign.
  const auto stamp = static_cast<std::int32_t>(static_cast<std::uint32_t>(date) << 16 | time);
  DosDateTime dt{};
  // FileTimeToDosDateTime clamps instead of failing for years before 1980.
  return DecodeDosStamp(stamp, &dt) ? stamp : -1;
}

bool FileExists(std::string_view path) { return FileAge(path) != -1; }

bool DirectoryExists(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  return Attributes(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Works from the inside out: each call first has its parent made by recursion, then creates its
// own level, so folders appear outermost first.
bool ForceDirectories(std::string_view path) {
  if (path.empty()) throw EInOutError("Unable to create directory");
  std::string dir(path);
  while (dir.size() > 1 && IsPathDelimiter(dir.back())) dir.pop_back();
  if (dir.size() < 3 || DirectoryExists(dir)) return true;
  const std::string parent = ExtractFileDir(dir);
  if (parent == dir) return true;  // a root such as "C:" or "\\"
  // A relative name without a folder part has an empty parent, and recursing on that would raise
  // EInOutError.
  if (!parent.empty() && !ForceDirectories(parent)) return false;
  // Creation also fails when the folder has appeared since the check above, so a second look
  // counts that as success.
  return CreateDirectoryA(dir.c_str(), nullptr) != 0 || DirectoryExists(dir);
}

std::string ParamStr0() {
  char buf[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // A path too long for the buffer returns the full buffer size, and gives an empty string rather
  // than a cut-off path.
  return std::string(buf, n < sizeof buf ? n : 0);
}

namespace detail {

// Must run before any other system call that could replace the thread's last error. Inserts are
// ignored because no arguments are passed for them. When no text is found, n is 0 and the result
// is empty.
std::string LastErrorText() {
  char buf[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           GetLastError(), 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.')) --n;
  return std::string(buf, n);
}

NativeHandle OpenNative(const std::string& fileName, TFileMode mode) {
  // A share of 0 keeps others from opening the file while the handle lives; only the read mode
  // below relaxes it.
  DWORD access = GENERIC_READ, share = 0, disposition = OPEN_EXISTING;
  switch (mode) {
    case TFileMode::fmOpenReadShareDenyNone:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case TFileMode::fmCreate:
      access = GENERIC_READ | GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
    case TFileMode::fmOpenWriteShareExclusive:
      access = GENERIC_WRITE;
      break;
  }
  HANDLE h = fileName.empty() ? INVALID_HANDLE_VALUE
                              : CreateFileA(fileName.c_str(), access, share, nullptr, disposition,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (mode == TFileMode::fmCreate) {
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + detail::LastErrorText());
    }
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + detail::LastErrorText());
  }
  return h;
}

// `h` is set only for kOpened, and the caller then has to close it; every other verdict leaves it
// untouched.
TOpenVerdict OpenRegularNative(const std::string& fileName, NativeHandle& h, std::string& why) {
  const HANDLE f = fileName.empty() ? INVALID_HANDLE_VALUE
                                    : CreateFileA(fileName.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) {
    const DWORD error = fileName.empty() ? ERROR_FILE_NOT_FOUND : GetLastError();
    // LastErrorText reads the thread's last error, so the code chosen for an empty name has to be
    // put there first.
    SetLastError(error);
    why = LastErrorText();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return TOpenVerdict::kMissing;
    // A folder does not open as a file: its refusal says only "Access is
    // denied".
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      why = "Is a directory";
      return TOpenVerdict::kNotRegular;
    }
    return TOpenVerdict::kFailed;
  }
  // A device name opens whatever its extension ("nul.002" is the null
  // device), and so does a pipe: only a file on a disk is read.
  const DWORD type = GetFileType(f);
  if (type != FILE_TYPE_DISK) {
    CloseHandle(f);
    why = type == FILE_TYPE_PIPE ? "Is a named pipe" : "Is a device";
    return TOpenVerdict::kNotRegular;
  }
  h = f;
  return TOpenVerdict::kOpened;
}

void CloseNative(NativeHandle h) noexcept { CloseHandle(h); }

// A failed read returns 0, which callers cannot tell from the end of the file.
std::int32_t ReadNative(NativeHandle h, void* buffer, std::int32_t count) noexcept {
  DWORD n = 0;
  return ReadFile(h, buffer, static_cast<DWORD>(count), &n, nullptr) ? static_cast<std::int32_t>(n)
                                                                     : 0;
}

// A failure counts as 0 bytes moved; its reason stays in the last error, where WriteErrorText
// picks it up if called next.
std::int32_t WriteNative(NativeHandle h, const void* buffer, std::int32_t count) noexcept {
  DWORD n = 0;
  return WriteFile(h, buffer, static_cast<DWORD>(count), &n, nullptr) ? static_cast<std::int32_t>(n)
                                                                      : 0;
}

std::string WriteErrorText() { return LastErrorText(); }

std::int64_t SeekNative(NativeHandle h, std::int64_t offset, TSeekOrigin origin) noexcept {
  const DWORD method = origin == TSeekOrigin::soBeginning ? FILE_BEGIN
                       : origin == TSeekOrigin::soCurrent ? FILE_CURRENT
                                                          : FILE_END;
  LARGE_INTEGER dist, result;
  dist.QuadPart = offset;
  if (!SetFilePointerEx(h, dist, &result, method)) return -1;
  return result.QuadPart;
}

bool TruncateNative(NativeHandle h, std::int64_t size) noexcept {
  // SetEndOfFile cuts or extends at the file pointer, hence the seek first. The pointer is left at
  // `size`, so a caller that needs its old position must seek back.
  return SeekNative(h, size, TSeekOrigin::soBeginning) == size && SetEndOfFile(h);
}

// Undoes FileAge's packing and its conversion from UTC to local time. The null arguments leave the
// creation and access times as they are.
bool SetWriteTimeNative(NativeHandle h, std::int32_t stamp) noexcept {
  DosDateTime dt{};
  if (!DecodeDosStamp(stamp, &dt)) return false;
  const auto u = static_cast<std::uint32_t>(stamp);
  FILETIME local{}, utc{};
  return DosDateTimeToFileTime(static_cast<WORD>(u >> 16), static_cast<WORD>(u & 0xFFFF), &local) &&
         LocalFileTimeToFileTime(&local, &utc) && SetFileTime(h, nullptr, nullptr, &utc);
}

bool IdentityNative(NativeHandle h, std::uint64_t& volume, std::uint64_t& file) noexcept {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  // Widened before the shift, since moving a 32-bit value by 32 is undefined. High 1 and low 5
  // give 0x100000005.
  file = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace detail
}  // namespace bv
