// The writer's promises to the tool: the format's limits are refused before
// anything is written, an archive file appears whole or not at all, and
// every volume ends with a seal that vouches for what it holds.
#include "writer/writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/seal.h"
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

// The seal at the end of `volume`, and where it starts; fails the test when
// there is none or it does not parse.
::testing::AssertionResult SealAtEnd(const Bytes& volume, seal::VolumeSeal& got,
                                     std::size_t& start) {
  std::uint32_t length = 0;
  if (volume.size() < seal::kFootSize ||
      seal::FootLength(volume.data() + volume.size() - seal::kFootSize, length) !=
          seal::Read::kOk ||
      length > volume.size()) {
    return ::testing::AssertionFailure() << "no seal at the end of " << volume.size() << " bytes";
  }
  start = volume.size() - length;
  std::string why;
  if (seal::Parse(volume.data() + start, length, got, why) != seal::Read::kOk) {
    return ::testing::AssertionFailure() << "the seal does not parse: " << why;
  }
  return ::testing::AssertionSuccess();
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

// An entry given no date is stamped with the earliest date the format holds,
// which reads as a date (it used to be 0, shown as 1980-00-00 00:00:00 and
// taken by the restore for no date at all); a given date is kept, and the
// list entry takes the latest.
TEST(Stamps, AnEntryGivenNoDateReadsAsTheFirstOf1980) {
  w::EntrySource dated = Named("d:\\dated");
  dated.stamp = EncodeDosStamp({2001, 2, 3, 4, 5, 6});
  TMemoryStream out;
  w::WriteArchive(out, {Named("d:\\undated"), dated}, {});
  out.SetPosition(0);
  ArchiveReader r(out);
  ArchiveHeader h;
  ASSERT_TRUE(r.ReadHeader(h).ok());
  std::map<std::string, std::int32_t> stamps;
  for (ArchiveRecord rec; r.Next(rec).ok() && rec.kind != ArchiveRecord::Kind::kEnd;) {
    stamps[rec.name] = rec.stamp;
  }
  EXPECT_EQ(stamps["d:\\undated"], 0x00210000);
  DosDateTime dt{};
  ASSERT_TRUE(DecodeDosStamp(stamps["d:\\undated"], &dt));
  EXPECT_EQ((std::vector<int>{dt.year, dt.month, dt.day, dt.hour, dt.minute, dt.second}),
            (std::vector<int>{1980, 1, 1, 0, 0, 0}));
  EXPECT_EQ(stamps["d:\\dated"], dated.stamp);
  EXPECT_EQ(stamps[std::string(format::kFileList)], dated.stamp);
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

// --- the seal ------------------------------------------------------------------

// The volumes of a set, by the characters of their volume changes ("002" is
// the second).
class IndexedVolumes final : public VolumeSource {
 public:
  explicit IndexedVolumes(const std::vector<Bytes>& volumes) : volumes_(volumes) {}
  Status Open(std::string_view chars, std::unique_ptr<TStream>& next) override {
    const std::size_t i = std::stoul(std::string(chars)) - 1;
    if (i >= volumes_.size()) return Status::kVolumeMissing;
    next = std::make_unique<TMemoryStream>(volumes_[i]);
    return Status::kOk;
  }

 private:
  const std::vector<Bytes>& volumes_;
};

class Collect final : public DataSink {
 public:
  explicit Collect(Bytes& into) : into_(into) {}
  bool Write(const std::uint8_t* data, std::int32_t count) override {
    into_.insert(into_.end(), data, data + count);
    return true;
  }

 private:
  Bytes& into_;
};

// What a reader finds in a set of volumes, worked out apart from the writer:
// for every entry in archive order (the list entry included) the check it
// should have (zlib's CRC-32 of its name, its stamp and its decoded data in
// one run), the volume of its record and the volume of the record after its
// data, where it is completed (volumes counted from 0).
struct Found {
  std::vector<std::uint32_t> checks;
  std::vector<std::size_t> recordIn, completedIn;
  int cutsBetweenEntries = 0;  // volumes that start with an empty continuation
};

Found Walk(const std::vector<Bytes>& volumes) {
  Found found;
  IndexedVolumes source(volumes);
  ArchiveReader r(std::make_unique<TMemoryStream>(volumes.at(0)), &source);
  ArchiveHeader header;
  EXPECT_TRUE(r.ReadHeader(header).ok());
  std::size_t volume = 0;
  bool open = false, emptyContinuation = false;
  Bytes entry;  // the open entry's name, stamp and data
  auto readData = [&] {
    Collect sink(entry);
    bool proceed = true;
    const Step st = r.ReadData(&sink, proceed);
    EXPECT_TRUE(st.ok()) << StatusMessage(st.status);
  };
  for (;;) {
    ArchiveRecord rec;
    const Step st = r.Next(rec);
    if (!st.ok()) {
      ADD_FAILURE() << "volume " << volume + 1 << ": " << StatusMessage(st.status);
      break;
    }
    if (rec.kind == ArchiveRecord::Kind::kVolumeChange) {
      if (!r.ChangeVolume(rec).ok()) {
        ADD_FAILURE() << "cannot go on from volume " << volume + 1;
        break;
      }
      ++volume;
      const std::size_t before = entry.size();
      readData();
      emptyContinuation = entry.size() == before;
      continue;
    }
    if (emptyContinuation && rec.kind != ArchiveRecord::Kind::kEnd) ++found.cutsBetweenEntries;
    emptyContinuation = false;
    if (open) {
      found.checks.push_back(
          static_cast<std::uint32_t>(crc32(0, entry.data(), static_cast<uInt>(entry.size()))));
      found.completedIn.push_back(volume);
    }
    if (rec.kind == ArchiveRecord::Kind::kEnd) break;
    open = true;
    entry.assign(rec.name.begin(), rec.name.end());
    w::PutI32(entry, rec.stamp);
    found.recordIn.push_back(volume);
    readData();
  }
  return found;
}

// Every volume's seal against what the reader found: the volume's number,
// the digest of every byte before the block, and the checks of exactly the
// entries completed in it, numbered on from the volume before.
void ExpectSeals(const std::vector<Bytes>& volumes, const Found& found) {
  std::size_t next = 0;
  for (std::size_t v = 0; v < volumes.size(); ++v) {
    SCOPED_TRACE("volume " + std::to_string(v + 1) + " of " + std::to_string(volumes.size()));
    seal::VolumeSeal got;
    std::size_t start = 0;
    ASSERT_TRUE(SealAtEnd(volumes[v], got, start));
    EXPECT_EQ(got.volume, v + 1);
    EXPECT_EQ(got.digest, crc32(0, volumes[v].data(), static_cast<uInt>(start)));
    std::vector<std::uint32_t> want;
    for (std::size_t i = 0; i < found.checks.size(); ++i) {
      if (found.completedIn[i] == v) want.push_back(found.checks[i]);
    }
    EXPECT_EQ(got.firstEntry, next);
    EXPECT_EQ(got.checks, want);
    next += want.size();
  }
  EXPECT_EQ(next, found.checks.size()) << "entries no volume checks";
}

// Bytes of `n` lines of text, a different run for each seed.
std::vector<w::EntrySource> SmallFiles(int n) {
  std::vector<w::EntrySource> files;
  for (int i = 0; i < n; ++i) {
    files.push_back(Named(
        "d:\\s\\" + std::string(static_cast<std::size_t>(1 + i % 13), 'n') + std::to_string(i),
        bvtest::Pattern(static_cast<std::size_t>(i * 7 % 61), i)));
    files.back().stamp = 0x5A210000 + i;
  }
  return files;
}

// Every volume is sealed, for every method, one volume or many, written to
// a file or into a stream after other bytes; each entry is checked once, in
// the volume of the record after its data. Each row's layout is asserted
// too, so that it covers what it is there for.
// The seal's CRC-32 is zlib's, whichever library computes it here, for any
// length and carried on from any running value: archives made elsewhere and
// before must check alike.
TEST(Seal, Crc32IsZlibsForEveryLengthAndSplit) {
  const Bytes data = bvtest::Pattern(100001, 7);
  for (std::size_t length : {0u, 1u, 15u, 16u, 63u, 64u, 255u, 256u, 4095u, 32768u, 100001u}) {
    for (std::size_t split : {std::size_t{0}, length / 3, length}) {
      SCOPED_TRACE(std::to_string(length) + " split at " + std::to_string(split));
      const auto want = static_cast<std::uint32_t>(
          ::crc32(::crc32(0, nullptr, 0), data.data(), static_cast<uInt>(length)));
      const std::uint32_t head = seal::Crc32(0, data.data(), split);
      EXPECT_EQ(seal::Crc32(head, data.data() + split, length - split), want);
    }
  }
}

TEST(Seal, EveryVolumeChecksTheEntriesItCompletes) {
  struct Row {
    const char* label;
    w::Method method;
    std::int64_t volumeSize = 0;
    std::int32_t pieceSize = 0;
    std::vector<w::EntrySource> files = {};
    bool writeFileList = true;
    std::string before = {};     // written into a stream after these bytes
    std::size_t spans = 0;       // an entry whose data crosses this many volume changes
    bool cutBetween = false;     // a volume change between two entries
    bool noneCompleted = false;  // a volume that completes no entry
  };
  const std::vector<w::EntrySource> mixed = {
      Named("d:\\m\\text.txt", bvtest::Pattern(40000, 1)), Named("d:\\m\\empty", {}),
      Named("d:\\m\\noise.bin", bvtest::Noise(3000, 2)), Named("d:\\m\\one")};
  const Row rows[] = {
      {.label = "one volume, deflate", .method = w::Method::Deflate, .files = mixed},
      {.label = "one volume, store", .method = w::Method::Store, .files = mixed},
      {.label = "one volume, lzrw1kh", .method = w::Method::Lzrw1kh, .files = mixed},
      {.label = "nothing but the list entry", .method = w::Method::Deflate},
      {.label = "no entry at all", .method = w::Method::Deflate, .writeFileList = false},
      {.label = "files only, no list entry",
       .method = w::Method::Store,
       .files = mixed,
       .writeFileList = false},
      {.label = "into a stream after a stub",
       .method = w::Method::Lzrw1kh,
       .files = mixed,
       .before = "MZ a stub's bytes"},
      {.label = "store: a file across three volumes and more",
       .method = w::Method::Store,
       .volumeSize = 1400,
       .pieceSize = 1000,
       .files = {Named("d:\\a", bvtest::Pattern(300, 3)), Named("d:\\big", bvtest::Noise(5000, 4)),
                 Named("d:\\c", bvtest::Pattern(200, 5))},
       .spans = 2,
       .noneCompleted = true},
      {.label = "store: cuts between entries",
       .method = w::Method::Store,
       .pieceSize = 256,
       .files = SmallFiles(40),
       .cutBetween = true},
      {.label = "deflate across volumes",
       .method = w::Method::Deflate,
       .volumeSize = 20000,
       .files = {Named("d:\\noise", bvtest::Noise(70000, 6)),
                 Named("d:\\text", bvtest::Pattern(90000, 7)),
                 Named("d:\\small", bvtest::Pattern(100, 8))},
       .spans = 2,
       .noneCompleted = true},
      {.label = "lzrw1kh across volumes (each volume's total patched)",
       .method = w::Method::Lzrw1kh,
       .volumeSize = 34000,
       .files = {Named("d:\\noise", bvtest::Noise(100000, 9)),
                 Named("d:\\text", bvtest::Pattern(60000, 10)), Named("d:\\empty", {})},
       .spans = 2,
       .noneCompleted = true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    w::Options opt;
    opt.method = row.method;
    opt.pieceSize = row.pieceSize;
    opt.writeFileList = row.writeFileList;
    opt.title = "sealed";
    opt.volumeSize = row.volumeSize;
    if (row.cutBetween) {
      // The least size for these files: records fill the volumes.
      std::vector<w::EntrySource> measured = row.files;
      w::CheckLimits(measured, opt);
      opt.volumeSize = w::LeastVolumeSize(measured, opt) + 40;
    }
    std::vector<Bytes> volumes;
    if (row.before.empty()) {
      TempDir dir;
      for (const std::string& v : w::WriteArchiveFile(dir / "s.arc", row.files, opt)) {
        volumes.push_back(bvtest::ReadAll(v));
      }
    } else {
      TMemoryStream out(bvtest::Str(row.before));
      out.SetPosition(static_cast<std::int64_t>(row.before.size()));
      w::WriteArchive(out, row.files, opt);
      volumes.emplace_back(out.Data().begin() + static_cast<std::ptrdiff_t>(row.before.size()),
                           out.Data().end());
    }
    const Found found = Walk(volumes);
    EXPECT_EQ(found.checks.size(), row.files.size() + (row.writeFileList ? 1 : 0));
    ExpectSeals(volumes, found);

    EXPECT_EQ(volumes.size() > 1, opt.volumeSize > 0);
    std::size_t spans = 0;
    for (std::size_t i = 0; i < found.checks.size(); ++i) {
      spans = std::max(spans, found.completedIn[i] - found.recordIn[i]);
    }
    EXPECT_GE(spans, row.spans);
    if (row.cutBetween) {
      EXPECT_GT(found.cutsBetweenEntries, 0);
    }
    if (row.noneCompleted) {
      EXPECT_LT(std::set<std::size_t>(found.completedIn.begin(), found.completedIn.end()).size(),
                volumes.size());
    }
  }
}

// With the seal off, archives are as they were before it: one volume is
// the sealed one without its block, and every volume of a set ends with
// its closing record.
TEST(Seal, OffWritesNone) {
  const std::vector<w::EntrySource> files = {Named("d:\\a", bvtest::Pattern(5000, 1)),
                                             Named("d:\\b", bvtest::Noise(3000, 2))};
  for (const w::Method method : {w::Method::Deflate, w::Method::Store, w::Method::Lzrw1kh}) {
    SCOPED_TRACE("method " + std::to_string(static_cast<int>(method)));
    w::Options opt;
    opt.method = method;
    TMemoryStream sealed, plain;
    w::WriteArchive(sealed, files, opt);
    opt.seal = false;
    w::WriteArchive(plain, files, opt);
    seal::VolumeSeal s;
    std::size_t start = 0;
    ASSERT_TRUE(SealAtEnd(sealed.Data(), s, start));
    EXPECT_EQ(
        Bytes(sealed.Data().begin(), sealed.Data().begin() + static_cast<std::ptrdiff_t>(start)),
        plain.Data());

    TempDir dir;
    opt.pieceSize = 1000;
    opt.volumeSize = 2500;
    const auto names = w::WriteArchiveFile(dir / "p.arc", files, opt);
    ASSERT_GE(names.size(), 2u);
    for (std::size_t v = 0; v < names.size(); ++v) {
      const Bytes bytes = bvtest::ReadAll(names[v]);
      char closing[16];
      std::snprintf(closing, sizeof closing, "NEXT:DISK%03zu", v + 2);
      const Bytes end = v + 1 < names.size() ? bvtest::Str(closing) : Bytes(4, 0);
      ASSERT_GE(bytes.size(), end.size());
      EXPECT_TRUE(
          std::equal(end.begin(), end.end(), bytes.end() - static_cast<std::ptrdiff_t>(end.size())))
          << names[v];
    }
  }
}

// The seal is part of its volume. With many small entries, whose checks
// fill the seals and whose records end volumes at every turn, no volume is
// larger than its size, at the least size and over a sweep above it, and
// every seal checks what its volume completes. With long names and small
// pieces, the least size is set by a volume opened for a record.
TEST(Seal, VolumesKeepTheirSizeWithTheirSeals) {
  std::vector<w::EntrySource> longNames;
  for (int i = 0; i < 12; ++i) {
    longNames.push_back(
        Named("d:\\" + std::string(150, 'a' + static_cast<char>(i)), bvtest::Pattern(10, i)));
  }
  const struct {
    const char* label;
    std::vector<w::EntrySource> files;
    std::int32_t pieceSize;
    std::int64_t sweep;  // sizes from the least to this much above it
  } sets[] = {{"small files", SmallFiles(30), 256, 100}, {"long names", longNames, 16, 12}};
  for (const auto& set : sets) {
    for (const w::Method method : {w::Method::Deflate, w::Method::Store, w::Method::Lzrw1kh}) {
      w::Options opt;
      opt.method = method;
      opt.pieceSize = set.pieceSize;
      std::vector<w::EntrySource> measured = set.files;
      w::CheckLimits(measured, opt);
      const std::int64_t least = w::LeastVolumeSize(measured, opt);
      for (std::int64_t size = least; size <= least + set.sweep; size += 4) {
        SCOPED_TRACE(std::string(set.label) + ", method " +
                     std::to_string(static_cast<int>(method)) + ", volumes of " +
                     std::to_string(size) + " (the least " + std::to_string(least) + ")");
        TempDir dir;
        opt.volumeSize = size;
        std::vector<Bytes> volumes;
        for (const std::string& v : w::WriteArchiveFile(dir / "s.arc", set.files, opt)) {
          volumes.push_back(bvtest::ReadAll(v));
          EXPECT_LE(static_cast<std::int64_t>(volumes.back().size()), size) << v;
        }
        ExpectSeals(volumes, Walk(volumes));
      }
    }
  }
}

// An installer is the stub, the archive with its seal, zero bytes so that
// the trailer ends on an 8-byte boundary (for a signer; at most
// seal::kMaxPadding, which readers pass over looking for the seal), and the
// trailer, whatever the stub's size.
TEST(Installer, ZerosAlignTheTrailerAfterTheSeal) {
  TMemoryStream out;
  w::WriteArchive(out, {Named("d:\\a\\x.txt", bvtest::Pattern(100, 1))}, {});
  const Bytes& archive = out.Data();
  ASSERT_LT(bvtest::SealStart(archive), archive.size());
  for (std::size_t stubSize = 64; stubSize < 72; ++stubSize) {
    SCOPED_TRACE("a stub of " + std::to_string(stubSize) + " bytes");
    const Bytes stub(stubSize, 'S');
    const Bytes image = w::MakeInstallerImage(stub, archive);
    ASSERT_EQ(image.size() % 8, 0u);
    const auto end = static_cast<std::ptrdiff_t>(stubSize + archive.size());
    const auto trailer = static_cast<std::ptrdiff_t>(image.size() - 4);
    ASSERT_LE(end, trailer);
    EXPECT_LE(static_cast<std::size_t>(trailer - end), seal::kMaxPadding);
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(),
                           image.begin() + static_cast<std::ptrdiff_t>(stubSize)));
    EXPECT_EQ(Bytes(image.begin() + end, image.begin() + trailer),
              Bytes(static_cast<std::size_t>(trailer - end), 0));
    EXPECT_EQ(Bytes(image.begin() + trailer, image.end()),
              bvtest::B().i32(static_cast<std::int32_t>(stubSize)).bytes());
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
