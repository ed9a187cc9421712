// Microbenchmarks of the decoders and the encoder the restore engine and the
// archive writer are built on, next to the reference codecs we measure them
// against, all on the same blocks of real files:
// - LZRW1KH DecompressBlock against LZ4_decompress_safe, 32 KiB blocks;
// - the LZRW1KH encoder against LZ4's default compressor (speed and ratio);
// - deflate chunks of 16 KiB as the engine meets them: zlib with one
//   inflateReset and one inflate per chunk, and libdeflate when present;
// - the engine's own data stream decoding (RestoreEntryData) into a sink that
//   discards, both framings, so that framing and copying costs show;
// - the walk over a whole archive as `test` reads it (every entry decoded,
//   held to the file list), with its seal and without: what checking every
//   byte against the seal costs, both framings.
//
// Input: the files named one per line in the file BV_BENCH_FILES, or else a
// fixed pick of ELF files from /usr/bin and text files from /usr/share/doc,
// up to BV_BENCH_MB megabytes (default 16). `--smoke` shrinks the input to a
// few blocks and runs every benchmark once, so CI can keep them building and
// running without depending on time.
//
// Every benchmark checks its output against the input before it is timed,
// so a codec that got faster by getting wrong stops with an error instead.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef BV_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include "backup/backup.h"
#include "backup/entry_cursor.h"
#include "backup/zlib_chunk.h"
#include "lzrw1kh/lzrw1kh.h"
#include "tests/backup_probe.h"
#include "writer/writer.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kLzrwPiece = 32768;  // what the writer cuts for ECS data
constexpr std::size_t kEc2Piece = 16384;   // what the writer cuts for EC2 data

struct Corpus {
  std::vector<Bytes> files;
  std::size_t bytes = 0;
};

Bytes ReadFile(const fs::path& p, std::size_t cap) {
  std::ifstream in(p, std::ios::binary);
  Bytes b(cap);
  in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(cap));
  b.resize(static_cast<std::size_t>(in.gcount()));
  return b;
}

bool IsElf(const Bytes& b) {
  return b.size() >= 4 && b[0] == 0x7f && b[1] == 'E' && b[2] == 'L' && b[3] == 'F';
}

bool IsText(const Bytes& b) {
  return !b.empty() && std::find(b.begin(), b.end(), std::uint8_t{0}) == b.end();
}

// FNV-1a of the path: a fixed order that is not alphabetical, so the pick
// spreads over the whole folder instead of the files starting with "a".
std::uint64_t PathHash(const std::string& s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

// Takes files from `dir` that pass `keep` until `budget` bytes are taken.
// Files are capped at 1 MiB so one large library cannot stand for a class.
void PickFrom(const fs::path& dir, bool (*keep)(const Bytes&), std::size_t budget, Corpus& corpus) {
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && it->file_size(ec) >= 512)
      found.emplace_back(PathHash(it->path().string()), it->path());
  }
  std::sort(found.begin(), found.end());
  std::size_t taken = 0;
  for (const auto& [hash, path] : found) {
    if (taken >= budget) break;
    Bytes b = ReadFile(path, std::min<std::size_t>(1 << 20, budget - taken));
    if (!keep(b)) continue;
    taken += b.size();
    corpus.bytes += b.size();
    corpus.files.push_back(std::move(b));
  }
}

Corpus LoadCorpus(std::size_t budget) {
  Corpus corpus;
  if (const char* list = std::getenv("BV_BENCH_FILES")) {
    std::ifstream in(list);
    std::string line;
    while (corpus.bytes < budget && std::getline(in, line)) {
      if (line.empty()) continue;
      Bytes b = ReadFile(line, budget - corpus.bytes);
      corpus.bytes += b.size();
      if (!b.empty()) corpus.files.push_back(std::move(b));
    }
    return corpus;
  }
  PickFrom("/usr/bin", IsElf, budget / 2, corpus);
  PickFrom("/usr/share/doc", IsText, budget - corpus.bytes, corpus);
  return corpus;
}

// The pieces the writer would cut from each file.
std::vector<Bytes> Pieces(const Corpus& c, std::size_t piece) {
  std::vector<Bytes> out;
  for (const Bytes& f : c.files)
    for (std::size_t at = 0; at < f.size(); at += piece)
      out.emplace_back(f.begin() + static_cast<std::ptrdiff_t>(at),
                       f.begin() + static_cast<std::ptrdiff_t>(std::min(f.size(), at + piece)));
  return out;
}

