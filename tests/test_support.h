// Shared fixtures for the engine's tests: temporary folders, byte builders,
// a scripted dialogs front end.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "backup/seal.h"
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

// --- archive pieces, as the reader expects them ---------------------------------

// The signatures that open a data stream: "EC2" or "ECS" and a zero byte.
inline const Bytes kEC2 = {'E', 'C', '2', 0};
inline const Bytes kECS = {'E', 'C', 'S', 0};

// The bytes of `s`, no length (odd signatures, junk, hand-made blocks).
Bytes Str(std::string_view s);
// The parts one after another.
Bytes Cat(std::initializer_list<Bytes> parts);

// An archive header: `text` with its length, the total size, the file count.
B Head(std::string_view text = {}, std::int32_t total = 0, std::int32_t count = 0);
// An entry record: the name with its length, the DOS stamp, the data stream.
Bytes EntryRecord(std::string_view name, std::int32_t stamp, const Bytes& stream);
// An EC2 data stream holding `data` as one stored chunk, then the end mark.
Bytes Stored(std::string_view data);
// An EC2 data stream with one deflate chunk of exactly these bytes, then the end mark.
Bytes Deflated(const Bytes& chunk);
// An ECS data stream with the given total and one block of exactly these bytes.
Bytes Ecs(std::int32_t total, const Bytes& block);
// The same with the total that fits the one block: its length field and bytes.
Bytes EcsExact(const Bytes& block);
// An ECS data stream holding `data` as one stored LZRW1KH block (0x80, the bytes).
Bytes EcsStored(std::string_view data);

// One complete zlib stream of `data`.
Bytes Zlib(const Bytes& data, int level = 6);
// The same with every deflate setting open (window bits, strategy).
Bytes Deflate(const Bytes& data, int level, int windowBits, int strategy);
Bytes Pattern(std::size_t n, unsigned seed = 1);  // compressible pseudo-text
Bytes Noise(std::size_t n, unsigned seed = 1);    // incompressible

// Where the seal the writer puts after a volume's closing record starts
// (backup/seal.h), or `volume`'s size when it ends with none: the bytes
// before it are the volume as readers of the format read it. Inline, so
// that only tests that link the engine need it.
inline std::size_t SealStart(const Bytes& volume) {
  std::uint32_t length = 0;
  if (volume.size() < bv::seal::kFootSize ||
      bv::seal::FootLength(volume.data() + volume.size() - bv::seal::kFootSize, length) !=
          bv::seal::Read::kOk ||
      length > volume.size()) {
    return volume.size();
  }
  return volume.size() - length;
}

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
