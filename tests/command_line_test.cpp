// The installer's command line: what each form of it starts.
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using bv::sfx::LaunchMode;
using bv::sfx::ParseCommandLine;

struct Row {
  const char* line;
  LaunchMode mode;
  const char* folder;
};

constexpr Row kRows[] = {
    // No arguments: the window, exactly as a double click starts it.
    {R"(setup.exe)", LaunchMode::kWindow, ""},
    {R"("C:\inst\setup.exe")", LaunchMode::kWindow, ""},
    {R"("C:\inst\setup.exe"   )", LaunchMode::kWindow, ""},
    // A quoted program name holds blanks and switch-like text; what follows
    // its closing quote up to a blank still belongs to it.
    {R"("C:\My Files\setup /S.exe")", LaunchMode::kWindow, ""},
    {R"("C:\My Files\set"up.exe /S)", LaunchMode::kSilent, ""},
    {R"("C:\My Files\setup.exe" /S /D=C:\x)", LaunchMode::kSilent, R"(C:\x)"},
    // Silent, into the default folder or the one given.
    {R"(setup.exe /S)", LaunchMode::kSilent, ""},
    {"setup.exe\t/S\t", LaunchMode::kSilent, ""},
    {R"(setup.exe /S /D=C:\My Apps\x)", LaunchMode::kSilent, R"(C:\My Apps\x)"},
    {R"(setup.exe /S /D=C:\My  Apps\x\  )", LaunchMode::kSilent, R"(C:\My  Apps\x\)"},
    {R"(setup.exe /s /d=D:\apps)", LaunchMode::kSilent, R"(D:\apps)"},
    {R"(setup.exe /S /S /D=C:\x)", LaunchMode::kSilent, R"(C:\x)"},
    // The uninstaller's copy: a process to wait for and the folder, nothing
    // else with them.
    {R"(bvun.exe /FINISH=1234 "/D=C:\Orlenta\Quill mark")", LaunchMode::kFinish,
     R"(C:\Orlenta\Quill mark)"},
    {R"(bvun.exe /finish=4294967295 /D=C:\x)", LaunchMode::kFinish, R"(C:\x)"},
    {R"(bvun.exe /FINISH=4294967296 /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH=0 /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH=12a /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH= /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH=12)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH=12 /D=reldest)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /S /FINISH=12 /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(bvun.exe /FINISH=12 /FINISH=13 /D=C:\x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\srv\share\app)", LaunchMode::kSilent, R"(\\srv\share\app)"},
    // /D= takes the rest of the line, switches included.
    {R"(setup.exe /S /D=C:\a /X)", LaunchMode::kSilent, R"(C:\a \X)"},
    // Quoted as a caller with an argument list quotes it, the whole switch,
    // or the value by hand; the C runtime's doubled backslashes before the
    // closing quote are halved.
    {R"(setup.exe /S "/D=C:\Program Files\App")", LaunchMode::kSilent, R"(C:\Program Files\App)"},
    {R"(setup.exe /S "/d=C:\Program Files\App"  )", LaunchMode::kSilent, R"(C:\Program Files\App)"},
    {R"(setup.exe /S /D="C:\Program Files\App")", LaunchMode::kSilent, R"(C:\Program Files\App)"},
    {R"(setup.exe /S "/D=C:\My Apps\\")", LaunchMode::kSilent, R"(C:\My Apps\)"},
    {R"(setup.exe /S /D="C:\\")", LaunchMode::kSilent, R"(C:\)"},
    {R"(setup.exe /S "/D=\\srv\share")", LaunchMode::kSilent, R"(\\srv\share)"},
    // The usage box, alone.
    {R"(setup.exe /?)", LaunchMode::kUsage, ""},
    {R"("C:\My Files\setup.exe" /?)", LaunchMode::kUsage, ""},
    // What the installer does not understand.
    {R"(setup.exe /D=x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /D=C:\My Apps\x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /X)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S junk)", LaunchMode::kInvalid, ""},
    {R"(setup.exe junk /S)", LaunchMode::kInvalid, ""},
    {R"(setup.exe S)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /Silent)", LaunchMode::kInvalid, ""},
    {R"(setup.exe -S)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=   )", LaunchMode::kInvalid, ""},
    // A quote anywhere else: no folder holds one.
    {R"(setup.exe /S /D=C:\My "Apps")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D="C:\My Apps"x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D=C:\My Apps)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D="C:\My Apps)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=C:\My Apps")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D="C:\My Apps"")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D=C:\My Apps\")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D=C:\a" /S)", LaunchMode::kInvalid, ""},
    {R"(setup.exe "/S" /D=C:\a)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D="")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D=")", LaunchMode::kInvalid, ""},
    // Not a full path: it would depend on the folder the installer starts in.
    {R"(setup.exe /S /D=reldest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=C:)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=C:dest)", LaunchMode::kInvalid, ""},
    // '/' is a separator, as Windows reads it; a trailing one is the same folder.
    {R"(setup.exe /S /D=C:/dest)", LaunchMode::kSilent, R"(C:\dest)"},
    {R"(setup.exe /S /D=C:\dest/)", LaunchMode::kSilent, R"(C:\dest\)"},
    {R"(setup.exe /S /D=\dest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=..\dest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=1:\dest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S "/D=reldest")", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\srv)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\srv\)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\\srv\share)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\.\C:\dest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D=\\?\C:\dest)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /D C:\x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /S /?)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /? /S)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /? /D=x)", LaunchMode::kInvalid, ""},
    {R"(setup.exe /?x)", LaunchMode::kInvalid, ""},
};

// The window and /D= take one form of folder: full paths, '/' read as '\',
// a run of separators at the end made one, relative ones refused; a
// backslash that ends a two-byte character is no separator.
TEST(CommandLine, InstallFolderForms) {
  const auto lead = [](unsigned char c) { return c >= 0x81 && c <= 0x9F; };
  const struct {
    std::string typed;
    bool ok;
    std::string folder;
  } rows[] = {
      {R"(C:\dest)", true, R"(C:\dest)"},
      {R"(C:\dest\)", true, R"(C:\dest\)"},
      {R"(C:\dest/)", true, R"(C:\dest\)"},
      {R"(C:/dest//)", true, R"(C:\dest\)"},
      {R"(  C:\dest  )", true, R"(C:\dest)"},
      {R"(C:\)", true, R"(C:\)"},
      {R"(C:/)", true, R"(C:\)"},
      {R"(C:\\)", true, R"(C:\)"},
      {R"(\\srv\share\)", true, R"(\\srv\share\)"},
      {R"(//srv/share/app)", true, R"(\\srv\share\app)"},
      {"C:\\\x95\\", true, "C:\\\x95\\"},  // a two-byte character ending in 0x5C
      {"reldest", false, ""},
      {"C:rel2", false, ""},
      {"C:", false, ""},
      {R"(\dest)", false, ""},
      {"", false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    std::string folder;
    EXPECT_EQ(bv::sfx::TakeInstallFolder(row.typed, folder, lead), row.ok);
    if (row.ok) {
      EXPECT_EQ(folder, row.folder);
    }
  }
}

TEST(CommandLine, Table) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.line);
    const auto got = ParseCommandLine(row.line);
    EXPECT_EQ(got.mode, row.mode);
    EXPECT_EQ(got.folder, std::string(row.folder));
  }
}

}  // namespace
