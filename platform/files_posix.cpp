// File system on POSIX. Paths arrive in archive spelling (backslashes) and
// are mapped to '/' here, at the boundary, and nowhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include "platform/native_file.h"
#include "platform/sysutils.h"

namespace bv {

std::string NativePath(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

namespace {

bool StatPath(std::string_view path, struct stat* st) {
  if (path.empty()) return false;
  return ::stat(NativePath(path).c_str(), st) == 0;
}

std::int32_t StampFromTime(time_t t) {
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return -1;
  return EncodeDosStamp(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

}  // namespace

std::int32_t FileAge(std::string_view path) {
  struct stat st {};
  if (!StatPath(path, &st) || S_ISDIR(st.st_mode)) return -1;
  return StampFromTime(st.st_mtime);
}

bool FileExists(std::string_view path) { return FileAge(path) != -1; }

bool DirectoryExists(std::string_view path) {
  struct stat st {};
  return StatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view path) {
  if (path.empty()) throw EInOutError("Unable to create directory");
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  struct stat whole {};
  if (::stat(native.c_str(), &whole) == 0 && S_ISDIR(whole.st_mode)) return true;
  // Create each missing folder from the outermost in.
  for (std::size_t i = 1; i <= native.size(); ++i) {
    if (i != native.size() && native[i] != '/') continue;
    if (native[i - 1] == '/') continue;  // "a//b": nothing between the separators
    const std::string prefix = native.substr(0, i);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return false;
      continue;
    }
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return DirectoryExists(path);
}

std::string ParamStr0() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

namespace detail {

NativeHandle OpenNative(const std::string& fileName, TFileMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case TFileMode::fmOpenReadShareDenyNone:
      flags |= O_RDONLY;
      break;
    case TFileMode::fmCreate:
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case TFileMode::fmOpenWriteShareExclusive:
      flags |= O_WRONLY;
      break;
  }
  const std::string native = NativePath(fileName);
  int fd = native.empty() ? -1 : ::open(native.c_str(), flags, 0666);
  if (fd < 0) {
    const char* why = native.empty() ? "No such file or directory" : std::strerror(errno);
    if (mode == TFileMode::fmCreate) {
      throw EFCreateError("Cannot create file \"" + fileName + "\". " + why);
    }
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + why);
  }
  // A folder opens for reading on POSIX (only for reading: the write modes
  // fail on one); as a file stream it is an error.
  struct stat st {};
  if (mode == TFileMode::fmOpenReadShareDenyNone && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw EFOpenError("Cannot open file \"" + fileName + "\". Is a directory");
  }
  return fd;
}

namespace {

// What stands at a name instead of a regular file, in the system's manner.
const char* NotRegular(mode_t mode) {
  if (S_ISDIR(mode)) return "Is a directory";
  if (S_ISFIFO(mode)) return "Is a named pipe";
  if (S_ISSOCK(mode)) return "Is a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "Is a device";
  return "Is not a regular file";
}

TOpenVerdict Refused(int error, std::string& why) {
  why = std::strerror(error);
  return error == ENOENT ? TOpenVerdict::kMissing : TOpenVerdict::kFailed;
}

}  // namespace

TOpenVerdict OpenRegularNative(const std::string& fileName, NativeHandle& h, std::string& why) {
  const std::string native = NativePath(fileName);
  if (native.empty()) return Refused(ENOENT, why);
  // Looked at first, so that a device is never opened at all: opening one
  // may do something (a tape rewinds).
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) return Refused(errno, why);
  if (!S_ISREG(st.st_mode)) {
    why = NotRegular(st.st_mode);
    return TOpenVerdict::kNotRegular;
  }
  // The name may lead elsewhere by now. Without O_NONBLOCK a named pipe put
  // there would hold the open until a writer came; what opens is judged
  // again, through the descriptor that is read.
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Refused(errno, why);
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    why = std::strerror(error);
    return TOpenVerdict::kFailed;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    why = NotRegular(st.st_mode);
    return TOpenVerdict::kNotRegular;
  }
  // Reads of a regular file never wait, but the descriptor is left as any
  // other read-only one.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  h = fd;
  return TOpenVerdict::kOpened;
}

void CloseNative(NativeHandle h) noexcept { ::close(h); }

std::int32_t ReadNative(NativeHandle h, void* buffer, std::int32_t count) noexcept {
  ssize_t n;
  do {
    n = ::read(h, buffer, static_cast<std::size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::int32_t WriteNative(NativeHandle h, const void* buffer, std::int32_t count) noexcept {
  ssize_t n;
  do {
    n = ::write(h, buffer, static_cast<std::size_t>(count));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? 0 : static_cast<std::int32_t>(n);
}

std::string WriteErrorText() { return errno != 0 ? std::strerror(errno) : ""; }

std::int64_t SeekNative(NativeHandle h, std::int64_t offset, TSeekOrigin origin) noexcept {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  const off_t r = ::lseek(h, static_cast<off_t>(offset), whence);
  return r < 0 ? -1 : static_cast<std::int64_t>(r);
}

bool TruncateNative(NativeHandle h, std::int64_t size) noexcept {
  return ::ftruncate(h, static_cast<off_t>(size)) == 0;
}

bool SetWriteTimeNative(NativeHandle h, std::int32_t stamp) noexcept {
  DosDateTime dt{};
  if (!DecodeDosStamp(stamp, &dt)) return false;
  struct tm tm {};
  tm.tm_year = dt.year - 1900;
  tm.tm_mon = dt.month - 1;
  tm.tm_mday = dt.day;
  tm.tm_hour = dt.hour;
  tm.tm_min = dt.minute;
  tm.tm_sec = dt.second;
  tm.tm_isdst = -1;  // local time: let the zone rules decide
  // Files restored together mostly share a stamp, and mktime asks the zone
  // file again on every call (a stat each time): the last answer is kept.
  thread_local std::int32_t lastStamp = 0;
  thread_local time_t lastTime = -1;
  time_t t = lastTime;
  if (stamp != lastStamp || t == static_cast<time_t>(-1)) {
    t = ::mktime(&tm);
    lastStamp = stamp;
    lastTime = t;
  }
  if (t == static_cast<time_t>(-1)) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  return ::futimens(h, times) == 0;
}

bool IdentityNative(NativeHandle h, std::uint64_t& volume, std::uint64_t& file) noexcept {
  struct stat st {};
  if (::fstat(h, &st) != 0) return false;
  volume = static_cast<std::uint64_t>(st.st_dev);
  file = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

}  // namespace detail
}  // namespace bv
