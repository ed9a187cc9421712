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
// A folder may also hold its files back (Hold) and put them all in place at
// once (PlaceHeld), for a run that must either complete or leave everything
// as it found it: each whole file waits under its temporary name, closed,
// with only its names kept in memory; placing moves each file it replaces
// aside under a temporary name first, so that a failure part-way (a file in
// use) can put every replaced file back before it is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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
  friend class TTargetFolder;  // Hold takes the temporary over
  std::unique_ptr<Impl> impl_;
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

  // Whether a file (not a folder) stands at `rel`, and if so its last-write
  // time as a DOS stamp made comparable as a date: 0 for any time before
  // 1980, 0xFFFFFFFF after 2107. A link counts as the file it is itself.
  bool FileDate(std::string_view rel, std::uint32_t& age);

  // A temporary that becomes `rel` on Commit; its folder is made first (as
  // MakeFolders). An existing file's permissions carry over. Null with `why`
  // on failure.
  std::unique_ptr<TAtomicFile> Create(std::string_view rel, std::string& why);

  // The native path of `rel` below the root, for messages.
  std::string Display(std::string_view rel) const;

  // Dates `file` as Commit does and closes it, but leaves it under its
  // temporary name, held for PlaceHeld; `file` is done with either way. False
  // with `why` when it cannot be closed (the temporary is then gone).
  bool Hold(TAtomicFile& file, std::int32_t stamp, std::string& why);

  // Puts every held file in place, in the order held (a later file of the
  // same name wins), or none: when one cannot be put in place (its name is a
  // folder, or in use on Windows), the files already placed are removed and
  // those they replaced put back, every held temporary is removed, and
  // `file` (its native path) and `why` name the file that failed. Once all
  // are in place, the files they replaced wait aside under temporary names
  // until KeepPlaced or UndoPlaced (or the next PlaceHeld, or the folder's
  // destruction, which keep).
  bool PlaceHeld(std::string& file, std::string& why);

  // After PlaceHeld: deletes the replaced files (the placing stands), or
  // takes the placed files back and puts the replaced ones where they were.
  void KeepPlaced();
  void UndoPlaced();

  // Removes every held temporary not yet placed.
  void DropHeld();

  // How many files are held, not yet placed.
  std::size_t HeldCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether a file (not a folder) stands at `path` (archive spelling, as
// FileAge takes it), and its last-write time made comparable as in
// TTargetFolder::FileDate.
bool FileDate(std::string_view path, std::uint32_t& age);

}  // namespace bv
