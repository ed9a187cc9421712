// The uninstaller: the installer's own program, without an archive, written
// into the install folder as "uninstall.exe" beside its record
// ("uninstall.dat", app/install_record.h), and registered in the user's
// list of programs (the key HKCU\Software\Microsoft\Windows\CurrentVersion
// \Uninstall\<name>).
//
// Its role. The program is an uninstaller when nothing follows its image
// (no archive, no trailer) and a record lies beside it; the same program
// with neither is no installer either, as before. Started so, it removes
// exactly what the record names (app/uninstall_plan.h), after a
// confirmation box or, with /S, silently. When all of it is gone it removes
// the key (only while it still names this folder), the record and, through
// a copy of itself started from the temporary folder that waits for it to
// end, the uninstaller and the install folder when that is empty. Anything
// that stays (a changed file, a file in use) is named, the record is
// rewritten whole to name what remains, and the key stays: running it again
// finishes the job. Exit codes as the installer's: 0 removed (or the box
// answered No), 1 not all of it removed, 2 a command line it does not
// understand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/install_record.h"
#include "app/uninstall_plan.h"

namespace bv {

class FileTransaction;
class TStream;

// True when this program is an uninstaller (see above).
bool IsUninstaller();

// The uninstaller's run: `silent` for /S. Returns the exit code.
int RunUninstall(bool silent);

// Reads the record at `path` whole; false when it is missing, unreadable,
// larger than a record can be, or not one (ParseRecord).
bool ReadInstallRecord(const std::string& path, sfx::InstallRecord& record);

// Removes what `record` names below `folder` (no closing backslash), the
// shortcuts only when they point at `program`.
sfx::RemovalOutcome RemoveRecordedItems(const std::string& folder, const std::string& program,
                                        const sfx::InstallRecord& record);

// The copy in the temporary folder: waits for process `pid` to end, then
// removes `folder`\uninstall.exe (when it is still a copy of this program)
// and `folder` when it is empty. Returns 0.
int FinishUninstall(std::uint32_t pid, const std::string& folder);

// What an install that leaves an uninstaller does beside the restore.
class UninstallerSetup {
 public:
  // `folder`: the install folder with its closing backslash; `program`: this
  // installer's file, whose image up to its end becomes the uninstaller.
  UninstallerSetup(std::string folder, TStream& program, std::string publisher);

  // The restore plan's Settle: reads the previous record, if any, and holds
  // the uninstaller and the new record (every held file with its size and
  // time, `shortcuts`, the folders below the folder the install makes,
  // `madeFolders`) in `transaction`. The previous record's files this
  // install no longer ships are removed in `transaction` too, each only
  // when it is still the file recorded.
  bool Settle(FileTransaction& transaction, const std::vector<std::string>& shortcuts,
              const std::vector<std::string>& madeFolders, std::string& file, std::string& why);

  // Once everything is in place, before the commit: writes the key. False
  // with `why` (the install is then taken back).
  bool Register(std::string& why);
  // Takes back a key that Register made (one that was there stays, with
  // this install's values).
  void Unregister();

  // After the commit: removes the shortcuts the previous record named that
  // this install no longer makes (outside the folder, and so outside its
  // transaction), each only when it points at the installed program.
  void RemoveOldShortcuts();

 private:
  std::string folder_, root_;  // with and without its closing backslash
  TStream& program_;
  std::string publisher_;
  sfx::InstallRecord previous_, next_;
  std::uint64_t uninstallerBytes_ = 0;
  bool keyMade_ = false;
};

}  // namespace bv
