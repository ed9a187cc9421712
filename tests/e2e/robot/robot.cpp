// The end-to-end robot: drives the installer the way a user would, through
// its windows, and reads shortcuts back.
//
//   bv_e2e_robot run INSTALLER [--rename-while-running] [--args=ARGS] STEP...
//   bv_e2e_robot lnk LINKFILE
//
// `run` starts INSTALLER and performs the steps in order; each waits (up to
// a generous limit, so a slow machine is no failure) for what it needs and
// checks it. The first failed check prints "FAIL: ..." with the installer's
// windows, ends the installer and exits 1. Steps:
//
//   main=STRIP        the main window "Brimvault" appears, its top strip reads
//                     STRIP, its memo and its "&Extract Files" button are there
//   click             posts a click to "&Extract Files"
//   prompt=FOLDER     the "Extract Directory" box appears with "Extract Files
//                     To:" and the default folder all selected; types FOLDER
//                     and presses OK
//   default=TEXT      (before prompt/cancel) the default folder expected
//   cancel            presses Cancel in the "Extract Directory" box
//   close-prompt      closes the "Extract Directory" box by its close box
//   see-prompt        the "Extract Directory" box is shown (and left open)
//   box=TEXT          a message box of the installer says TEXT; presses OK
//   errorbox=TEXT     the same, and its caption is "Error"
//   errorbox-holds=TEXT  an error box whose text holds TEXT somewhere (a
//                     name it must give, in words that are not fixed)
//   yes=TEXT / no=TEXT  a question box says TEXT; presses Yes or No
//   readme            a window of another program showing readme.txt opens;
//                     closes it
//   ready             the command has ended and the main window is back:
//                     shown, enabled, its button usable again
//   close             closes the main window
//   exit=CODE         the installer ends with exit code CODE
//   no-main           (with exit) the main window never appeared
//   no-window         (with exit) no window of any program appeared from the
//                     start until a while after the installer ended: neither
//                     the installer's own nor one it opened (the readme)
//   see-box           a message box of the installer is shown (left open)
//   signal=FILE       creates FILE (tells a script that a picture can be taken)
//   await=FILE        waits until FILE exists (the script has taken it)
//
// --rename-while-running renames INSTALLER away before the installer's first
// instruction runs (and back when it has ended), so that it cannot open its
// own file. --args=ARGS appends ARGS, as it is, to the installer's command
// line after its quoted name.
//
// `lnk` prints a shortcut's fields as key=value lines: path, icon, iconindex,
// workdir, args, showcmd, description.
#include <objidl.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kStepTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;

// How long a silent run is watched after it ends: the shell opens a document
// in another program that shows its window only a moment later.
constexpr DWORD kLingerMs = 3000;

PROCESS_INFORMATION g_proc{};
bool g_mainSeen = false;
std::string g_defaultFolder = "C:\\Orlenta\\Quillmark";

// Asks the window itself: GetWindowText does not ask controls of other
// processes.
std::string Text(HWND w) {
  char buf[4096];
  DWORD_PTR n = 0;
  if (!SendMessageTimeoutA(w, WM_GETTEXT, sizeof buf, reinterpret_cast<LPARAM>(buf),
                           SMTO_ABORTIFHUNG, 5000, &n)) {
    return {};
  }
  return std::string(buf, n);
}

