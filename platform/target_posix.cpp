// Destination folders on POSIX: every step relative to an open folder
// descriptor (openat, mkdirat, renameat), so that nothing is looked up twice
// and no component is ever followed through a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "platform/native_file.h"
#include "platform/sysutils.h"
#include "platform/target_folder.h"

namespace bv {
namespace {

// An open descriptor, closed once.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ".bv" and 16 hex digits: a hidden name that says whose it is.
std::string TempName(std::uint64_t r) {
  std::string name = ".bv";
  for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(r >> shift) & 15];
  return name + ".part";
}

// The components of a relative path, empty ones dropped.
template <typename F>
bool ForEachComponent(std::string_view rel, F&& f) {
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !IsSeparator(rel[end])) ++end;
    if (end > start && !f(std::string(rel.substr(start, end - start)))) return false;
    start = end + 1;
  }
  return true;
}

// Splits "a\b\c.txt" into "a\b" and "c.txt".
void SplitName(std::string_view rel, std::string_view& folder, std::string_view& name) {
  std::size_t i = rel.size();
  while (i > 0 && !IsSeparator(rel[i - 1])) --i;
  folder = rel.substr(0, i > 0 ? i - 1 : 0);
  name = rel.substr(i);
}

std::uint32_t ComparableDate(time_t t) {
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return 0;
  if (tm.tm_year + 1900 < 1980) return 0;
  if (tm.tm_year + 1900 > 2107) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(EncodeDosStamp(
      {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec}));
}

}  // namespace

// --- the file ---------------------------------------------------------------------------

struct TAtomicFile::Impl {
  // Its folder's descriptor, shared with the target folder: the file keeps
  // it open while the target folder moves on to other folders.
  std::shared_ptr<const Fd> folder;
  Fd fd;
  std::string temp, name, display;
  std::string folderRel;   // its folder below the root, as Create was given it
  std::string writeError;  // WriteFailure's
  // Made without a name (O_TMPFILE): it gets `name` itself when it is
  // complete, or `temp` first when something has come to stand there.
  bool anonymous = false;
  std::uint64_t tempSeed = 0;
  bool done = false;
  int dir() const { return folder->get(); }
  bool Place(std::string& why);
  bool PlaceAnonymous(std::string& why);
  bool NameAnonymous();
  void Failed(std::string& why) {
    why = "Cannot create file \"" + display + "\". " + std::strerror(errno);
  }
};

// The usual way: the temporary, complete and closed, renamed over the name.
bool TAtomicFile::Impl::Place(std::string& why) {
  // close() is where some file systems report a write that did not land.
  if (::close(fd.release()) == 0 && ::renameat(dir(), temp.c_str(), dir(), name.c_str()) == 0) {
    return true;
  }
  Failed(why);
  ::unlinkat(dir(), temp.c_str(), 0);
  return false;
}

// A file made without a name is linked under it: one change to the folder
// instead of two (the temporary's entry, then the rename), and nothing left
// behind by a kill. Linking never replaces: when something has come to stand
// at the name since the file was made, it gets a temporary name and is
// renamed over it like any other.
bool TAtomicFile::Impl::PlaceAnonymous(std::string& why) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::close(fd.release()) == 0) return true;
    Failed(why);
    ::unlinkat(dir(), name.c_str(), 0);  // nothing stood there: nothing is lost
    return false;
  }
  if (errno != EEXIST || !NameAnonymous()) {
    Failed(why);
    return false;
  }
  return Place(why);
}

