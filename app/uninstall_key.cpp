#include "app/uninstall_key.h"

#include <windows.h>

#include "platform/registry.h"
#include "platform/target_folder.h"
#include "platform/win32/scoped.h"

namespace bv {

namespace {

constexpr const char* kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

bool KeyName(const std::string& name, std::string& key) {
  if (name.empty() || name.find('\\') != std::string::npos) return false;
  key = kUninstallRoot + name;
  return true;
}

std::string ErrorText(LONG code) { return TTargetFolder::ErrorText(static_cast<int>(code)); }

}  // namespace

bool WriteUninstallEntry(const UninstallEntry& e, bool& made, std::string& why) {
  made = false;
  std::string key;
  if (!KeyName(e.name, key)) {
    why = "Cannot register \"" + e.name + "\" in the list of programs: not a name a key takes";
    return false;
  }
  win::ScopedKey k;
  DWORD disposition = 0;
  LONG r = RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_SET_VALUE, nullptr, k.Put(), &disposition);
  const auto failed = [&](LONG code) {
    why = "Cannot write the registry key \"HKEY_CURRENT_USER\\" + key + "\". " + ErrorText(code);
    return false;
  };
  if (r != ERROR_SUCCESS) return failed(r);
  made = disposition == REG_CREATED_NEW_KEY;
  const auto text = [&](const char* value, const std::string& data) {
    return RegSetValueExA(k.Get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>(data.size() + 1));
  };
  const auto number = [&](const char* value, DWORD data) {
    return RegSetValueExA(k.Get(), value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                          sizeof data);
  };
  const std::string quoted = "\"" + e.uninstaller + "\"";
  const std::uint64_t kb = (e.bytes + 1023) / 1024;
  for (LONG code :
       {text("DisplayName", e.name), text("DisplayVersion", e.version),
        text("InstallLocation", e.folder), text("UninstallString", quoted),
        text("QuietUninstallString", quoted + " /S"), text("DisplayIcon", e.icon),
        number("EstimatedSize", kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(kb)),
        number("NoModify", 1), number("NoRepair", 1)}) {
    if (code != ERROR_SUCCESS) return failed(code);
  }
  // An upgrade that no longer names a publisher drops the old one.
  r = e.publisher.empty() ? RegDeleteValueA(k.Get(), "Publisher") : text("Publisher", e.publisher);
  if (r != ERROR_SUCCESS && !(e.publisher.empty() && r == ERROR_FILE_NOT_FOUND)) return failed(r);
  return true;
}

bool RemoveUninstallEntry(const std::string& name, const std::string& folder, std::string& why) {
  std::string key;
  if (!KeyName(name, key)) return true;  // never written
  try {
    TRegistry reg;
    reg.RootKey = HKEY_CURRENT_USER;
    if (!reg.OpenKey(key)) return true;
    if (lstrcmpiA(reg.ReadString("InstallLocation").c_str(), folder.c_str()) != 0) return true;
  } catch (const ERegistryException&) {
    return true;  // InstallLocation is no text: not a key this uninstaller wrote
  }
  const LONG r = RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return true;
  why = "Cannot remove the registry key \"HKEY_CURRENT_USER\\" + key + "\". " + ErrorText(r);
  return false;
}

}  // namespace bv
