#include "app/uninstall.h"

#include <objidl.h>
#include <shlobj.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/install_record.h"
#include "app/sfx_names.h"
#include "app/sfxmain.h"
#include "app/uninstall_key.h"
#include "app/uninstall_plan.h"
#include "backup/payload.h"
#include "platform/classes.h"
#include "platform/dialogs.h"
#include "platform/forms.h"
#include "platform/target_folder.h"
#include "platform/win32/scoped.h"

namespace bv {

namespace {

// The shell link's class and interfaces (as in app/sfxmain.cpp, which says
// why they are defined here).
constexpr CLSID kClsidShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool IsLead(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

std::string LastError() { return TTargetFolder::ErrorText(static_cast<int>(GetLastError())); }

// CreateFile's failure as the handle owner's "nothing held".
HANDLE Opened(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// This program's full path and its folder.
std::string ProgramPath() {
  char path[MAX_PATH + 1] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

std::string FolderOf(const std::string& path) {
  const std::size_t cut = sfx::LastBackslash(path, IsLead);
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// The install folder as the uninstaller removes below it: every folder on
// the way to a recorded name is entered only when it is a plain folder, so
// that a link planted in the install folder cannot steer a removal outside
// it. (The install folder itself may be a link: the user chose it.)
class Win32Site final : public sfx::RemovalSite {
 public:
  Win32Site(std::string root, std::string program)
      : root_(std::move(root)), program_(std::move(program)) {}

  sfx::Removal RemoveFile(const sfx::RecordedFile& file, std::string& why) override {
    const std::string path = JoinPath(root_, file.name);
    if (!PlainWayTo(file.name)) return Way();
    win::ScopedHandle h(Opened(
        CreateFileA(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    if (!h) {
      if (Missing(GetLastError())) return sfx::Removal::kGone;
      why = LastError();
      return sfx::Removal::kFailed;
    }
    // The file that was opened is the one judged and the one removed: no
    // other can take its name in between.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.Get(), &info)) {
      why = LastError();
      return sfx::Removal::kFailed;
    }
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t stamp = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        size != file.size || stamp != file.stamp) {
      return sfx::Removal::kKept;
    }
    FILE_DISPOSITION_INFO dispose{TRUE};
    if (!SetFileInformationByHandle(h.Get(), FileDispositionInfo, &dispose, sizeof dispose)) {
      why = LastError();
      return sfx::Removal::kFailed;
    }
    return sfx::Removal::kRemoved;
  }

  sfx::Removal RemoveShortcut(const std::string& path, std::string& why) override {
    const DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      if (Missing(GetLastError())) return sfx::Removal::kGone;
      why = LastError();
      return sfx::Removal::kFailed;
    }
    if ((attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        !PointsAtProgram(path)) {
      return sfx::Removal::kKept;
    }
    if (DeleteFileA(path.c_str()) || Missing(GetLastError())) return sfx::Removal::kRemoved;
    why = LastError();
    return sfx::Removal::kFailed;
  }

  sfx::Removal RemoveFolder(const std::string& name, std::string& why) override {
    if (!PlainWayTo(name)) return Way();
    const std::string path = JoinPath(root_, name);
    const DWORD attrs = GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return sfx::Removal::kGone;
    if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return sfx::Removal::kKept;
    }
    if (RemoveDirectoryA(path.c_str())) return sfx::Removal::kRemoved;
    const DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY) return sfx::Removal::kKept;
    if (Missing(error)) return sfx::Removal::kGone;
    why = LastError();
    return sfx::Removal::kFailed;
  }

 private:
  // Every folder above `name` below the root is a plain folder; `missing_`
  // tells a folder that is gone (nothing left to remove) from one that is a
  // link or a file (not the install's any more).
  bool PlainWayTo(const std::string& name) {
    missing_ = false;
    for (std::size_t cut = name.find('\\'); cut != std::string::npos;
         cut = name.find('\\', cut + 1)) {
      const DWORD attrs = GetFileAttributesA(JoinPath(root_, name.substr(0, cut)).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) {
        missing_ = Missing(GetLastError());
        return false;
      }
      if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return false;
      }
    }
    return true;
  }
  sfx::Removal Way() const { return missing_ ? sfx::Removal::kGone : sfx::Removal::kKept; }

  // Whether the shortcut's target is the installed program: the shell's
  // own reading of the link, never a guess from its bytes.
  bool PointsAtProgram(const std::string& path) {
    wchar_t wide[MAX_PATH + 1];
    if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, MAX_PATH + 1) == 0) return false;
    win::ComPtr<IShellLinkA> link;
    win::ComPtr<IPersistFile> file;
    if (FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER, kIidShellLinkA,
                                link.PutVoid())) ||
        FAILED(link->QueryInterface(kIidPersistFile, file.PutVoid())) ||
        FAILED(file->Load(wide, STGM_READ))) {
      return false;
    }
    char target[MAX_PATH + 1] = {};
    if (link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH) != S_OK) return false;
    return lstrcmpiA(target, program_.c_str()) == 0;
  }

  std::string root_, program_;
  bool missing_ = false;
};

}  // namespace

