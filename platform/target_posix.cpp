// Destination folders on POSIX: every step relative to an open folder
// descriptor (openat, mkdirat, renameat), so that nothing is looked up twice
// and no component is ever followed through a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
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

namespace {

// Gives the file made without a name open at `fd` the name `name` in
// `dir`; false with errno. Linking the descriptor itself spares the kernel
// the walk through /proc for every file; a kernel that allows it only with a
// capability this process lacks refuses it (ENOENT), and every later file is
// linked through /proc at once.
bool LinkAnonymous(int fd, int dir, const char* name) {
#ifdef AT_EMPTY_PATH
  static std::atomic<bool> direct{true};
  if (direct.load(std::memory_order_relaxed)) {
    if (::linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT && errno != EPERM && errno != EINVAL) return false;
    direct.store(false, std::memory_order_relaxed);
  }
#endif
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), dir, name, AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

// A file made without a name is linked under it: one change to the folder
// instead of two (the temporary's entry, then the rename), and nothing left
// behind by a kill. Linking never replaces: when something has come to stand
// at the name since the file was made, it gets a temporary name and is
// renamed over it like any other.
bool TAtomicFile::Impl::PlaceAnonymous(std::string& why) {
  if (LinkAnonymous(fd.get(), dir(), name.c_str())) {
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
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = TempName(tempSeed + static_cast<std::uint64_t>(attempt));
    if (LinkAnonymous(fd.get(), dir(), temp.c_str())) {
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
  // Whether each was made by this run, so that nothing stood in it but what
  // this run put there: a name in it need not be looked up before a file or
  // folder is made (one system call less for each file of a fresh
  // extraction). A folder left and entered again counts as found.
  std::vector<bool> chainMade;
  // The folder entered last outside that chain (a transaction's own folder),
  // so that moving files between it and a deep folder does not enter every
  // component of both again for each file.
  std::string sideName;
  std::shared_ptr<const Fd> sideFd;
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

  // The folder `rel` below the root, entered from the root down without
  // following a link, made when missing if `make`; null with errno (and
  // `why` when making) on failure.
  std::shared_ptr<const Fd> Enter(TTargetFolder& self, std::string_view rel, bool make,
                                  std::string& why, bool* made = nullptr);
  std::shared_ptr<const Fd> EnterSide(TTargetFolder& self, std::string_view rel);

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

TTargetFolder::~TTargetFolder() = default;

std::string TTargetFolder::Display(std::string_view rel) const {
  std::string out = NativePath(impl_->root);
  if (!rel.empty()) {
    if (!out.empty() && out.back() != '/') out += '/';
    for (char c : rel) out += IsSeparator(c) ? '/' : c;
  }
  return out.empty() ? "." : out;
}

bool TTargetFolder::MakeFolders(std::string_view relFolder, std::string& why) {
  return impl_->Enter(*this, relFolder, true, why) != nullptr;
}

std::shared_ptr<const Fd> TTargetFolder::Impl::Enter(TTargetFolder& self, std::string_view rel,
                                                     bool make, std::string& why, bool* made) {
  if (!OpenRoot(why)) return nullptr;
  std::vector<std::string> parts;
  ForEachComponent(rel, [&](std::string part) {
    parts.push_back(std::move(part));
    return true;
  });
  std::size_t keep = 0;
  while (keep < parts.size() && keep < chainNames.size() && parts[keep] == chainNames[keep]) {
    ++keep;
  }
  chainNames.resize(keep);
  chainFds.resize(keep);
  chainMade.resize(keep);
  // The folder that failed, for messages only.
  const auto shown = [&](std::size_t last) {
    std::string path;
    for (std::size_t i = 0; i <= last; ++i) path += (i ? "/" : "") + parts[i];
    return self.Display(path);
  };
  for (std::size_t i = keep; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const int parent = i ? chainFds[i - 1]->get() : rootFd->get();
    // Entered first and made only when missing: one call for a folder that
    // is there, which is every folder but the first time. In a folder this
    // run made, a missing one is the rule: made first, then entered.
    constexpr int kEnter = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    bool madeHere = false;
    Fd next;
    if (make && i > 0 && chainMade[i - 1]) {
      madeHere = ::mkdirat(parent, part.c_str(), 0777) == 0;
      if (!madeHere && errno != EEXIST) {
        why = "Cannot create folder \"" + shown(i) + "\". " + std::strerror(errno);
        return nullptr;
      }
      next.reset(::openat(parent, part.c_str(), kEnter));
    } else {
      next.reset(::openat(parent, part.c_str(), kEnter));
      if (!next && errno == ENOENT && make) {
        madeHere = ::mkdirat(parent, part.c_str(), 0777) == 0;
        if (!madeHere && errno != EEXIST) {
          why = "Cannot create folder \"" + shown(i) + "\". " + std::strerror(errno);
          return nullptr;
        }
        next.reset(::openat(parent, part.c_str(), kEnter));
      }
    }
    if (!next) {
      const int err = errno;
      struct stat st {};
      const bool link =
          ::fstatat(parent, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      why = "Cannot create folder \"" + shown(i) + "\". " +
            (link             ? "A symbolic link is in the way"
             : err == ENOTDIR ? "A file is in the way"
                              : std::strerror(err));
      errno = err;
      return nullptr;
    }
    chainNames.push_back(part);
    chainFds.push_back(std::make_shared<const Fd>(std::move(next)));
    chainMade.push_back(madeHere);
  }
  if (made) *made = !chainMade.empty() && chainMade.back();
  return chainFds.empty() ? rootFd : chainFds.back();
}

std::shared_ptr<const Fd> TTargetFolder::Impl::EnterSide(TTargetFolder& self,
                                                         std::string_view rel) {
  if (sideFd && rel == sideName) return sideFd;
  std::string ignored;
  sideFd = Enter(self, rel, false, ignored);
  sideName = sideFd ? std::string(rel) : std::string();
  return sideFd;
}

bool TTargetFolder::Close(TAtomicFile& file, std::int32_t stamp, FileId& id, std::string& why) {
  TAtomicFile::Impl& f = *file.impl_;
  f.done = true;
  detail::SetWriteTimeNative(f.fd.get(), stamp);
  struct stat st {};
  // It waits closed: thousands of files would not stay open at once.
  if ((f.anonymous && !f.NameAnonymous()) || ::fstat(f.fd.get(), &st) != 0 ||
      ::close(f.fd.release()) != 0) {
    f.Failed(why);
    f.fd.reset();
    if (!f.anonymous) ::unlinkat(f.dir(), f.temp.c_str(), 0);
    return false;
  }
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool TTargetFolder::Identify(const Spot& at, FileId& id) {
  const auto dir = impl_->EnterSide(*this, at.folder);
  struct stat st {};
  if (!dir || ::fstatat(dir->get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode)) {
    return false;
  }
  id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  return true;
}

bool TTargetFolder::Describe(const Spot& at, Facts& facts) {
  const auto dir = impl_->EnterSide(*this, at.folder);
  struct stat st {};
  if (!dir || ::fstatat(dir->get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode)) {
    return false;
  }
  // Seconds from 1601 to 1970, for a time spelt as Windows spells it.
  constexpr std::uint64_t kEpochGap = 11644473600ull;
  facts.id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  facts.size = static_cast<std::uint64_t>(st.st_size);
  const auto seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  facts.writeTime =
      seconds < -static_cast<std::int64_t>(kEpochGap)
          ? 0
          : (static_cast<std::uint64_t>(seconds + static_cast<std::int64_t>(kEpochGap)) *
                 10000000u +
             static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100u);
  return true;
}

namespace {

// Renames without replacing anything: false with EEXIST when a name stands
// at `to`.
bool RenameNew(int fromDir, const char* from, int toDir, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system that cannot refuse to replace: the name is checked to be
  // free first (only a transaction's own names are renamed so, in a folder
  // of its own).
  struct stat st {};
  if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return errno == ENOENT && ::renameat(fromDir, from, toDir, to) == 0;
}

}  // namespace

int TTargetFolder::Place(const Spot& from, const Spot& to, const Spot& aside, bool& asideMade) {
  Impl& t = *impl_;
  asideMade = false;
  const auto src = t.EnterSide(*this, from.folder);
  const auto away = t.EnterSide(*this, aside.folder);
  std::string ignored;
  const auto dst = t.Enter(*this, to.folder, false, ignored);
  if (!src || !away || !dst) return errno != 0 ? errno : ENOENT;
  struct stat st {};
  if (::fstatat(dst->get(), to.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // A folder at the name stays a folder: the file fails as a rename
    // over it would.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!RenameNew(dst->get(), to.name.c_str(), away->get(), aside.name.c_str())) return errno;
    asideMade = true;
  } else if (errno != ENOENT) {
    return errno;
  }
  if (::renameat(src->get(), from.name.c_str(), dst->get(), to.name.c_str()) == 0) return 0;
  const int err = errno;
  if (asideMade && ::renameat(away->get(), aside.name.c_str(), dst->get(), to.name.c_str()) == 0) {
    asideMade = false;
  }
  return err;
}

int TTargetFolder::Rename(const Spot& from, const Spot& to, bool replace) {
  Impl& t = *impl_;
  const auto src = t.EnterSide(*this, from.folder);
  std::string ignored;
  const auto dst = t.Enter(*this, to.folder, false, ignored);
  if (!src || !dst) return errno != 0 ? errno : ENOENT;
  const bool done =
      replace ? ::renameat(src->get(), from.name.c_str(), dst->get(), to.name.c_str()) == 0
              : RenameNew(src->get(), from.name.c_str(), dst->get(), to.name.c_str());
  return done ? 0 : errno;
}

int TTargetFolder::Remove(const Spot& at) {
  std::string ignored;
  const auto dir = impl_->Enter(*this, at.folder, false, ignored);
  if (!dir) return errno != 0 ? errno : ENOENT;
  return ::unlinkat(dir->get(), at.name.c_str(), 0) == 0 ? 0 : errno;
}

int TTargetFolder::MakeFolder(const Spot& at) {
  std::string ignored;
  const auto dir = impl_->Enter(*this, at.folder, false, ignored);
  if (!dir) return errno != 0 ? errno : ENOENT;
  return ::mkdirat(dir->get(), at.name.c_str(), 0700) == 0 ? 0 : errno;
}

int TTargetFolder::RemoveFolder(const Spot& at) {
  Impl& t = *impl_;
  // Folders entered stay open in the chain: let go of this one first.
  const std::string rel = at.folder.empty() ? at.name : at.folder + "/" + at.name;
  if (t.sideName == rel) t.sideFd.reset(), t.sideName.clear();
  std::string ignored;
  const auto dir = t.Enter(*this, at.folder, false, ignored);
  if (!dir) return errno != 0 ? errno : ENOENT;
  return ::unlinkat(dir->get(), at.name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

std::vector<std::string> TTargetFolder::List(std::string_view folder, std::string_view prefix,
                                             std::size_t limit) {
  std::vector<std::string> names;
  std::string ignored;
  const auto dir = impl_->Enter(*this, folder, false, ignored);
  if (!dir) return names;
  // A descriptor of its own: closedir closes it.
  const int fd = ::openat(dir->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    return names;
  }
  while (names.size() < limit) {
    const dirent* e = ::readdir(d);
    if (!e) break;
    const std::string_view name(e->d_name);
    if (name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

namespace {

// A file open for reading and appending, locked for as long as it is open.
class LockedFile : public TStream {
 public:
  explicit LockedFile(Fd fd) : fd_(std::move(fd)) {}
  std::int32_t Read(void* buffer, std::int32_t count) override {
    return detail::ReadNative(fd_.get(), buffer, count);
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    return detail::WriteNative(fd_.get(), buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return detail::SeekNative(fd_.get(), offset, origin);
  }

 private:
  Fd fd_;
};

}  // namespace

std::unique_ptr<TStream> TTargetFolder::OpenLocked(const Spot& at, bool create, int& error) {
  std::string ignored;
  const auto dir = impl_->Enter(*this, at.folder, false, ignored);
  error = 0;
  if (!dir) {
    error = errno != 0 ? errno : ENOENT;
    return nullptr;
  }
  const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
  Fd fd(::openat(dir->get(), at.name.c_str(), flags, 0600));
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    error = errno;
    return nullptr;
  }
  return std::make_unique<LockedFile>(std::move(fd));
}

bool TTargetFolder::IsBusy(int error) { return error == EWOULDBLOCK; }

bool TTargetFolder::SameVolume(std::string_view folderA, std::string_view folderB) {
  Impl& t = *impl_;
  struct stat a {
  }, b{};
  const auto first = t.EnterSide(*this, folderA);
  if (!first || ::fstat(first->get(), &a) != 0) return false;
  std::string ignored;
  const auto second = t.Enter(*this, folderB, false, ignored);
  return second && ::fstat(second->get(), &b) == 0 && a.st_dev == b.st_dev;
}

std::uint64_t TTargetFolder::Random() { return impl_->Random(); }

std::string TTargetFolder::Display(const Spot& at) const {
  return Display(at.folder.empty() ? at.name : at.folder + "/" + at.name);
}

std::string TTargetFolder::ErrorText(int error) { return std::strerror(error); }

TTargetFolder::Found TTargetFolder::FileDate(std::string_view rel, std::uint32_t& age,
                                             std::string& why) {
  std::string_view folder, name;
  SplitName(rel, folder, name);
  const auto dir = impl_->Enter(*this, folder, false, why);
  if (!dir) return errno == ENOENT ? Found::kNothing : Found::kBlocked;
  struct stat st {};
  if (name.empty() ||
      ::fstatat(dir->get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode)) {
    return Found::kNothing;
  }
  age = ComparableDate(st.st_mtime);
  return Found::kFile;
}

std::unique_ptr<TAtomicFile> TTargetFolder::Create(std::string_view rel, std::string& why) {
  return CreateAt(rel, {}, why);
}

// With `temp.name` empty, the temporary goes beside its target, without a
// name where the file system allows.
std::unique_ptr<TAtomicFile> TTargetFolder::CreateAt(std::string_view rel, const Spot& temp,
                                                     std::string& why) {
  std::string_view folder, name;
  SplitName(rel, folder, name);
  if (name.empty()) {
    why = "Cannot create file \"" + Display(rel) + "\". No file name";
    return nullptr;
  }
  Impl& t = *impl_;
  bool fresh = false;
  const auto home = t.Enter(*this, folder, true, why, &fresh);
  if (!home) return nullptr;
  auto f = std::make_unique<TAtomicFile::Impl>();
  f->folder = home;
  f->name = name;
  f->folderRel = folder;
  f->display = Display(rel);
  // The previous file's permissions stay with the name. In a folder this
  // run made, what stands at a name is this run's own file of the same name
  // at most, made with the mode a new file gets: not looked for. (Linking
  // never replaces, so a name taken there is found when the file is put in
  // place, and the file then goes over it as over any other.)
  mode_t mode = 0666;
  struct stat st {};
  const bool standing =
      !fresh && ::fstatat(f->dir(), f->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  const bool free = fresh || (!standing && errno == ENOENT);
  const bool keepMode = standing && S_ISREG(st.st_mode);
  constexpr int kNew = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!temp.name.empty()) {
    f->folder = t.EnterSide(*this, temp.folder);
    if (f->folder) {
      f->temp = temp.name;
      f->fd.reset(::openat(f->dir(), f->temp.c_str(), kNew, mode));
    }
  } else {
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
      f->fd.reset(::openat(f->dir(), f->temp.c_str(), kNew, mode));
      if (!f->fd && errno != EEXIST) break;
    }
  }
  if (!f->folder || !f->fd) {
    why = "Cannot create file \"" + f->display + "\". " + std::strerror(errno);
    f->done = true;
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
