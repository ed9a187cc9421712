// What an uninstall removes, and what its record must still say afterwards.
// Platform-free: the uninstaller supplies the disk (RemovalSite), and the
// rules are tested on any system.
//
// The rules. A file goes only when it is still the one installed (its size
// and last-write time as recorded); a changed one stays and is named. A
// shortcut goes only when it still points at the installed program; one
// that points elsewhere is somebody else's now and is dropped from the
// record, untouched. A folder goes only when it is empty, deepest first. What
// could not be removed (in use, refused) stays in the record, so that the
// record is true for what remains and running the uninstaller again
// finishes the job.
#pragma once

#include <string>
#include <vector>

#include "app/install_record.h"

namespace bv::sfx {

enum class Removal { kGone, kRemoved, kKept, kFailed };

class RemovalSite {
 public:
  virtual ~RemovalSite() = default;
  // Removes `file` when the file at its name is still the one recorded:
  // kGone (nothing there), kRemoved, kKept (another file, or a link, stands
  // there) or kFailed with `why`.
  virtual Removal RemoveFile(const RecordedFile& file, std::string& why) = 0;
  // Removes the shortcut at `path` when it points at the installed program;
  // kKept when it points elsewhere.
  virtual Removal RemoveShortcut(const std::string& path, std::string& why) = 0;
  // Removes the folder below the install folder when it is empty; kKept
  // when it is not.
  virtual Removal RemoveFolder(const std::string& name, std::string& why) = 0;
};

struct RemovalOutcome {
  InstallRecord remaining;           // what the record must name now
  std::vector<std::string> changed;  // files left because they changed
  std::vector<std::string> failed;   // "<name>: <why>" for what could not be removed
  // Nothing the install made is left but folders holding other files: the
  // uninstall is done, and its key, record and uninstaller may go.
  bool Complete() const { return remaining.files.empty() && remaining.shortcuts.empty(); }
};

RemovalOutcome RemoveRecorded(const InstallRecord& record, RemovalSite& site);

// For an upgrade: what `previous` named that `next` does not (files by
// name, letter case ignored as Windows does, and shortcuts), for removal
// when unchanged; and `next` with the folders `previous` made carried
// over, as they are still the install's own. Nothing of a record of
// another program (its `program` not `next`'s): that install is not the
// one being upgraded.
InstallRecord NoLongerShipped(const InstallRecord& previous, const InstallRecord& next);
InstallRecord CarryFolders(const InstallRecord& previous, InstallRecord next);

// Two names of the same file on Windows (ASCII letter case ignored).
bool SameName(std::string_view a, std::string_view b);

}  // namespace bv::sfx
