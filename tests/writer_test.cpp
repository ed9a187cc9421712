// The writer's promises to the tool: the format's limits are refused before
// anything is written, and an archive file appears whole or not at all.
#include "writer/writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/archive_reader.h"
#include "platform/sysutils.h"
#include "test_support.h"

namespace bv {
namespace {

using bvtest::Bytes;
using bvtest::TempDir;
namespace fs = std::filesystem;
namespace w = writer;

w::EntrySource Named(std::string name, Bytes bytes = {'x'}) {
  w::EntrySource e;
  e.storedName = std::move(name);
  e.bytes = std::move(bytes);
  return e;
}

w::EntrySource FileOfSize(const TempDir& dir, const std::string& name, std::uintmax_t size) {
  const std::string path = NativePath(dir / name);
  { TFileStream create(path, TFileMode::fmCreate); }
  fs::resize_file(path, size);  // sparse: no disk and no time
  w::EntrySource e;
  e.storedName = "d:\\" + name;
  e.filePath = path;
  return e;
}

// Each row: entries and options, and whether CheckLimits lets them through.
TEST(CheckLimits, RefusesWhatTheFormatCannotHold) {
  TempDir dir;
  w::Options deflate, lzrw, longTitle, fullTitle;
  lzrw.method = w::Method::Lzrw1kh;
  longTitle.title.assign(w::kMaxTitleLength + 1, 't');
  fullTitle.title.assign(w::kMaxTitleLength, 't');
  constexpr std::uintmax_t k2GiB = std::uintmax_t{1} << 31;
  struct Row {
    const char* label;
    std::vector<w::EntrySource> entries;
    w::Options opt;
    bool ok;
  };
  const std::string longest = "d:\\" + std::string(w::kMaxNameLength - 3, 'n');
  Row rows[] = {
      {"a title at the cap", {Named("d:\\a")}, fullTitle, true},
      {"a title past the cap", {Named("d:\\a")}, longTitle, false},
      {"the longest name readers take", {Named(longest)}, deflate, true},
      {"one byte longer", {Named(longest + "n")}, deflate, false},
      {"an empty name (the end record)", {Named("")}, deflate, false},
      {"the list entry's name", {Named("FILE:LIST")}, deflate, false},
      {"a volume change's name", {Named("NEXT:DISK002")}, deflate, false},
      {"a file just under 2 GiB", {FileOfSize(dir, "under", k2GiB - 4096)}, deflate, true},
      {"a file of 2 GiB", {FileOfSize(dir, "two", k2GiB)}, deflate, false},
      {"lzrw1kh past its 32-bit stream total",
       {FileOfSize(dir, "under", k2GiB - 4096)},
       lzrw,
       false},
      {"two files past 2 GiB in all",
       {FileOfSize(dir, "h1", k2GiB / 2 + 1), FileOfSize(dir, "h2", k2GiB / 2)},
       deflate,
       false},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.label);
    if (row.ok) {
      EXPECT_NO_THROW(w::CheckLimits(row.entries, row.opt));
    } else {
      EXPECT_THROW(w::CheckLimits(row.entries, row.opt), Exception);
    }
  }
}

// The longest name the writer lets through is one the reader takes.
TEST(CheckLimits, LongestNameReadsBack) {
  const std::string longest = "d:\\" + std::string(w::kMaxNameLength - 3, 'n');
  TMemoryStream out;
  w::WriteArchive(out, {Named(longest)}, {});
  out.SetPosition(0);
  ArchiveReader r(out);
  ArchiveHeader h;
  ASSERT_TRUE(r.ReadHeader(h).ok());
  ArchiveRecord rec;
  ASSERT_TRUE(r.Next(rec).ok());  // the list entry
  ASSERT_TRUE(r.Next(rec).ok());
  EXPECT_EQ(rec.name, longest);
}

// A write that fails or is stopped leaves what stood at the archive's names
// (every volume's) as it was, and no temporary beside them.
TEST(WriteArchiveFile, FailureLeavesTheOldArchive) {
  TempDir dir;
  const Bytes old = {'o', 'l', 'd'};
  w::Options split;
  split.volumeSize = 700;
  split.pieceSize = 100;  // chunks small enough to fill two volumes of 700 bytes
  split.method = w::Method::Store;
  volatile std::sig_atomic_t raised = 1;
  w::Options stopped = split;
  stopped.stop = &raised;
  w::EntrySource missing;
  missing.storedName = "d:\\gone";
  missing.filePath = NativePath(dir / "no-such-file");
  const struct {
    const char* label;
    std::vector<w::EntrySource> entries;
    w::Options opt;
  } rows[] = {
      {"a file that cannot be read", {Named("d:\\a", Bytes(1000, 'a')), missing}, split},
      {"stopped", {Named("d:\\a", Bytes(1000, 'a'))}, stopped},
      {"a limit", {Named("")}, split},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    bvtest::WriteAll(dir / "set.arc", old);
    bvtest::WriteAll(dir / "set.002", old);
    EXPECT_THROW(w::WriteArchiveFile(dir / "set.arc", row.entries, row.opt), Exception);
    EXPECT_EQ(bvtest::ReadAll(dir / "set.arc"), old);
    EXPECT_EQ(bvtest::ReadAll(dir / "set.002"), old);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(NativePath(dir.path()))) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"set.002", "set.arc"}));
  }
  // And a write that succeeds replaces them all.
  const auto names =
      w::WriteArchiveFile(dir / "set.arc", {Named("d:\\a", Bytes(1000, 'a'))}, split);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NE(bvtest::ReadAll(dir / "set.002"), old);
}

