// Destination folders on Windows, through the ANSI API. Each folder below the
// root is made, then checked to be a plain folder and not a reparse point (a
// junction or symbolic link); files are written beside their target and put
// in place with MoveFileExA, which replaces a link at the target rather than
// writing through it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <string>
#include <vector>

#include "platform/native_file.h"
#include "platform/sysutils.h"
#include "platform/target_folder.h"
#include "platform/win32/scoped.h"

namespace bv {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// ".bv" and 16 hex digits: a hidden name that says whose it is.
std::string TempName(std::uint64_t r) {
  std::string name = ".bv";
  for (int shift = 60; shift >= 0; shift -= 4) name += "0123456789abcdef"[(r >> shift) & 15];
  return name + ".part";
}

std::string Join(const std::string& folder, std::string_view rel) {
  std::string out = folder;
  if (!rel.empty()) {
    if (!out.empty() && !IsSeparator(out.back()) && out.back() != ':') out += '\\';
    for (char c : rel) out += IsSeparator(c) ? '\\' : c;
  }
  return out.empty() ? "." : out;
}

std::uint32_t ComparableDate(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return 0;
  if (st.wYear < 1980) return 0;
  if (st.wYear > 2107) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(
      EncodeDosStamp({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond}));
}

}  // namespace

struct TAtomicFile::Impl {
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string temp, target;
  std::string writeError;  // WriteFailure's
  bool done = false;
};

TAtomicFile::TAtomicFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TAtomicFile::~TAtomicFile() {
  if (impl_->h != INVALID_HANDLE_VALUE) CloseHandle(impl_->h);
  if (!impl_->done) DeleteFileA(impl_->temp.c_str());
}

std::int32_t TAtomicFile::Read(void* buffer, std::int32_t count) {
  return detail::ReadNative(impl_->h, buffer, count);
}

std::int32_t TAtomicFile::Write(const void* buffer, std::int32_t count) {
  const std::int32_t n = detail::WriteNative(impl_->h, buffer, count);
  if (n <= 0 && count > 0) impl_->writeError = detail::WriteErrorText();
  return n;
}

std::string TAtomicFile::WriteFailure() { return impl_->writeError; }

std::int64_t TAtomicFile::Seek(std::int64_t offset, TSeekOrigin origin) {
  return detail::SeekNative(impl_->h, offset, origin);
}

bool TAtomicFile::Flush() { return FlushFileBuffers(impl_->h) != 0; }

