// The installer's entry: harden DLL loading, read the command line, then
// build the main window and run it, or install silently.
#include <windows.h>

#include "app/command_line.h"
#include "app/sfxmain.h"
#include "app/uninstall.h"

namespace {

// Installers are run from download folders full of other people's files, and
// Windows would load a DLL planted beside the program before the system's own.
// Before anything else runs (this constructor precedes every other static
// constructor of the program), later loads are restricted to the system
// folder and the search path puts the current folder last. Both functions are
// looked up at run time: systems without them still run the installer, and
// the import table names no function a plain Windows 7 lacks.
[[gnu::constructor(101)]] void HardenDllLoading() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  using SetSearchPathModeFn = BOOL(WINAPI*)(DWORD);
  constexpr DWORD kSearchSystem32 = 0x00000800;  // LOAD_LIBRARY_SEARCH_SYSTEM32
  constexpr DWORD kSafeSearch = 0x00000001;      // BASE_SEARCH_PATH_ENABLE_SAFE_SEARCHMODE
  constexpr DWORD kPermanent = 0x00008000;       // BASE_SEARCH_PATH_PERMANENT
  if (auto f = reinterpret_cast<SetDefaultDllDirectoriesFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
    f(kSearchSystem32);
  }
  if (auto f = reinterpret_cast<SetSearchPathModeFn>(
          reinterpret_cast<void*>(GetProcAddress(kernel, "SetSearchPathMode")))) {
    f(kSafeSearch | kPermanent);
  }
}

// The uninstaller's run: its usage box, its confirmation and boxes (the
// window layer's message boxes), or silently with /S.
int RunAsUninstaller(bv::TApplication& app, bv::sfx::LaunchMode mode) {
  if (mode == bv::sfx::LaunchMode::kUsage) {
    bv::ShowMessage(bv::sfx::UninstallUsageText(app.Title()));
    return bv::sfx::kExitInstalled;
  }
  const bool silent = mode == bv::sfx::LaunchMode::kSilent;
  if (!silent) app.Initialize();
  return bv::RunUninstall(silent);
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  const bv::sfx::LaunchOptions launch = bv::sfx::ParseCommandLine(
      GetCommandLineA(), [](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; });
  // A script that mistyped a switch learns it from the exit code, before
  // anything is shown or written.
  if (launch.mode == bv::sfx::LaunchMode::kInvalid) return bv::sfx::kExitBadCommandLine;
  // The uninstaller's copy in the temporary folder shows nothing and needs
  // nothing of the window layer.
  if (launch.mode == bv::sfx::LaunchMode::kFinish) {
    return bv::FinishUninstall(launch.pid, launch.folder);
  }
  // The installer's program with no archive, beside an install's record:
  // the uninstaller (app/uninstall.h). It takes /S alone.
  const bool uninstaller = bv::IsUninstaller();
  if (uninstaller && launch.mode == bv::sfx::LaunchMode::kSilent && !launch.folder.empty()) {
    return bv::sfx::kExitBadCommandLine;
  }
  // The shell may hand the readme that the command opens to extensions, which
  // are COM objects, so COM stays initialised while the window runs. Not
  // checked here: the shortcut checks for itself, and the shell copes.
  const bv::win::ScopedComInit com;
  int exitCode = bv::sfx::kExitInstalled;
  {
    bv::TApplication app;
    bv::Application = &app;
    if (uninstaller) {
      exitCode = RunAsUninstaller(app, launch.mode);
    } else {
      switch (launch.mode) {
        case bv::sfx::LaunchMode::kFinish:  // handled above
          break;
        case bv::sfx::LaunchMode::kUsage:
          bv::ShowMessage(bv::sfx::UsageText(app.Title()));
          break;
        case bv::sfx::LaunchMode::kSilent:
          // No dialogs front end either: were the engine to ask or tell
          // anything, the default answers Cancel and shows nothing.
          exitCode = bv::RunSilentInstall(launch.folder);
          break;
        case bv::sfx::LaunchMode::kWindow:
        case bv::sfx::LaunchMode::kInvalid:
          app.Initialize();
          bv::GuardedCall([&] { app.CreateForm(bv::Form1, bv::LoadForm1Layout); });
          app.ProcessMessages();
          app.Run();
          break;
      }
    }
  }  // the forms go here: FormDestroy releases the archive stream
  bv::Form1 = nullptr;
  bv::Application = nullptr;
  bv::TargetDir.clear();
  return exitCode;
}
