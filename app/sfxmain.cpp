#include "app/sfxmain.h"

#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/install_layout.h"
#include "app/known_folders.h"
#include "app/settings.h"
#include "app/sfx_names.h"
#include "app/shortcuts.h"
#include "app/uninstall.h"
#include "backup/payload.h"
#include "backup/safepath.h"
#include "backup/transaction.h"
#include "platform/msgbox.h"
#include "platform/registry.h"
#include "platform/sysutils.h"

namespace bv {

TForm1* Form1 = nullptr;
std::string TargetDir;

namespace {

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

std::string Join(const std::string& folder, const std::string& name) {
  return sfx::JoinFolder(folder, name, IsLeadByte);
}

// Keeps a second click out while the command runs (the restore handles window
// messages, so the button would otherwise answer), and leaves the default
// cursor and a usable button behind on every way out of the command.
class CommandScope {
 public:
  CommandScope(bool& busy, TButton* button) : busy_(busy), button_(button) {
    busy_ = true;
    button_->SetEnabled(false);
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;
  ~CommandScope() {
    Screen.SetCursor(crDefault);
    button_->SetEnabled(true);
    busy_ = false;
  }

 private:
  bool& busy_;
  TButton* button_;
};

}  // namespace

// --- TForm1 ----------------------------------------------------------------------

void TForm1::FormCreate(TObject*) {
  // A long name gives way to an ellipsis before its version does.
  const std::string version = AppVersion();
  Panel2->KeepLast = version.size() + 2;  // " v" and the version
  Panel2->SetCaption(sfx::TitleStrip(AppName(), version));
  if (!OpenArchive()) {
    ShowMessage("Not a valid self extracting archive. Please use Corrabin first.");
    Application->Terminate();
  }
}

bool TForm1::OpenArchive() {
  try {
    ArchiveStream =
        std::make_unique<TFileStream>(Application->ExeName(), TFileMode::fmOpenReadShareDenyNone);
    Payload payload;
    const PayloadResult found = LocatePayload(*ArchiveStream, payload);
    if (found == PayloadResult::kNoTrailer) throw EReadError();
    // A trailer that points elsewhere starts the program all the same: the
    // fault shows when the extraction would read there.
    payloadFound_ = found == PayloadResult::kOk;
    ArchiveOffset = static_cast<std::int32_t>(payload.offset);
    ArchiveStream->SetPosition(ArchiveOffset);
    return true;
  } catch (...) {
    ArchiveStream.reset();
    return false;
  }
}

void TForm1::FormDestroy(TObject*) {
  try {
    ArchiveStream.reset();
  } catch (...) {
  }
}

void TForm1::BackupFile1Progress(TObject*, const std::string&, TPercentage, bool&) {}

bool TForm1::Install(const std::string& folder) {
  // What the publisher asked for and this program cannot do is not done
  // some other way.
  if (!SettingsRefusal().empty()) return false;
  ArchiveStream->SetPosition(ArchiveOffset);
  TargetDir = folder;
  // The folders that are not there yet, deepest first: a failed run removes
  // those it left empty (RemoveDirectory takes only an empty one), so that it
  // leaves no new folders behind.
  std::vector<std::string> made;
  for (const std::string& f : sfx::FolderChain(TargetDir, IsLeadByte)) {
    if (GetFileAttributesA(f.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    made.push_back(f);
  }
  // The shortcut's fields from the folder as given.
  const std::string exe = AppExe();
  const std::string target = Join(TargetDir, exe);
  const std::string icon = Join(TargetDir, sfx::BaseName(exe) + ".ico");
  const std::string workDir = TargetDir;
  ForceDirectories(TargetDir);  // a folder it cannot make shows in the restore
  // The restore then fails each file with the engine's "Cannot read file",
  // which names nothing: the folder is named beside it.
  const DWORD attrs = GetFileAttributesA(TargetDir.c_str());
  folderNote_.clear();
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    folderNote_ = Format("Cannot use folder \"%s\"", TargetDir);
  }

  // Every file goes directly into the folder, or where the archive's folders
  // put it when the publisher chose to keep them (app/install_layout.h).
  InstallLayout layout(Settings().keepFolders, TargetDir, LeadBytes::Of(IsLeadByte));
  TRestorePlan plan = layout.Plan();
  // The folder with its closing backslash: the engine and the folder below
  // it read a folder's bytes one by one, and a last character whose second
  // byte is 0x5C would seem to have one, running the folder into every
  // file's name.
  const std::string into = Join(TargetDir, "");
  // The shortcuts this install makes (raises when a folder for them is not
  // known).
  const auto linkPaths = [] {
    std::vector<std::string> paths{JoinPath(GetShellFolder(CSIDL_DESKTOPDIRECTORY), AppName()) +
                                   ".lnk"};
    if (Settings().startMenu) paths.push_back(JoinPath(StartMenuFolder(), AppName()) + ".lnk");
    return paths;
  };
  // The uninstaller and its record wait in the same transaction as the
  // files, so that they stand exactly when the files do; the record names
  // the shortcuts before they are made.
  std::unique_ptr<UninstallerSetup> uninstaller;
  if (Settings().uninstall) {
    uninstaller = std::make_unique<UninstallerSetup>(into, *ArchiveStream, Settings().publisher);
    plan.Settle = [&](FileTransaction& tx, std::string& file, std::string& why) {
      std::vector<std::string> links;
      try {
        links = linkPaths();
      } catch (const Exception& e) {
        why = e.Message();
        return false;
      }
      return uninstaller->Settle(tx, links, layout.MadeFolders(), file, why);
    };
  }
  BackupFile1->SetPlan(std::move(plan));
  // Every file waits whole in the folder's transaction until the archive was
  // read to its end without a fault; then all of them are put in place, or
  // none. A run killed on the way is finished by the next one into the
  // folder, which puts back what this one replaced.
  FileTransaction transaction(into);
  BackupFile1->SetTransaction(&transaction);
  installing_ = &transaction;
  const bool restored = payloadFound_ && BackupFile1->RestoreFromStream(ArchiveStream.get(), into);
  BackupFile1->SetTransaction(nullptr);
  BackupFile1->SetPlan({});  // the layout's plan refers to it, and it goes here
  installing_ = nullptr;
  const auto takeBack = [&] {
    transaction.Rollback();
    layout.RemoveMadeFolders(transaction.Folder());
    for (const std::string& f : made) RemoveDirectoryA(f.c_str());
  };
  if (!restored) {
    takeBack();
    return false;
  }
  // Last, once every file is in place: a run that fails keeps the previous
  // shortcuts rather than leaving ones that point at a broken install. A
  // shortcut that cannot be made takes the files and the other shortcut
  // back too (app/shortcuts.h). The uninstaller's key comes last: it names
  // an uninstaller that stands, and goes again when it cannot be written
  // whole.
  ShortcutSet shortcuts;
  try {
    for (std::string& path : linkPaths()) shortcuts.Add(std::move(path));
    shortcuts.Make({AppName(), target, icon, workDir, "", 0, 0});
    if (std::string why; uninstaller && !uninstaller->Register(why)) throw Exception(why);
  } catch (...) {
    if (uninstaller) uninstaller->Unregister();
    shortcuts.Rollback();
    takeBack();
    throw;
  }
  transaction.Commit();
  shortcuts.Commit();
  if (uninstaller) uninstaller->RemoveOldShortcuts();
  return true;
}

void TForm1::Button1Click(TObject*) {
  if (busy_) return;
  CommandScope scope(busy_, Button1);
  if (!SettingsRefusal().empty()) {
    MessageDlg(SettingsRefusal(), TMsgDlgType::mtError, mbOK, 0);
    return;
  }
  Screen.SetCursor(crHourGlass);
  // The engine's error box, with a second line naming the folder when that
  // is what failed, or the file that could not be put in place (in use).
  BackupFile1->OnError = [this](TObject*, std::int32_t, const std::string& msg) {
    std::string note = folderNote_;
    if (note.empty() && installing_) note = installing_->PlaceFailure();
    MessageDlg(note.empty() ? msg : msg + "\r" + note, TMsgDlgType::mtError, mbOK, 0);
  };
  // The folder in the form /D= takes too; a relative one would land under
  // whatever folder the installer started in, and is refused, named.
  const std::string typed = InputBox("Extract Directory", "Extract Files To:", DefaultFolder());
  // An empty answer goes on as it always did, to the box that says no
  // folder can be made.
  std::string folder = typed;
  if (!typed.empty() && !sfx::TakeInstallFolder(typed, folder, IsLeadByte)) {
    Screen.SetCursor(crDefault);
    MessageDlg("\"" + typed + "\" is not a full folder path: give one with its drive, such as " +
                   DefaultFolder(),
               TMsgDlgType::mtError, mbOK, 0);
    return;
  }
  const bool installed = Install(folder);
  Screen.SetCursor(crDefault);
  if (!installed) {
    // The engine reports a recorded error code in a box at the end of a
    // restore; every other failure must still be told, never passed over.
    switch (payloadFound_ ? BackupFile1->LastOutcome().end : TRestoreEnd::reUnreadable) {
      case TRestoreEnd::reFailed:
        break;  // already shown
      case TRestoreEnd::reSuccess:
        BackupFile1->ReportError(beCannotReadFile);  // names this form refused
        break;
      case TRestoreEnd::reStopped:
      case TRestoreEnd::reUnreadable:
        MessageDlg(BackupErrorMessage(beCannotReadArchive), TMsgDlgType::mtError, mbOK, 0);
        break;
    }
    return;
  }

  ShowMessage(sfx::CompletionMessage(AppName()));
  ShellExecuteA(Handle(), "open", Join(TargetDir, "readme.txt").c_str(), nullptr, nullptr,
                SW_SHOWMAXIMIZED);
  Close();
}

// --- silent installation -------------------------------------------------------------

int RunSilentInstall(const std::string& folder) {
  try {
    // The window's own components and settings, without its windows: no
    // handle is made, so nothing can show.
    auto* form = new TForm1(Application);
    LoadForm1Layout(*form);
    // Nothing may wait on a user who is not there: errors are kept, not
    // shown, and a request for another volume is cancelled.
    std::int32_t errorCode = 0;
    form->BackupFile1->OnError = [&errorCode](TObject*, std::int32_t code, const std::string&) {
      errorCode = code;
    };
    form->BackupFile1->OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = false; };
    if (!form->OpenArchive() || !SettingsRefusal().empty()) return sfx::kExitFailed;
    const bool installed = form->Install(folder.empty() ? DefaultFolder() : folder);
    return installed && errorCode == 0 ? sfx::kExitInstalled : sfx::kExitFailed;
  } catch (...) {
    // The shortcut, the folder or anything else that failed: the script
    // learns it from the exit code alone.
    return sfx::kExitFailed;
  }
}

std::string DefaultFolder() {
  if (Settings().perUser) return PerUserFolder(AppName());
  return "C:\\Orlenta\\" + AppName();
}

// --- shortcut routines -----------------------------------------------------------------

std::string JoinPath(const std::string& folder, const std::string& name) {
  return sfx::JoinPath(folder, name, IsLeadByte);
}

std::string GetShellFolder(int folder) {
  const char* value = "";
  switch (folder) {
    case CSIDL_PROGRAMS:
      value = "Programs";
      break;
    case CSIDL_STARTUP:
      value = "StartUp";
      break;
    case CSIDL_RECENT:
      value = "Recent";
      break;
    case CSIDL_STARTMENU:
      value = "Start Menu";
      break;
    case CSIDL_DESKTOPDIRECTORY:
      value = "Desktop";
      break;
    default:
      break;
  }
  TRegistry reg;
  reg.RootKey = HKEY_CURRENT_USER;
  reg.OpenKey("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders");
  std::string path;
  if (sfx::TakeInstallFolder(reg.ReadString(value), path, IsLeadByte)) return path;
  // The value is a cache the shell keeps, and may be missing or hold a
  // relative path: anything put there would land in the installer's working
  // folder. The system's own answer is asked instead; without one, nothing is
  // made (the caller fails, and the install is taken back).
  char known[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, known)) &&
      sfx::TakeInstallFolder(known, path, IsLeadByte)) {
    return path;
  }
  throw Exception("The folder for the shortcut is not known");
}

void CreateShortcut(const std::string& LinkName, const std::string& Description,
                    std::string TargetPath, std::string IconPath, const std::string& WorkingDir,
                    const std::string& Arguments, std::int32_t IconIndex, std::int32_t ShowMode) {
  const std::string linkPath = JoinPath(GetShellFolder(CSIDL_DESKTOPDIRECTORY), LinkName) + ".lnk";
  if (TargetPath.empty()) TargetPath = Application->ExeName();
  if (IconPath.empty()) IconPath = TargetPath;
  ShortcutSet set;
  set.Add(linkPath);
  set.Make({Description, TargetPath, IconPath, WorkingDir, Arguments, IconIndex, ShowMode});
  set.Commit();
}

}  // namespace bv
