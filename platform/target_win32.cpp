// Destination folders on Windows, through the ANSI API. Each folder below the
// root is made, then checked to be a plain folder and not a reparse point (a
// junction or symbolic link); files are written beside their target and put
// in place with MoveFileExA, which replaces a link at the target rather than
// writing through it.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "platform/native_file.h"
#include "platform/sysutils.h"
#include "platform/target_folder.h"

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
  std::string curRel;
  bool curMade = false;
  // The files held for PlaceHeld, closed: their temporaries' paths and
  // their targets'. Those before `placed` are in place, each with the path
  // of the file it replaced, moved aside beside it (empty for none).
  struct Held {
    std::string temp, target, aside;
  };
  std::vector<Held> held;
  std::size_t placed = 0;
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
};

TTargetFolder::TTargetFolder(std::string root) : impl_(std::make_unique<Impl>()) {
  impl_->root = std::move(root);
}

TTargetFolder::~TTargetFolder() {
  DropHeld();
  KeepPlaced();
}

std::string TTargetFolder::Display(std::string_view rel) const { return Join(impl_->root, rel); }

bool TTargetFolder::MakeFolders(std::string_view relFolder, std::string& why) {
  Impl& t = *impl_;
  if (t.curMade && relFolder == t.curRel) return true;
  t.curMade = false;
  if (!t.root.empty() && !ForceDirectories(t.root)) {
    why = "Cannot create folder \"" + t.root + "\". " + detail::LastErrorText();
    return false;
  }
  std::string path = t.root.empty() ? std::string(".") : t.root;
  std::size_t start = 0;
  while (start < relFolder.size()) {
    std::size_t end = start;
    while (end < relFolder.size() && !IsSeparator(relFolder[end])) ++end;
    if (end > start) {
      path = Join(path, relFolder.substr(start, end - start));
      CreateDirectoryA(path.c_str(), nullptr);
      const DWORD attrs = GetFileAttributesA(path.c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        why = "Cannot create folder \"" + path + "\". " + detail::LastErrorText();
        return false;
      }
      if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
        why = "Cannot create folder \"" + path + "\". A link is in the way";
        return false;
      }
      if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "Cannot create folder \"" + path + "\". A file is in the way";
        return false;
      }
    }
    start = end + 1;
  }
  t.curRel = relFolder;
  t.curMade = true;
  return true;
}

bool TTargetFolder::FileDate(std::string_view rel, std::uint32_t& age) {
  return bv::FileDate(Display(rel), age);
}

