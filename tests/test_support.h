// Shared fixtures for the engine's tests: temporary folders, byte builders,
// a scripted dialogs front end.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"

namespace bvtest {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temp folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // `name` joined under the folder with a backslash (archive spelling).
  std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

 private:
  std::string path_;
};

Bytes ReadAll(const std::string& path);
void WriteAll(const std::string& path, const Bytes& data);
// Every regular file below `dir`, as paths relative to it with '/'.
std::vector<std::string> ListTree(const std::string& dir);

// Little-endian byte builder for hand-made fixtures.
class B {
 public:
  B& i32(std::int32_t v);
  B& str(std::string_view s);   // raw bytes, no length
  B& text(std::string_view s);  // 32-bit length, then the bytes
  B& raw(const Bytes& b);
  B& zeros(std::size_t n);
  operator const Bytes&() const { return b_; }
  const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// One complete zlib stream of `data`.
Bytes Zlib(const Bytes& data, int level = 6);
// The same with every deflate setting open (window bits, strategy).
Bytes Deflate(const Bytes& data, int level, int windowBits, int strategy);
Bytes Pattern(std::size_t n, unsigned seed = 1);  // compressible pseudo-text
Bytes Noise(std::size_t n, unsigned seed = 1);    // incompressible

// Answers dialogs from a script and records what was shown.
class ScriptDialogs : public bv::IDialogs {
 public:
  ScriptDialogs();
  ~ScriptDialogs() override;
  int MessageDlg(const std::string& msg, bv::TMsgDlgType type, bv::TMsgDlgButtons buttons,
                 int helpCtx) override;
  void ProcessMessages() override { ++pumps; }

  std::deque<int> answers;  // mr* values; Cancel when empty
  std::vector<std::string> shown;
  std::vector<bv::TMsgDlgType> types;
  int pumps = 0;

 private:
  bv::IDialogs* previous_;
};

}  // namespace bvtest