// Gives a file made without a name its temporary name; false with errno.
bool TAtomicFile::Impl::NameAnonymous() {
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = TempName(tempSeed + static_cast<std::uint64_t>(attempt));
    if (::linkat(AT_FDCWD, self.c_str(), dir(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      anonymous = false;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

TAtomicFile::TAtomicFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TAtomicFile::~TAtomicFile() {
  if (!impl_->done) {
    impl_->fd.reset();
    if (!impl_->anonymous) ::unlinkat(impl_->dir(), impl_->temp.c_str(), 0);
  }
}

std::int32_t TAtomicFile::Read(void* buffer, std::int32_t count) {
  return detail::ReadNative(impl_->fd.get(), buffer, count);
}

std::int32_t TAtomicFile::Write(const void* buffer, std::int32_t count) {
  // Short writes are retried: a disk that is full fails the next one.
  std::int32_t done = 0;
  while (done < count) {
    const std::int32_t n = detail::WriteNative(
        impl_->fd.get(), static_cast<const std::uint8_t*>(buffer) + done, count - done);
    if (n <= 0) {
      impl_->writeError = detail::WriteErrorText();
      break;
    }
    done += n;
  }
  return done;
}

std::string TAtomicFile::WriteFailure() { return impl_->writeError; }

std::int64_t TAtomicFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  return detail::SeekNative(impl_->fd.get(), offset, origin);
}

bool TAtomicFile::Flush() { return ::fsync(impl_->fd.get()) == 0; }

bool TAtomicFile::Commit(std::int32_t stamp, std::string& why) {
  Impl& f = *impl_;
  detail::SetWriteTimeNative(f.fd.get(), stamp);
  const bool placed = f.anonymous ? f.PlaceAnonymous(why) : f.Place(why);
  f.fd.reset();
  f.done = true;
  return placed;
}

// --- the folder -------------------------------------------------------------------------

struct TTargetFolder::Impl {
  std::string root;
  std::shared_ptr<const Fd> rootFd;
  std::string rootWhy;  // why the root could not be opened, once tried
  bool tried = false;
  // Whether files are made without a name first (TAtomicFile::Impl): the
  // file system must allow it, and /proc must be there to link them.
#ifdef O_TMPFILE
  bool anonymousFiles = ::access("/proc/self/fd", X_OK) == 0;
#else
  bool anonymousFiles = false;
#endif
  // The folders last entered, from the root down: their names and
  // descriptors. The next file is mostly in the same folder or a near one,
  // so only the components that differ are entered again.
  std::vector<std::string> chainNames;
  std::vector<std::shared_ptr<const Fd>> chainFds;
  // The files held for PlaceHeld: names only, each folder entered again
  // (without following links) when the files are placed.
  // Those before `placed` are in place, each with the name of the file it
  // replaced, moved aside beside it (empty for none).
  struct Held {
    std::string folderRel, temp, name, aside;
  };
  std::vector<Held> held;
  std::size_t placed = 0;
  // Names for temporaries: unpredictable enough that two runs rarely meet;
  // exclusive creation makes a meeting harmless.
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32) ^ reinterpret_cast<std::uintptr_t>(this);
  std::uint64_t Random() {  // splitmix64
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  int EnterHeld(TTargetFolder& self, const Held& h);

  bool OpenRoot(std::string& why) {
    if (!tried) {
      tried = true;
      const std::string path = root.empty() ? "." : NativePath(root);
      // Made following links: the root is the user's choice.
      if (!root.empty()) ForceDirectories(root);
      rootFd = std::make_shared<const Fd>(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!*rootFd) rootWhy = "Cannot create folder \"" + path + "\". " + std::strerror(errno);
    }
    why = rootWhy;
    return rootFd && *rootFd;
  }
};

TTargetFolder::TTargetFolder(std::string root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
}

TTargetFolder::~TTargetFolder() {
  DropHeld();
  KeepPlaced();
}

std::string TTargetFolder::Display(std::string_view rel) const {
  std::string out = NativePath(impl_->root);
  if (!rel.empty()) {
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : rel) out += IsSeparator(c) ? '/' : c;
  }
  return out.empty() ? "." : out;
}

bool TTargetFolder::MakeFolders(std::string_view relFolder, std::string& why) {
  Impl& t = *impl_;
  if (!t.OpenRoot(why)) return false;
  std::vector<std::string> parts;
  ForEachComponent(relFolder, [&](std::string part) {
    parts.push_back(std::move(part));
    return true;
  });
  std::size_t keep = 0;
  while (keep < parts.size() && keep < t.chainNames.size() && parts[keep] == t.chainNames[keep]) {
    ++keep;
  }
  t.chainNames.resize(keep);
  t.chainFds.resize(keep);
  // The folder that failed, for messages only.
  const auto made = [&](std::size_t last) {
    std::string path;
    for (std::size_t i = 0; i <= last; ++i) path += (i ? "/" : "") + parts[i];
    return Display(path);
  };
  for (std::size_t i = keep; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const int parent = i ? t.chainFds[i - 1]->get() : t.rootFd->get();
    // Entered first and made only when missing: one call for a folder that
    // is there, which is every folder but the first time.
    constexpr int kEnter = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd next(::openat(parent, part.c_str(), kEnter));
    if (!next && errno == ENOENT) {
      if (::mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
        why = "Cannot create folder \"" + made(i) + "\". " + std::strerror(errno);
        return false;
      }
      next.reset(::openat(parent, part.c_str(), kEnter));
    }
    if (!next) {
      const int err = errno;
      struct stat st {};
      const bool link =
          ::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      why = "Cannot create folder \"" + made(i) + "\". " +
            (link             ? "A symbolic link is in the way"
             : err == ENOTDIR ? "A file is in the way"
                              : std::strerror(err));
      return false;
    }
    t.chainNames.push_back(part);
    t.chainFds.push_back(std::make_shared<const Fd>(std::move(next)));
  }
  return true;
}

namespace {

// Renames `name` to a fresh temporary name beside it, never over anything
// that stands there. False with errno.
bool MoveAside(int dir, const std::string& name, std::string& aside,
               const std::function<std::uint64_t()>& random) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    aside = TempName(random());
#ifdef RENAME_NOREPLACE
    if (::renameat2(dir, name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
#endif
    // A file system that cannot refuse to replace: the name is checked to
    // be free first (it is random, and only this run makes it).
    struct stat st {};
    if (::fstatat(dir, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return false;
    return ::renameat(dir, name.c_str(), dir, aside.c_str()) == 0;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool TTargetFolder::Hold(TAtomicFile& file, std::int32_t stamp, std::string& why) {
  TAtomicFile::Impl& f = *file.impl_;
  f.done = true;
  detail::SetWriteTimeNative(f.fd.get(), stamp);
  // It waits closed: thousands of files would not stay open at once.
  if ((f.anonymous && !f.NameAnonymous()) || ::close(f.fd.release()) != 0) {
    f.Failed(why);
    f.fd.reset();
    if (!f.anonymous) ::unlinkat(f.dir(), f.temp.c_str(), 0);
    return false;
  }
  impl_->held.push_back({f.folderRel, f.temp, f.name, {}});
  return true;
}

std::size_t TTargetFolder::HeldCount() const { return impl_->held.size() - impl_->placed; }

// The folder of a held file, entered again; -1 when it is gone.
int TTargetFolder::Impl::EnterHeld(TTargetFolder& self, const Held& h) {
  std::string ignored;
  if (!self.MakeFolders(h.folderRel, ignored)) return -1;
  return chainFds.empty() ? rootFd->get() : chainFds.back()->get();
}

bool TTargetFolder::PlaceHeld(std::string& file, std::string& why) {
  Impl& t = *impl_;
  KeepPlaced();  // an earlier placing stands
  const auto random = [&t] { return t.Random(); };
  int err = 0;
  for (; t.placed < t.held.size(); ++t.placed) {
    Impl::Held& h = t.held[t.placed];
    const int dir = t.EnterHeld(*this, h);
    struct stat st {};
    if (dir < 0) {
      err = errno != 0 ? errno : ENOENT;
    } else if (::fstatat(dir, h.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // A folder at the name stays a folder: the file fails as a rename
      // over it would.
      if (S_ISDIR(st.st_mode)) {
        err = EISDIR;
      } else if (!MoveAside(dir, h.name, h.aside, random)) {
        err = errno;
        h.aside.clear();
      }
    } else if (errno != ENOENT) {
      err = errno;
    }
    if (err == 0 && ::renameat(dir, h.temp.c_str(), dir, h.name.c_str()) != 0) {
      err = errno;
      if (!h.aside.empty()) ::renameat(dir, h.aside.c_str(), dir, h.name.c_str());
      h.aside.clear();
    }
    if (err != 0) break;
  }
  if (err == 0) return true;
  const Impl::Held& bad = t.held[t.placed];
  file = Display(bad.folderRel.empty() ? bad.name : bad.folderRel + "/" + bad.name);
  why = "Cannot create file \"" + file + "\". " + std::strerror(err);
  UndoPlaced();
  DropHeld();
  return false;
}

void TTargetFolder::KeepPlaced() {
  Impl& t = *impl_;
  for (std::size_t i = 0; i < t.placed; ++i) {
    const Impl::Held& h = t.held[i];
    if (!h.aside.empty()) ::unlinkat(t.EnterHeld(*this, h), h.aside.c_str(), 0);
  }
  t.held.erase(t.held.begin(), t.held.begin() + static_cast<std::ptrdiff_t>(t.placed));
  t.placed = 0;
}

void TTargetFolder::UndoPlaced() {
  Impl& t = *impl_;
  // Newest first, so that a name placed twice gets back what stood there
  // before the first.
  for (std::size_t i = t.placed; i-- > 0;) {
    const Impl::Held& h = t.held[i];
    const int dir = t.EnterHeld(*this, h);
    if (h.aside.empty()) {
      ::unlinkat(dir, h.name.c_str(), 0);
    } else {
      ::renameat(dir, h.aside.c_str(), dir, h.name.c_str());
    }
  }
  t.held.erase(t.held.begin(), t.held.begin() + static_cast<std::ptrdiff_t>(t.placed));
  t.placed = 0;
}

void TTargetFolder::DropHeld() {
  Impl& t = *impl_;
  for (std::size_t i = t.placed; i < t.held.size(); ++i) {
    const int dir = t.EnterHeld(*this, t.held[i]);
    if (dir >= 0) ::unlinkat(dir, t.held[i].temp.c_str(), 0);
  }
  t.held.resize(t.placed);
}

bool TTargetFolder::FileDate(std::string_view rel, std::uint32_t& age) {
  std::string why;
  if (!impl_->OpenRoot(why)) return false;
  std::string path;
  for (char c : rel) path += IsSeparator(c) ? '/' : c;
  struct stat st {};
  if (path.empty() ||
      ::fstatat(impl_->rootFd->get(), path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode)) {
    return false;
  }
  age = ComparableDate(st.st_mtime);
  return true;
}

std::unique_ptr<TAtomicFile> TTargetFolder::Create(std::string_view rel, std::string& why) {
  std::string_view folder, name;
  SplitName(rel, folder, name);
  if (name.empty()) {
    why = "Cannot create file \"" + Display(rel) + "\". No file name";
    return nullptr;
  }
  if (!MakeFolders(folder, why)) return nullptr;
  Impl& t = *impl_;
  auto f = std::make_unique<TAtomicFile::Impl>();
  f->folder = t.chainFds.empty() ? t.rootFd : t.chainFds.back();
  f->name = name;
  f->folderRel = folder;
  f->display = Display(rel);
  // The previous file's permissions stay with the name.
  mode_t mode = 0666;
  struct stat st {};
  const bool standing = ::fstatat(f->dir(), f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool free = !standing && errno == ENOENT;
  const bool keepMode = standing && S_ISREG(st.st_mode);
  f->tempSeed = t.Random();
#ifdef O_TMPFILE
  if (free && t.anonymousFiles) {
    f->fd.reset(::openat(f->dir(), ".", O_RDWR | O_TMPFILE | O_CLOEXEC, mode));
    f->anonymous = static_cast<bool>(f->fd);
    // A file system without such files says so in one of these ways; the
    // rest of the restore then makes named temporaries at once.
    if (!f->fd && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      t.anonymousFiles = false;
    }
  }
#endif
  for (int attempt = 0; attempt < 16 && !f->fd; ++attempt) {
    f->temp = TempName(t.Random());
    f->fd.reset(::openat(f->dir(), f->temp.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!f->fd && errno != EEXIST) break;
  }
  if (!f->fd) {
    why = "Cannot create file \"" + f->display + "\". " + std::strerror(errno);
    return nullptr;
  }
  // (Permission bits only: a set-user-ID bit never passes to new contents.)
  if (keepMode) ::fchmod(f->fd.get(), st.st_mode & 0777);
  return std::make_unique<TAtomicFile>(std::move(f));
}

bool FileDate(std::string_view path, std::uint32_t& age) {
  struct stat st {};
  const std::string native = NativePath(path);
  if (native.empty() || ::stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  age = ComparableDate(st.st_mtime);
  return true;
}

}  // namespace bv
