#include "app/known_folders.h"

#include <shlobj.h>

#include "app/command_line.h"
#include "app/sfx_names.h"
#include "platform/sysutils.h"

namespace bv {
namespace {

bool IsLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

// The folder `csidl` names, when the system gives a full path for it.
bool Known(int csidl, std::string& path) {
  char known[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, known)) &&
         sfx::TakeInstallFolder(known, path, IsLeadByte);
}

}  // namespace

std::string StartMenuFolder() {
  std::string path;
  if (!Known(CSIDL_PROGRAMS, path)) throw Exception("The folder for the shortcut is not known");
  return path;
}

std::string PerUserFolder(const std::string& name) {
  std::string local;
  if (!Known(CSIDL_LOCAL_APPDATA, local)) {
    throw Exception("The per-user programs folder is not known");
  }
  return sfx::JoinPath(sfx::JoinPath(local, "Programs", IsLeadByte), name, IsLeadByte);
}

}  // namespace bv
