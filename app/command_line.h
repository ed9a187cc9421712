// The installer's command line: no arguments opens the window, /S installs
// without it, /? asks for the usage box. Pure text, so it is tested on any
// system; the program passes what GetCommandLineA returns.
//
// The program's name comes first, quoted or not, as Windows starts programs.
// After it, separated by blanks: "/S" (silent), and, with /S only and as the
// last argument, "/D=folder", which takes everything to the end of the line
// (blanks included, trailing blanks dropped) because administrators write
// folders with spaces there unquoted. Programs that pass an argument list
// quote it instead, whole ("/D=C:\My Apps") or, by hand, its value
// (/D="C:\My Apps"); both are taken, and a quote anywhere else is refused,
// as no folder name holds one. The folder must be a full path: a drive and a
// backslash, or a UNC path. "/?" stands alone. Switches ignore letter case.
// Anything else is a command line the installer does not understand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::sfx {

// kFinish is the uninstaller's own: "/FINISH=<process id> /D=<folder>"
// starts its copy in the temporary folder, which waits for that process to
// end and then removes the uninstaller from the folder (app/uninstall.h).
enum class LaunchMode { kWindow, kSilent, kUsage, kFinish, kInvalid };

struct LaunchOptions {
  LaunchMode mode = LaunchMode::kWindow;
  std::string folder;     // kSilent: the folder of /D=, empty for the default; kFinish: the folder
  std::uint32_t pid = 0;  // kFinish: the process to wait for
};

// `isLead` tells the bytes that start a two-byte character in the system's
// code page (none when null): a backslash may be the second byte of one.
using LeadBytePredicate = bool (*)(unsigned char);

LaunchOptions ParseCommandLine(std::string_view commandLine, LeadBytePredicate isLead = nullptr);

// The folder a user typed in the window or passed with /D=, in the one form
// an install takes: a full path (a drive, a colon and a separator, or a UNC
// path \\server\share), '/' read as '\', and a run of separators at its end
// made one, so that "C:\dest\", "C:/dest/" and "C:\dest\\" are one folder,
// written as typed first. False for anything else: a relative folder
// ("dest", "C:dest") would mean whatever folder the installer started in.
bool TakeInstallFolder(std::string_view typed, std::string& folder,
                       LeadBytePredicate isLead = nullptr);

// The text of the usage box, the installer's and the uninstaller's.
std::string UsageText(std::string_view programName);
std::string UninstallUsageText(std::string_view programName);

// Exit codes of the installer, for scripts.
inline constexpr int kExitInstalled = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadCommandLine = 2;

}  // namespace bv::sfx