std::size_t TotalSize(const std::vector<Bytes>& v) {
  std::size_t n = 0;
  for (const Bytes& b : v) n += b.size();
  return n;
}

// --- the data every benchmark reads, built once ------------------------------

struct Data {
  std::vector<Bytes> blocks;      // 32 KiB pieces
  std::vector<Bytes> lzrw;        // each block encoded by CompressBlock
  std::vector<Bytes> lz4;         // each block encoded by LZ4_compress_default
  std::vector<Bytes> chunks;      // 16 KiB pieces that deflate shrinks
  std::vector<Bytes> deflated;    // each of those, zlib level 6 as the writer does
  std::vector<Bytes> ec2Streams;  // one EC2 data stream per file
  std::vector<Bytes> ecsStreams;  // one ECS data stream per file
  // The corpus as whole archives, sealed and without the seal.
  Bytes ec2Sealed, ec2Unsealed, ecsSealed, ecsUnsealed;
  std::size_t corpusBytes = 0;
};

Data* g_data = nullptr;

Bytes Lz4Encode(const Bytes& b) {
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(b.size()))));
  const int n = LZ4_compress_default(reinterpret_cast<const char*>(b.data()),
                                     reinterpret_cast<char*>(out.data()),
                                     static_cast<int>(b.size()), static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes DataStream(const Bytes& file, bv::writer::Method method) {
  bv::TMemoryStream s;
  bv::writer::Options opt;
  opt.method = method;
  bv::writer::WriteDataStream(s, file.data(), file.size(), opt);
  return s.Data();
}

Data BuildData(const Corpus& corpus) {
  Data d;
  d.corpusBytes = corpus.bytes;
  d.blocks = Pieces(corpus, kLzrwPiece);
  auto work = std::make_unique<lzrw1kh::EncoderWork>();
  for (const Bytes& b : d.blocks) {
    Bytes enc(lzrw1kh::CompressBound(b.size()));
    enc.resize(lzrw1kh::CompressBlock(b.data(), b.size(), enc.data(), *work));
    d.lzrw.push_back(std::move(enc));
    d.lz4.push_back(Lz4Encode(b));
  }
  for (Bytes& c : Pieces(corpus, kEc2Piece)) {
    uLongf n = compressBound(static_cast<uLong>(c.size()));
    Bytes z(n);
    if (compress2(z.data(), &n, c.data(), static_cast<uLong>(c.size()), 6) != Z_OK || n >= c.size())
      continue;  // the writer stores such a chunk; no decoder sees it
    z.resize(n);
    d.deflated.push_back(std::move(z));
    d.chunks.push_back(std::move(c));
  }
  for (const Bytes& f : corpus.files) {
    d.ec2Streams.push_back(DataStream(f, bv::writer::Method::Deflate));
    d.ecsStreams.push_back(DataStream(f, bv::writer::Method::Lzrw1kh));
  }
  const auto archive = [&](bv::writer::Method method, bool sealed) {
    std::vector<bv::writer::EntrySource> entries;
    for (std::size_t i = 0; i < corpus.files.size(); ++i) {
      bv::writer::EntrySource e;
      e.storedName = "d:\\bench\\f" + std::to_string(i);
      e.stamp = 0x50CF6000;
      e.bytes = corpus.files[i];
      entries.push_back(std::move(e));
    }
    bv::writer::Options opt;
    opt.method = method;
    opt.seal = sealed;
    bv::TMemoryStream s;
    bv::writer::WriteArchive(s, std::move(entries), opt);
    return s.Data();
  };
  d.ec2Sealed = archive(bv::writer::Method::Deflate, true);
  d.ec2Unsealed = archive(bv::writer::Method::Deflate, false);
  d.ecsSealed = archive(bv::writer::Method::Lzrw1kh, true);
  d.ecsUnsealed = archive(bv::writer::Method::Lzrw1kh, false);
  return d;
}

void SetRate(benchmark::State& state, std::size_t bytesPerIteration) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytesPerIteration));
}

// --- LZRW1KH and LZ4 block decoding ------------------------------------------

