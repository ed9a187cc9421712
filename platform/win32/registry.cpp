// TRegistry: opens a key and reads string values, checking every value type.
#include "platform/registry.h"

#include "platform/sysutils.h"

namespace bv {

bool TRegistry::OpenKey(const std::string& key) {
  key_.Reset();
  HKEY k = nullptr;
  if (RegOpenKeyExA(RootKey, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  key_.Reset(k);
  return true;
}

std::string TRegistry::ReadString(const std::string& name) {
  if (!key_) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(key_.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      size == 0) {
    return {};
  }
  std::string data(size, '\0');
  DWORD got = size;
  if (RegQueryValueExA(key_.Get(), name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(data.data()), &got) != ERROR_SUCCESS) {
    throw ERegistryException(Format("Failed to get data for '%s'", name));
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    throw ERegistryException(Format("Invalid data type for '%s'", name));
  }
  data.resize(got < size ? got : size);
  // A stored string need not end in a NUL, and may hold one early.
  if (const auto nul = data.find('\0'); nul != std::string::npos) data.resize(nul);
  return data;
}

}  // namespace bv
