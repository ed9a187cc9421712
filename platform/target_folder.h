// Writing files below a destination folder that outside input names:
// never through a link, and whole or not at all.
//
// Paths below the destination are relative, in archive spelling (components
// separated by '\' or '/'), and already checked by the caller to climb nowhere
// (backup/safepath.h). Every component is made and entered without following
// a link, so a symbolic link, junction or other reparse point planted inside
// the destination cannot steer a write elsewhere; the destination itself may
// be a link, since the user chose it. A file is written into a temporary
// beside its target, created exclusively, and renamed over the target only
// when it is complete: a link or a hard link standing at the target is
// replaced, never written through, and a failure, an interrupt or a kill
// leaves the previous file as it was (a kill may leave a temporary behind,
// never a torn file under the final name).
//
// A transaction (backup/transaction.h) builds on the few steps below that
// name a file by its folder and name (a Spot): it makes its temporaries in a
// folder of its own, closes them, and moves them and the files they replace
// about; every folder is entered never through a link. POSIX enters it again
// for each step, relative to the root's descriptor; Windows, whose calls take
// paths, checks each component of a folder once and keeps the two folders
// last entered (the run's own and the file's) until one is removed, which
// is the same guarantee its path calls give at each step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes.h"

namespace bv {

// A file being written: a temporary that Commit puts in place. Destroying it
// uncommitted removes the temporary.
class TAtomicFile : public TStream {
 public:
  ~TAtomicFile() override;
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  TAtomicFile* AsAtomicFile() override { return this; }
  std::string WriteFailure() override;

  // Forces what was written so far to the disk, so that a rename after it
  // cannot leave the name on an empty or torn file after a power cut. The
  // restore does without (it writes many small files, and a rerun repairs
  // them); outputs that replace a user's only copy call it. False on failure.
  bool Flush();

  // Sets the file's last-write time from the DOS stamp (an invalid stamp
  // leaves the time of writing), closes it and renames it over its target.
  // False with `why` when it cannot be put in place (the target is a folder,
  // or is in use on Windows); the temporary is then gone and the target as
  // it was.
  bool Commit(std::int32_t stamp, std::string& why);

  struct Impl;
  explicit TAtomicFile(std::unique_ptr<Impl> impl);

 private:
  friend class TTargetFolder;  // Close takes the temporary over
  std::unique_ptr<Impl> impl_;
};

// A name in a folder below the destination: `folder` in archive spelling ("" for
// the root), `name` a single component.
struct Spot {
  std::string folder, name;
};

// Which file stands at a name: the same for two names of one file (hard
// links) and across a rename, another for any other file on the volume.
struct FileId {
  std::uint64_t volume = 0, index = 0;
  bool operator==(const FileId&) const = default;
};

class TTargetFolder {
 public:
  // `root` in archive spelling, like every path the engine takes (on POSIX
  // a backslash becomes '/'), "" for the current folder. Nothing is touched
  // until the first call below; the root is then made when missing.
  explicit TTargetFolder(std::string root);
  ~TTargetFolder();
  TTargetFolder(const TTargetFolder&) = delete;
  TTargetFolder& operator=(const TTargetFolder&) = delete;

  // Makes every missing folder of `relFolder` ("" for the root itself).
  // False with `why`, naming the folder, when one cannot be made, a file
  // stands where a folder is needed, or a component is a link.
  bool MakeFolders(std::string_view relFolder, std::string& why);

  // What stands at `rel`, reached as a file written there would be (never
  // through a link): a file (not a folder) with its last-write time as a DOS
  // stamp made comparable as a date (0 for any time before 1980, 0xFFFFFFFF
  // after 2107; a link counts as the file it is itself), nothing, or a
  // folder on the way that is a link or a file (kBlocked, `why` naming it),
  // where no file can be written either.
  enum class Found : std::uint8_t { kNothing, kFile, kBlocked };
  Found FileDate(std::string_view rel, std::uint32_t& age, std::string& why);

  // A temporary that becomes `rel` on Commit; its folder is made first (as
  // MakeFolders). An existing file's permissions carry over. Null with `why`
  // on failure.
  std::unique_ptr<TAtomicFile> Create(std::string_view rel, std::string& why);

  // The native path of `rel` below the root, for messages.
  std::string Display(std::string_view rel) const;

  // --- steps for a transaction ----------------------------------------------
  // Error codes are the system's (errno, or GetLastError on Windows); 0 is
  // success. Folders are entered without following a link and never made.

  // A temporary at `temp` exactly, made exclusively (an error when anything
  // stands there), that is to become `rel`: the folders of `rel` are made
  // (as MakeFolders) and an existing file's permissions carry over. Null
  // with `why` on failure.
  std::unique_ptr<TAtomicFile> CreateAt(std::string_view rel, const Spot& temp, std::string& why);

  // Dates `file` as Commit does and closes it under its temporary name; `id`
  // names the file. False with `why` when it cannot be closed (the temporary
  // is then gone). `file` is done with either way.
  bool Close(TAtomicFile& file, std::int32_t stamp, FileId& id, std::string& why);

  // Whether a file, not a folder, stands at `at` (a link counts as itself),
  // and which.
  bool Identify(const Spot& at, FileId& id);

  // What a plain file at `at` is, read in one look so that the three
  // belong to one file: which file, its size and its last-write time
  // (100 ns units since 1601, as Windows keeps it), and whether Windows
  // marks it read-only (a name it then refuses to delete; never on POSIX).
  // False for nothing, a folder, or a link (never judged as the file it
  // points at).
  struct Facts {
    FileId id;
    std::uint64_t size = 0, writeTime = 0;
    bool readOnly = false;
  };
  bool Describe(const Spot& at, Facts& facts);

  // Puts the file at `from` at `to`. A file standing at `to` is kept at
  // `aside` first (`asideMade`), as a second name of it or moved there: a
  // failure after that (the file in use on Windows) tries to take the aside
  // back, and `asideMade` says whether it is still there. A folder or a
  // read-only file at `to` is never replaced. On failure nothing else
  // changed.
  int Place(const Spot& from, const Spot& to, const Spot& aside, bool& asideMade);

  // Renames `from` to `to`: over what stands there when `replace`, else
  // only when nothing does.
  int Rename(const Spot& from, const Spot& to, bool replace);

  // Removes the file at `at`.
  int Remove(const Spot& at);

  // Makes the folder `at` (an error when anything stands there), or removes
  // it when it is empty.
  int MakeFolder(const Spot& at);
  int RemoveFolder(const Spot& at);

  // The names in `folder` that begin with `prefix`, at most `limit` of them.
  std::vector<std::string> List(std::string_view folder, std::string_view prefix,
                                std::size_t limit);

  // Opens the file `at` for reading and appending (made exclusively when
  // `create`), locked against every other process doing the same: a file
  // another live process holds so fails with an error that IsBusy knows.
  std::unique_ptr<TStream> OpenLocked(const Spot& at, bool create, int& error);
  static bool IsBusy(int error);

  // Whether two folders are on one volume, so that a file can be renamed
  // from one to the other.
  bool SameVolume(std::string_view folderA, std::string_view folderB);

  // A number for names of temporaries, unpredictable enough that two runs
  // rarely meet (exclusive creation makes a meeting harmless).
  std::uint64_t Random();

  // The native path of `at`, for messages, and an error's text.
  std::string Display(const Spot& at) const;
  static std::string ErrorText(int error);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a file (not a folder) stands at `path` (archive spelling, as
// FileAge takes it), and its last-write time made comparable as in
// TTargetFolder::FileDate.
bool FileDate(std::string_view path, std::uint32_t& age);

}  // namespace bv