std::unique_ptr<TAtomicFile> TTargetFolder::Create(std::string_view rel, std::string& why) {
  std::size_t i = rel.size();
  while (i > 0 && !IsSeparator(rel[i - 1])) --i;
  const std::string_view folder = rel.substr(0, i > 0 ? i - 1 : 0);
  auto f = std::make_unique<TAtomicFile::Impl>();
  f->target = Display(rel);
  if (i == rel.size()) {
    why = "Cannot create file \"" + f->target + "\". No file name";
    return nullptr;
  }
  if (!MakeFolders(folder, why)) return nullptr;
  const std::string dir = Display(folder);
  for (int attempt = 0; attempt < 16 && f->h == INVALID_HANDLE_VALUE; ++attempt) {
    f->temp = Join(dir, TempName(impl_->Random()));
    f->h = CreateFileA(f->temp.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f->h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (f->h == INVALID_HANDLE_VALUE) {
    why = "Cannot create file \"" + f->target + "\". " + detail::LastErrorText();
    f->done = true;
    return nullptr;
  }
  return std::make_unique<TAtomicFile>(std::move(f));
}

bool TTargetFolder::Hold(TAtomicFile& file, std::int32_t stamp, std::string& why) {
  TAtomicFile::Impl& f = *file.impl_;
  f.done = true;
  detail::SetWriteTimeNative(f.h, stamp);
  // It waits closed: thousands of files would not stay open at once.
  const BOOL closed = CloseHandle(f.h);
  f.h = INVALID_HANDLE_VALUE;
  if (!closed) {
    why = "Cannot create file \"" + f.target + "\". " + detail::LastErrorText();
    DeleteFileA(f.temp.c_str());
    return false;
  }
  impl_->held.push_back({f.temp, f.target, {}});
  return true;
}

std::size_t TTargetFolder::HeldCount() const { return impl_->held.size() - impl_->placed; }

namespace {

bool Exists(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

// Puts one held file in place, the file it replaces kept under `h.aside`;
// false with the last error set and nothing changed. Under Wine every name
// looked for that is not there costs a pass over its whole folder, which the
// held files double: the calls that look for a missing name are kept to one
// per file, as when each file is put in place on its own.
bool PlaceOne(TTargetFolder::Impl& t, TTargetFolder::Impl::Held& h) {
  // Most names are new: one call, which never replaces.
  if (MoveFileExA(h.temp.c_str(), h.target.c_str(), 0)) return true;
  if (!Exists(GetLastError())) return false;
  const DWORD attrs = GetFileAttributesA(h.target.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return false;
  if (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    // A folder stays a folder, and a read-only file is not replaced, as a
    // rename over either would fail.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // The file it replaces keeps a second name beside it, made where nothing
  // stands: a hard link, so that the new file then replaces the name in one
  // call; a link at the name (a reparse point), or a volume without hard
  // links, is moved aside instead (a file in use fails here, before
  // anything is lost).
  const std::string dir = h.temp.substr(0, h.temp.find_last_of('\\') + 1);
  bool hardLink = !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
  bool aside = false;
  for (int attempt = 0; attempt < 16 && !aside; ++attempt) {
    h.aside = dir + TempName(t.Random());
    aside = hardLink ? CreateHardLinkA(h.aside.c_str(), h.target.c_str(), nullptr) != 0
                     : MoveFileExA(h.target.c_str(), h.aside.c_str(), 0) != 0;
    if (aside || Exists(GetLastError())) continue;
    if (!hardLink) break;
    hardLink = false;
  }
  if (!aside) {
    h.aside.clear();
    return false;
  }
  if (MoveFileExA(h.temp.c_str(), h.target.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  const DWORD err = GetLastError();
  if (hardLink) {
    DeleteFileA(h.aside.c_str());
  } else {
    MoveFileExA(h.aside.c_str(), h.target.c_str(), 0);
  }
  h.aside.clear();
  SetLastError(err);
  return false;
}

}  // namespace

bool TTargetFolder::PlaceHeld(std::string& file, std::string& why) {
  Impl& t = *impl_;
  KeepPlaced();  // an earlier placing stands
  bool failed = false;
  for (; t.placed < t.held.size() && !failed; ++t.placed) failed = !PlaceOne(t, t.held[t.placed]);
  if (failed) --t.placed;  // the one that failed
  if (!failed) return true;
  file = t.held[t.placed].target;
  why = "Cannot create file \"" + file + "\". " + detail::LastErrorText();
  UndoPlaced();
  DropHeld();
  return false;
}

void TTargetFolder::KeepPlaced() {
  Impl& t = *impl_;
  for (std::size_t i = 0; i < t.placed; ++i) {
    if (!t.held[i].aside.empty()) DeleteFileA(t.held[i].aside.c_str());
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
    if (h.aside.empty()) {
      DeleteFileA(h.target.c_str());
    } else {
      MoveFileExA(h.aside.c_str(), h.target.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  t.held.erase(t.held.begin(), t.held.begin() + static_cast<std::ptrdiff_t>(t.placed));
  t.placed = 0;
}

void TTargetFolder::DropHeld() {
  Impl& t = *impl_;
  for (std::size_t i = t.placed; i < t.held.size(); ++i) DeleteFileA(t.held[i].temp.c_str());
  t.held.resize(t.placed);
}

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
