// Reading string values from the Windows registry (Windows only).
//
// Keys are opened for reading only and never created: the installer looks
// up where the user's folders are and writes nothing there. A missing key or
// value is no error (the text is empty); a value that is there but cannot be
// read as text is, and raises ERegistryException.
#pragma once

#ifndef _WIN32
#error "platform/registry.h is part of the Win32 window layer"
#endif

#include <windows.h>

#include <string>

#include "platform/sysutils.h"
#include "platform/win32/scoped.h"

namespace bv {

class ERegistryException : public Exception {
  using Exception::Exception;
};

// One open key at a time, closed when another is opened or the object goes.
class TRegistry {
 public:
  HKEY RootKey = HKEY_CURRENT_USER;

  // Opens `key` under RootKey for reading; false (and no key open) when it is
  // missing or may not be read.
  bool OpenKey(const std::string& key);
  // The value's text up to its first NUL, unexpanded for REG_EXPAND_SZ; the
  // empty text when no key is open or the value is absent or empty. Raises
  // ERegistryException "Invalid data type for '<name>'" for a value that is
  // not a string and "Failed to get data for '<name>'" when the read fails
  // after its size was known.
  std::string ReadString(const std::string& name);

 private:
  win::ScopedKey key_;
};

}  // namespace bv
