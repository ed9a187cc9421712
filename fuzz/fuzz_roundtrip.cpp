// Fuzz target: the writer's archives read back byte for byte.
//
// The input describes a set of files and the writer's options; the files are
// written with every framing (deflate, stored, LZRW1KH, small pieces too),
// restored from memory, once as a bare archive and once inside an installer
// image found through its trailer, and must come back identical; the seal
// after the end record must hold together and digest the bytes before it.
//
// Input: byte 0 picks the method and the zlib level, bytes 1-2 the piece
// size, byte 3 the options; then each file is a length byte L, up to L seed
// bytes and a repeat byte R: the seed is repeated (with its first byte
// counting up each time) until the file is R x 397 bytes long, which reaches
// past the 16 KiB and 32 KiB chunk sizes from short inputs.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/payload.h"
#include "backup/seal.h"
#include "fuzz/fuzz_support.h"
#include "platform/classes.h"
#include "writer/writer.h"

namespace w = bv::writer;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A memory target that hands its bytes over when the engine closes it.
class Capture : public bv::TMemoryStream {
 public:
  explicit Capture(Bytes* into) : into_(into) {}
  ~Capture() override { *into_ = Data(); }

 private:
  Bytes* into_;
};

struct Cursor {
  const std::uint8_t* p;
  std::size_t left;
  std::uint8_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

// The engine makes every file itself, even when a stream in front of it
// keeps the bytes in memory, so the destination is a real, per-process
// folder, emptied after each run.
struct Dest {
  std::filesystem::path native =
      std::filesystem::temp_directory_path() / ("bvfuzz-roundtrip-" + std::to_string(getpid()));
  Dest() { std::filesystem::create_directories(native); }
  ~Dest() {
    std::error_code ec;
    std::filesystem::remove_all(native, ec);
  }
};

const std::string& DestDir() {
  static const Dest dest;
  static const std::string dir = dest.native.string();
  return dir;
}

void RestoreAndCompare(const Bytes& image, std::int64_t at, std::int64_t end,
                       const std::vector<w::EntrySource>& entries, std::int32_t total,
                       const char* how) {
  bv::TMemoryStream source(image);
  source.SetPosition(at);
  bv::TBackupFile b(nullptr);
  std::map<std::string, Bytes> written;
  b.WrapTarget = [&](const std::string& path, bv::TStream&) -> std::unique_ptr<bv::TStream> {
    if (written.count(path)) bvfuzz::Fail("a target was created twice:", path);
    return std::make_unique<Capture>(&written[path]);
  };
  b.OnError = [&](bv::TObject*, std::int32_t code, const std::string& msg) {
    bvfuzz::Fail(how, "reported error " + std::to_string(code) + " " + msg);
  };
  const bool ok = b.RestoreFromStream(&source, DestDir());
  for (const auto& e : std::filesystem::directory_iterator(DestDir())) {
    std::filesystem::remove_all(e.path());
  }
  if (!ok) bvfuzz::Fail(how, "restore returned false");
  if (source.Position() != end) {
    bvfuzz::Fail(how, "the restore did not stop right after the seal");
  }
  if (b.TotalSize() != total) bvfuzz::Fail(how, "header total differs");
  if (written.size() != entries.size()) bvfuzz::Fail(how, "wrong number of files");
  for (const w::EntrySource& e : entries) {
    const auto it = written.find(DestDir() + "\\" + e.storedName.substr(3));
    if (it == written.end()) bvfuzz::Fail(how, "missing " + e.storedName);
    if (it->second != e.bytes) bvfuzz::Fail(how, "bytes differ for " + e.storedName);
  }
}

// The seal that ends the archive must hold together and digest the bytes
// before it.
void CheckSeal(const Bytes& archive) {
  std::uint32_t length = 0;
  if (archive.size() < bv::seal::kFootSize ||
      bv::seal::FootLength(archive.data() + archive.size() - bv::seal::kFootSize, length) !=
          bv::seal::Read::kOk ||
      length > archive.size()) {
    bvfuzz::Fail("the archive ends with no seal");
  }
  const std::size_t start = archive.size() - length;
  bv::seal::VolumeSeal seal;
  std::string why;
  if (bv::seal::Parse(archive.data() + start, length, seal, why) != bv::seal::Read::kOk) {
    bvfuzz::Fail("the seal does not parse:", why);
  }
  if (seal.digest != bv::seal::Crc32(0, archive.data(), start)) {
    bvfuzz::Fail("the seal's digest is not that of the bytes before it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  bvfuzz::InstallQuietDialogs();
  Cursor in{data, size};
  w::Options opt;
  const std::uint8_t m = in.Byte();
  opt.method = static_cast<w::Method>(m % 3);
  opt.level = (m / 3) % 10;
  opt.pieceSize = static_cast<std::int32_t>(in.Byte() | in.Byte() << 8);  // 0: the default
  const std::uint8_t flags = in.Byte();
  opt.writeFileList = (flags & 1) == 0;
  opt.title = std::string(flags >> 5, 'T');

  std::vector<w::EntrySource> entries;
  std::int64_t total = 0;
  while (in.left > 0 && entries.size() < 8) {
    w::EntrySource e;
    e.storedName = "d:\\r\\f" + std::to_string(entries.size()) + ".bin";
    e.stamp = static_cast<std::int32_t>(0x28E35C45u + entries.size());
    const std::size_t seedLength = std::min<std::size_t>(in.Byte(), in.left);
    Bytes seed(in.p, in.p + seedLength);
    in.p += seedLength;
    in.left -= seedLength;
    const std::size_t want = std::size_t{in.Byte()} * 397;
    e.bytes = seed;
    for (std::uint8_t round = 1; !seed.empty() && e.bytes.size() < want; ++round) {
      seed[0] = static_cast<std::uint8_t>(seed[0] + round);
      e.bytes.insert(e.bytes.end(), seed.begin(), seed.end());
    }
    if (e.bytes.size() > want && want != 0) e.bytes.resize(want);
    total += static_cast<std::int64_t>(e.bytes.size());
    entries.push_back(std::move(e));
  }
  if (opt.writeFileList) total += static_cast<std::int64_t>(w::FileListText(entries).size());

  bv::TMemoryStream out;
  w::WriteArchive(out, entries, opt);
  const Bytes& archive = out.Data();
  const auto total32 = static_cast<std::int32_t>(static_cast<std::uint32_t>(total));
  CheckSeal(archive);
  // From a stream the seal is read after the end record: the restore stops
  // right after it.
  const auto end = static_cast<std::int64_t>(archive.size());
  RestoreAndCompare(archive, 0, end, entries, total32, "bare archive:");

  const Bytes stub(flags & 0x1F, 0x4D);
  const Bytes image = w::MakeInstallerImage(stub, archive);
  // Found the way the installer finds its own archive, through the payload
  // routine; the restore must stop right after the seal, before the padding
  // and the trailer. A stub of 'M's is never followed by a 'Z' (the archive
  // starts with a small header text length), so the program image ends at 0
  // and the stub's end is in range.
  bv::TMemoryStream file(image);
  bv::Payload payload;
  if (bv::LocatePayload(file, payload) != bv::PayloadResult::kOk) {
    bvfuzz::Fail("the payload routine refused the installer image");
  }
  if (payload.offset != static_cast<std::int64_t>(stub.size())) {
    bvfuzz::Fail("trailer is not the offset");
  }
  RestoreAndCompare(image, payload.offset, payload.offset + end, entries, total32,
                    "installer image:");
  return 0;
}