std::string ClassOf(HWND w) {
  char buf[256];
  const int n = GetClassNameA(w, buf, sizeof buf);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

DWORD ProcessOf(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid;
}

BOOL CALLBACK Collect(HWND w, LPARAM lp) {
  reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
  return TRUE;
}

std::vector<HWND> TopWindows() {
  std::vector<HWND> out;
  EnumWindows(Collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> out;
  EnumChildWindows(parent, Collect, reinterpret_cast<LPARAM>(&out));
  return out;
}

void DumpWindows() {
  for (HWND w : TopWindows()) {
    if (ProcessOf(w) != g_proc.dwProcessId || !IsWindowVisible(w)) continue;
    std::fprintf(stderr, "  window [%s] \"%s\"\n", ClassOf(w).c_str(), Text(w).c_str());
    for (HWND c : Children(w)) {
      std::fprintf(stderr, "    child [%s] id=%d \"%s\"\n", ClassOf(c).c_str(), GetDlgCtrlID(c),
                   Text(c).c_str());
    }
  }
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  DumpWindows();
  if (g_proc.hProcess) TerminateProcess(g_proc.hProcess, 99);
  std::exit(1);
}

bool Exited() { return WaitForSingleObject(g_proc.hProcess, 0) == WAIT_OBJECT_0; }

// Polls `found` until it returns a window, failing after the step limit or
// when the installer has ended.
template <typename F>
HWND WaitFor(const std::string& what, F found) {
  for (DWORD waited = 0; waited < kStepTimeoutMs; waited += kPollMs) {
    if (HWND w = found()) return w;
    if (Exited()) Fail(what + ": the installer ended first");
    Sleep(kPollMs);
  }
  Fail(what + ": not seen");
}

HWND FindOwn(const char* cls, const char* caption) {
  for (HWND w : TopWindows()) {
    if (ProcessOf(w) != g_proc.dwProcessId || !IsWindowVisible(w)) continue;
    if (cls && ClassOf(w) != cls) continue;
    if (caption && Text(w) != caption) continue;
    return w;
  }
  return nullptr;
}

HWND MainWindow() { return FindOwn(nullptr, "Brimvault"); }

HWND ChildWith(HWND parent, const char* cls, const std::string& text) {
  for (HWND c : Children(parent)) {
    if (ClassOf(c) == cls && Text(c) == text) return c;
  }
  return nullptr;
}

HWND ChildById(HWND parent, int id) {
  for (HWND c : Children(parent)) {
    if (GetDlgCtrlID(c) == id) return c;
  }
  return nullptr;
}

// A message box of the installer: a dialog-class window with the box's text
// control (id 0xFFFF), not the input box.
HWND MessageBoxWindow() {
  for (HWND w : TopWindows()) {
    if (ProcessOf(w) != g_proc.dwProcessId || !IsWindowVisible(w)) continue;
    if (ClassOf(w) == "#32770" && Text(w) != "Extract Directory" && ChildById(w, 0xFFFF)) return w;
  }
  return nullptr;
}

void CheckMain(const std::string& strip) {
  HWND main = WaitFor("main window", MainWindow);
  g_mainSeen = true;
  if (!ChildWith(main, "TPanel", strip)) Fail("top strip \"" + strip + "\" not found");
  bool memo = false;
  for (HWND c : Children(main)) {
    if (ClassOf(c) == "Edit" &&
        Text(c).starts_with("Files will be extracted using KORVANE Brimvault.")) {
      memo = true;
    }
  }
  if (!memo) Fail("memo text not found");
  if (!ChildWith(main, "Button", "&Extract Files")) Fail("button not found");
}

HWND Button() {
  HWND main = MainWindow();
  return main ? ChildWith(main, "Button", "&Extract Files") : nullptr;
}

HWND Prompt(bool checkDefault) {
  HWND dlg =
      WaitFor("Extract Directory box", [] { return FindOwn("#32770", "Extract Directory"); });
  if (!ChildWith(dlg, "Static", "Extract Files To:")) Fail("prompt text not found");
  HWND edit = nullptr;
  for (HWND c : Children(dlg)) {
    if (ClassOf(c) == "Edit") edit = c;
  }
  if (!edit) Fail("no edit field in the prompt");
  if (checkDefault) {
    if (Text(edit) != g_defaultFolder) Fail("default folder is \"" + Text(edit) + "\"");
    DWORD from = 0, to = 0;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    if (from != 0 || to != g_defaultFolder.size()) Fail("default text not all selected");
    if (SendMessageA(edit, EM_GETLIMITTEXT, 0, 0) != 255) Fail("input limit is not 255");
  }
  return dlg;
}

void AnswerPrompt(const std::string& folder) {
  HWND dlg = Prompt(true);
  HWND edit = nullptr;
  for (HWND c : Children(dlg)) {
    if (ClassOf(c) == "Edit") edit = c;
  }
  SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
  PostMessageA(ChildById(dlg, IDOK), BM_CLICK, 0, 0);
}

// `part`: the box's text need only hold `text`.
// `answer`: the button pressed (IDOK, or IDYES or IDNO for a question).
void ConfirmBox(const std::string& text, bool error, bool part = false, WPARAM answer = IDOK) {
  HWND box = WaitFor("message box \"" + text + "\"", MessageBoxWindow);
  const std::string shown = Text(ChildById(box, 0xFFFF));
  if (part ? shown.find(text) == std::string::npos : shown != text) {
    Fail("message box says \"" + shown + "\", expected " + (part ? "it to hold " : "") + "\"" +
         text + "\"");
  }
  if (error && Text(box) != "Error") Fail("box caption is \"" + Text(box) + "\", not Error");
  PostMessageA(box, WM_COMMAND, answer, 0);
  WaitFor("message box to close", [box]() -> HWND { return IsWindow(box) ? nullptr : box; });
}

// The shell opens the readme in another program, which outlives the
// installer: this wait does not end when the installer does.
void SeeReadme() {
  for (DWORD waited = 0; waited < kStepTimeoutMs; waited += kPollMs) {
    for (HWND t : TopWindows()) {
      if (ProcessOf(t) == g_proc.dwProcessId || !IsWindowVisible(t)) continue;
      std::string title = Text(t);
      for (char& ch : title) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      if (title.find("readme") != std::string::npos) {
        PostMessageA(t, WM_CLOSE, 0, 0);
        return;
      }
    }
    Sleep(kPollMs);
  }
  Fail("readme window: not seen");
}

void Ready() {
  WaitFor("the window to be ready again", []() -> HWND {
    HWND main = MainWindow();
    HWND b = Button();
    if (!main || !b || !IsWindowEnabled(main) || !IsWindowEnabled(b) || MessageBoxWindow()) {
      return nullptr;
    }
    return main;
  });
}

// Fails when a visible top-level window is there that `before` did not hold.
void CheckNoNewWindow(const std::vector<HWND>& before) {
  for (HWND w : TopWindows()) {
    if (!IsWindowVisible(w) || std::find(before.begin(), before.end(), w) != before.end()) {
      continue;
    }
    Fail(std::string("a window appeared: [") + ClassOf(w) + "] \"" + Text(w) + "\"" +
         (ProcessOf(w) == g_proc.dwProcessId ? " of the installer" : " of another program"));
  }
}

int WaitExit(bool expectNoMain, const std::vector<HWND>* noWindowBefore) {
  for (DWORD waited = 0; !Exited(); waited += kPollMs) {
    if (waited >= kStepTimeoutMs) Fail("the installer did not end");
    if (MainWindow()) g_mainSeen = true;
    if (noWindowBefore) CheckNoNewWindow(*noWindowBefore);
    Sleep(kPollMs);
  }
  if (expectNoMain && g_mainSeen) Fail("the main window was shown");
  if (noWindowBefore) {
    for (DWORD waited = 0; waited < kLingerMs; waited += kPollMs) {
      CheckNoNewWindow(*noWindowBefore);
      Sleep(kPollMs);
    }
  }
  DWORD code = 0;
  GetExitCodeProcess(g_proc.hProcess, &code);
  return static_cast<int>(code);
}

int Run(int argc, char** argv) {
  std::string exe = argv[2];
  int i = 3;
  bool rename = false;
  if (i < argc && std::strcmp(argv[i], "--rename-while-running") == 0) rename = true, ++i;
  std::string cmd = "\"" + exe + "\"";
  if (i < argc && std::strncmp(argv[i], "--args=", 7) == 0) cmd += " " + std::string(argv[i++] + 7);
  // The windows there before the installer starts, for no-window.
  const std::vector<HWND> before = TopWindows();
  STARTUPINFOA si{};
  si.cb = sizeof si;
  if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE,
                      rename ? CREATE_SUSPENDED : 0, nullptr, nullptr, &si, &g_proc)) {
    std::fprintf(stderr, "FAIL: cannot start %s (%lu)\n", exe.c_str(), GetLastError());
    return 1;
  }
  const std::string moved = exe + ".away";
  if (rename) {
    if (!MoveFileA(exe.c_str(), moved.c_str())) Fail("cannot rename the running installer");
    ResumeThread(g_proc.hThread);
  }
  bool noMain = false;
  bool noWindow = false;
  for (; i < argc; ++i) {
    const std::string step = argv[i];
    const auto eq = step.find('=');
    const std::string key = step.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : step.substr(eq + 1);
    if (key == "main") {
      CheckMain(value);
    } else if (key == "click") {
      HWND b = WaitFor("button", Button);
      PostMessageA(b, BM_CLICK, 0, 0);
    } else if (key == "default") {
      g_defaultFolder = value;
    } else if (key == "prompt") {
      AnswerPrompt(value);
    } else if (key == "cancel") {
      PostMessageA(ChildById(Prompt(true), IDCANCEL), BM_CLICK, 0, 0);
    } else if (key == "close-prompt") {
      PostMessageA(Prompt(true), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else if (key == "box") {
      ConfirmBox(value, false);
    } else if (key == "errorbox") {
      ConfirmBox(value, true);
    } else if (key == "errorbox-holds") {
      ConfirmBox(value, true, true);
    } else if (key == "yes" || key == "no") {
      ConfirmBox(value, false, false, key == "yes" ? IDYES : IDNO);
    } else if (key == "readme") {
      SeeReadme();
    } else if (key == "ready") {
      Ready();
    } else if (key == "close") {
      PostMessageA(WaitFor("main window", MainWindow), WM_CLOSE, 0, 0);
    } else if (key == "see-prompt") {
      Prompt(true);
    } else if (key == "see-box") {
      WaitFor("message box", MessageBoxWindow);
    } else if (key == "signal") {
      HANDLE h = CreateFileA(value.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      if (h == INVALID_HANDLE_VALUE) Fail("cannot create " + value);
      CloseHandle(h);
    } else if (key == "await") {
      WaitFor("file " + value, [&value]() -> HWND {
        return GetFileAttributesA(value.c_str()) != INVALID_FILE_ATTRIBUTES
                   ? reinterpret_cast<HWND>(1)
                   : nullptr;
      });
    } else if (key == "no-main") {
      noMain = true;
    } else if (key == "no-window") {
      noMain = noWindow = true;
    } else if (key == "exit") {
      const int code = WaitExit(noMain, noWindow ? &before : nullptr);
      if (code != std::atoi(value.c_str())) Fail("exit code " + std::to_string(code));
    } else {
      Fail("unknown step " + step);
    }
    std::printf("ok %s\n", step.c_str());
    std::fflush(stdout);
  }
  if (rename) {
    WaitForSingleObject(g_proc.hProcess, kStepTimeoutMs);
    MoveFileA(moved.c_str(), exe.c_str());
  }
  return 0;
}

int Lnk(const char* path) {
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  IPersistFile* file = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                              reinterpret_cast<void**>(&link))) ||
      FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
    std::fprintf(stderr, "FAIL: no shell link object\n");
    return 1;
  }
  wchar_t wide[MAX_PATH];
  MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
  if (FAILED(file->Load(wide, STGM_READ))) {
    std::fprintf(stderr, "FAIL: cannot load %s\n", path);
    return 1;
  }
  char buf[1024];
  int index = 0, show = 0;
  link->GetPath(buf, sizeof buf, nullptr, SLGP_RAWPATH);
  std::printf("path=%s\n", buf);
  link->GetIconLocation(buf, sizeof buf, &index);
  std::printf("icon=%s\niconindex=%d\n", buf, index);
  link->GetWorkingDirectory(buf, sizeof buf);
  std::printf("workdir=%s\n", buf);
  link->GetArguments(buf, sizeof buf);
  std::printf("args=%s\n", buf);
  link->GetShowCmd(&show);
  std::printf("showcmd=%d\n", show);
  link->GetDescription(buf, sizeof buf);
  std::printf("description=%s\n", buf);
  file->Release();
  link->Release();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "lnk") == 0) return Lnk(argv[2]);
  std::fprintf(stderr,
               "usage: bv_e2e_robot run INSTALLER [--rename-while-running] [--args=ARGS] "
               "STEP...\n"
               "       bv_e2e_robot lnk LINKFILE\n");
  return 2;
}