bool TAtomicFile::Commit(std::int32_t stamp, std::string& why) {
  Impl& f = *impl_;
  detail::SetWriteTimeNative(f.h, stamp);
  const BOOL closed = CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  f.done = true;
  if (closed && MoveFileExA(f.temp.c_str(), f.target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  why = "Cannot create file \"" + f.target + "\". " + detail::LastErrorText();
  DeleteFileA(f.temp.c_str());
  return false;
}

struct TTargetFolder::Impl {
  std::string root;
  // The two folders last entered and checked: a transaction moves each file
  // between a folder of its own and the file's folder, one step at a time.
  struct Entered {
    std::string rel;
    bool made = false;
  };
  Entered entered[2];
  void Forget() { entered[0].made = entered[1].made = false; }
  // The volume's serial number, once a file's identity asked for it.
  DWORD volume = 0;
  bool volumeKnown = false;
  bool lastStood = false;  // whether Place found a file at the last name
  bool Identity(HANDLE h, FileId& id);
  // Names for temporaries: unpredictable enough that two runs rarely meet;
  // exclusive creation makes a meeting harmless.
  std::uint64_t seed = static_cast<std::uint64_t>(GetTickCount64()) ^
                       (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                       reinterpret_cast<std::uintptr_t>(this);
  std::uint64_t Random() {  // splitmix64
    std::uint64_t z = (seed += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // The folder `rel` below the root, each component checked to be a plain
  // folder and no link, made when missing if `make`: its path, or false with
  // the last error set (and `why`).
  bool Enter(std::string_view rel, bool make, std::string& path, std::string& why);
  std::string PathOf(const Spot& at, bool& ok) {
    std::string ignored, dir;
    ok = Enter(at.folder, false, dir, ignored);
    return Join(dir, at.name);
  }
};

TTargetFolder::TTargetFolder(std::string root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
}

TTargetFolder::~TTargetFolder() = default;

std::string TTargetFolder::Display(std::string_view rel) const { return Join(impl_->root, rel); }

std::uint64_t TTargetFolder::Random() { return impl_->Random(); }

std::string TTargetFolder::Display(const Spot& at) const {
  return Join(Join(impl_->root, at.folder), at.name);
}

std::string TTargetFolder::ErrorText(int error) {
  SetLastError(static_cast<DWORD>(error));
  return detail::LastErrorText();
}

bool TTargetFolder::Impl::Enter(std::string_view rel, bool make, std::string& path,
                                std::string& why) {
  for (Entered& e : entered) {
    if (e.made && rel == e.rel) {
      path = Join(root.empty() ? std::string(".") : root, rel);
      return true;
    }
  }
  if (!root.empty() && make && !ForceDirectories(root)) {
    why = "Cannot create folder \"" + root + "\". " + detail::LastErrorText();
    return false;
  }
  path = root.empty() ? std::string(".") : root;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = start;
    while (end < rel.size() && !IsSeparator(rel[end])) ++end;
    if (end > start) {
      path = Join(path, rel.substr(start, end - start));
      if (make) CreateDirectoryA(path.c_str(), nullptr);
      const DWORD attrs = GetFileAttributesA(path.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        why = "Cannot create folder \"" + path + "\". " + detail::LastErrorText();
        SetLastError(err);
        return false;
      }
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = "Cannot create folder \"" + path + "\". A link is in the way";
        SetLastError(ERROR_CANT_ACCESS_FILE);
        return false;
      }
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "Cannot create folder \"" + path + "\". A file is in the way";
        SetLastError(ERROR_DIRECTORY);
        return false;
      }
    }
    start = end + 1;
  }
  entered[1] = std::move(entered[0]);
  entered[0] = {std::string(rel), true};
  return true;
}

bool TTargetFolder::MakeFolders(std::string_view relFolder, std::string& why) {
  std::string path;
  return impl_->Enter(relFolder, true, path, why);
}

TTargetFolder::Found TTargetFolder::FileDate(std::string_view rel, std::uint32_t& age,
                                             std::string& why) {
  std::size_t i = rel.size();
  while (i > 0 && !IsSeparator(rel[i - 1])) --i;
  std::string dir;
  if (!impl_->Enter(rel.substr(0, i > 0 ? i - 1 : 0), false, dir, why)) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? Found::kNothing
                                                                      : Found::kBlocked;
  }
  if (i == rel.size()) return Found::kNothing;
  return bv::FileDate(Join(dir, rel.substr(i)), age) ? Found::kFile : Found::kNothing;
}

std::unique_ptr<TAtomicFile> TTargetFolder::Create(std::string_view rel, std::string& why) {
  return CreateAt(rel, {}, why);
}

// With `temp.name` empty, the temporary goes beside its target.
std::unique_ptr<TAtomicFile> TTargetFolder::CreateAt(std::string_view rel, const Spot& temp,
                                                     std::string& why) {
  std::size_t i = rel.size();
  while (i > 0 && !IsSeparator(rel[i - 1])) --i;
  const std::string_view folder = rel.substr(0, i > 0 ? i - 1 : 0);
  auto f = std::make_unique<TAtomicFile::Impl>();
  f->target = Display(rel);
  f->done = true;  // until a temporary exists
  if (i == rel.size()) {
    why = "Cannot create file \"" + f->target + "\". No file name";
    return nullptr;
  }
  std::string dir;
  if (!impl_->Enter(folder, true, dir, why)) return nullptr;
  const auto make = [&](const std::string& path) {
    f->temp = path;
    f->h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return f->h != INVALID_HANDLE_VALUE;
  };
  if (!temp.name.empty()) {
    bool ok = false;
    const std::string path = impl_->PathOf(temp, ok);
    if (ok) make(path);
  } else {
    for (int attempt = 0; attempt < 16; ++attempt) {
      if (make(Join(dir, TempName(impl_->Random()))) || GetLastError() != ERROR_FILE_EXISTS) break;
    }
  }
  if (f->h == INVALID_HANDLE_VALUE) {
    why = "Cannot create file \"" + f->target + "\". " + detail::LastErrorText();
    return nullptr;
  }
  f->done = false;
  return std::make_unique<TAtomicFile>(std::move(f));
}

namespace {

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool Exists(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

}  // namespace

// The identity GetFileInformationByHandle gives, the one Identify compares
// with and journals store. Its volume serial is asked once: every folder a
// transaction uses is on the root's volume (SameVolume), and Wine answers
// that question through its mount manager, another process, a round trip
// that cost more than writing a small file. The file index alone is the
// file system's own number (FileInternalInformation), the same that call
// reports.
bool TTargetFolder::Impl::Identity(HANDLE h, FileId& id) {
  // ntdll is in every process already: found, never loaded, so no search
  // path is involved. Without it, or when it fails, the file is asked in full.
  using QueryInformationFile =
      NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationFile")));
  IO_STATUS_BLOCK io{};
  FILE_INTERNAL_INFORMATION internal{};
  if (volumeKnown && query &&
      query(h, &io, &internal, sizeof internal, FileInternalInformation) >= 0) {
    id = {volume, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)};
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  volume = info.dwVolumeSerialNumber;
  volumeKnown = true;
  id = IdOf(info);
  return true;
}

bool TTargetFolder::Close(TAtomicFile& file, std::int32_t stamp, FileId& id, std::string& why) {
  TAtomicFile::Impl& f = *file.impl_;
  f.done = true;
  detail::SetWriteTimeNative(f.h, stamp);
  const bool known = impl_->Identity(f.h, id);
  // It waits closed: thousands of files would not stay open at once.
  const BOOL closed = CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  if (!known || !closed) {
    why = "Cannot create file \"" + f.target + "\". " + detail::LastErrorText();
    DeleteFileA(f.temp.c_str());
    return false;
  }
  return true;
}

bool TTargetFolder::Identify(const Spot& at, FileId& id) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  if (!ok) return false;
  // Opened for no access, so that a file in use is still known; a link is
  // opened itself.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file =
      GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (file) id = IdOf(info);
  return file;
}

bool TTargetFolder::Describe(const Spot& at, Facts& facts) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  if (!ok) return false;
  // Opened as Identify opens it; size, time and identity from one handle.
  const HANDLE opened = CreateFileA(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return false;
  const win::ScopedHandle h(opened);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.Get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  facts.id = IdOf(info);
  facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts.writeTime = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                    info.ftLastWriteTime.dwLowDateTime;
  facts.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

// Under Wine every name looked for that is not there costs a pass over its
// whole folder: the calls that look for a missing name are kept to one per
// file, as when each file is put in place on its own. Which call comes
// first follows the name before: into an empty folder names are new, and
// the move that never replaces is tried first; over an install they stand,
// and that move would only fail, so the name is looked at first. A wrong
// guess costs one call or one pass more, where the install changes from
// one kind of name to the other.
int TTargetFolder::Place(const Spot& from, const Spot& to, const Spot& aside, bool& asideMade) {
  asideMade = false;
  bool ok1 = false, ok2 = false, ok3 = false;
  const std::string src = impl_->PathOf(from, ok1);
  const std::string away = impl_->PathOf(aside, ok2);
  const std::string dst = impl_->PathOf(to, ok3);
  if (!ok1 || !ok2 || !ok3) return static_cast<int>(GetLastError());
  bool& stood = impl_->lastStood;
  if (!stood) {
    if (MoveFileExA(src.c_str(), dst.c_str(), 0)) return 0;
    if (!Exists(GetLastError())) return static_cast<int>(GetLastError());
  }
  const DWORD attrs = GetFileAttributesA(dst.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (!stood || (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND)) {
      return static_cast<int>(err);
    }
    stood = false;
    return MoveFileExA(src.c_str(), dst.c_str(), 0) ? 0 : static_cast<int>(GetLastError());
  }
  stood = true;
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    // A folder stays a folder, and a read-only file is not replaced, as a
    // rename over either would fail.
    return ERROR_ACCESS_DENIED;
  }
  // The file it replaces keeps a second name: a hard link, so that the new
  // file then replaces the name in one call; a link at the name (a reparse
  // point), or a volume without hard links, is moved aside instead (a file
  // in use fails here, before anything is lost).
  const bool reparse = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  bool hardLink = !reparse && CreateHardLinkA(away.c_str(), dst.c_str(), nullptr);
  if (!hardLink && !MoveFileExA(dst.c_str(), away.c_str(), 0)) {
    return static_cast<int>(GetLastError());
  }
  asideMade = true;
  if (MoveFileExA(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD err = GetLastError();
  // Taken back; a second name of a file in use may refuse to go, and is
  // then left for the transaction to name.
  if (hardLink ? DeleteFileA(away.c_str()) : MoveFileExA(away.c_str(), dst.c_str(), 0)) {
    asideMade = false;
  }
  return static_cast<int>(err);
}

int TTargetFolder::Rename(const Spot& from, const Spot& to, bool replace) {
  bool ok1 = false, ok2 = false;
  const std::string src = impl_->PathOf(from, ok1);
  const std::string dst = impl_->PathOf(to, ok2);
  if (!ok1 || !ok2) return static_cast<int>(GetLastError());
  return MoveFileExA(src.c_str(), dst.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)
             ? 0
             : static_cast<int>(GetLastError());
}

int TTargetFolder::Remove(const Spot& at) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  if (!ok) return static_cast<int>(GetLastError());
  return DeleteFileA(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

int TTargetFolder::MakeFolder(const Spot& at) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  if (!ok) return static_cast<int>(GetLastError());
  return CreateDirectoryA(path.c_str(), nullptr) ? 0 : static_cast<int>(GetLastError());
}

int TTargetFolder::RemoveFolder(const Spot& at) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  if (!ok) return static_cast<int>(GetLastError());
  impl_->Forget();  // it may have been a folder last entered
  return RemoveDirectoryA(path.c_str()) ? 0 : static_cast<int>(GetLastError());
}

std::vector<std::string> TTargetFolder::List(std::string_view folder, std::string_view prefix,
                                             std::size_t limit) {
  std::vector<std::string> names;
  std::string dir, ignored;
  if (!impl_->Enter(folder, false, dir, ignored)) return names;
  WIN32_FIND_DATAA found{};
  const std::string pattern = Join(dir, std::string(prefix) + "*");
  HANDLE h = FindFirstFileA(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string_view name(found.cFileName);
    // The pattern also matches short names: the long one is checked.
    if (name.substr(0, prefix.size()) == prefix) names.emplace_back(name);
  } while (names.size() < limit && FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

namespace {

// A file open for reading and appending, which no other process can open to
// write or remove while it is.
class LockedFile : public TStream {
 public:
  explicit LockedFile(HANDLE h) : h_(h) {}
  ~LockedFile() override { CloseHandle(h_); }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    return detail::ReadNative(h_, buffer, count);
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    return detail::WriteNative(h_, buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return detail::SeekNative(h_, offset, origin);
  }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<TStream> TTargetFolder::OpenLocked(const Spot& at, bool create, int& error) {
  bool ok = false;
  const std::string path = impl_->PathOf(at, ok);
  error = 0;
  HANDLE h = ok ? CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              create ? CREATE_NEW : OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)
                : INVALID_HANDLE_VALUE;
  if (h == INVALID_HANDLE_VALUE) {
    error = static_cast<int>(GetLastError());
    return nullptr;
  }
  return std::make_unique<LockedFile>(h);
}

bool TTargetFolder::IsBusy(int error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Every folder below the root that can be entered is on the root's volume:
// a mounted volume is a reparse point, never entered.
bool TTargetFolder::SameVolume(std::string_view, std::string_view) { return true; }

bool FileDate(std::string_view path, std::uint32_t& age) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() ||
      !GetFileAttributesExA(std::string(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  age = ComparableDate(data.ftLastWriteTime);
  return true;
}

}  // namespace bv
