// The installer's main window, its extraction command and the desktop
// shortcut (unit SFXMain).
//
// The window shows what is being installed and one button. The command asks
// for a destination folder, puts a shortcut on the desktop, restores the
// archive appended to this program into the folder (every file directly in
// it), says so, opens the readme and closes. Silent mode runs the same
// extraction with neither window nor box. A restore that fails ends the
// command with an error box and leaves the window open; so do the shortcut
// and folder errors, through the default error display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "backup/backup.h"
#include "platform/forms.h"

namespace bv {

class FileTransaction;

class TForm1 : public TForm {
 public:
  using TForm::TForm;

  TBackupFile* BackupFile1 = nullptr;
  TMemo* Memo1 = nullptr;
  TPanel* Panel1 = nullptr;
  TButton* Button1 = nullptr;
  TPanel* Panel2 = nullptr;
  std::unique_ptr<TFileStream> ArchiveStream;
  std::int32_t ArchiveOffset = 0;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void BackupFile1Progress(TObject* Sender, const std::string& Filename, TPercentage Percent,
                           bool& Continue);
  void Button1Click(TObject* Sender);

  // Opens this program's file and finds the archive in it; false when the
  // file cannot be read or holds no trailer.
  bool OpenArchive();
  // The extraction both the window's command and silent mode run: the
  // folder, the restore into `folder`, then, when every entry was restored,
  // the desktop shortcut. True when all of it was done. All or nothing: a
  // failed restore puts no file in place (a FileTransaction, which also
  // finishes what a killed run left in the folder), leaves the previous
  // shortcut, and removes the folders this run made.
  // Raises the shortcut's errors.
  bool Install(const std::string& folder);

 private:
  bool busy_ = false;          // the command is running; a second click is ignored
  bool payloadFound_ = false;  // the trailer points between the program and itself
  std::string folderNote_;     // names the destination when it is no folder it could use
  // The install's transaction while it restores: a file that could not be
  // put in place (in use) is named beside the engine's code.
  const FileTransaction* installing_ = nullptr;
};

extern TForm1* Form1;
// The destination folder as the user confirmed it.
extern std::string TargetDir;

// Installs into `folder` (the default folder when empty) without any window
// or box; returns the program's exit code: 0 when every entry was restored,
// 1 for any failure.
int RunSilentInstall(const std::string& folder);

// "C:\Orlenta\<name>", where the installer puts the program unless told;
// "%LOCALAPPDATA%\Programs\<name>" when the publisher chose a per-user
// install (PerUserFolder, which raises when the system knows no such folder).
std::string DefaultFolder();

// Fills a new main window from its stored layout (app/sfxmain_layout.cpp),
// for TApplication::CreateForm.
void LoadForm1Layout(TForm1& form);

// The installer fields, read afresh from the executable's data at every call.
std::string AppName();
std::string AppVersion();
std::string AppExe();

// `folder` and `name` joined with exactly one backslash (the ANSI code page's
// double-byte characters respected); `name` alone for an empty folder.
std::string JoinPath(const std::string& folder, const std::string& name);

// The path the registry holds for a special folder of the current user
// (CSIDL numbers 2, 7, 8, 11, 16; others read the key's unnamed value); empty
// when there is none. Raises ERegistryException for a value that is not text.
std::string GetShellFolder(int folder);

// Writes LinkName + ".lnk" to the desktop folder: a shortcut to TargetPath
// (this program when empty) with its icon (TargetPath when empty), working
// folder, arguments and show mode (0 normal, 1 minimised, 2 maximised, others
// leave the default). Raises Exception "IShellLink initialization error!",
// "IPersistFile initialization error!" or
// "IPersistFile.Save - Link creation error!\rFile Name \"<link path>\"", and
// also for a text longer than 1,024 bytes.
void CreateShortcut(const std::string& LinkName, const std::string& Description,
                    std::string TargetPath, std::string IconPath, const std::string& WorkingDir,
                    const std::string& Arguments, std::int32_t IconIndex, std::int32_t ShowMode);

}  // namespace bv
