// Writes the seed corpora for the fuzz targets: archives and data streams
// from the writer in every framing, the hand-made oddities the engine has to
// refuse or pass over, and LZRW1KH blocks that use every kind of item.
// Seeds stay small (a few KiB at most) because they are committed.
//
// The corpus folders also hold inputs named by their hash: what long
// campaigns found, folded in with libFuzzer's -merge=1 (see
// scripts/fuzz-long.sh). This program leaves those alone.
//
// Usage: bv_fuzz_seeds CORPUS_FOLDER   (writes CORPUS_FOLDER/<target>/<name>)
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/seal.h"
#include "lzrw1kh/lzrw1kh.h"
#include "platform/classes.h"
#include "writer/writer.h"

namespace fs = std::filesystem;
namespace w = bv::writer;
using Bytes = std::vector<std::uint8_t>;

namespace {

fs::path gRoot;

void Put(const std::string& target, const std::string& name, const Bytes& data) {
  const fs::path dir = gRoot / target;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes Text(std::size_t n, unsigned seed) {
  static const char* kWords[] = {"archive ", "volume ", "restore ", "chunk ",
                                 "the ",     "of ",     "data\r\n", "file "};
  Bytes out;
  unsigned x = seed;
  while (out.size() < n) {
    x = x * 1103515245u + 12345u;
    const std::string word = kWords[(x >> 16) % 8];
    out.insert(out.end(), word.begin(), word.end());
  }
  out.resize(n);
  return out;
}

w::EntrySource Entry(std::string name, Bytes data) {
  w::EntrySource e;
  e.storedName = std::move(name);
  e.bytes = std::move(data);
  e.stamp = 685988933;  // 3 July 2000, 11:34:10
  return e;
}

Bytes Archive(std::vector<w::EntrySource> entries, const w::Options& opt) {
  bv::TMemoryStream out;
  w::WriteArchive(out, std::move(entries), opt);
  return out.Data();
}

Bytes Stream(const Bytes& data, w::Method method, std::int32_t piece = 0) {
  w::Options opt;
  opt.method = method;
  opt.pieceSize = piece;
  bv::TMemoryStream out;
  w::WriteDataStream(out, data.data(), data.size(), opt);
  return out.Data();
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes I32(std::int32_t v) {
  Bytes b;
  w::PutI32(b, v);
  return b;
}

Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes Name(std::string_view s) { return Cat({I32(static_cast<std::int32_t>(s.size())), Str(s)}); }

void LzrwSeeds() {
  // The decoder's documented examples and one of each fault.
  const struct {
    const char* name;
    const char* hex;
  } blocks[] = {
      {"stored", "80 61 62 63"},
      {"stored-empty", "80"},
      {"literals", "00 00 00 68 65 6C 6C 6F"},
      {"match-and-run", "40 18 00 61 62 63 00 33 00 00 04 7A"},
      {"overlap", "40 40 00 78 00 12"},
      {"longest-run", "40 80 00 00 0F FF 55"},
      {"longest-match", "40 C0 00 00 0F FF 55 FF FF"},
      {"second-control-word", "40 00 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 00 00 71"},
      {"before-output", "40 40 00 61 00 52"},
      {"item-cut", "40 80 00 00 0F"},
      {"control-cut", "40 00 00 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F 70 00"},
  };
  for (const auto& b : blocks) Put("lzrw1kh", b.name, Hex(b.hex));
  // Encoder output: text, a long run, noise-like bytes.
  lzrw1kh::EncoderWork work;
  const Bytes inputs[] = {Text(600, 1), Bytes(3000, 0x20), Text(40, 2)};
  int i = 0;
  for (const Bytes& in : inputs) {
    Bytes block(lzrw1kh::CompressBound(in.size()));
    block.resize(lzrw1kh::CompressBlock(in.data(), in.size(), block.data(), work));
    Put("lzrw1kh", "encoded-" + std::to_string(i++), block);
  }
}

void EntryDataSeeds() {
  Put("entrydata", "ec2-deflate", Stream(Text(2000, 3), w::Method::Deflate, 700));
  Put("entrydata", "ec2-store", Stream(Text(50, 4), w::Method::Store, 20));
  Put("entrydata", "ecs", Stream(Text(2000, 5), w::Method::Lzrw1kh, 600));
  Put("entrydata", "ec2-empty", Cat({Str(std::string("EC2\0", 4)), I32(0)}));
  Put("entrydata", "ecs-empty", Cat({Str(std::string("ECS\0", 4)), I32(0)}));
  // A stored chunk, a deflate chunk of one 16 KiB window, the end mark.
  Bytes mixed = Stream(Bytes(16384, 'a'), w::Method::Deflate);
  const Bytes stored = Cat({I32(-3), Str("abc")});
  mixed.insert(mixed.begin() + 4, stored.begin(), stored.end());
  Put("entrydata", "ec2-mixed", mixed);
  Put("entrydata", "ecs-stored-blocks",
      Cat({Str(std::string("ECS\0", 4)), I32(18), I32(4), Str("\x80xyz"), I32(6),
           Str("\x80"
               "abcde")}));
}

void RestoreSeeds() {
  const std::vector<w::EntrySource> files = {Entry("d:\\app\\bin\\a.exe", Text(900, 6)),
                                             Entry("d:\\app\\doc\\readme.txt", Text(120, 7)),
                                             Entry("d:\\app\\empty.dat", {})};
  w::Options opt;
  opt.pieceSize = 400;
  opt.title = "Brimvault";
  Put("restore", "deflate", Archive(files, opt));
  opt.method = w::Method::Store;
  opt.pieceSize = 100;
  Put("restore", "store", Archive(files, opt));
  opt.method = w::Method::Lzrw1kh;
  opt.pieceSize = 300;
  Put("restore", "lzrw1kh", Archive(files, opt));
  opt = {};
  opt.writeFileList = false;
  Put("restore", "no-list", Archive({Entry("d:\\x.txt", Text(30, 8))}, opt));
  Put("restore", "installer",
      w::MakeInstallerImage(Str("MZ\x90\x03stub"),
                            Archive({Entry("d:\\i\\x.txt", Text(64, 9))}, w::Options{})));

  // A volume set from the writer, its volumes end to end: the restore
  // target reads such an input back as the set (a file spans the volumes).
  {
    const fs::path tmp = fs::temp_directory_path() / "bv-seed-volumes";
    fs::create_directories(tmp);
    w::Options vopt;
    vopt.pieceSize = 200;
    vopt.method = w::Method::Store;
    vopt.volumeSize = 700;
    Bytes set;
    for (const std::string& v : w::WriteArchiveFile(
             (tmp / "set.arc").string(), {Entry("d:\\s\\span.bin", Text(900, 10))}, vopt)) {
      std::ifstream in(v, std::ios::binary);
      set.insert(set.end(), std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(tmp);
    Put("restore", "volume-set", set);
  }

  // Sealed archives (every archive the writer makes carries a seal after
  // its last record): cut inside the seal, a seal whose check lies (its own
  // CRC made right again, so only the check is wrong), and stored data
  // changed under a sound seal.
  {
    w::Options sopt;
    sopt.method = w::Method::Store;
    sopt.pieceSize = 100;
    const Bytes sealed = Archive(files, sopt);
    Put("restore", "sealed-cut", Bytes(sealed.begin(), sealed.end() - 30));
    Bytes lying = sealed;
    std::uint32_t length = 0;
    if (bv::seal::FootLength(lying.data() + lying.size() - bv::seal::kFootSize, length) ==
        bv::seal::Read::kOk) {
      const std::size_t start = lying.size() - length;
      lying[start + bv::seal::kHeadSize + 8 + 16] ^= 0x01;  // the first entry's check
      const std::uint32_t crc =
          bv::seal::Crc32(0, lying.data() + start, length - bv::seal::kFootSize);
      for (int i = 0; i < 4; ++i) {
        lying[lying.size() - bv::seal::kFootSize + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(crc >> (8 * i));
      }
    }
    Put("restore", "sealed-lying", lying);
    Bytes changed = sealed;
    changed[changed.size() / 2] ^= 0x20;
    Put("restore", "sealed-damaged-data", changed);
  }

  const Bytes header = Cat({I32(0), I32(10), I32(1)});
  const Bytes ec2Ab = Cat({Str(std::string("EC2\0", 4)), I32(-2), Str("ab"), I32(0)});
  // Filler records, an odd-but-legal entry, and the end.
  Put("restore", "fillers",
      Cat({header, I32(-1), Name("d:\\f\\g.txt"), I32(0), ec2Ab, I32(-77), I32(0)}));
  // Volume changes: after an entry, first, and with odd digits.
  Put("restore", "next-disk",
      Cat({header, Name("d:\\v.txt"), I32(0), ec2Ab, Name("NEXT:DISK002")}));
  Put("restore", "next-disk-first", Cat({header, Name("NEXT:DISK010")}));
  Put("restore", "next-disk-000", Cat({header, Name("NEXT:DISK000")}));
  // Names that must never be written.
  Put("restore", "climbing",
      Cat({header, Name("d:\\..\\up.txt"), I32(0), ec2Ab, Name("d:\\a/../../b"), I32(0), ec2Ab,
           Name("d:\\con"), I32(0), ec2Ab, Name("d:\\ok.txt"), I32(0), ec2Ab, I32(0)}));
  Put("restore", "short-names",
      Cat({header, Name("d"), I32(0), ec2Ab, Name("d:\\"), I32(0), ec2Ab, I32(0)}));
}

void RoundTripSeeds() {
  // method/level, piece size (2 bytes), flags, then files: L, seed, repeat.
  Put("roundtrip", "deflate", Cat({Hex("00 00 00 00"), Bytes{5}, Str("hello"), Bytes{50}}));
  Put("roundtrip", "store-small-pieces",
      Cat({Hex("01 64 00 21"), Bytes{3}, Str("abc"), Bytes{3}, Bytes{0}, Bytes{0}}));
  Put("roundtrip", "lzrw1kh-big",
      Cat({Hex("02 00 00 40"), Bytes{16}, Str("0123456789abcdef"), Bytes{200}}));
  Put("roundtrip", "lzrw1kh-pieces",
      Cat({Hex("05 09 03 00"), Bytes{4}, Str("wxyz"), Bytes{90}, Bytes{1}, Str("q"), Bytes{255}}));
}

}  // namespace

// Deflate chunks as zlib makes them: each kind of block, the smallest
// window, and the edges of the 16 KiB room, intact and with a bad checksum.
void ZlibChunkSeeds() {
  const auto zlib = [](const Bytes& data, int level, int windowBits, int strategy) {
    z_stream zs{};
    deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, strategy);
    Bytes out(deflateBound(&zs, static_cast<uLong>(data.size())));
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
  };
  Put("zlibchunk", "text", zlib(Text(5000, 1), 6, 15, Z_DEFAULT_STRATEGY));
  Put("zlibchunk", "small-window", zlib(Text(3000, 2), 9, 9, Z_DEFAULT_STRATEGY));
  Put("zlibchunk", "fixed", zlib(Text(2000, 3), 1, 15, Z_FIXED));
  Put("zlibchunk", "stored", zlib(Text(3000, 4), 0, 15, Z_DEFAULT_STRATEGY));
  Put("zlibchunk", "empty", zlib({}, 6, 15, Z_DEFAULT_STRATEGY));
  Put("zlibchunk", "exact-room", zlib(Text(16384, 5), 6, 15, Z_DEFAULT_STRATEGY));
  Put("zlibchunk", "over-room", zlib(Text(16385, 5), 6, 15, Z_DEFAULT_STRATEGY));
  Bytes bad = zlib(Text(1000, 6), 6, 15, Z_DEFAULT_STRATEGY);
  bad.back() ^= 1;
  Put("zlibchunk", "bad-checksum", bad);
}

// Settings sections, alone and in an archive's seal: every flag, a
// publisher, bytes a later version adds, and a cut section.
void SettingsSeeds() {
  const Bytes all = {15, 0, 0, 0, 5, 0, 'B', 'r', 'a', 's', 's', 0, 0};
  Put("settings", "section", all);
  Bytes later = all;
  later.insert(later.end(), {1, 2, 3});
  Put("settings", "section-later", later);
  Put("settings", "section-cut", Bytes(all.begin(), all.begin() + 5));
  w::Options opt;
  opt.settings = all;
  bv::TMemoryStream out;
  w::EntrySource e;
  e.storedName = "d:\\app\\docs\\a.txt";
  e.bytes = Text(300, 7);
  w::WriteArchive(out, {e}, opt);
  Put("settings", "sealed", out.Data());
  Bytes padded = out.Data();
  padded.insert(padded.end(), 3, 0);
  Put("settings", "sealed-padded", padded);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
    return 2;
  }
  gRoot = argv[1];
  LzrwSeeds();
  EntryDataSeeds();
  RestoreSeeds();
  RoundTripSeeds();
  ZlibChunkSeeds();
  SettingsSeeds();
  return 0;
}