// The volume size is a hard maximum, for every method, at the least size
// that works and above it; a smaller size is refused before anything is
// written, naming the least size.
TEST(Volumes, NoVolumeIsLargerThanItsSize) {
  const std::vector<w::EntrySource> files = {
      Named("d:\\v\\noise.bin", bvtest::Noise(70000, 1)),
      Named("d:\\v\\text.txt", bvtest::Pattern(50000, 2)), Named("d:\\v\\empty", {}),
      Named("d:\\v\\" + std::string(300, 'n'), Bytes(5, 'x')), Named("d:\\v\\one")};
  for (const w::Method method : {w::Method::Deflate, w::Method::Store, w::Method::Lzrw1kh}) {
    w::Options opt;
    opt.method = method;
    opt.title = "a title";
    std::vector<w::EntrySource> measured = files;
    w::CheckLimits(measured, opt);
    const std::int64_t least = w::LeastVolumeSize(measured, opt);
    for (const std::int64_t size :
         {least, least + 1, least + 333, 3 * least, std::int64_t{200000}}) {
      SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)) + ", volumes of " +
                   std::to_string(size));
      TempDir dir;
      opt.volumeSize = size;
      const auto names = w::WriteArchiveFile(dir / "v.arc", files, opt);
      if (size <= least + 333) {
        EXPECT_GT(names.size(), 1u);
      }
      for (const std::string& v : names) {
        EXPECT_LE(static_cast<std::int64_t>(bvtest::ReadAll(v).size()), size) << v;
      }
    }
    TempDir dir;
    opt.volumeSize = least - 1;
    try {
      w::WriteArchiveFile(dir / "v.arc", files, opt);
      ADD_FAILURE() << "volumes of " << least - 1 << " bytes were written";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("the least size is " + std::to_string(least) + " bytes"),
                std::string::npos)
          << e.what();
    }
    EXPECT_TRUE(fs::is_empty(NativePath(dir.path())));
  }
}

// More volumes than their names can number are refused, not written past
// the size into the last one; nothing is left.
TEST(Volumes, MoreThanTheLastVolumeIsRefused) {
  TempDir dir;
  w::Options opt;
  opt.method = w::Method::Store;
  opt.pieceSize = 1;
  std::vector<w::EntrySource> files = {Named("d:\\a", Bytes(8000, 'a'))};
  w::CheckLimits(files, opt);
  opt.volumeSize = w::LeastVolumeSize(files, opt);
  EXPECT_THROW(w::WriteArchiveFile(dir / "a.arc", files, opt), Exception);
  EXPECT_TRUE(fs::is_empty(NativePath(dir.path())));
}

