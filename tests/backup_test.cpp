// The restore engine: component, walk, decoding, volumes, and every decision
// it takes on malformed input.
#include "backup/backup.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <filesystem>
#include <map>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "backup/payload.h"
#include "backup/safepath.h"
#include "backup/volume_files.h"
#include "platform/sysutils.h"
#include "tests/backup_probe.h"
#include "tests/test_support.h"
#include "writer/writer.h"

using namespace bv;
using bvtest::B;
using bvtest::Bytes;
using bvtest::Cat;
using bvtest::Deflated;
using bvtest::Ecs;
using bvtest::EcsExact;
using bvtest::EcsStored;
using bvtest::EntryRecord;
using bvtest::Head;
using bvtest::kEC2;
using bvtest::kECS;
using bvtest::Stored;
using bvtest::Str;
using bvtest::TempDir;
namespace w = bv::writer;

namespace {

constexpr std::int32_t kStamp2000 = 685988933;  // 3 July 2000, 11:34:10
constexpr std::int32_t kStamp1996 = 539033600;  // 1 January 1996, 00:00:00

using Probe = TBackupFileProbe;

w::EntrySource Entry(std::string name, Bytes data, std::int32_t stamp = kStamp2000) {
  w::EntrySource e;
  e.storedName = std::move(name);
  e.bytes = std::move(data);
  e.stamp = stamp;
  return e;
}

Bytes Archive(std::vector<w::EntrySource> entries, w::Options opt = {}) {
  TMemoryStream out;
  w::WriteArchive(out, std::move(entries), opt);
  return out.Data();
}

struct Events {
  std::vector<std::pair<std::string, TPercentage>> progress;
  std::vector<std::string> offered;
  std::vector<std::pair<std::int32_t, std::string>> errors;
  void Attach(TBackupFile& b) {
    b.OnProgress = [this](TObject*, const std::string& f, TPercentage p, bool&) {
      progress.emplace_back(f, p);
    };
    b.OnRestoreFile = [this](TObject*, std::string& f, std::int32_t, bool&) {
      offered.push_back(f);
    };
    b.OnError = [this](TObject*, const std::int32_t code, const std::string& msg) {
      errors.emplace_back(code, msg);
    };
  }
};

bool RestoreBytes(TBackupFile& b, const Bytes& archive, const std::string& dest) {
  TMemoryStream s(archive);
  return b.RestoreFromStream(&s, dest);
}

}  // namespace

// --- the component ------------------------------------------------------------------

TEST(Component, NewInstanceAndPropertyRules) {
  TBackupFile b(nullptr);
  EXPECT_EQ(b.Version(), "3.00");
  b.SetVersion("9.99");
  EXPECT_EQ(b.Version(), "3.00");
  EXPECT_EQ(b.BackupTitle(), "");
  EXPECT_EQ(b.BackupMode(), bmAll);
  EXPECT_EQ(b.CompressionLevel(), clFastest);
  EXPECT_EQ(b.RestoreMode(), rmAll);
  EXPECT_EQ(b.MaxSize(), 0);
  EXPECT_FALSE(b.SetArchiveFlag());
  EXPECT_FALSE(b.RestoreFullPath());
  EXPECT_FALSE(b.SaveFileID());
  EXPECT_FALSE(b.OnProgress || b.OnNeedDisk || b.OnRestoreFile || b.OnError);

  b.SetBackupMode(bmIncremental);  // turns the archive flag on
  EXPECT_TRUE(b.SetArchiveFlag());
  b.SetBackupMode(bmAll);  // leaves it
  EXPECT_TRUE(b.SetArchiveFlag());
  b.SetBackupMode(bmIncremental);
  b.SetSetArchiveFlag(false);
  b.SetBackupMode(bmIncremental);  // same value: nothing happens
  EXPECT_FALSE(b.SetArchiveFlag());
}

TEST(Component, OwnerDestroysIt) {
  auto* owner = new TComponent(nullptr);
  auto* b = new TBackupFile(owner);
  b->SetName("BackupFile1");
  EXPECT_EQ(owner->Components().front(), b);
  delete owner;  // ASan reports a leak if it did not
}

TEST(Component, ReportErrorThroughEventOrBox) {
  const std::pair<std::int32_t, const char*> table[] = {
      {1, "Cannot read file"},
      {2, "Overwriting file failed"},
      {3, "Cannot read archive"},
      {4, "Cannot write to archive"},
      {5, "Invalid archive type"},
      {6, "Compression error"},
      {7, "Cannot create temporary file to save the file IDs"},
      {0, ""},
      {8, ""},
      {-1, ""}};
  for (auto [code, msg] : table) {
    SCOPED_TRACE(code);
    TBackupFile b(nullptr);
    bvtest::ScriptDialogs dialogs;
    b.ReportError(code);  // no handler: an error box
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0], msg);
    EXPECT_EQ(dialogs.types[0], TMsgDlgType::mtError);
    Events ev;
    ev.Attach(b);
    b.ReportError(code);  // handler: no box
    EXPECT_EQ(dialogs.shown.size(), 1u);
    ASSERT_EQ(ev.errors.size(), 1u);
    EXPECT_EQ(ev.errors[0], std::make_pair(code, std::string(msg)));
  }
}

// --- the carried archive's shape ---------------------------------------------------------

// Three files laid out as the installer's own archive is: a list entry of 145
// bytes first, then 6,683, 766 and 401,920 bytes in 16 KiB deflate chunks.
TEST(Walk, ArchiveShapedLikeTheInstallersYieldsItsFigures) {
  // Stored names long enough that the list text is exactly 145 bytes.
  std::vector<w::EntrySource> entries = {
      Entry("d:\\quillmrk\\bin\\quillmark.exe", bvtest::Pattern(6683, 1), kStamp2000),
      Entry("d:\\quillmrk\\doc\\readme_first.txt", bvtest::Pattern(766, 2), kStamp2000),
      Entry("d:\\quillmrk\\res\\quilldata001.dat", bvtest::Pattern(401920, 3), kStamp1996)};
  ASSERT_EQ(entries[0].storedName.size(), 29u);
  const Bytes archive = Archive(entries);
  ASSERT_EQ(w::FileListText(entries).size(), 145u);

  // Header 0 / 409,514 / 3, then the list entry with its one zlib chunk
  // (78, and a flag byte that makes the pair a multiple of 31; its level
  // bits follow the writer's level).
  const Bytes head = Head("", 409514, 3).text("FILE:LIST").i32(kStamp2000).str("EC2");
  ASSERT_GE(archive.size(), head.size() + 7);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), archive.begin()));
  EXPECT_EQ(archive[head.size()], 0) << "signature's fourth byte";
  EXPECT_EQ(archive[head.size() + 5], 0x78);
  EXPECT_EQ((0x78 * 256 + archive[head.size() + 6]) % 31, 0);

  TempDir dir;
  Probe b;
  std::map<std::string, int> chunks;
  b.OnProgress = [&](TObject*, const std::string& f, TPercentage, bool&) { ++chunks[f]; };
  ASSERT_TRUE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(b.FTotalSize, 409514);
  EXPECT_EQ(b.FBytesDone, 6683 + 766 + 401920);  // the list is passed over
  const std::string big = dir / "quillmrk\\res\\quilldata001.dat";
  EXPECT_EQ(chunks[big], 25 + 1);  // 25 chunks and the end mark
  EXPECT_EQ(chunks[dir / "quillmrk\\bin\\quillmark.exe"], 1 + 1);
  EXPECT_EQ(chunks[""], 1);  // the closing event
  for (const auto& e : entries) {
    const std::string path = dir / e.storedName.substr(3);
    EXPECT_EQ(bvtest::ReadAll(path), e.bytes) << path;
    EXPECT_EQ(FileAge(path), e.stamp) << path;
  }
}

// --- round trips through the writer --------------------------------------------------

