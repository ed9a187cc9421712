// The end-to-end holder: a program that keeps files in use, as an editor, a
// virus scanner or the running application itself does while an installer
// tries to replace them.
//
//   bv_e2e_holder READY RELEASE [FILE=none|read]...
//
// Opens each FILE for reading with the share mode named: `none` (0, no one
// else may open it at all) or `read` (FILE_SHARE_READ: others may read it,
// not write, rename or delete it). Run from an install folder with no FILE,
// the holder is that folder's program running: its own image is the file in
// use. Once every file is open it creates READY, then waits until RELEASE
// exists (up to ten minutes, so a script that died does not leave it
// forever), closes the files and exits 0. A file it cannot open prints
// "FAIL: ..." and exits 1 before READY is made.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr DWORD kReleaseLimitMs = 10 * 60 * 1000;
constexpr DWORD kPollMs = 50;

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bv_e2e_holder READY RELEASE [FILE=none|read]...\n");
    return 2;
  }
  std::vector<HANDLE> held;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.rfind('=');
    const std::string mode = eq == std::string::npos ? "" : arg.substr(eq + 1);
    if (mode != "none" && mode != "read") {
      std::fprintf(stderr, "FAIL: %s: give FILE=none or FILE=read\n", arg.c_str());
      return 2;
    }
    const std::string file = arg.substr(0, eq);
    HANDLE h = CreateFileA(file.c_str(), GENERIC_READ, mode == "read" ? FILE_SHARE_READ : 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "FAIL: cannot open %s (%lu)\n", file.c_str(), GetLastError());
      return 1;
    }
    held.push_back(h);
  }
  HANDLE ready = CreateFileA(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (ready == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "FAIL: cannot create %s (%lu)\n", argv[1], GetLastError());
    return 1;
  }
  CloseHandle(ready);
  for (DWORD waited = 0; !Exists(argv[2]) && waited < kReleaseLimitMs; waited += kPollMs) {
    Sleep(kPollMs);
  }
  for (HANDLE h : held) CloseHandle(h);
  return 0;
}
