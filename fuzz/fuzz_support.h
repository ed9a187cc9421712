// Helpers shared by the fuzz targets and their replay driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dialogs.h"

namespace bvfuzz {

// FNV-1a: a cheap, stable digest of the input that picks the harness's own
// choices (when a handler stops, which mode to use), so that every input
// replays the same way.
inline std::uint64_t Digest(const std::uint8_t* data, std::size_t size) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 1099511628211ull;
  }
  return h;
}

// Answers every question with Cancel and shows nothing: the engine must
// never wait on a user, and a fuzzer must not flood its log.
class QuietDialogs : public bv::IDialogs {
 public:
  int MessageDlg(const std::string&, bv::TMsgDlgType, bv::TMsgDlgButtons, int) override {
    ++shown;
    return bv::mrCancel;
  }
  long shown = 0;
};

// Installs QuietDialogs once for the process.
inline QuietDialogs& InstallQuietDialogs() {
  static QuietDialogs dialogs;
  static const bool installed = (bv::SetDialogs(&dialogs), true);
  (void)installed;
  return dialogs;
}

// A broken oracle: say what, then abort so that the fuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "ORACLE FAILURE: %s %s\n", what, detail.c_str());
  std::abort();
}

}  // namespace bvfuzz
