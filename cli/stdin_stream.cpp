#include "cli/stdin_stream.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/interrupt.h"
#include "writer/writer.h"

namespace bv::cli {
namespace {

#ifdef _WIN32
using Offset = long long;
int RawRead(int fd, void* buf, std::int32_t n) { return _read(fd, buf, static_cast<unsigned>(n)); }
int RawWrite(int fd, const void* buf, std::int32_t n) {
  return _write(fd, buf, static_cast<unsigned>(n));
}
Offset RawSeek(int fd, Offset off, int whence) { return _lseeki64(fd, off, whence); }
void RawClose(int fd) { _close(fd); }
#else
using Offset = off_t;
int RawRead(int fd, void* buf, std::int32_t n) {
  return static_cast<int>(::read(fd, buf, static_cast<std::size_t>(n)));
}
int RawWrite(int fd, const void* buf, std::int32_t n) {
  return static_cast<int>(::write(fd, buf, static_cast<std::size_t>(n)));
}
Offset RawSeek(int fd, Offset off, int whence) { return ::lseek(fd, off, whence); }
void RawClose(int fd) { ::close(fd); }
#endif

// A read-only stream on a file descriptor from `base` to `base + size`,
// read ahead in blocks as TFileStream is (the reader's many four-byte reads
// would otherwise cost a system call each).
class FdStream final : public TStream {
 public:
  FdStream(int fd, bool owned, std::int64_t base, std::int64_t size)
      : fd_(fd), owned_(owned), base_(base), size_(size), buf_(kBlock) {}
  ~FdStream() override {
    if (owned_) RawClose(fd_);
  }

  std::int32_t Read(void* buffer, std::int32_t count) override {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int32_t done = 0;
    while (done < count && pos_ < size_) {
      if (pos_ < bufAt_ || pos_ >= bufAt_ + bufLen_) {
        if (!Fill()) break;
      }
      const auto offset = static_cast<std::size_t>(pos_ - bufAt_);
      const auto n = static_cast<std::int32_t>(
          std::min<std::int64_t>(count - done, bufLen_ - static_cast<std::int64_t>(offset)));
      std::memcpy(out + done, buf_.data() + offset, static_cast<std::size_t>(n));
      done += n;
      pos_ += n;
    }
    return done;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    std::int64_t to = offset;
    if (origin == TSeekOrigin::soCurrent) to += pos_;
    if (origin == TSeekOrigin::soEnd) to += size_;
    if (to < 0) return -1;
    pos_ = to;
    return pos_;
  }
  std::int64_t Size() override { return size_; }

 private:
  static constexpr std::int32_t kBlock = 64 * 1024;
  bool Fill() {
    if (RawSeek(fd_, static_cast<Offset>(base_ + pos_), SEEK_SET) < 0) return false;
    std::int32_t got = 0;
    while (got < kBlock) {
      const int n = RawRead(fd_, buf_.data() + got, kBlock - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    bufAt_ = pos_;
    bufLen_ = got;
    return got > 0;
  }

  int fd_;
  bool owned_;
  std::int64_t base_, size_;
  std::int64_t pos_ = 0;
  std::vector<std::uint8_t> buf_;
  std::int64_t bufAt_ = 0, bufLen_ = 0;
};

// A file for the bytes that do not fit in memory, which no name refers to.
int OpenTemporary() {
#ifdef _WIN32
  char dir[MAX_PATH + 1], name[MAX_PATH + 1];
  const DWORD len = GetTempPathA(sizeof dir, dir);
  if (len == 0 || len > MAX_PATH || GetTempFileNameA(dir, "bv", 0, name) == 0) return -1;
  const HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DeleteFileA(name);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
#else
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/brimvault-stdin-XXXXXX";
  const int tmp = ::mkstemp(name.data());
  if (tmp >= 0) ::unlink(name.c_str());
  return tmp;
#endif
}

[[noreturn]] void Fail(const std::string& what) {
  throw Exception("cannot read standard input: " + what);
}

}  // namespace

std::unique_ptr<TStream> OpenNamedFile(const std::string& path) {
#ifdef _WIN32
  // Archive spelling is the system's own here.
  return std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShareDenyNone);
#else
  const std::string shown = "Cannot open file \"" + path + "\". ";
  // Never waits on a FIFO for a writer, and never makes a terminal ours.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw Exception(shown + std::strerror(errno));
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    const int error = errno;
    RawClose(fd);
    throw Exception(shown + (!known                 ? std::strerror(error)
                             : S_ISDIR(st.st_mode)  ? "Is a directory"
                             : S_ISFIFO(st.st_mode) ? "Is a named pipe"
                                                    : "Is not a regular file"));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<FdStream>(fd, true, 0, static_cast<std::int64_t>(st.st_size));
#endif
}

std::unique_ptr<TStream> OpenStdin() {
  constexpr int in = 0;
#ifdef _WIN32
  _setmode(in, _O_BINARY);
  if (_isatty(in)) {
#else
  if (::isatty(in)) {
#endif
    throw Exception("standard input is a terminal: pipe an archive or installer into it");
  }
  // A file is read where it is.
#ifdef _WIN32
  const DWORD type = GetFileType(GetStdHandle(STD_INPUT_HANDLE));
  const bool isFile = type == FILE_TYPE_DISK;
  const bool isDevice = type == FILE_TYPE_CHAR;
#else
  struct stat st {};
  const bool known = ::fstat(in, &st) == 0;
  const bool isFile = known && S_ISREG(st.st_mode);
  const bool isDevice = known && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
#endif
  // Only a pipe (or socket) is spooled: a device such as /dev/zero never
  // ends, and would fill the disk up to the spool's bound first.
  if (isDevice) {
    throw Exception(
        "standard input is a device, not an archive: redirect a file into it or pipe one in");
  }
  if (isFile) {
    const Offset base = RawSeek(in, 0, SEEK_CUR);
    const Offset end = RawSeek(in, 0, SEEK_END);
    if (base >= 0 && end >= base) return std::make_unique<FdStream>(in, false, base, end - base);
  }

  std::vector<std::uint8_t> memory;
  std::vector<std::uint8_t> block(64 * 1024);
  int spool = -1;
  std::int64_t total = 0;
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) RawClose(fd);
    }
  } closer{spool};
  for (;;) {
    if (Interrupted()) throw writer::Stopped();
    const int n = RawRead(in, block.data(), static_cast<std::int32_t>(block.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(std::strerror(errno));
    if (n == 0) break;
    total += n;
    if (total > kMaxSpooled) {
      throw Exception("standard input holds more than " + std::to_string(kMaxSpooled >> 30) +
                      " GiB; save it to a file and name that instead");
    }
    if (spool < 0 && total <= kInMemory) {
      memory.insert(memory.end(), block.begin(), block.begin() + n);
      continue;
    }
    if (spool < 0) {
      spool = OpenTemporary();
      if (spool < 0) Fail("no temporary file to hold it");
      if (!memory.empty() &&
          RawWrite(spool, memory.data(), static_cast<std::int32_t>(memory.size())) !=
              static_cast<int>(memory.size())) {
        Fail("the temporary file is full");
      }
      std::vector<std::uint8_t>().swap(memory);
    }
    for (int done = 0; done < n;) {
      const int w = RawWrite(spool, block.data() + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) Fail("the temporary file is full");
      done += w;
    }
  }
  if (spool < 0) return std::make_unique<TMemoryStream>(std::move(memory));
  auto stream = std::make_unique<FdStream>(spool, true, 0, total);
  spool = -1;  // the stream owns it now
  return stream;
}

}  // namespace bv::cli