struct RoundTripCase {
  const char* label;
  w::Method method;
  std::int32_t pieceSize;
};

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EveryFramingRestoresExactBytesAndDates) {
  w::Options opt;
  opt.method = GetParam().method;
  opt.pieceSize = GetParam().pieceSize;
  std::vector<w::EntrySource> entries = {
      Entry("d:\\a\\empty.bin", {}),
      Entry("d:\\a\\one.bin", {42}, kStamp1996),
      Entry("d:\\a\\b\\text.txt", bvtest::Pattern(100000, 4)),
      Entry("d:\\c\\noise.bin", bvtest::Noise(70000, 5)),
      Entry("d:\\c\\exact.bin", bvtest::Pattern(16384 * 2, 6)),
  };
  TempDir dir;
  TBackupFile b(nullptr);
  ASSERT_TRUE(RestoreBytes(b, Archive(entries, opt), dir.path()));
  for (const auto& e : entries) {
    const std::string path = dir / e.storedName.substr(3);
    EXPECT_EQ(bvtest::ReadAll(path), e.bytes) << path;
    EXPECT_EQ(FileAge(path), e.stamp) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Framings, RoundTrip,
                         testing::Values(RoundTripCase{"deflate", w::Method::Deflate, 0},
                                         RoundTripCase{"store", w::Method::Store, 0},
                                         RoundTripCase{"lzrw1kh", w::Method::Lzrw1kh, 0},
                                         RoundTripCase{"deflate_small", w::Method::Deflate, 1000},
                                         RoundTripCase{"lzrw1kh_small", w::Method::Lzrw1kh, 777}),
                         [](const testing::TestParamInfo<RoundTripCase>& tp) {
                           return std::string(tp.param.label);
                         });

TEST(Walk, HandMadeMixedChunksFillersAndEmptyEntries) {
  const Bytes part1 = bvtest::Pattern(3000, 7);
  const Bytes expected = Cat({part1, Str("abcde")});
  const Bytes z = bvtest::Zlib(part1);
  const Bytes mixed =  // a deflate chunk, then a stored one
      B().raw(kEC2).i32(static_cast<std::int32_t>(z.size())).raw(z).i32(-5).str("abcde").i32(0);
  const Bytes archive = Head("any header text", 3005, 2)
                            .i32(-1)  // filler
                            .raw(EntryRecord("d:\\x\\mixed.bin", kStamp2000, mixed))
                            .i32(-123456)  // filler
                            .raw(EntryRecord("d:\\x\\empty.bin", kStamp1996, B().raw(kEC2).i32(0)))
                            .i32(0);
  TempDir dir;
  TBackupFile b(nullptr);
  ASSERT_TRUE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(bvtest::ReadAll(dir / "x\\mixed.bin"), expected);
  EXPECT_TRUE(bvtest::ReadAll(dir / "x\\empty.bin").empty());
  EXPECT_EQ(FileAge(dir / "x\\empty.bin"), kStamp1996);
}

TEST(Walk, SmallestArchiveRestoresNothingAndReportsOneProgress) {
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  ASSERT_TRUE(RestoreBytes(b, Head().i32(0), dir.path()));  // the header, the end record
  EXPECT_EQ(ev.progress, (decltype(ev.progress){{"", 100}}));
  EXPECT_TRUE(bvtest::ListTree(dir.path()).empty());
}

TEST(Walk, TargetPathsAndTheListEntry) {
  const Bytes archive = Archive({Entry("d:\\src\\doc\\a.txt", {1, 2})});
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  // Destination without its trailing backslash gets one.
  ASSERT_TRUE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(ev.offered, std::vector<std::string>{dir / "src\\doc\\a.txt"});
  // The list entry is never written and never offered.
  EXPECT_EQ(bvtest::ListTree(dir.path()), std::vector<std::string>{"src/doc/a.txt"});

  // Only the exact name makes the list entry: look-alikes are file entries,
  // which their colon then keeps from being written.
  for (const char* name : {"FILE:LIST", "file:list", "FILE:LISTS", "FILE:LIS"}) {
    SCOPED_TRACE(name);
    const Bytes one = Head().raw(EntryRecord(name, kStamp2000, Stored("x"))).i32(0);
    TempDir dir2;
    Events ev2;
    ev2.Attach(b);
    const bool isList = std::string_view(name) == "FILE:LIST";
    EXPECT_EQ(RestoreBytes(b, one, dir2.path()), isList);
    EXPECT_EQ(ev2.errors.size(), isList ? 0u : 1u);
    EXPECT_TRUE(bvtest::ListTree(dir2.path()).empty());
  }
}

TEST(Walk, DestinationEmptyGivesRelativeTargets) {
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  b.OnRestoreFile = [&](TObject*, std::string& f, std::int32_t, bool& doRestore) {
    ev.offered.push_back(f);
    doRestore = false;  // do not write into the test's working folder
  };
  ASSERT_TRUE(RestoreBytes(b, Archive({Entry("d:\\src\\doc\\a.txt", {1})}), ""));
  EXPECT_EQ(ev.offered, std::vector<std::string>{"src\\doc\\a.txt"});
}

// --- restore modes ------------------------------------------------------------------------

TEST(Modes, DecideFromExistenceAndStrictDateOrder) {
  // The stored stamp is S; the existing file is older, equal, newer, or absent.
  const std::int32_t S = kStamp2000;
  const std::int32_t older = S - 1;  // two seconds earlier
  enum Target { kAbsent, kOlder, kEqual, kNewer, kFolder };
  const struct {
    TRestoreMode mode;
    Target target;
    bool restored;
  } cases[] = {
      {rmAll, kAbsent, true},          {rmAll, kEqual, true},
      {rmAll, kNewer, true},           {rmNoOverwrite, kAbsent, true},
      {rmNoOverwrite, kOlder, false},  {rmNewer, kAbsent, true},
      {rmNewer, kOlder, true},         {rmNewer, kEqual, false},
      {rmNewer, kNewer, false},        {rmExisting, kAbsent, false},
      {rmExisting, kNewer, true},      {rmExistingNewer, kAbsent, false},
      {rmExistingNewer, kOlder, true}, {rmExistingNewer, kEqual, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " target " << c.target);
    TempDir dir;
    const std::string path = dir / "f.txt";
    if (c.target != kAbsent) {
      TFileStream f(path, TFileMode::fmCreate);
      f.WriteBuffer("old", 3);
      f.SetFileDate(c.target == kOlder ? older : c.target == kEqual ? S : S + (1 << 21));
    }
    TBackupFile b(nullptr);
    b.SetRestoreMode(c.mode);
    EXPECT_TRUE(RestoreBytes(b, Archive({Entry("d:\\f.txt", {'n', 'e', 'w'}, S)}), dir.path()));
    if (c.target == kAbsent && !c.restored) {
      EXPECT_FALSE(FileExists(path));
    } else {
      EXPECT_EQ(bvtest::ReadAll(path), (c.restored ? Bytes{'n', 'e', 'w'} : Bytes{'o', 'l', 'd'}));
    }
  }
}

// Dates compare as dates at both ends of the DOS range: a file from before
// 1980 exists and is older than every entry, and stamps from 2044 on (negative
// as signed numbers) are later than everything before them.
TEST(Modes, DatesCompareAsDatesAtTheEdgesOfTheRange) {
  const std::int32_t s2000 = kStamp2000;
  const std::int32_t s2050 = EncodeDosStamp({2050, 1, 1, 0, 0, 0});
  ASSERT_LT(s2050, 0);
  const struct {
    int fileYear;  // the existing file's year
    std::int32_t stamp;
    TRestoreMode mode;
    bool replaced;
  } rows[] = {
      {1975, s2000, rmNoOverwrite, false},  // it exists, whatever its date
      {1975, s2000, rmExisting, true},
      {1975, s2000, rmNewer, true},  // older than any entry
      {1975, s2000, rmExistingNewer, true},
      {1980, s2000, rmNewer, true},
      {2043, s2000, rmNewer, false},  // newer than the entry
      {2043, s2050, rmNewer, true},
      {2050, s2000, rmNewer, false},  // negative as a signed stamp, still later
      {2050, s2000, rmExistingNewer, false},
      {1996, s2050, rmNewer, true},
      {1996, s2050, rmExistingNewer, true},
      {2107, s2050, rmNewer, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.fileYear << " mode " << int(row.mode));
    TempDir dir;
    bvtest::WriteAll(dir / "f.txt", {'o', 'l', 'd'});
    // Set with the system's own calls: DOS stamps cannot hold 1975.
    struct tm tm {};
    tm.tm_year = row.fileYear - 1900;
    tm.tm_mon = 5;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    std::filesystem::last_write_time(
        NativePath(dir / "f.txt"),
        std::filesystem::file_time_type::clock::now() +
            std::chrono::duration_cast<std::filesystem::file_time_type::duration>(
                when - std::chrono::system_clock::now()));
    TBackupFile b(nullptr);
    b.SetRestoreMode(row.mode);
    ASSERT_TRUE(RestoreBytes(b, Archive({Entry("d:\\f.txt", {'x'}, row.stamp)}), dir.path()));
    const Bytes want = row.replaced ? Bytes{'x'} : Bytes{'o', 'l', 'd'};
    EXPECT_EQ(bvtest::ReadAll(dir / "f.txt"), want);
  }
}

TEST(Modes, TargetThatIsAFolderFailsWithCode1) {
  TempDir dir;
  ASSERT_TRUE(ForceDirectories(dir / "f.txt"));
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  b.SetRestoreMode(rmNoOverwrite);
  const Bytes archive =
      Archive({Entry("d:\\f.txt", {'x'}), Entry("d:\\g.txt", bvtest::Pattern(40000, 1))});
  EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(ev.errors, (decltype(ev.errors){{1, "Cannot read file"}}));
  EXPECT_EQ(bvtest::ReadAll(dir / "g.txt"), bvtest::Pattern(40000, 1)) << "the walk went on";
}

// --- events ---------------------------------------------------------------------------------

TEST(Events, RestoreFileHandlerMovesTargetsAndTurnsDecisions) {
  TempDir dir;
  TBackupFile b(nullptr);
  b.SetRestoreMode(rmExisting);  // nothing exists: the mode says no
  std::vector<std::int32_t> stamps;
  b.OnRestoreFile = [&](TObject* sender, std::string& f, std::int32_t fa, bool& doRestore) {
    EXPECT_EQ(sender, &b);
    stamps.push_back(fa);
    EXPECT_FALSE(doRestore);
    doRestore = f.ends_with("keep.txt");
    f = dir / "moved\\deeper\\" + ExtractFileName(f);
  };
  ASSERT_TRUE(RestoreBytes(
      b, Archive({Entry("d:\\a\\keep.txt", {'k'}, kStamp1996), Entry("d:\\a\\skip.txt", {'s'})}),
      dir.path()));
  EXPECT_EQ(stamps, (std::vector<std::int32_t>{kStamp1996, kStamp2000}));
  EXPECT_EQ(bvtest::ListTree(dir.path()), std::vector<std::string>{"moved/deeper/keep.txt"});
  EXPECT_EQ(FileAge(dir / "moved\\deeper\\keep.txt"), kStamp1996);
}

// The plan's steps, in their order, with what each does to the counts, the
// events and the files: a name that does not convert is only a failure when
// it is taken, and the mode judges the name the plan gives.
TEST(Plan, StepsApplyOnceInOrderBeforeTheModeAndTheEvent) {
  const Bytes archive = Archive({Entry("d:\\a\\one.txt", {'1'}), Entry("d:\\b\\two.txt", {'2'}),
                                 Entry("d:\\c\\skip.bin", {'s'}), Entry("d:\\bad?.txt", {'x'}),
                                 Entry("d:\\b\\one.txt", {'3'})});
  const auto notConverting = [](const std::string& stored, std::string& name, std::string& why) {
    if (stored.find('?') != std::string::npos) {
      why = "does not convert";
      return false;
    }
    name = stored;
    return true;
  };
  const auto noBin = [](const std::string& name) { return !name.ends_with(".bin"); };
  const auto noTxt = [](const std::string& name) { return !name.ends_with(".txt"); };
  const auto flat = [](const std::string& name, std::string& placed) {
    placed = name.substr(name.find_last_of('\\') + 1);
    return NameVerdict::kPlaceable;
  };
  // Refuses the names from folder b, as placed.
  const auto flatButB = [flat](const std::string& name, std::string& placed) {
    flat(name, placed);
    return name.starts_with("b\\") ? NameVerdict::kUnsafe : NameVerdict::kPlaceable;
  };
  const std::vector<std::string> notConverted = {"bad?.txt: does not convert"};
  struct Case {
    const char* name;
    TRestorePlan plan;
    TRestoreMode mode;
    std::vector<std::string> files;  // left in the folder
    std::vector<std::string> offered;
    std::int32_t restored, skipped, failed, untaken;
    std::vector<std::string> failures;  // OnEntryError's
  };
  const std::vector<Case> cases = {
      {"no plan",
       {},
       rmAll,
       {"a/one.txt", "b/one.txt", "b/two.txt", "bad?.txt", "c/skip.bin"},
       {"a\\one.txt", "b\\two.txt", "c\\skip.bin", "bad?.txt", "b\\one.txt"},
       5,
       0,
       0,
       0,
       {}},
      {"not taken: neither offered nor counted",
       {nullptr, noBin, nullptr, nullptr},
       rmAll,
       {"a/one.txt", "b/one.txt", "b/two.txt", "bad?.txt"},
       {"a\\one.txt", "b\\two.txt", "bad?.txt", "b\\one.txt"},
       4,
       0,
       0,
       1,
       {}},
      {"a name that does not convert fails",
       {notConverting, noBin, nullptr, nullptr},
       rmAll,
       {"a/one.txt", "b/one.txt", "b/two.txt"},
       {"a\\one.txt", "b\\two.txt", "b\\one.txt"},
       3,
       0,
       1,
       1,
       notConverted},
      {"unless it is not taken",
       {notConverting, noTxt, nullptr, nullptr},
       rmAll,
       {"c/skip.bin"},
       {"c\\skip.bin"},
       1,
       0,
       0,
       4,
       {}},
      {"the mode judges the placed name",
       {notConverting, noBin, flat, nullptr},
       rmNoOverwrite,
       {"one.txt", "two.txt"},
       {"one.txt", "two.txt", "one.txt"},
       2,
       1,
       1,
       1,
       notConverted},
      {"a name the placing refuses fails, named as placed, never offered",
       {nullptr, noBin, flatButB, nullptr},
       rmAll,
       {"bad?.txt", "one.txt"},
       {"one.txt", "bad?.txt"},
       2,
       0,
       2,
       1,
       {"two.txt: Unsafe file name, not restored", "one.txt: Unsafe file name, not restored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TBackupFile b(nullptr);
    b.SetRestoreMode(c.mode);
    b.SetPlan(c.plan);
    std::vector<std::string> offered;
    std::vector<std::string> failures;
    b.OnRestoreFile = [&](TObject*, std::string& f, std::int32_t, bool&) {
      offered.push_back(f.substr(dir.path().size() + 1));
    };
    b.OnEntryError = [&](const std::string& f, const std::string& why) {
      failures.push_back(f.substr(dir.path().size() + 1) + ": " + why);
    };
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    EXPECT_EQ(RestoreBytes(b, archive, dir.path()), c.failed == 0);
    EXPECT_EQ(bvtest::ListTree(dir.path()), c.files);
    EXPECT_EQ(offered, c.offered);
    const TRestoreOutcome& o = b.LastOutcome();
    EXPECT_EQ(o.restored, c.restored);
    EXPECT_EQ(o.skipped, c.skipped);
    EXPECT_EQ(o.failed, c.failed);
    EXPECT_EQ(o.untaken, c.untaken);
    EXPECT_EQ(failures, c.failures);
  }
}

TEST(Events, ProgressStopsTheRestoreAndResultIsFalse) {
  TempDir dir;
  TBackupFile b(nullptr);
  int calls = 0;
  b.OnProgress = [&](TObject*, const std::string& f, TPercentage, bool& cont) {
    ++calls;
    if (!f.empty()) cont = false;  // stop after the first chunk
  };
  bvtest::ScriptDialogs dialogs;
  const Bytes archive = Archive(
      {Entry("d:\\a.bin", bvtest::Pattern(50000, 1)), Entry("d:\\b.bin", bvtest::Pattern(10, 1))});
  EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(calls, 2);  // the first chunk, then the closing event
  // Nothing half-written takes a file's name, and no temporary stays behind.
  EXPECT_EQ(bvtest::ListTree(dir.path()), std::vector<std::string>{});
  EXPECT_TRUE(dialogs.shown.empty()) << "a stop is not an error";
}

TEST(Events, ProgressPercentagesTruncateAndNeverOverflow) {
  // Stored chunks of 1, 398 and 1 bytes against a total of 400.
  const Bytes data = B().raw(kEC2).i32(-3).str("abc").i32(-396).zeros(396).i32(-1).str("z").i32(0);
  const Bytes archive = Head("", 400, 1).raw(EntryRecord("d:\\p.bin", kStamp2000, data)).i32(0);
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  ASSERT_TRUE(RestoreBytes(b, archive, dir.path()));
  std::vector<TPercentage> got;
  for (auto& [f, p] : ev.progress) got.push_back(p);
  EXPECT_EQ(got, (std::vector<TPercentage>{0, 99, 100, 100, 100}));

  // Totals above 21,474,836 bytes would overflow 32-bit arithmetic.
  Probe big;
  std::vector<TPercentage> bigGot;
  big.OnProgress = [&](TObject*, const std::string&, TPercentage p, bool&) { bigGot.push_back(p); };
  const Bytes bigData = bvtest::Pattern(16384 * 2, 9);
  TempDir dir2;
  const Bytes zeros16k = Deflated(bvtest::Zlib(Bytes(16384, 0)));
  ASSERT_TRUE(RestoreBytes(
      big, Head("", 30000, 1).raw(EntryRecord("d:\\q.bin", 0, zeros16k)).i32(0), dir2.path()));
  EXPECT_EQ(bigGot.front(), 16384 * 100 / 30000);
  // Total 0: no 100 % mark, so 0 until the closing event.
  Probe zero;
  std::vector<TPercentage> zeroGot;
  zero.OnProgress = [&](TObject*, const std::string&, TPercentage p, bool&) {
    zeroGot.push_back(p);
  };
  TempDir dir3;
  ASSERT_TRUE(RestoreBytes(zero, Head("", 0, 1).raw(EntryRecord("d:\\z", 0, Stored("ab"))).i32(0),
                           dir3.path()));
  EXPECT_EQ(zeroGot, (std::vector<TPercentage>{0, 0, 100}));
}

// --- entry decoding, called directly -------------------------------------------------------

TEST(EntryData, Signatures) {
  const struct {
    Bytes sig;
    bool ok;
  } cases[] = {{{'E', 'C', '2', 0}, true},    {{'E', 'C', 'S', 0}, true},
               {{'E', 'C', '2', ' '}, false}, {{'E', 'C', '2', 'X'}, false},
               {{'E', 'C', 0, 0}, false},     {{0, 0, 0, 0}, false},
               {{'e', 'c', '2', 0}, false}};
  for (const auto& c : cases) {
    Probe b;
    Bytes stream = B().raw(c.sig).i32(0);
    TMemoryStream src(stream), dst;
    b.FContinue = true;
    if (c.ok) {
      EXPECT_NO_THROW(b.RestoreEntryData(&src, &dst, true));
      EXPECT_EQ(src.Position(), 8);
    } else {
      try {
        b.RestoreEntryData(&src, &dst, true);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Invalid archive type");
      }
      EXPECT_EQ(src.Position(), 4);
      EXPECT_EQ(b.FErrorCode, 0);
    }
  }
}

TEST(EntryData, Ec2ProgressOnlyForFileTargetsAndSkipsBySeeking) {
  const Bytes text = bvtest::Pattern(145, 1);
  const Bytes z = bvtest::Zlib(text);
  const Bytes stream = Deflated(z);
  TempDir dir;
  {
    // Into a file: 145 bytes, progress twice with the same figure.
    Probe b;
    b.FContinue = true;
    b.FTotalSize = 290;
    Events ev;
    ev.Attach(b);
    TMemoryStream src(stream);
    TFileStream dst(dir / "f", TFileMode::fmCreate);
    b.RestoreEntryData(&src, &dst, true);
    EXPECT_EQ(b.FBytesDone, 145);
    EXPECT_EQ(ev.progress.size(), 2u);
    EXPECT_EQ(ev.progress[0].second, 50);
    EXPECT_EQ(ev.progress[1].second, 50);
    EXPECT_EQ(src.Position(), static_cast<std::int64_t>(stream.size()));
  }
  EXPECT_EQ(bvtest::ReadAll(dir / "f"), text);
  {
    // Into memory: decoded, but no progress.
    Probe b;
    b.FContinue = true;
    Events ev;
    ev.Attach(b);
    TMemoryStream src(stream), dst;
    b.RestoreEntryData(&src, &dst, true);
    EXPECT_EQ(dst.Data(), text);
    EXPECT_TRUE(ev.progress.empty());
  }
  {
    // Passed over: the garbage payload is never looked at.
    Probe b;
    b.FContinue = true;
    Events ev;
    ev.Attach(b);
    const Bytes junk = B().raw(kEC2).i32(100).zeros(100).i32(-7).zeros(7).i32(0);
    TMemoryStream src(junk);
    b.RestoreEntryData(&src, nullptr, false);
    EXPECT_EQ(src.Position(), static_cast<std::int64_t>(junk.size()));
    EXPECT_EQ(b.FErrorCode, 0);
    EXPECT_TRUE(ev.progress.empty());
  }
}

TEST(EntryData, EcsProgressForEveryChunkEvenWhenPassedOver) {
  // Two stored LZRW1KH blocks of 10 and 20 bytes: total 38.
  const Bytes stream = B().raw(kECS)
                           .i32(38)
                           .i32(10)
                           .str("\x80")
                           .raw(bvtest::Pattern(9, 1))
                           .i32(20)
                           .str("\x80")
                           .raw(bvtest::Pattern(19, 2));
  for (bool restore : {true, false}) {
    Probe b;
    b.FContinue = true;
    Events ev;
    ev.Attach(b);
    TMemoryStream src(stream), dst;
    b.RestoreEntryData(&src, restore ? &dst : nullptr, restore);
    EXPECT_EQ(ev.progress.size(), 2u);
    EXPECT_EQ(src.Position(), static_cast<std::int64_t>(stream.size()));
    if (restore) {
      Bytes want = bvtest::Pattern(9, 1);
      const Bytes second = bvtest::Pattern(19, 2);
      want.insert(want.end(), second.begin(), second.end());
      EXPECT_EQ(dst.Data(), want);
      EXPECT_EQ(b.FBytesDone, 28);
    } else {
      EXPECT_EQ(b.FBytesDone, 0);
    }
  }
}

TEST(EntryData, NothingHappensWhenAlreadyStopped) {
  for (const Bytes& sig : {kEC2, kECS}) {
    Probe b;
    b.FContinue = false;
    Events ev;
    ev.Attach(b);
    const Bytes stream = B().raw(sig).i32(5).i32(-1).str("x").i32(0);
    TMemoryStream src(stream), dst;
    b.RestoreEntryData(&src, &dst, true);
    EXPECT_EQ(src.Position(), sig == kEC2 ? 4 : 8);
    EXPECT_TRUE(dst.Data().empty());
    EXPECT_TRUE(ev.progress.empty());
  }
}

// A deflate chunk is one complete zlib stream with at most 16,384 bytes of
// output. Anything else is damage, reported as a compression error with what
// inflate produced still written, never a silently short or long file.
TEST(EntryData, DeflateChunkLimits) {
  const Bytes exact = bvtest::Pattern(16384, 3);
  const Bytes over = bvtest::Pattern(16385, 3);
  Bytes truncated = bvtest::Zlib(bvtest::Pattern(5000, 4));
  truncated.resize(truncated.size() / 2);
  Bytes corrupt = bvtest::Zlib(bvtest::Pattern(5000, 4));
  corrupt[corrupt.size() - 1] ^= 0xFF;  // Adler-32 mismatch
  const struct {
    const char* label;
    Bytes chunk;
    bool ok;
    std::size_t written;
  } cases[] = {
      {"exactly 16384 out", bvtest::Zlib(exact), true, 16384},
      {"16385 out", bvtest::Zlib(over), false, 16384},
      {"truncated", truncated, false, SIZE_MAX},
      {"bad checksum", corrupt, false, 5000},
      {"not zlib", Bytes(10, 0xAB), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Probe b;
    b.FContinue = true;
    int progress = 0;
    b.OnProgress = [&](TObject*, const std::string&, TPercentage, bool&) { ++progress; };
    TempDir dir;
    const Bytes stream = B().raw(kEC2)  // the chunk, then a stored "n"
                             .i32(static_cast<std::int32_t>(c.chunk.size()))
                             .raw(c.chunk)
                             .i32(-1)
                             .str("n")
                             .i32(0);
    TMemoryStream src(stream);
    TFileStream dst(dir / "f", TFileMode::fmCreate);
    b.RestoreEntryData(&src, &dst, true);
    EXPECT_EQ(b.FErrorCode, c.ok ? 0 : 6);
    EXPECT_EQ(b.FContinue, c.ok);
    EXPECT_EQ(progress, c.ok ? 3 : 1) << "the failing chunk's progress step still runs";
    if (c.written != SIZE_MAX) {
      EXPECT_EQ(dst.Size(), static_cast<std::int64_t>(c.written + (c.ok ? 1 : 0)));
    }
  }
}

TEST(EntryData, ProgressHandlerMayResumeAfterCompressionError) {
  Probe b;
  b.FContinue = true;
  b.OnProgress = [](TObject*, const std::string&, TPercentage, bool& cont) { cont = true; };
  const Bytes stream = B().raw(kEC2).i32(10).raw(Bytes(10, 0xAB)).i32(-2).str("ok").i32(0);
  TempDir dir;
  TMemoryStream src(stream);
  {
    TFileStream dst(dir / "f", TFileMode::fmCreate);  // progress needs a file target
    b.RestoreEntryData(&src, &dst, true);
  }
  EXPECT_EQ(b.FErrorCode, 6);
  EXPECT_EQ(bvtest::ReadAll(dir / "f"), (Bytes{'o', 'k'}));
}

// Framing outside the format's limits is refused before any buffer is touched.
TEST(EntryData, FramingOutsideTheLimitsIsRefused) {
  const struct {
    const char* label;
    Bytes stream;
    const char* message;
  } cases[] = {
      {"EC2 stored 16385", B().raw(kEC2).i32(-16385).zeros(16385).i32(0), "Invalid chunk length"},
      {"EC2 deflate 16385", B().raw(kEC2).i32(16385).zeros(16385).i32(0), "Invalid chunk length"},
      {"EC2 -2^31", B().raw(kEC2).i32(INT32_MIN).i32(0), "Invalid chunk length"},
      {"EC2 2^31-1", B().raw(kEC2).i32(INT32_MAX).i32(0), "Invalid chunk length"},
      {"EC2 cut in payload", B().raw(kEC2).i32(-10).str("abc"), "Stream read error"},
      {"EC2 no end mark", B().raw(kEC2).i32(-1).str("a"), "Stream read error"},
      {"ECS n 0", B().raw(kECS).i32(8).i32(0).i32(0), "Invalid chunk length"},
      {"ECS n -1", B().raw(kECS).i32(8).i32(-1).i32(0), "Invalid chunk length"},
      {"ECS n -4", B().raw(kECS).i32(8).i32(-4).i32(0), "Invalid chunk length"},
      {"ECS n 32784", Ecs(32788, Bytes(32784, 0)), "Invalid chunk length"},
      {"ECS total short", Ecs(7, Str("\x80xyz")), "Invalid data total"},
      {"ECS total long", Ecs(9, Str("\x80xyz")), "Stream read error"},
      // The length says 4, the stream holds 2.
      {"ECS cut", B().raw(kECS).i32(8).i32(4).str("\x80x"), "Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool restore : {true, false}) {
      Probe b;
      b.FContinue = true;
      TMemoryStream src(c.stream), dst;
      try {
        b.RestoreEntryData(&src, restore ? &dst : nullptr, restore);
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
    }
  }
}

TEST(EntryData, EcsTotalsOfZeroOrBelowReadNoChunk) {
  for (std::int32_t total : {0, -1, INT32_MIN}) {
    Probe b;
    b.FContinue = true;
    const Bytes stream = B().raw(kECS).i32(total).i32(12345);
    TMemoryStream src(stream), dst;
    b.RestoreEntryData(&src, &dst, true);
    EXPECT_EQ(src.Position(), 8);
    EXPECT_TRUE(dst.Data().empty());
  }
}

TEST(EntryData, MalformedLzrwBlockIsACompressionError) {
  // A back-reference before the block's first byte.
  const Bytes block = {0x40, 0x40, 0x00, 'a', 0x00, 0x52};
  Probe b;
  b.FContinue = true;
  const Bytes stream = EcsExact(block);
  TMemoryStream src(stream), dst;
  b.RestoreEntryData(&src, &dst, true);
  EXPECT_EQ(b.FErrorCode, 6);
  EXPECT_FALSE(b.FContinue);
  EXPECT_EQ(dst.Data(), Bytes{'a'}) << "the well-formed prefix";
}

// --- failures inside an entry: error code 1 and the walk stays in step -----------------------

// Decoded bytes reach a file in writes larger than a chunk: the disk fills
// up when the last ones are written (100,000 bytes) or before (600,000).
TEST(Failures, ShortWriteIsCode1AndTheNextEntryIsRestored) {
  for (w::Method method : {w::Method::Deflate, w::Method::Store, w::Method::Lzrw1kh}) {
    for (std::size_t size : {100000u, 600000u}) {
      SCOPED_TRACE(std::to_string(int(method)) + " " + std::to_string(size));
      w::Options opt;
      opt.method = method;
      const Bytes archive = Archive({Entry("d:\\full.bin", bvtest::Pattern(size, 1)),
                                     Entry("d:\\next.bin", bvtest::Pattern(20000, 2))},
                                    opt);
      TempDir dir;
      TBackupFile b(nullptr);
      Events ev;
      ev.Attach(b);
      std::map<std::string, TMemoryStream*> written;
      b.WrapTarget = [&](const std::string& path, TStream&) {
        auto s = std::make_unique<TMemoryStream>();
        if (path.ends_with("full.bin")) s->SetWriteLimit(5000);  // the disk fills up
        written[path] = s.get();
        return std::unique_ptr<TStream>(std::move(s));
      };
      b.OnRestoreFile = [&](TObject*, std::string&, std::int32_t, bool&) {};
      EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
      EXPECT_EQ(ev.errors, (decltype(ev.errors){{1, "Cannot read file"}}));
      EXPECT_EQ(b.ErrorCode(), 1);
      ASSERT_TRUE(written.count(dir / "next.bin"));
      EXPECT_FALSE(FileExists(dir / "full.bin")) << "never put in place";
      EXPECT_TRUE(FileExists(dir / "next.bin"));
    }
  }
}

TEST(Failures, DataErrorInsideAnEntryEndsTheWalkWithCode1) {
  // A bad signature in a restored entry: no record boundary can be found.
  const Bytes archive = Head()
                            .raw(EntryRecord("d:\\bad.bin", 0, B().str("XYZ").zeros(1).i32(0)))
                            .raw(EntryRecord("d:\\never.bin", 0, B().raw(kEC2).i32(0)))
                            .i32(0);
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(ev.errors, (decltype(ev.errors){{1, "Cannot read file"}}));
  EXPECT_EQ(ev.offered.size(), 1u);
  EXPECT_EQ(ev.progress.back(), std::make_pair(std::string(), 100));
}

TEST(Failures, CorruptDeflateEndsWithCode6) {
  Bytes archive = Archive(
      {Entry("d:\\a.bin", bvtest::Pattern(40000, 1)), Entry("d:\\b.bin", bvtest::Pattern(100, 1))});
  // Damage the first file's first chunk: its zlib header follows the length.
  // The record is the name's last occurrence: the list may hold it stored.
  const std::string name = "d:\\a.bin";
  auto at = std::find_end(archive.begin(), archive.end(), name.begin(), name.end());
  ASSERT_NE(at, archive.end());
  const std::size_t chunk =
      static_cast<std::size_t>(at - archive.begin()) + name.size() + 4 + 4 + 4;
  archive[chunk + 5] ^= 0x55;
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
  EXPECT_EQ(ev.errors, (decltype(ev.errors){{6, "Compression error"}}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/b.bin"));
}

TEST(Failures, HeaderAndRecordDamage) {
  const Bytes good = Archive({Entry("d:\\a.bin", {1, 2, 3})});
  const struct {
    const char* label;
    Bytes archive;
    const char* message;  // what RestoreArchive raises
  } cases[] = {
      {"empty", {}, "Cannot read archive"},
      {"header cut", B().i32(0).i32(5), "Cannot read archive"},
      {"header text past the end", B().i32(1000).str("abc"), "Cannot read archive"},
      {"negative header text", B().i32(-4).i32(0).i32(0).i32(0), "Cannot read archive"},
      {"no end record", Head().raw(EntryRecord("d:\\a", 0, B().raw(kEC2).i32(0))),
       "Stream read error"},
      {"name cut", Head().i32(50).str("d:\\abc"), "Stream read error"},
      {"huge name", Head().i32(INT32_MAX).str("d:\\abc"), "Invalid name length"},
      {"stamp cut", Head().text("d:\\a").str("\x01\x02"), "Stream read error"},
      {"bad signature passed over", Head().text("FILE:LIST").i32(0).str("ECX").zeros(1).i32(0),
       "Invalid archive type"},
  };
  (void)good;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    bvtest::WriteAll(dir / "x.arc", c.archive);
    TBackupFile b(nullptr);
    Events ev;
    ev.Attach(b);
    try {
      b.RestoreArchive(dir / "x.arc", dir / "out");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_TRUE(ev.errors.empty()) << "errors that leave the walk are not reported";
    EXPECT_FALSE(RestoreBytes(b, c.archive, dir / "out"));
  }
}

TEST(Failures, MissingArchiveFileAndNoStream) {
  TempDir dir;
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  EXPECT_FALSE(b.RestoreArchive(dir / "missing.arc", dir.path()));
  EXPECT_FALSE(b.RestoreFromStream(nullptr, dir.path()));
  EXPECT_TRUE(ev.progress.empty());
  EXPECT_TRUE(ev.errors.empty());
}

// --- names that would leave the destination -------------------------------------------------

TEST(SafePaths, ClimbingNamesAreNeverWritten) {
  const std::string names[] = {
      "d:\\..\\evil.txt",
      "d:\\a\\..\\..\\evil.txt",
      "d:\\a/../../evil.txt",
      "d:\\../evil.txt",
      "d:\\\\evil.txt",
      "d:\\/tmp/evil.txt",
      "d:\\c:\\evil.txt",
      "d:\\a\\c:evil.txt",
      "d:\\evil.txt:stream",
      "d:\\CON",
      "d:\\a\\nul.txt",
      "d:\\com1.log",
      "d:\\a\\lpt9",
      "d:\\a\\...\\evil.txt",
      "d:\\a\\.. \\evil.txt",
      "d:\\evil.txt.",
      "d:\\evil.txt ",
      "d:\\a\\..",
      std::string("d:\\a\0b", 6),
  };
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    TempDir outer;
    const std::string dest = outer / "dest";
    ASSERT_TRUE(ForceDirectories(dest));
    const Bytes archive = Head()
                              .raw(EntryRecord(n, kStamp2000, Stored("evil")))
                              .raw(EntryRecord("d:\\ok.txt", kStamp2000, Stored("ok")))
                              .i32(0);
    TBackupFile b(nullptr);
    Events ev;
    ev.Attach(b);
    EXPECT_FALSE(RestoreBytes(b, archive, dest));
    EXPECT_EQ(ev.errors, (decltype(ev.errors){{1, "Cannot read file"}}));
    // Offered as stored, for a handler that could place it; left there, it
    // is never written.
    EXPECT_EQ(ev.offered, (std::vector<std::string>{dest + "\\" + n.substr(3), dest + "\\ok.txt"}));
    EXPECT_EQ(bvtest::ListTree(outer.path()), std::vector<std::string>{"dest/ok.txt"});
  }
  // A NUL inside a name.
  EXPECT_FALSE(IsSafeRelativePath(std::string_view("a\0b", 3)));
}

// Passing over a refused entry still reports progress (for "ECS" data); the
// file named there must not be the climbing path.
TEST(SafePaths, RefusedNameIsNotReportedAsTheCurrentFile) {
  TempDir dir;
  const Bytes archive = Head().raw(EntryRecord("d:\\..\\..\\evil", 0, EcsStored("abc"))).i32(0);
  TBackupFile b(nullptr);
  std::vector<std::string> files;
  b.OnProgress = [&](TObject*, const std::string& f, TPercentage, bool&) { files.push_back(f); };
  EXPECT_FALSE(RestoreBytes(b, archive, dir.path()));
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], dir.path() + "\\");
}

TEST(SafePaths, OrdinaryNamesPass) {
  for (const char* ok : {"a.txt", "src\\doc\\readme.txt", "a\\\\b", ".profile", "a..b\\c",
                         "console.txt", "com10", "nul_device", "x\\con2\\y"}) {
    EXPECT_TRUE(IsSafeRelativePath(ok)) << ok;
  }
  EXPECT_TRUE(IsSafeFileName("readme.txt"));
  for (const char* bad : {"", ".", "..", "a\\b", "a/b", "c:x", "NUL", "x."}) {
    EXPECT_FALSE(IsSafeFileName(bad)) << bad;
  }
}

// A stored name that holds a run's own working name is refused wherever it
// stands: planted, a transaction's folder would hand the next run into the
// destination a journal the archive wrote.
TEST(SafePaths, WorkingNamesAreNoneOfTheArchives) {
  for (const char* bad : {".bvtx-0123456789abcdef\\journal", "a\\.bvtx-0123456789ABCDEF\\d1\\h3",
                          "a/.Bv0123456789abcdef.PART", ".bv0123456789abcdef.part"}) {
    EXPECT_EQ(JudgeRemainder(bad), NameVerdict::kUnsafe) << bad;
  }
  for (const char* ok : {".bvtx-\\journal", "a\\.bvtx-0123456789abcdef0\\x", ".bv.part",
                         "a\\.bv0123456789abcdef.parts", "x.bvtx-0123456789abcdef\\y"}) {
    EXPECT_EQ(JudgeRemainder(ok), NameVerdict::kPlaceable) << ok;
  }
  // The journal's own spots stay names a folder takes.
  EXPECT_TRUE(IsSafeFileName(".bv0123456789abcdef.part"));
  EXPECT_TRUE(IsSafeRelativePath(".bvtx-0123456789abcdef\\d1"));
}

// The builder's and the installer's verdict on names a Windows folder takes
// as written, and on the drive prefix a restore drops.
TEST(SafePaths, WindowsFileNamesAndDrivePrefixes) {
  EXPECT_TRUE(IsWindowsFileName("readme.txt"));
  EXPECT_TRUE(IsWindowsFileName("a b+c,d;e=f[g]h.txt"));
  for (const char* bad : {"", "..", "NUL", "x.", "x ", "a\\b", "a/b", "Quill:mark", "a<b", "a>b",
                          "a\"b", "a|b", "a?b", "a*b", "con.txt"}) {
    EXPECT_FALSE(IsWindowsFileName(bad)) << bad;
  }
  for (const char* ok : {"d:\\x", "D:/x", "z:\\", "X:\\src\\a.txt"}) {
    EXPECT_TRUE(HasDrivePrefix(ok)) << ok;
  }
  for (const char* bad : {"", "d:", "COM1", "notes.txt", "x\\CONIN$", "1:\\a", "d;\\a", "dd:\\a",
                          "\\\\server\\a", "\xC4:\\a"}) {
    EXPECT_FALSE(HasDrivePrefix(bad)) << bad;
  }
}

// The installer's name for a stored file, the one rule behind the installer,
// make-installer and extract --flat: the last part after '\' or '/', cut
// where the code page's characters end, its bytes judged as stored.
struct InstalledCase {
  std::string remainder;
  bool shiftJis;  // the lead bytes of Shift JIS (cp932), else none
  std::string name;
  NameVerdict verdict;
};

class InstalledNameTest : public testing::TestWithParam<InstalledCase> {};

TEST_P(InstalledNameTest, LastPartJudgedAsStored) {
  const InstalledCase& c = GetParam();
  LeadBytes lead;
  for (unsigned b = 0x81; c.shiftJis && b <= 0xFC; ++b) {
    if (b <= 0x9F || b >= 0xE0) lead.Set(static_cast<unsigned char>(b));
  }
  const InstalledName installed = JudgeInstalled(c.remainder, lead);
  EXPECT_EQ(installed.name, c.name);
  EXPECT_EQ(installed.verdict, c.verdict);
  // The name points into the remainder: it is its end.
  EXPECT_TRUE(std::string_view(c.remainder).ends_with(installed.name));
}

constexpr bool kSjis = true;
const std::string k255 = std::string(251, 'n') + ".txt";
const auto kOk = NameVerdict::kPlaceable;
const auto kBad = NameVerdict::kUnsafe;

INSTANTIATE_TEST_SUITE_P(
    Table, InstalledNameTest,
    testing::Values(
        InstalledCase{"src\\doc\\readme.txt", false, "readme.txt", kOk},
        InstalledCase{"src/doc/notes.txt", false, "notes.txt", kOk},
        InstalledCase{"..\\..\\up.txt", false, "up.txt", kOk},  // climbs nowhere once flat
        InstalledCase{"plain.txt", false, "plain.txt", kOk},
        InstalledCase{"dir\\", false, "", NameVerdict::kNoFileName},
        InstalledCase{"", false, "", NameVerdict::kNoFileName},
        // A colon is part of the name, never where it starts.
        InstalledCase{"x\\a:b", false, "a:b", kBad},
        InstalledCase{"d:stream", false, "d:stream", kBad},
        InstalledCase{"a\\..", false, "..", kBad}, InstalledCase{"a\\x.", false, "x.", kBad},
        InstalledCase{"a\\x ", false, "x ", kBad}, InstalledCase{"a\\a?b", false, "a?b", kBad},
        InstalledCase{"a\\a|b", false, "a|b", kBad},
        InstalledCase{"a\\nul.txt", false, "nul.txt", kBad},
        InstalledCase{std::string("a\\x\x01y", 5), false, std::string("x\x01y", 3), kBad},
        // Devices with a superscript digit: windows-1252's bytes, and UTF-8.
        InstalledCase{"a\\COM\xB9", false, "COM\xB9", kBad},
        InstalledCase{"a\\lpt\xB2.log", false, "lpt\xB2.log", kBad},
        InstalledCase{"a\\Com\xB3 ", false, "Com\xB3 ", kBad},
        InstalledCase{"a\\COM\xC2\xB9", false, "COM\xC2\xB9", kBad},
        InstalledCase{"a\\LPT\xC2\xB3.txt", false, "LPT\xC2\xB3.txt", kBad},
        InstalledCase{"a\\COM\xB9\xB9", false, "COM\xB9\xB9", kOk},
        InstalledCase{"a\\COM10", false, "COM10", kOk},
        // The names a run makes for its own work, in any case: a temporary,
        // a transaction's folder. Near misses are anyone's.
        InstalledCase{"a\\.bv0123456789abcdef.part", false, ".bv0123456789abcdef.part", kBad},
        InstalledCase{".BVTX-0123456789ABCDEF", false, ".BVTX-0123456789ABCDEF", kBad},
        InstalledCase{"a\\.bv0123456789abcde.part", false, ".bv0123456789abcde.part", kOk},
        InstalledCase{"a\\.bvtx-0123456789abcdefg", false, ".bvtx-0123456789abcdefg", kOk},
        // 255 bytes at most.
        InstalledCase{"a\\" + k255, false, k255, kOk},
        InstalledCase{"a\\n" + k255, false, "n" + k255, NameVerdict::kTooLong},
        InstalledCase{"a\\" + k255 + ".", false, k255 + ".", kBad},
        // Shift JIS: 0x5C as a second byte neither cuts the name nor passes;
        // a bar or a letter as one is part of its character.
        InstalledCase{"d\\\x95\x5C.txt", kSjis, "\x95\x5C.txt", kBad},
        InstalledCase{"d\\\x95\x5C.txt", false, ".txt", kOk},
        InstalledCase{"d\\\x83\x7C.txt", kSjis, "\x83\x7C.txt", kOk},
        InstalledCase{"d\\\x83\x7C.txt", false, "\x83\x7C.txt", kBad},
        InstalledCase{"d\\COM\x82\x4F", kSjis, "COM\x82\x4F", kOk},
        InstalledCase{"d\\\x82\xA0\\x.txt", kSjis, "x.txt", kOk},
        InstalledCase{"d\\x\x82/y", kSjis, "x\x82/y", kBad},    // no such second byte
        InstalledCase{"d\\x\x82", kSjis, "x\x82", kBad},        // ends inside a character
        InstalledCase{"d\\x\x82\\", kSjis, "x\x82\\", kBad}));  // its second byte, not a cut

// --- volume sets -------------------------------------------------------------------------------

namespace {

// Writes a three-volume set whose middle file spans the volumes.
struct VolumeSet {
  TempDir dir;
  std::vector<w::EntrySource> entries = {Entry("d:\\v\\first.txt", bvtest::Pattern(3000, 1)),
                                         Entry("d:\\v\\span.bin", bvtest::Noise(60000, 2)),
                                         Entry("d:\\v\\last.txt", bvtest::Pattern(500, 3))};
  std::vector<std::string> names;
  explicit VolumeSet(w::Method method = w::Method::Deflate) {
    w::Options opt;
    opt.method = method;
    // Pieces of 16 KiB for either method: three volumes of this size could
    // not take lzrw1kh's 32 KiB blocks of the file that spans them.
    opt.pieceSize = 16384;
    opt.volumeSize = 30000;
    names = w::WriteArchiveFile(dir / "set.arc", entries, opt);
  }
  void Check(const std::string& dest) {
    for (const auto& e : entries) {
      const std::string path = dest + "\\" + e.storedName.substr(3);
      EXPECT_EQ(bvtest::ReadAll(path), e.bytes) << path;
      EXPECT_EQ(FileAge(path), e.stamp) << path;
    }
  }
};

}  // namespace

TEST(Volumes, SpanningFileRestoredAfterPromptsAnsweredOk) {
  for (w::Method method : {w::Method::Deflate, w::Method::Lzrw1kh}) {
    VolumeSet set(method);
    ASSERT_GE(set.names.size(), 3u);
    EXPECT_EQ(set.names[1], set.dir / "set.002");
    bvtest::ScriptDialogs dialogs;
    dialogs.answers.assign(set.names.size() - 1, mrOk);
    TBackupFile b(nullptr);
    ASSERT_TRUE(b.RestoreArchive(set.names[0], set.dir / "out"));
    // Asked once per volume, even though each one was already there.
    ASSERT_EQ(dialogs.shown.size(), set.names.size() - 1);
    EXPECT_EQ(dialogs.shown[0], "Please insert disk 2 and click OK to continue.");
    EXPECT_EQ(dialogs.types[0], TMsgDlgType::mtInformation);
    set.Check(set.dir / "out");
  }
}

TEST(Volumes, CancelEndsWithFalseAndNoReport) {
  VolumeSet set;
  bvtest::ScriptDialogs dialogs;  // answers Cancel
  TBackupFile b(nullptr);
  Events ev;
  ev.Attach(b);
  b.OnError = nullptr;
  EXPECT_FALSE(b.RestoreArchive(set.names[0], set.dir / "out"));
  EXPECT_EQ(dialogs.shown.size(), 1u) << "only the disk prompt, no error box";
}

TEST(Volumes, AbsentVolumeIsAskedForAgainAfterEveryOk) {
  VolumeSet set;
  const std::string moved = set.dir / "elsewhere.002";
  std::filesystem::rename(NativePath(set.names[1]), NativePath(moved));
  bvtest::ScriptDialogs dialogs;
  dialogs.answers = {mrOk, mrOk, mrCancel};
  TBackupFile b(nullptr);
  EXPECT_FALSE(b.RestoreArchive(set.names[0], set.dir / "out"));
  EXPECT_EQ(dialogs.shown.size(), 3u);
}

TEST(Volumes, NeedDiskHandlerGetsTheNumber) {
  // Volume names with digits 010: a hand-made two-volume set.
  TempDir dir;
  bvtest::WriteAll(dir / "s.arc", Head("", 5, 1)
                                      .raw(EntryRecord("d:\\f.txt", kStamp2000, Stored("ab")))
                                      .text("NEXT:DISK010xyz"));
  bvtest::WriteAll(dir / "s.010", B().raw(Stored("cde")).i32(0));
  TBackupFile b(nullptr);
  std::vector<std::uint16_t> ids;
  b.OnNeedDisk = [&](TObject*, std::uint16_t id, bool& cont) {
    ids.push_back(id);
    cont = true;
  };
  ASSERT_TRUE(b.RestoreArchive(dir / "s.arc", dir / "out"));
  EXPECT_EQ(ids, std::vector<std::uint16_t>{10});
  EXPECT_EQ(bvtest::ReadAll(dir / "out\\f.txt"), (Bytes{'a', 'b', 'c', 'd', 'e'}));
  EXPECT_EQ(FileAge(dir / "out\\f.txt"), kStamp2000);
}

TEST(Volumes, OddVolumeRecords) {
  TempDir dir;
  const Bytes entry = EntryRecord("d:\\f.txt", kStamp2000, Stored("a"));
  // Characters that name no volume, even where a file of that extension
  // exists: "000" leaves no disk number to ask for, and the others would
  // steer the next volume into another folder or are no number. Refused
  // before anyone is asked.
  for (const char* chars : {"000", "0", "", "x", "1a", "/.."}) {
    SCOPED_TRACE(chars);
    bvtest::WriteAll(dir / "a.arc", Head().raw(entry).text(std::string("NEXT:DISK") + chars));
    if (*chars != '\0' && *chars != '/') {
      bvtest::WriteAll(dir / (std::string("a.") + chars), B().raw(kEC2).i32(0).i32(0));
    }
    TBackupFile b(nullptr);
    int asked = 0;
    b.OnNeedDisk = [&](TObject*, std::uint16_t, bool& cont) { cont = ++asked < 3; };
    try {
      b.RestoreArchive(dir / "a.arc", dir / "out");
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid volume name");
    }
    EXPECT_EQ(asked, 0);
  }
  {
    // Without a handler the disk box is not shown either.
    bvtest::WriteAll(dir / "b.arc", Head().raw(entry).text("NEXT:DISK/.."));
    TBackupFile b(nullptr);
    bvtest::ScriptDialogs dialogs;
    try {
      b.RestoreArchive(dir / "b.arc", dir / "out");
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid volume name");
    }
    EXPECT_TRUE(dialogs.shown.empty());
  }
  {
    // A volume change before any entry: the continuation goes nowhere, even
    // when an earlier restore left a target behind.
    TempDir out;
    TBackupFile b(nullptr);
    ASSERT_TRUE(RestoreBytes(b, Archive({Entry("d:\\earlier.txt", {'e'})}), out.path()));
    ASSERT_EQ(b.CurrentFile(), out / "earlier.txt");
    bvtest::WriteAll(dir / "c.arc", Head().text("NEXT:DISK002"));
    bvtest::WriteAll(dir / "c.002", B().raw(Stored("junk")).i32(0));
    bvtest::ScriptDialogs dialogs;
    dialogs.answers = {mrOk};
    EXPECT_TRUE(b.RestoreArchive(dir / "c.arc", out.path()));
    EXPECT_EQ(bvtest::ReadAll(out / "earlier.txt"), Bytes{'e'});
  }
}

TEST(Volumes, StreamArchiveCannotContinue) {
  TempDir dir;
  // Even a file of that name in the working folder is not taken for it.
  const Bytes archive =
      Head().raw(EntryRecord("d:\\f.txt", 0, B().raw(kEC2).i32(0))).text("NEXT:DISK002");
  TBackupFile b(nullptr);
  int asked = 0;
  b.OnNeedDisk = [&](TObject*, std::uint16_t, bool& cont) { cont = ++asked < 3; };
  TMemoryStream s(archive);
  EXPECT_FALSE(b.RestoreFromStream(&s, dir.path()));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(s.Position(), static_cast<std::int64_t>(archive.size())) << "stream still usable";
}

// VolumeFiles: where the next volume is looked for, and when its owner's
// policy is asked. Only a missing file is asked about.
TEST(Volumes, FilesLookAndAskByPolicy) {
  enum class There : std::uint8_t { kFile, kNothing, kFolder, kFileOnAsk };
  using W = VolumeFiles::When;
  const struct {
    const char* label;
    There there;
    bool inStream;
    W when;
    // The policy's answers in turn, the last repeated: L look again, M
    // missing, S stop; "" no policy.
    const char* answers;
    Status expect;
    std::size_t asked;
  } rows[] = {
      {"there, opened without asking", There::kFile, false, W::kMissing, "S", Status::kOk, 0},
      {"missing, nobody to ask", There::kNothing, false, W::kMissing, "", Status::kVolumeMissing,
       0},
      {"missing, there once asked", There::kFileOnAsk, false, W::kMissing, "L", Status::kOk, 1},
      {"missing, asked until given up", There::kNothing, false, W::kMissing, "LLM",
       Status::kVolumeMissing, 3},
      {"missing, and stopped", There::kNothing, false, W::kMissing, "S", Status::kStopped, 1},
      {"asked first, though there", There::kFile, false, W::kFirst, "L", Status::kOk, 1},
      {"a stop asked first holds, though there", There::kFile, false, W::kFirst, "S",
       Status::kStopped, 1},
      {"a folder is refused, never asked about", There::kFolder, false, W::kMissing, "L",
       Status::kVolumeUnusable, 0},
      {"a folder, asked first", There::kFolder, false, W::kFirst, "L", Status::kVolumeUnusable, 1},
      {"a stream holds one volume", There::kFile, true, W::kMissing, "", Status::kVolumeInStream,
       0},
      {"a stream with a prompt: asked until given up, the file never taken", There::kFile, true,
       W::kMissing, "LLS", Status::kStopped, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const std::string want = dir / "x.002";
    if (row.there == There::kFile) bvtest::WriteAll(want, {'v'});
    if (row.there == There::kFolder) {
      ASSERT_TRUE(ForceDirectories(want));
    }
    std::vector<std::string> asks;
    VolumeFiles::Ask ask;
    if (const std::string_view answers = row.answers; !answers.empty()) {
      ask = [&, answers](std::string_view disk, const std::string& file) {
        asks.push_back(std::string(disk) + " " + file);
        if (row.there == There::kFileOnAsk) bvtest::WriteAll(want, {'v'});
        switch (answers[std::min(asks.size(), answers.size()) - 1]) {
          case 'L':
            return VolumeFiles::Answer::kLookAgain;
          case 'M':
            return VolumeFiles::Answer::kMissing;
          default:
            return VolumeFiles::Answer::kStop;
        }
      };
    }
    VolumeFiles files = row.inStream ? VolumeFiles::InStream(dir / "x.arc", ask)
                                     : VolumeFiles(dir / "x.arc", ask, row.when);
    std::unique_ptr<TStream> next;
    EXPECT_EQ(files.Open("002", next), row.expect);
    EXPECT_EQ(files.Last(), row.expect);
    EXPECT_EQ(next != nullptr, row.expect == Status::kOk);
    EXPECT_EQ(files.File(), want);
    EXPECT_EQ(asks, std::vector<std::string>(row.asked, "2 " + want));
    EXPECT_EQ(files.Why(), row.expect == Status::kVolumeUnusable ? "Is a directory" : "");
  }
}

// Each volume is named after the one before it, with the characters as
// stored; the disk asked for is their number.
TEST(Volumes, FilesNameEachVolumeAfterTheLast) {
  TempDir dir;
  bvtest::WriteAll(dir / "x.2", {'2'});
  bvtest::WriteAll(dir / "x.010", {'3'});
  std::vector<std::string> disks;
  VolumeFiles files(
      dir / "x.arc",
      [&](std::string_view disk, const std::string&) {
        disks.emplace_back(disk);
        return VolumeFiles::Answer::kLookAgain;
      },
      VolumeFiles::When::kFirst);
  std::unique_ptr<TStream> next;
  ASSERT_EQ(files.Open("2", next), Status::kOk);
  EXPECT_EQ(files.File(), dir / "x.2");
  ASSERT_EQ(files.Open("010", next), Status::kOk);
  EXPECT_EQ(files.File(), dir / "x.010");
  std::uint8_t b = 0;
  EXPECT_EQ(next->Read(&b, 1), 1);
  EXPECT_EQ(b, '3');
  EXPECT_EQ(disks, (std::vector<std::string>{"2", "10"}));
}

// A source given to the engine replaces its own asking: OnNeedDisk is not
// raised, and what the source answers is how the restore ends.
TEST(Volumes, RestoreTakesVolumesFromTheSourceGiven) {
  VolumeSet set;
  ASSERT_GE(set.names.size(), 3u);
  const std::string aside = set.dir / "aside";
  const struct {
    const char* label;
    bool present;
    VolumeFiles::Answer answer;  // when the second volume is missing
    TRestoreEnd end;
    const char* raised;  // the message of the exception, when one is raised
  } rows[] = {
      {"every volume there", true, VolumeFiles::Answer::kStop, TRestoreEnd::reSuccess, nullptr},
      {"missing, and given up", false, VolumeFiles::Answer::kMissing, TRestoreEnd::reUnreadable,
       "Missing volume"},
      {"missing, and stopped", false, VolumeFiles::Answer::kStop, TRestoreEnd::reStopped, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    if (!row.present) std::filesystem::rename(NativePath(set.names[1]), NativePath(aside));
    int asked = 0;
    VolumeFiles files(set.names[0], [&](std::string_view, const std::string&) {
      ++asked;
      return row.answer;
    });
    TBackupFile b(nullptr);
    b.SetVolumes(&files);
    b.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) {
      ADD_FAILURE() << "the engine asked for itself";
      cont = false;
    };
    TempDir out;
    std::string raised;
    try {
      EXPECT_EQ(b.RestoreArchive(set.names[0], out.path()), row.end == TRestoreEnd::reSuccess);
    } catch (const Exception& e) {
      raised = e.Message();
    }
    EXPECT_EQ(raised, row.raised ? row.raised : "");
    EXPECT_EQ(b.LastOutcome().end, row.end);
    EXPECT_EQ(asked, row.present ? 0 : 1);
    EXPECT_TRUE(b.NextVolume().empty());
    if (row.present) set.Check(out.path());
    if (!row.present) std::filesystem::rename(NativePath(aside), NativePath(set.names[1]));
  }
}

#ifndef _WIN32
// A named pipe where the next volume should be: refused at once, with the
// disk prompt answered as always; opening it would wait for a writer.
TEST(Volumes, NextVolumeThatIsNoFileEndsTheRestore) {
  VolumeSet set;
  ASSERT_GE(set.names.size(), 2u);
  std::filesystem::remove(NativePath(set.names[1]));
  ASSERT_EQ(::mkfifo(NativePath(set.names[1]).c_str(), 0600), 0);
  TBackupFile b(nullptr);
  int asked = 0;
  b.OnNeedDisk = [&](TObject*, std::uint16_t, bool& cont) { cont = ++asked < 5; };
  try {
    b.RestoreArchive(set.names[0], set.dir / "out");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unusable volume");
  }
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(b.LastOutcome().end, TRestoreEnd::reUnreadable);
}
#endif

TEST(Installer, ImageCarriesArchiveAfterStubAndTrailer) {
  const Bytes stub = {'M', 'Z', 1, 2, 3};
  const Bytes archive = Archive({Entry("d:\\a\\x.txt", {'x'})});
  const Bytes image = w::MakeInstallerImage(stub, archive);
  // Zeros after the archive end the trailer on an 8-byte boundary.
  ASSERT_EQ(image.size(), (stub.size() + archive.size() + 4 + 7) / 8 * 8);
  EXPECT_TRUE(std::equal(stub.begin(), stub.end(), image.begin()));
  EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.begin() + 5));
  // Found the way the installer finds it: "MZ" without PE headers ends the
  // program image after the mark, so the archive right after the stub is in range.
  TMemoryStream s(image);
  Payload payload;
  ASSERT_EQ(LocatePayload(s, payload), PayloadResult::kOk);
  EXPECT_EQ(payload.offset, 5);
  EXPECT_EQ(payload.end, static_cast<std::int64_t>(image.size()) - 4);
  s.SetPosition(payload.offset);
  TempDir dir;
  TBackupFile b(nullptr);
  ASSERT_TRUE(b.RestoreFromStream(&s, dir.path()));
  EXPECT_EQ(s.Position(), 5 + static_cast<std::int64_t>(archive.size()))
      << "from a stream, the restore reads the archive and the seal after its end record, and "
         "not on into the trailer";
  EXPECT_EQ(bvtest::ReadAll(dir / "a\\x.txt"), Bytes{'x'});
}