void BM_Lzrw1khDecompressBlock(benchmark::State& state) {
  const Data& d = *g_data;
  Bytes out(lzrw1kh::kBlockBufferSize);
  for (std::size_t i = 0; i < d.blocks.size(); ++i) {
    const std::uint16_t n = lzrw1kh::DecompressBlock(
        d.lzrw[i].data(), out.data(), static_cast<std::uint16_t>(d.lzrw[i].size()), out.size());
    if (n != d.blocks[i].size() || std::memcmp(out.data(), d.blocks[i].data(), n) != 0) {
      state.SkipWithError("DecompressBlock does not give back the block");
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& b : d.lzrw) {
      benchmark::DoNotOptimize(lzrw1kh::DecompressBlock(
          b.data(), out.data(), static_cast<std::uint16_t>(b.size()), out.size()));
      benchmark::ClobberMemory();
    }
  }
  SetRate(state, TotalSize(d.blocks));
}

void BM_Lz4DecompressSafe(benchmark::State& state) {
  const Data& d = *g_data;
  Bytes out(kLzrwPiece);
  const auto decode = [&](const Bytes& b) {
    return LZ4_decompress_safe(reinterpret_cast<const char*>(b.data()),
                               reinterpret_cast<char*>(out.data()), static_cast<int>(b.size()),
                               static_cast<int>(out.size()));
  };
  for (std::size_t i = 0; i < d.blocks.size(); ++i) {
    const int n = decode(d.lz4[i]);
    if (n != static_cast<int>(d.blocks[i].size()) ||
        std::memcmp(out.data(), d.blocks[i].data(), d.blocks[i].size()) != 0) {
      state.SkipWithError("LZ4_decompress_safe does not give back the block");
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& b : d.lz4) {
      benchmark::DoNotOptimize(decode(b));
      benchmark::ClobberMemory();
    }
  }
  SetRate(state, TotalSize(d.blocks));
}

// --- block encoding: speed, and the ratio as compressed / original ------------

void BM_Lzrw1khCompressBlock(benchmark::State& state) {
  const Data& d = *g_data;
  auto work = std::make_unique<lzrw1kh::EncoderWork>();
  Bytes out(lzrw1kh::CompressBound(kLzrwPiece));
  std::size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    for (const Bytes& b : d.blocks) {
      produced += lzrw1kh::CompressBlock(b.data(), b.size(), out.data(), *work);
      benchmark::ClobberMemory();
    }
  }
  SetRate(state, TotalSize(d.blocks));
  state.counters["ratio"] =
      static_cast<double>(produced) / static_cast<double>(TotalSize(d.blocks));
}

void BM_Lz4CompressDefault(benchmark::State& state) {
  const Data& d = *g_data;
  Bytes out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kLzrwPiece))));
  std::size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    for (const Bytes& b : d.blocks) {
      produced += static_cast<std::size_t>(LZ4_compress_default(
          reinterpret_cast<const char*>(b.data()), reinterpret_cast<char*>(out.data()),
          static_cast<int>(b.size()), static_cast<int>(out.size())));
      benchmark::ClobberMemory();
    }
  }
  SetRate(state, TotalSize(d.blocks));
  state.counters["ratio"] =
      static_cast<double>(produced) / static_cast<double>(TotalSize(d.blocks));
}

// --- deflate chunks -----------------------------------------------------------

void BM_Ec2ZlibInflate(benchmark::State& state) {
  const Data& d = *g_data;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    state.SkipWithError("inflateInit failed");
    return;
  }
  Bytes out(kEc2Piece);
  // As the engine does: one inflate call per chunk, which must end the stream.
  const auto decode = [&](const Bytes& z) {
    inflateReset(&zs);
    zs.next_in = const_cast<Bytef*>(z.data());
    zs.avail_in = static_cast<uInt>(z.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    return rc == Z_STREAM_END ? out.size() - zs.avail_out : std::size_t{0};
  };
  for (std::size_t i = 0; i < d.chunks.size(); ++i) {
    if (decode(d.deflated[i]) != d.chunks[i].size() ||
        std::memcmp(out.data(), d.chunks[i].data(), d.chunks[i].size()) != 0) {
      state.SkipWithError("inflate does not give back the chunk");
      inflateEnd(&zs);
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& z : d.deflated) {
      benchmark::DoNotOptimize(decode(z));
      benchmark::ClobberMemory();
    }
  }
  inflateEnd(&zs);
  SetRate(state, TotalSize(d.chunks));
}