// Pieces are compressed on several threads and written in order: the bytes
// of every volume are the same whatever the number of threads, for every
// method, with volumes split where compressed sizes fall.
TEST(Threads, SameBytesForAnyThreadCount) {
  std::vector<w::EntrySource> files;
  for (int i = 0; i < 12; ++i) {
    files.push_back(Named("d:\\f" + std::to_string(i),
                          i % 3 == 1 ? bvtest::Noise(20000 + 7000 * static_cast<std::size_t>(i), i)
                                     : bvtest::Pattern(9000 * static_cast<std::size_t>(i), i)));
  }
  for (const w::Method method : {w::Method::Deflate, w::Method::Store, w::Method::Lzrw1kh}) {
    for (const std::int64_t volumeSize : {std::int64_t{0}, std::int64_t{50000}}) {
      std::vector<Bytes> first;
      for (const int threads : {1, 2, 5}) {
        TempDir dir;
        w::Options opt;
        opt.method = method;
        opt.volumeSize = volumeSize;
        opt.threads = threads;
        std::vector<Bytes> got;
        for (const std::string& v : w::WriteArchiveFile(dir / "a.arc", files, opt)) {
          got.push_back(bvtest::ReadAll(v));
        }
        if (first.empty()) {
          first = got;
          EXPECT_EQ(got.size() > 1, volumeSize > 0);
        } else {
          EXPECT_EQ(got, first) << "method " << static_cast<int>(method) << ", volumes of "
                                << volumeSize << ", " << threads << " threads";
        }
      }
    }
  }
}

// Every level's deflate chunks are whole zlib streams that zlib inflates in
// one call, as the installer decodes them; a piece that does not shrink is
// stored.
TEST(Levels, EveryLevelInflatesWithZlib) {
  const Bytes data = bvtest::Cat({bvtest::Pattern(40000, 7), bvtest::Noise(16384, 8)});
  std::size_t previous = 0;
  for (int level = 1; level <= 12; ++level) {
    w::Options opt;
    opt.level = level;
    TMemoryStream out;
    w::WriteDataStream(out, data.data(), data.size(), opt);
    const Bytes stream = out.Data();
    ASSERT_EQ(Bytes(stream.begin(), stream.begin() + 4), (Bytes{'E', 'C', '2', 0}));
    Bytes decoded;
    std::size_t at = 4, stored = 0;
    for (;;) {
      ASSERT_LE(at + 4, stream.size());
      const auto c = static_cast<std::int32_t>(static_cast<std::uint32_t>(stream[at]) |
                                               static_cast<std::uint32_t>(stream[at + 1]) << 8 |
                                               static_cast<std::uint32_t>(stream[at + 2]) << 16 |
                                               static_cast<std::uint32_t>(stream[at + 3]) << 24);
      at += 4;
      if (c == 0) break;
      const std::size_t n = static_cast<std::size_t>(c > 0 ? c : -c);
      ASSERT_LE(n, 16384u);
      ASSERT_LE(at + n, stream.size());
      if (c < 0) {
        ++stored;
        decoded.insert(decoded.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                       stream.begin() + static_cast<std::ptrdiff_t>(at + n));
      } else {
        std::uint8_t buf[16384];
        z_stream zs{};
        ASSERT_EQ(inflateInit(&zs), Z_OK);
        zs.next_in = const_cast<std::uint8_t*>(stream.data() + at);
        zs.avail_in = static_cast<uInt>(n);
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        EXPECT_EQ(inflate(&zs, Z_NO_FLUSH), Z_STREAM_END) << "level " << level;
        decoded.insert(decoded.end(), buf, buf + (sizeof buf - zs.avail_out));
        inflateEnd(&zs);
      }
      at += n;
    }
    EXPECT_EQ(decoded, data) << "level " << level;
    EXPECT_EQ(stored, 1u) << "level " << level << ": the noise stays stored";
    if (level == 1) previous = stream.size();
    if (level == 12) {
      EXPECT_LT(stream.size(), previous) << "12 packs smaller than 1";
    }
  }
}

}  // namespace
}  // namespace bv