bool ReadInstallRecord(const std::string& path, sfx::InstallRecord& record) {
  win::ScopedHandle h(Opened(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)));
  if (!h) return false;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.Get(), &size) || size.QuadPart < 0 ||
      static_cast<std::uint64_t>(size.QuadPart) > sfx::kMaxRecordBytes) {
    return false;
  }
  std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD got = 0;
  if (!bytes.empty() &&
      (!ReadFile(h.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) ||
       got != bytes.size())) {
    return false;
  }
  return sfx::ParseRecord(bytes, record, IsLead);
}

sfx::RemovalOutcome RemoveRecordedItems(const std::string& folder, const std::string& program,
                                        const sfx::InstallRecord& record) {
  Win32Site site(folder, program);
  return sfx::RemoveRecorded(record, site);
}

namespace {

// Rewrites the record whole: a temporary beside it, flushed, renamed over
// it, so that a failure leaves the previous record, never a torn one.
bool WriteRecord(const std::string& folder, const sfx::InstallRecord& record, std::string& why) {
  TTargetFolder target(folder);
  auto file = target.Create(sfx::kRecordName, why);
  if (!file) return false;
  const std::string bytes = sfx::SerializeRecord(record, IsLead);
  if (file->Write(bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
          static_cast<std::int32_t>(bytes.size()) ||
      !file->Flush()) {
    why = "Cannot write file \"" + target.Display(sfx::kRecordName) + "\"";
    return false;
  }
  return file->Commit(-1, why);
}

// The copy that removes the uninstaller once it has ended: started from the
// temporary folder, so that nothing of the install holds its folder open.
// The copy removes itself when Windows next starts.
void StartFinisher(const std::string& program, const std::string& folder) {
  char temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  if (n == 0 || n >= MAX_PATH) return;
  const std::string copy =
      JoinPath(std::string(temp, n), "bvun-" + std::to_string(GetCurrentProcessId()) + "-" +
                                         std::to_string(GetTickCount()) + ".exe");
  if (!CopyFileA(program.c_str(), copy.c_str(), TRUE)) return;
  std::string line = "\"" + copy + "\" /FINISH=" + std::to_string(GetCurrentProcessId()) +
                     " \"/D=" + folder + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(copy.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, temp, &si,
                      &pi)) {
    DeleteFileA(copy.c_str());
    return;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// Names for a box: the first few in full, then how many more.
std::string Listed(const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 15;
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) out += "\r" + names[i];
  if (names.size() > kShown) out += "\r(and " + std::to_string(names.size() - kShown) + " more)";
  return out;
}

}  // namespace

bool IsUninstaller() {
  const std::string program = ProgramPath();
  if (program.empty()) return false;
  try {
    TFileStream self(program, TFileMode::fmOpenReadShareDenyNone);
    if (self.Size() != ProgramImageEnd(self)) return false;
  } catch (...) {
    return false;
  }
  const DWORD attrs =
      GetFileAttributesA(JoinPath(FolderOf(program), std::string(sfx::kRecordName)).c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int RunUninstall(bool silent) {
  const std::string program = ProgramPath();
  const std::string folder = FolderOf(program);
  const std::string name = AppName();
  const std::string recordPath = JoinPath(folder, std::string(sfx::kRecordName));
  const auto tell = [silent](const std::string& msg, TMsgDlgType type) {
    if (!silent) MessageDlg(msg, type, mbOK, 0);
  };
  sfx::InstallRecord record;
  if (!ReadInstallRecord(recordPath, record)) {
    tell("The record of what was installed, \"" + recordPath +
             "\", cannot be read or is damaged. Nothing was removed.",
         TMsgDlgType::mtError);
    return sfx::kExitFailed;
  }
  if (!silent && MessageDlg("Remove " + name + " and everything its installer put in \"" + folder +
                                "\"?\rFiles changed since then stay.",
                            TMsgDlgType::mtConfirmation, mbYes | mbNo, 0) != mrYes) {
    return sfx::kExitInstalled;
  }

  sfx::RemovalOutcome out = RemoveRecordedItems(folder, JoinPath(folder, AppExe()), record);
  std::string why;
  if (out.Complete() && !RemoveUninstallEntry(name, folder, why)) out.failed.push_back(why);
  if (!out.Complete() || !out.failed.empty()) {
    // What remains stays named, so that the next run finishes the job.
    if (std::string writeWhy; !WriteRecord(folder, out.remaining, writeWhy)) {
      out.failed.push_back(writeWhy);
    }
    std::vector<std::string> stays;
    for (const std::string& f : out.changed)
      stays.push_back(f + " (changed since it was installed)");
    for (const std::string& f : out.failed) stays.push_back(f);
    tell(name + " was not removed completely. These stay:" + Listed(stays), TMsgDlgType::mtError);
    return sfx::kExitFailed;
  }
  if (!DeleteFileA(recordPath.c_str()) && !Missing(GetLastError())) {
    tell("Cannot remove file \"" + recordPath + "\". " + LastError(), TMsgDlgType::mtError);
    return sfx::kExitFailed;
  }
  StartFinisher(program, folder);
  tell(name + " was removed.", TMsgDlgType::mtInformation);
  return sfx::kExitInstalled;
}

int FinishUninstall(std::uint32_t pid, const std::string& folder) {
  // The uninstaller ends right after starting this copy; a minute is far
  // more than it takes, and the wait is bounded all the same.
  if (win::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid)); process) {
    WaitForSingleObject(process.Get(), 60000);
  }
  const std::string program = ProgramPath();
  const std::string uninstaller = JoinPath(folder, std::string(sfx::kUninstallerName));
  // Only a copy of this program: the switch is no way to remove other files.
  WIN32_FILE_ATTRIBUTE_DATA mine{}, theirs{};
  if (GetFileAttributesExA(program.c_str(), GetFileExInfoStandard, &mine) &&
      GetFileAttributesExA(uninstaller.c_str(), GetFileExInfoStandard, &theirs) &&
      (theirs.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      theirs.nFileSizeLow == mine.nFileSizeLow && theirs.nFileSizeHigh == mine.nFileSizeHigh &&
      GetFileAttributesA(JoinPath(folder, std::string(sfx::kRecordName)).c_str()) ==
          INVALID_FILE_ATTRIBUTES) {
    // The image may stay mapped for a moment after its process ended.
    for (int attempt = 0; attempt < 50 && !DeleteFileA(uninstaller.c_str()); ++attempt) Sleep(100);
  }
  RemoveDirectoryA(folder.c_str());  // only when empty
  MoveFileExA(program.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  return 0;
}

}  // namespace bv