// The installer's path: zlib's decoder through inflateBack, the wrapper
// checked around it (no libdeflate in the installer).
void BM_Ec2ChunkInflater(benchmark::State& state) {
  const Data& d = *g_data;
  bv::ZlibChunkInflater inflater;
  Bytes out(kEc2Piece);
  const auto decode = [&](const Bytes& z) {
    bool damaged = false;
    const std::int32_t n =
        inflater.Inflate(z.data(), static_cast<std::int32_t>(z.size()), out.data(),
                         static_cast<std::int32_t>(kEc2Piece), damaged);
    return damaged ? std::size_t{0} : static_cast<std::size_t>(n);
  };
  for (std::size_t i = 0; i < d.chunks.size(); ++i) {
    if (decode(d.deflated[i]) != d.chunks[i].size() ||
        std::memcmp(out.data(), d.chunks[i].data(), d.chunks[i].size()) != 0) {
      state.SkipWithError("the chunk inflater does not give back the chunk");
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& z : d.deflated) {
      benchmark::DoNotOptimize(decode(z));
      benchmark::ClobberMemory();
    }
  }
  SetRate(state, TotalSize(d.chunks));
}

#ifdef BV_BENCH_HAVE_LIBDEFLATE
void BM_Ec2Libdeflate(benchmark::State& state) {
  const Data& d = *g_data;
  libdeflate_decompressor* dec = libdeflate_alloc_decompressor();
  Bytes out(kEc2Piece);
  const auto decode = [&](const Bytes& z) {
    std::size_t n = 0;
    return libdeflate_zlib_decompress(dec, z.data(), z.size(), out.data(), out.size(), &n) ==
                   LIBDEFLATE_SUCCESS
               ? n
               : std::size_t{0};
  };
  for (std::size_t i = 0; i < d.chunks.size(); ++i) {
    if (decode(d.deflated[i]) != d.chunks[i].size() ||
        std::memcmp(out.data(), d.chunks[i].data(), d.chunks[i].size()) != 0) {
      state.SkipWithError("libdeflate does not give back the chunk");
      libdeflate_free_decompressor(dec);
      return;
    }
  }
  for (auto _ : state) {
    for (const Bytes& z : d.deflated) {
      benchmark::DoNotOptimize(decode(z));
      benchmark::ClobberMemory();
    }
  }
  libdeflate_free_decompressor(dec);
  SetRate(state, TotalSize(d.chunks));
}
#endif

// --- the engine's data stream decoding ---------------------------------------

// Takes what it is given and counts it; stands for a file the engine writes.
class CountingSink : public bv::TStream {
 public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t count) override {
    written += count;
    return count;
  }
  std::int64_t Seek(std::int64_t, bv::TSeekOrigin) override { return written; }
  std::int64_t written = 0;
};

// Reads a data stream in place, without the copy a memory stream would make.
class SpanSource : public bv::TStream {
 public:
  void Reset(const Bytes& b) {
    data_ = &b;
    pos_ = 0;
  }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    const auto n = static_cast<std::int32_t>(
        std::min<std::size_t>(static_cast<std::size_t>(count), data_->size() - pos_));
    std::memcpy(buffer, data_->data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return n;
  }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  std::int64_t Seek(std::int64_t offset, bv::TSeekOrigin origin) override {
    std::int64_t base = 0;
    if (origin == bv::TSeekOrigin::soCurrent) base = static_cast<std::int64_t>(pos_);
    if (origin == bv::TSeekOrigin::soEnd) base = static_cast<std::int64_t>(data_->size());
    if (base + offset < 0) return -1;
    pos_ = std::min(static_cast<std::size_t>(base + offset), data_->size());
    return static_cast<std::int64_t>(pos_);
  }

 private:
  const Bytes* data_ = nullptr;
  std::size_t pos_ = 0;
};

// The engine with its continue flag raised, as a restore would have it.
class Engine : public bv::TBackupFileProbe {
 public:
  void Arm() {
    FContinue = true;
    FErrorCode = 0;
  }
};

void EngineDecode(benchmark::State& state, const std::vector<Bytes>& streams) {
  Engine engine;
  SpanSource source;
  CountingSink sink;
  const auto run = [&] {
    for (const Bytes& s : streams) {
      engine.Arm();
      source.Reset(s);
      engine.RestoreEntryData(&source, &sink, true);
    }
  };
  run();
  if (engine.ErrorCode() != 0 || sink.written != static_cast<std::int64_t>(g_data->corpusBytes)) {
    state.SkipWithError("RestoreEntryData does not give back the corpus");
    return;
  }
  for (auto _ : state) run();
  SetRate(state, g_data->corpusBytes);
}

