// Writes a large archive without storing its input anywhere: every entry's
// bytes are generated in memory, encoded and written, then dropped. It backs
// the streaming memory check of bench/run, which compares the extractor's
// peak memory on a small and a very large archive.
//
// The data is made of slices of real files (taken from a list file) at
// pseudo-random places, so it compresses like real data and every run with
// the same arguments writes the same archive.
//
// Usage: bv_bench_genarchive OUT TOTAL-BYTES deflate|lzrw1kh LIST-FILE
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "writer/writer.h"

namespace {

// Below 2^31: the header's total is a signed 32-bit field.
constexpr std::int64_t kMaxTotal = 2'000'000'000;
constexpr std::size_t kEntrySize = 8u << 20;
constexpr std::size_t kPoolSize = 32u << 20;

std::vector<std::uint8_t> LoadPool(const char* listFile) {
  std::vector<std::uint8_t> pool;
  std::ifstream list(listFile);
  std::string path;
  while (pool.size() < kPoolSize && std::getline(list, path)) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(1 << 20);
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    pool.insert(pool.end(), buf.begin(), buf.begin() + in.gcount());
  }
  return pool;
}

void WriteI32(bv::TStream& out, std::int32_t v) {
  std::vector<std::uint8_t> b;
  bv::writer::PutI32(b, v);
  out.WriteBuffer(b.data(), 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s OUT TOTAL-BYTES deflate|lzrw1kh LIST-FILE\n", argv[0]);
    return 2;
  }
  const std::int64_t total = std::strtoll(argv[2], nullptr, 10);
  bv::writer::Options opt;
  if (std::strcmp(argv[3], "lzrw1kh") == 0) {
    opt.method = bv::writer::Method::Lzrw1kh;
  } else if (std::strcmp(argv[3], "deflate") != 0) {
    std::fprintf(stderr, "method must be deflate or lzrw1kh\n");
    return 2;
  }
  if (total <= 0 || total > kMaxTotal) {
    std::fprintf(stderr, "TOTAL-BYTES must be 1 to %lld\n", static_cast<long long>(kMaxTotal));
    return 2;
  }
  const std::vector<std::uint8_t> pool = LoadPool(argv[4]);
  if (pool.size() < (1u << 20)) {
    std::fprintf(stderr, "the files of %s hold less than 1 MiB\n", argv[4]);
    return 1;
  }

  const auto entries = static_cast<std::int32_t>((total + kEntrySize - 1) / kEntrySize);
  try {
    bv::TFileStream out(argv[1], bv::TFileMode::fmCreate);
    WriteI32(out, 0);  // no header text
    WriteI32(out, static_cast<std::int32_t>(total));
    WriteI32(out, entries);
    std::uint64_t rng = 0x9e3779b97f4a7c15ull;
    std::vector<std::uint8_t> data;
    for (std::int32_t i = 0; i < entries; ++i) {
      const auto size = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(kEntrySize),
                                 total - static_cast<std::int64_t>(i) * kEntrySize));
      data.clear();
      while (data.size() < size) {
        rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;  // xorshift64
        const std::size_t len = std::min<std::size_t>(4096 + rng % 61440, size - data.size());
        const std::size_t at = (rng >> 20) % (pool.size() - len);
        data.insert(data.end(), pool.begin() + static_cast<std::ptrdiff_t>(at),
                    pool.begin() + static_cast<std::ptrdiff_t>(at + len));
      }
      char name[32];
      std::snprintf(name, sizeof name, "d:\\large\\f%05d.bin", static_cast<int>(i));
      WriteI32(out, static_cast<std::int32_t>(std::strlen(name)));
      out.WriteBuffer(name, static_cast<std::int32_t>(std::strlen(name)));
      WriteI32(out, 0x5a210000);  // 1 January 2025
      bv::writer::WriteDataStream(out, data.data(), data.size(), opt);
    }
    WriteI32(out, 0);
  } catch (const bv::Exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