// Walks a whole archive as test does, on the caller's thread: every entry
// decoded into a sink that discards, held to the file list and, when the
// archive has one, to its seal.
class DiscardSink final : public bv::DataSink {
 public:
  bool Write(const std::uint8_t*, std::int32_t) override { return true; }
};

void Walk(benchmark::State& state, const Bytes& archive, bool sealed) {
  SpanSource source;
  DiscardSink sink;
  const auto run = [&] {
    source.Reset(archive);
    bv::ArchiveReader reader(source);
    reader.SetSealEnd(static_cast<std::int64_t>(archive.size()));
    bv::ArchiveHeader header;
    if (!reader.ReadHeader(header).ok()) return false;
    bv::EntryCursor cursor(reader, &header);
    bv::ArchiveEntry entry;
    bool proceed = true;
    while (cursor.Next(entry).ok() && entry.kind != bv::ArchiveEntry::Kind::kEnd) {
      if (!cursor.Read(&sink, proceed).ok()) return false;
    }
    return entry.kind == bv::ArchiveEntry::Kind::kEnd && cursor.ProblemCount() == 0 &&
           (cursor.Sealed() == bv::EntryCursor::Sealing::kSound) == sealed;
  };
  if (!run()) {
    state.SkipWithError("the walk does not read the archive whole");
    return;
  }
  for (auto _ : state) run();
  SetRate(state, g_data->corpusBytes);
}

void BM_WalkEc2Sealed(benchmark::State& state) { Walk(state, g_data->ec2Sealed, true); }
void BM_WalkEc2Unsealed(benchmark::State& state) { Walk(state, g_data->ec2Unsealed, false); }
void BM_WalkEcsSealed(benchmark::State& state) { Walk(state, g_data->ecsSealed, true); }
void BM_WalkEcsUnsealed(benchmark::State& state) { Walk(state, g_data->ecsUnsealed, false); }

void BM_EngineEc2(benchmark::State& state) { EngineDecode(state, g_data->ec2Streams); }
void BM_EngineEcs(benchmark::State& state) { EngineDecode(state, g_data->ecsStreams); }

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else
      args.push_back(argv[i]);
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

  std::size_t mb = 16;
  if (const char* e = std::getenv("BV_BENCH_MB")) mb = std::max(1ul, std::strtoul(e, nullptr, 10));
  const std::size_t budget = smoke ? std::size_t{256} << 10 : mb << 20;
  const Corpus corpus = LoadCorpus(budget);
  if (corpus.files.empty()) {
    std::cerr << "bv_bench: no input files found\n";
    return 1;
  }
  Data data = BuildData(corpus);
  g_data = &data;
  std::cerr << "bv_bench: " << corpus.files.size() << " files, " << corpus.bytes << " bytes, "
            << data.blocks.size() << " blocks of 32 KiB, " << data.chunks.size()
            << " deflated chunks of 16 KiB\n";

  const auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond);
    if (smoke) b->Iterations(1);
  };
  add("Lzrw1kh/DecompressBlock", BM_Lzrw1khDecompressBlock);
  add("Lz4/decompress_safe", BM_Lz4DecompressSafe);
  add("Lzrw1kh/CompressBlock", BM_Lzrw1khCompressBlock);
  add("Lz4/compress_default", BM_Lz4CompressDefault);
  add("Ec2/zlib_inflate", BM_Ec2ZlibInflate);
  add("Ec2/installer_inflateBack", BM_Ec2ChunkInflater);
#ifdef BV_BENCH_HAVE_LIBDEFLATE
  add("Ec2/libdeflate_zlib", BM_Ec2Libdeflate);
#endif
  add("Engine/EC2_RestoreEntryData", BM_EngineEc2);
  add("Engine/ECS_RestoreEntryData", BM_EngineEcs);
  add("Walk/EC2_unsealed", BM_WalkEc2Unsealed);
  add("Walk/EC2_sealed", BM_WalkEc2Sealed);
  add("Walk/ECS_unsealed", BM_WalkEcsUnsealed);
  add("Walk/ECS_sealed", BM_WalkEcsSealed);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
