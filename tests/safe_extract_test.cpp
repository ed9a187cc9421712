// What extraction must never do, tried as an attacker and as bad luck would:
// write through a link planted in the destination, leave a torn file under a
// final name or destroy the previous one, read volumes in a loop, or call a
// failure success.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>

#include "backup/backup.h"
#include "backup/journal.h"
#include "backup/transaction.h"
#include "platform/sysutils.h"
#include "platform/target_folder.h"
#include "tests/test_support.h"
#include "writer/writer.h"

using namespace bv;
using bvtest::Bytes;
using bvtest::TempDir;
namespace fs = std::filesystem;
namespace w = bv::writer;

namespace {

constexpr std::int32_t kStamp = 685988933;  // 3 July 2000

Bytes Archive(std::vector<std::pair<std::string, Bytes>> files,
              w::Method method = w::Method::Deflate) {
  std::vector<w::EntrySource> entries;
  for (auto& [name, data] : files) {
    w::EntrySource e;
    e.storedName = name;
    e.bytes = std::move(data);
    e.stamp = kStamp;
    entries.push_back(std::move(e));
  }
  w::Options opt;
  opt.method = method;
  TMemoryStream out;
  w::WriteArchive(out, std::move(entries), opt);
  return out.Data();
}

// Every file, folder and link below `root`, with each file's bytes and each
// link's target: a picture that shows any change.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "link to " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "folder";
    } else {
      const Bytes b = bvtest::ReadAll(it->path().string());
      out[rel] = std::string(b.begin(), b.end());
    }
  }
  return out;
}

struct Restored {
  bool ok;
  std::vector<std::string> failed;  // OnEntryError's paths
};

// A stream in front of the engine's file that passes every byte on, as a
// tool that watches the data would put there.
class PassOn : public TStream {
 public:
  explicit PassOn(TStream& file) : file_(file) {}
  std::int32_t Read(void* buffer, std::int32_t count) override { return file_.Read(buffer, count); }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    return file_.Write(buffer, count);
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    return file_.Seek(offset, origin);
  }

 private:
  TStream& file_;
};

Restored Restore(const Bytes& archive, const std::string& dest, bool flat, bool wrap = false) {
  TBackupFile b(nullptr);
  Restored r{};
  if (wrap) {
    b.WrapTarget = [](const std::string&, TStream& file) { return std::make_unique<PassOn>(file); };
  }
  b.OnError = [](TObject*, std::int32_t, const std::string&) {};
  b.OnEntryError = [&](const std::string& file, const std::string&) { r.failed.push_back(file); };
  if (flat) {
    b.OnRestoreFile = [&](TObject*, std::string& file, std::int32_t, bool& doRestore) {
      file = dest + "\\" + ExtractFileName(file);
      doRestore = true;
    };
  }
  TMemoryStream s(archive);
  r.ok = b.RestoreFromStream(&s, dest);
  return r;
}

}  // namespace

// Links planted inside the destination never carry a write outside it: a
// path through a folder link is refused (error code 1), a link at a file's
// place is replaced by the new file, a hard link keeps the outside content.
// The destination itself may be a link: the user chose it. The same holds
// with a stream in front of every file.
TEST(SafeExtract, LinksInTheDestinationAreNeverFollowed) {
  enum class Expect { kRefused, kReplaced };
  const struct {
    const char* label;
    const char* stored;  // the entry's stored name
    std::function<void(const fs::path& dest, const fs::path& outside)> plant;
    Expect expect;
    bool flatToo;  // the same layout also holds when names are flattened
  } rows[] = {
      {"folder link", "d:\\sub\\x.txt",
       [](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o, d / "sub"); },
       Expect::kRefused, false},
      {"folder link deeper", "d:\\a\\sub\\x.txt",
       [](const fs::path& d, const fs::path& o) {
         fs::create_directory(d / "a");
         fs::create_directory_symlink(o, d / "a" / "sub");
       },
       Expect::kRefused, false},
      {"file link", "d:\\notes.txt",
       [](const fs::path& d, const fs::path& o) {
         fs::create_symlink(o / "victim.txt", d / "notes.txt");
       },
       Expect::kReplaced, true},
      {"dangling link", "d:\\new.txt",
       [](const fs::path& d, const fs::path& o) {
         fs::create_symlink(o / "created-outside.txt", d / "new.txt");
       },
       Expect::kReplaced, true},
      {"hard link", "d:\\notes.txt",
       [](const fs::path& d, const fs::path& o) {
         fs::create_hard_link(o / "victim.txt", d / "notes.txt");
       },
       Expect::kReplaced, true},
      {"link to a file where a folder is needed", "d:\\notes.txt\\x.txt",
       [](const fs::path& d, const fs::path& o) {
         fs::create_symlink(o / "victim.txt", d / "notes.txt");
       },
       Expect::kRefused, false},
  };
  for (const auto& row : rows) {
    for (const auto& [flat, wrap] : {std::pair{false, false}, {true, false}, {false, true}}) {
      if (flat && !row.flatToo) continue;
      SCOPED_TRACE(testing::Message()
                   << row.label << (flat ? " (flat)" : "") << (wrap ? " (wrapped)" : ""));
      TempDir top;
      const fs::path root = NativePath(top.path());
      const fs::path dest = root / "dest", outside = root / "outside";
      fs::create_directories(dest);
      fs::create_directories(outside);
      bvtest::WriteAll((outside / "victim.txt").string(), {'o', 'l', 'd'});
      row.plant(dest, outside);
      const auto before = Snapshot(outside);
      const Bytes archive = Archive({{row.stored, {'n', 'e', 'w'}}, {"d:\\ok.txt", {'k'}}});
      const Restored r = Restore(archive, dest.string(), flat, wrap);
      EXPECT_EQ(Snapshot(outside), before) << "something outside changed";
      EXPECT_EQ(bvtest::ReadAll((dest / "ok.txt").string()), Bytes{'k'}) << "the walk went on";
      const fs::path target = flat ? dest / ExtractFileName(row.stored)
                                   : dest / NativePath(std::string(row.stored).substr(3));
      if (row.expect == Expect::kRefused) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.failed.size(), 1u);
      } else {
        EXPECT_TRUE(r.ok);
        EXPECT_FALSE(fs::is_symlink(target));
        EXPECT_EQ(bvtest::ReadAll(target.string()), (Bytes{'n', 'e', 'w'}));
      }
    }
  }
  // The destination itself a link: followed, as the user asked.
  TempDir top;
  const fs::path root = NativePath(top.path());
  fs::create_directories(root / "real");
  fs::create_directory_symlink(root / "real", root / "chosen");
  EXPECT_TRUE(Restore(Archive({{"d:\\a\\x.txt", {'x'}}}), (root / "chosen").string(), false).ok);
  EXPECT_EQ(bvtest::ReadAll((root / "real" / "a" / "x.txt").string()), Bytes{'x'});
}

// Whatever ends an entry early, the file that stood at its name stays as it
// was, and no partial file or temporary is left.
// A file being written may find, when it is put in place, something that
// came to stand at its name meanwhile (another program, an attacker): a
// file is replaced whole, a link is replaced and never followed, a folder
// stays and the file fails. Nothing else is left in the folder, and a file
// let go uncommitted leaves nothing at all.
TEST(SafeExtract, WhatComesToStandAtTheNameMeanwhile) {
  struct Case {
    const char* label;
    std::function<void(const fs::path& at, const fs::path& outside)> plant;
    bool placed;
  };
  const std::vector<Case> cases = {
      {"nothing", [](const fs::path&, const fs::path&) {}, true},
      {"a file", [](const fs::path& at, const fs::path&) { bvtest::WriteAll(at.string(), {'o'}); },
       true},
      {"a link to a file outside",
       [](const fs::path& at, const fs::path& outside) { fs::create_symlink(outside, at); }, true},
      {"a dangling link",
       [](const fs::path& at, const fs::path&) { fs::create_symlink("/nonexistent/x", at); }, true},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dest, elsewhere;
    const fs::path outside = fs::path(elsewhere.path()) / "victim";
    bvtest::WriteAll(outside.string(), {'v'});
    TTargetFolder folder(dest.path());
    std::string why;
    auto file = folder.Create("sub\\name.txt", why);
    ASSERT_TRUE(file) << why;
    ASSERT_EQ(file->Write("new", 3), 3);
    c.plant(fs::path(dest.path()) / "sub" / "name.txt", outside);
    EXPECT_EQ(file->Commit(kStamp, why), c.placed) << why;
    file.reset();
    const auto after = Snapshot(dest.path());
    EXPECT_EQ(after.size(), 2u) << "only the folder and the name";
    if (c.placed) {
      EXPECT_EQ(after.at("sub/name.txt"), "new");
      std::uint32_t age = 0;
      EXPECT_TRUE(FileDate(dest / "sub\\name.txt", age));
      EXPECT_EQ(age, static_cast<std::uint32_t>(kStamp));
    } else {
      EXPECT_EQ(after.at("sub/name.txt"), "folder");
      EXPECT_NE(why.find("name.txt"), std::string::npos) << why;
    }
    EXPECT_EQ(bvtest::ReadAll(outside.string()), Bytes{'v'});
  }
}

// In folders this run made, names are not looked up before files and
// folders are made there: a name the archive gives twice, or a file and a
// folder of one name, still end as they do anywhere else: the last file
// wins, a folder is never replaced, and no temporary is left.
TEST(SafeExtract, NamesMetAgainInFoldersThisRunMade) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, Bytes>> files;
    std::map<std::string, std::string> after;
    std::vector<std::string> failed;
  };
  const std::vector<Case> cases = {
      {"one name twice",
       {{"d:\\new\\deep\\a.txt", {'1'}}, {"d:\\new\\deep\\a.txt", {'2', '2'}}},
       {{"new", "folder"}, {"new/deep", "folder"}, {"new/deep/a.txt", "22"}},
       {}},
      {"a file where a folder was made",
       {{"d:\\new\\b\\c.txt", {'x'}}, {"d:\\new\\b", {'y'}}},
       {{"new", "folder"}, {"new/b", "folder"}, {"new/b/c.txt", "x"}},
       {"new/b"}},
      {"a folder where a file was made",
       {{"d:\\new\\b", {'y'}}, {"d:\\new\\b\\c.txt", {'x'}}},
       {{"new", "folder"}, {"new/b", "y"}},
       {"new/b/c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dest;
    const Restored r = Restore(Archive(c.files), dest.path(), false);
    EXPECT_EQ(r.ok, c.failed.empty());
    std::vector<std::string> failed;
    for (const std::string& f : r.failed) {
      failed.push_back(fs::relative(NativePath(f), dest.path()).string());
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_EQ(Snapshot(dest.path()), c.after);
  }
}

TEST(SafeExtract, UncommittedFilesLeaveNothingAndNewFilesGetTheUsualMode) {
  TempDir dest;
  TTargetFolder folder(dest.path());
  std::string why;
  {
    auto file = folder.Create("gone.txt", why);
    ASSERT_TRUE(file) << why;
    ASSERT_EQ(file->Write("abc", 3), 3);
  }
  EXPECT_TRUE(fs::is_empty(dest.path()));

  const mode_t mask = ::umask(022);
  auto file = folder.Create("new.txt", why);
  ASSERT_TRUE(file) << why;
  ASSERT_TRUE(file->Commit(kStamp, why)) << why;
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat((fs::path(dest.path()) / "new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(SafeExtract, PreviousFileSurvivesEveryFailure) {
  const Bytes big = bvtest::Noise(3 << 20, 7);  // 192 chunks of 16 KiB
  const Bytes good = Archive({{"d:\\app\\big.bin", big}});
  Bytes cut(good.begin(), good.end() - 3000);
  static volatile std::sig_atomic_t interrupt = 0;

  const struct {
    const char* label;
    const Bytes* archive;
    std::function<void(TBackupFile&)> setup;
    rlim_t fileSizeLimit;  // RLIM_INFINITY: none; else the disk fills up there
  } rows[] = {
      {"cut archive", &cut, nullptr, RLIM_INFINITY},
      {"disk full", &good, nullptr, 1 << 20},
      {"interrupted", &good,
       [](TBackupFile& b) {
         interrupt = 0;
         b.SetStopSignal(&interrupt);
         b.OnProgress = [chunks = 0](TObject*, const std::string&, TPercentage, bool&) mutable {
           if (++chunks == 50) interrupt = 1;  // as the signal handler would
         };
       },
       RLIM_INFINITY},
      {"stopped by a handler", &good,
       [](TBackupFile& b) {
         b.OnProgress = [](TObject*, const std::string& f, TPercentage p, bool& cont) {
           if (!f.empty() && p >= 50) cont = false;
         };
       },
       RLIM_INFINITY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    const fs::path app = fs::path(NativePath(dir.path())) / "app";
    fs::create_directories(app);
    const Bytes previous = {'p', 'r', 'e', 'v'};
    bvtest::WriteAll((app / "big.bin").string(), previous);
    TBackupFile b(nullptr);
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    if (row.setup) row.setup(b);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    rlimit lim = old;
    lim.rlim_cur = row.fileSizeLimit;
    setrlimit(RLIMIT_FSIZE, &lim);
    TMemoryStream s(*row.archive);
    const bool ok = b.RestoreFromStream(&s, dir.path());
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_NE(b.LastOutcome().end, TRestoreEnd::reSuccess);
    EXPECT_EQ(bvtest::ReadAll((app / "big.bin").string()), previous);
    EXPECT_EQ(bvtest::ListTree(dir.path()), std::vector<std::string>{"app/big.bin"})
        << "a temporary or partial file was left";
  }
}

// A compression error late in a file fails it whole, even when a handler
// insists on going on after the damaged chunk.
TEST(SafeExtract, DamagedFileIsNeverPutInPlace) {
  const Bytes text = bvtest::Pattern(200000, 3);
  Bytes archive = Archive({{"d:\\t.txt", text}});
  // Damage the Adler-32 trailer of the last deflate chunk: 4 bytes before
  // its end mark, which is 4 bytes before the end record, which the seal
  // follows.
  archive[bvtest::SealStart(archive) - 4 - 4 - 1] ^= 0x55;
  for (bool insist : {false, true}) {
    SCOPED_TRACE(insist);
    TempDir dir;
    bvtest::WriteAll(dir / "t.txt", {'o'});
    TBackupFile b(nullptr);
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    if (insist) b.OnProgress = [](TObject*, const std::string&, TPercentage, bool& c) { c = true; };
    TMemoryStream s(archive);
    EXPECT_FALSE(b.RestoreFromStream(&s, dir.path()));
    EXPECT_EQ(b.ErrorCode(), 6);
    EXPECT_EQ(bvtest::ReadAll(dir / "t.txt"), Bytes{'o'});
    EXPECT_EQ(bvtest::ListTree(dir.path()), std::vector<std::string>{"t.txt"});
  }
}

// A destination that cannot hold the files is an error for every entry,
// named, never a silent skip.
TEST(SafeExtract, FoldersThatCannotBeMadeFailTheEntry) {
  const Bytes archive = Archive({{"d:\\blocked\\x.txt", {'x'}}, {"d:\\ok.txt", {'k'}}});
  {  // A file stands where a folder is needed.
    TempDir dir;
    bvtest::WriteAll(dir / "blocked", {'f'});
    TBackupFile b(nullptr);
    std::vector<std::string> why;
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    b.OnEntryError = [&](const std::string&, const std::string& w) { why.push_back(w); };
    TMemoryStream s(archive);
    EXPECT_FALSE(b.RestoreFromStream(&s, dir.path()));
    EXPECT_EQ(b.ErrorCode(), 1);
    ASSERT_EQ(why.size(), 1u);
    EXPECT_NE(why[0].find("blocked"), std::string::npos) << why[0];
    EXPECT_EQ(b.LastOutcome().restored, 1);
    EXPECT_EQ(b.LastOutcome().failed, 1);
  }
  {  // The destination is a regular file.
    TempDir dir;
    bvtest::WriteAll(dir / "dest", {'f'});
    TBackupFile b(nullptr);
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    TMemoryStream s(archive);
    EXPECT_FALSE(b.RestoreFromStream(&s, dir / "dest"));
    EXPECT_EQ(b.ErrorCode(), 1);
    EXPECT_EQ(b.LastOutcome().failed, 2);
    EXPECT_EQ(bvtest::ReadAll(dir / "dest"), Bytes{'f'});
  }
}

// Volume changes that lead back to a volume already read end the restore
// with an error at once, however the loop is spelt.
TEST(SafeExtract, VolumeLoopsEnd) {
  auto volume = [](std::string_view next) {
    return bvtest::Cat({bvtest::EntryRecord("d:\\v.txt", kStamp, bvtest::Stored("abc")),
                        bvtest::B().text(std::string("NEXT:DISK") + std::string(next))});
  };
  auto continuation = [](std::string_view next) {
    return bvtest::Cat(
        {bvtest::Stored("more"), bvtest::B().text(std::string("NEXT:DISK") + std::string(next))});
  };
  const struct {
    const char* label;
    std::map<std::string, Bytes> files;  // x.arc is the first volume
    bool hardLink003;                    // x.003 is another name of x.arc
  } rows[] = {
      {"a volume naming itself",
       {{"x.arc", bvtest::Cat({bvtest::Head(), volume("002")})}, {"x.002", continuation("002")}},
       false},
      {"two volumes naming each other",
       {{"x.arc", bvtest::Cat({bvtest::Head(), volume("002")})},
        {"x.002", continuation("003")},
        {"x.003", continuation("002")}},
       false},
      {"back to the first under another name",
       {{"x.arc", bvtest::Cat({bvtest::Head(), volume("003")})}},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TempDir dir;
    for (const auto& [name, bytes] : row.files) bvtest::WriteAll(dir / name, bytes);
    if (row.hardLink003) fs::create_hard_link(NativePath(dir / "x.arc"), NativePath(dir / "x.003"));
    TBackupFile b(nullptr);
    b.OnNeedDisk = [](TObject*, std::uint16_t, bool& cont) { cont = true; };
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    try {
      b.RestoreArchive(dir / "x.arc", dir / "out");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("Volume already read"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(b.LastOutcome().end, TRestoreEnd::reUnreadable);
    EXPECT_FALSE(fs::exists(NativePath(dir / "out\\v.txt"))) << "a file from a looping set";
  }
}

// The next volume is the file the record names, its characters as stored:
// one digit names ".2", not ".002".
TEST(SafeExtract, VolumeNamedByItsCharactersAsStored) {
  TempDir dir;
  bvtest::WriteAll(
      dir / "x.arc",
      bvtest::Cat({bvtest::Head(), bvtest::EntryRecord("d:\\v.txt", kStamp, bvtest::Stored("abc")),
                   bvtest::B().text("NEXT:DISK2")}));
  bvtest::WriteAll(dir / "x.2", bvtest::Cat({bvtest::Stored("def"), bvtest::B().i32(0)}));
  TBackupFile b(nullptr);
  std::vector<std::string> asked;
  b.OnNeedDisk = [&](TObject*, std::uint16_t, bool& cont) {
    asked.push_back(b.NextVolume());
    cont = true;
  };
  EXPECT_TRUE(b.RestoreArchive(dir / "x.arc", dir / "out"));
  EXPECT_EQ(asked, std::vector<std::string>{dir / "x.2"});
  EXPECT_EQ(bvtest::ReadAll(dir / "out\\v.txt"), (Bytes{'a', 'b', 'c', 'd', 'e', 'f'}));
}

// --- all or nothing --------------------------------------------------------------------

namespace {

// Snapshot with each entry's last-write time (the entry's own, not a link's
// target's): a folder left "as it was" keeps its dates too.
std::map<std::string, std::string> SnapshotWithDates(const fs::path& root) {
  auto out = Snapshot(root);
  for (auto& [rel, what] : out) {
    struct stat st {};
    if (::lstat((root / rel).c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      what += " @" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
  }
  return out;
}

// Names below `root` that are the engine's temporaries (".bv...").
std::vector<std::string> Temporaries(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename().string().starts_with(".bv")) out.push_back(e.path().string());
  }
  return out;
}

// A destination that already holds an install: a file to replace, one in a
// folder, a link at a file's name (its target outside), a file the archive
// does not hold; all dated long ago.
struct Installed {
  TempDir top;
  fs::path dest = fs::path(NativePath(top.path())) / "dest";
  fs::path victim = fs::path(NativePath(top.path())) / "victim.txt";
  Installed() {
    fs::create_directories(dest / "sub");
    bvtest::WriteAll((dest / "a.txt").string(), Str("old a"));
    bvtest::WriteAll((dest / "sub" / "b.txt").string(), Str("old b"));
    bvtest::WriteAll((dest / "keep.txt").string(), Str("not in the archive"));
    bvtest::WriteAll(victim.string(), Str("outside"));
    fs::create_symlink(victim, dest / "c.txt");
    for (const char* f : {"a.txt", "sub/b.txt", "keep.txt"}) {
      fs::last_write_time(dest / f,
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
  }
  static Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }
};

// The archive the installed copy is replaced from: small files, then 2 MiB
// of deflated text checked by its Adler-32 (so that a flipped byte in the
// middle of the archive damages its data), then one more file.
const Bytes& NewInstall() {
  static const Bytes archive = Archive({{"d:\\a.txt", Installed::Str("new a")},
                                        {"d:\\sub\\b.txt", Installed::Str("new b")},
                                        {"d:\\sub\\new.txt", Installed::Str("added")},
                                        {"d:\\c.txt", Installed::Str("new c")},
                                        {"d:\\big.bin", bvtest::Pattern(2 << 20, 11)},
                                        {"d:\\z.txt", Installed::Str("last")}});
  return archive;
}

struct AllOrNothingRun {
  bool ok = false;
  TRestoreOutcome outcome;
  std::int32_t errorCode = 0;
  std::vector<std::string> failed;  // OnEntryError's paths
};

// A restore through a transaction, committed when it succeeds.
AllOrNothingRun RestoreAllOrNothing(const Bytes& archive, const fs::path& dest,
                                    const std::function<void(TBackupFile&)>& setup = nullptr) {
  TBackupFile b(nullptr);
  AllOrNothingRun r;
  FileTransaction transaction(dest.string());
  b.SetTransaction(&transaction);
  b.OnError = [](TObject*, std::int32_t, const std::string&) {};
  b.OnEntryError = [&](const std::string& file, const std::string&) { r.failed.push_back(file); };
  if (setup) setup(b);
  TMemoryStream s(archive);
  r.ok = b.RestoreFromStream(&s, dest.string());
  r.outcome = b.LastOutcome();
  r.errorCode = b.ErrorCode();
  if (r.ok) transaction.Commit();
  return r;
}

}  // namespace

// Whole: every file in place at once, each dated by its entry, the link at
// a file's name replaced (its target untouched), nothing replaced left aside.
TEST(AllOrNothing, WholeArchivePutsEveryFileInPlace) {
  Installed in;
  const AllOrNothingRun r = RestoreAllOrNothing(NewInstall(), in.dest);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.outcome.restored, 6);
  const auto after = Snapshot(in.dest);
  EXPECT_EQ(after.at("a.txt"), "new a");
  EXPECT_EQ(after.at("sub/b.txt"), "new b");
  EXPECT_EQ(after.at("sub/new.txt"), "added");
  EXPECT_EQ(after.at("c.txt"), "new c");
  EXPECT_EQ(after.at("z.txt"), "last");
  EXPECT_EQ(after.at("keep.txt"), "not in the archive");
  EXPECT_EQ(after.size(), 8u) << "six files, the one kept and the folder";
  EXPECT_EQ(bvtest::ReadAll(in.victim.string()), Installed::Str("outside"));
  for (const char* f : {"a.txt", "sub\\b.txt", "z.txt"}) {
    std::uint32_t age = 0;
    EXPECT_TRUE(FileDate(in.dest.string() + "\\" + f, age));
    EXPECT_EQ(age, static_cast<std::uint32_t>(kStamp)) << f;
  }
  EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
}

// The plan's Settle sees every file held and none placed; a file it holds
// goes in place with them, and when it fails nothing does.
TEST(AllOrNothing, SettleHoldsFilesOfItsOwnWithTheRestored) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "Settle fails" : "Settle holds a file");
    Installed in;
    const auto before = Snapshot(in.dest);
    std::size_t heldThen = 0;
    bool placedThen = true;
    const AllOrNothingRun r = RestoreAllOrNothing(NewInstall(), in.dest, [&](TBackupFile& b) {
      TRestorePlan plan;
      plan.Settle = [&](FileTransaction& tx, std::string& file, std::string& why) {
        heldThen = tx.Held().size();
        placedThen = fs::exists(in.dest / "sub" / "new.txt");
        auto own = tx.Create("record.dat", why);
        if (!own || own->Write("rec", 3) != 3 || !tx.Hold(*own, -1, why)) return false;
        if (fails) {
          file = "record.dat";
          why = "refused";
        }
        return !fails;
      };
      b.SetPlan(std::move(plan));
    });
    EXPECT_EQ(heldThen, 6u);
    EXPECT_FALSE(placedThen);
    EXPECT_EQ(r.ok, !fails);
    if (fails) {
      EXPECT_EQ(Snapshot(in.dest), before);
      EXPECT_EQ(r.failed, std::vector<std::string>{"record.dat"});
    } else {
      EXPECT_EQ(Snapshot(in.dest).at("record.dat"), "rec");
      EXPECT_EQ(Snapshot(in.dest).at("z.txt"), "last");
    }
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
  }
}

// Whatever fails, on the way or while the files are put in place at the
// end, the destination is left exactly as it was: bytes, links and dates,
// no new file, no temporary, and nothing counted restored.
TEST(AllOrNothing, EveryFailureLeavesTheFolderAsItWas) {
  const Bytes& good = NewInstall();
  Bytes damaged = good;
  damaged[damaged.size() / 2] ^= 0x55;  // inside big.bin, files before and after it
  const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  // The file that waits for sub\b.txt, the second held.
  const auto removeTemporaries = [](const fs::path& dest) {
    for (const auto& e : fs::directory_iterator(dest)) {
      if (e.path().filename().string().starts_with(".bvtx-")) fs::remove(e.path() / "d1" / "h2");
    }
  };
  const struct {
    const char* label;
    const Bytes* archive;
    std::function<void(const fs::path& dest)> plant;  // part of what was there
    std::function<void(TBackupFile&, const fs::path& dest)> setup;
    std::int32_t errorCode;  // -1: the archive cannot be read on (no code)
    const char* named;       // the file OnEntryError names, if any
  } rows[] = {
      {"damaged entry mid-archive", &damaged, nullptr, nullptr, 6, nullptr},
      {"cut archive", &cut, nullptr, nullptr, -1, nullptr},
      {"stopped by a handler", &good, nullptr,
       [](TBackupFile& b, const fs::path&) {
         b.OnProgress = [](TObject*, const std::string& f, TPercentage p, bool& cont) {
           if (!f.empty() && p >= 50) cont = false;
         };
       },
       0, nullptr},
      // The rest fail only at the end, while the files are put in place:
      // those already placed are taken back and what they replaced returns.
      {"a folder at the last file's name", &good,
       [](const fs::path& dest) { fs::create_directories(dest / "z.txt" / "x"); }, nullptr, 1,
       "z.txt"},
      {"a temporary gone when it is put in place", &good, nullptr,
       [&removeTemporaries](TBackupFile& b, const fs::path& dest) {
         // The last entry is offered once sub's files wait whole: they go.
         b.OnRestoreFile = [&removeTemporaries, dest](TObject*, std::string& f, std::int32_t,
                                                      bool&) {
           if (f.ends_with("z.txt")) removeTemporaries(dest);
         };
       },
       1, "b.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Installed in;
    if (row.plant) row.plant(in.dest);
    const auto before = SnapshotWithDates(in.dest);
    const AllOrNothingRun r = RestoreAllOrNothing(*row.archive, in.dest, [&](TBackupFile& b) {
      if (row.setup) row.setup(b, in.dest);
    });
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.outcome.end, TRestoreEnd::reSuccess);
    EXPECT_EQ(r.outcome.restored, 0);
    if (row.errorCode >= 0) {
      EXPECT_EQ(r.errorCode, row.errorCode);
    }
    if (row.named) {
      ASSERT_EQ(r.failed.size(), 1u);
      EXPECT_TRUE(r.failed[0].ends_with(row.named)) << r.failed[0];
    }
    EXPECT_EQ(SnapshotWithDates(in.dest), before);
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
    EXPECT_EQ(bvtest::ReadAll(in.victim.string()), Installed::Str("outside"));
  }
}

// A step after the restore that fails (the installer's shortcut) takes the
// placed files back, as does a transaction nobody committed: the folder is
// as it was, dates included. A commit keeps them, and the replaced files
// waiting aside go.
TEST(AllOrNothing, PlacedFilesAreTakenBackOrKept) {
  enum class End { kCommit, kRollback, kDestroy };
  for (const End end : {End::kCommit, End::kRollback, End::kDestroy}) {
    SCOPED_TRACE(static_cast<int>(end));
    Installed in;
    const auto before = SnapshotWithDates(in.dest);
    {
      FileTransaction transaction(in.dest.string());
      TBackupFile b(nullptr);
      b.SetTransaction(&transaction);
      TMemoryStream s(NewInstall());
      ASSERT_TRUE(b.RestoreFromStream(&s, in.dest.string()));
      EXPECT_EQ(Snapshot(in.dest).at("a.txt"), "new a");
      // The files replaced wait aside in the run's own folder, beside its
      // journal, in its first subfolder.
      const auto own = Temporaries(in.dest);
      ASSERT_EQ(own.size(), 1u);
      EXPECT_EQ(std::distance(fs::directory_iterator(own[0]), fs::directory_iterator()), 2);
      EXPECT_EQ(
          std::distance(fs::directory_iterator(fs::path(own[0]) / "d1"), fs::directory_iterator()),
          3);
      if (end == End::kCommit) {
        EXPECT_TRUE(transaction.Commit());
      } else if (end == End::kRollback) {
        EXPECT_EQ(transaction.Rollback(), std::vector<std::string>{});
      }
    }
    if (end == End::kCommit) {
      EXPECT_EQ(Snapshot(in.dest).at("sub/b.txt"), "new b");
    } else {
      EXPECT_EQ(SnapshotWithDates(in.dest), before);
    }
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
    EXPECT_EQ(bvtest::ReadAll(in.victim.string()), Installed::Str("outside"));
  }
}

// A process killed at any step of an all-or-nothing restore: the next
// transaction into the folder finds its journal first and leaves the folder
// as it was before the killed run (or, killed once the commit was
// recorded, as that run left it), with none of its names; a restore run
// again then installs whole.
// The run also removes keep.txt, a file the archive no longer holds: put
// back with its date unless the commit was recorded, then gone.
TEST(AllOrNothing, AKilledRunIsFinishedByTheNext) {
  const struct {
    const char* step;   // the step the process dies before; "file" while writing
    std::size_t index;  // for "place" and "remove": the file about to be taken
    bool installed;     // whether the killed run's files stand after recovery
  } rows[] = {
      {"file", 0, false},   {"plan", 0, false},   {"remove", 0, false},
      {"remove", 1, false}, {"place", 0, false},  {"place", 2, false},
      {"place", 5, false},  {"commit", 0, false}, {"clean", 0, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.index));
    Installed in;
    const auto before = SnapshotWithDates(in.dest);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Dies as a kill would have it: nothing cleaned up, no destructor run.
      FileTransaction transaction(in.dest.string());
      transaction.SetStepHook([&](std::string_view step, std::size_t index) {
        if (step == row.step && index == row.index) ::_exit(0);
      });
      TBackupFile b(nullptr);
      b.SetTransaction(&transaction);
      b.OnRestoreFile = [&](TObject*, std::string& f, std::int32_t, bool&) {
        if (std::string_view(row.step) == "file" && f.ends_with("z.txt")) ::_exit(0);
      };
      TRestorePlan plan;
      plan.Settle = [](FileTransaction& tx, std::string&, std::string& why) {
        TTargetFolder::Facts keep, sub;
        return tx.Folder().Describe({"", "keep.txt"}, keep) &&
               tx.Remove("keep.txt", keep.id, why) && tx.Folder().Describe({"sub", "b.txt"}, sub) &&
               tx.Remove("sub/b.txt", sub.id, why);
      };
      b.SetPlan(std::move(plan));
      TMemoryStream s(NewInstall());
      if (b.RestoreFromStream(&s, in.dest.string())) transaction.Commit();
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reached its step";
    EXPECT_FALSE(Temporaries(in.dest).empty()) << "a kill leaves the run's names";

    FileTransaction next(in.dest.string());
    std::string why;
    ASSERT_TRUE(next.Begin(why)) << why;
    EXPECT_EQ(next.Recovered().journals, 1);
    EXPECT_EQ(next.Recovered().left, std::vector<std::string>{});
    EXPECT_TRUE(next.Commit());
    if (row.installed) {
      EXPECT_EQ(Snapshot(in.dest).at("z.txt"), "last");
      EXPECT_FALSE(fs::exists(in.dest / "keep.txt"));
    } else {
      EXPECT_EQ(SnapshotWithDates(in.dest), before);
    }
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});

    const AllOrNothingRun again = RestoreAllOrNothing(NewInstall(), in.dest);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(Snapshot(in.dest).at("sub/b.txt"), "new b");
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
    EXPECT_EQ(bvtest::ReadAll(in.victim.string()), Installed::Str("outside"));
  }
}

// A file judged to go is removed with the placing or not at all: gone
// once committed; back, with its date, when the placing fails; left alone
// when another file took its name after it was judged, or it went.
TEST(AllOrNothing, RemovalsGoWithThePlacingOrNotAtAll) {
  const struct {
    const char* label;
    std::function<void(const fs::path&dest)> plant, afterJudged;
    bool ok;
    const char* keep;  // keep.txt after the run; nullptr: gone, "": as it was
  } rows[] = {
      {"committed", nullptr, nullptr, true, nullptr},
      {"the placing fails", [](const fs::path& d) { fs::create_directories(d / "z.txt" / "x"); },
       nullptr, false, ""},
      {"replaced after it was judged", nullptr,
       [](const fs::path& d) {
         bvtest::WriteAll((d / "other").string(), Installed::Str("the user's"));
         fs::rename(d / "other", d / "keep.txt");
       },
       true, "the user's"},
      {"gone after it was judged", nullptr, [](const fs::path& d) { fs::remove(d / "keep.txt"); },
       true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Installed in;
    if (row.plant) row.plant(in.dest);
    const auto before = SnapshotWithDates(in.dest);
    const AllOrNothingRun r = RestoreAllOrNothing(NewInstall(), in.dest, [&](TBackupFile& b) {
      TRestorePlan plan;
      plan.Settle = [&](FileTransaction& tx, std::string&, std::string& why) {
        TTargetFolder::Facts f;
        if (!tx.Folder().Describe({"", "keep.txt"}, f) || !tx.Remove("keep.txt", f.id, why)) {
          return false;
        }
        if (row.afterJudged) row.afterJudged(in.dest);
        return true;
      };
      b.SetPlan(std::move(plan));
    });
    EXPECT_EQ(r.ok, row.ok);
    if (!row.ok) {
      EXPECT_EQ(SnapshotWithDates(in.dest), before);
    } else if (row.keep == nullptr) {
      EXPECT_FALSE(fs::exists(in.dest / "keep.txt"));
    } else {
      EXPECT_EQ(Snapshot(in.dest).at("keep.txt"), row.keep);
    }
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
    EXPECT_EQ(bvtest::ReadAll(in.victim.string()), Installed::Str("outside"));
  }
}

// What a removal is given: a plain file only, looked at never through a
// link; a name below the folder that is not the run's own; before Place.
TEST(AllOrNothing, RemovalsNameOnlyPlainFilesBelowTheFolder) {
  Installed in;
  FileTransaction tx(in.dest.string());
  TTargetFolder::Facts f;
  EXPECT_FALSE(tx.Folder().Describe({"", "c.txt"}, f)) << "a link";
  EXPECT_FALSE(tx.Folder().Describe({"", "sub"}, f)) << "a folder";
  EXPECT_FALSE(tx.Folder().Describe({"", "none"}, f));
  ASSERT_TRUE(tx.Folder().Describe({"sub", "b.txt"}, f));
  FileId id;
  ASSERT_TRUE(tx.Folder().Identify({"sub", "b.txt"}, id));
  EXPECT_EQ(f.id, id);
  EXPECT_EQ(f.size, 5u);
  // The time as Windows spells it: 100 ns since 1601.
  struct stat st {};
  ASSERT_EQ(::stat((in.dest / "sub" / "b.txt").c_str(), &st), 0);
  EXPECT_EQ(f.writeTime / 10000000u, static_cast<std::uint64_t>(st.st_mtim.tv_sec) + 11644473600u);

  std::string why;
  for (const char* name : {"../victim.txt", "sub/../../victim.txt", "/etc/passwd",
                           ".bvtx-0123456789abcdef/journal", "sub/.bv0123456789ABCDEF.part", ""}) {
    SCOPED_TRACE(name);
    why.clear();
    EXPECT_FALSE(tx.Remove(name, f.id, why));
    EXPECT_NE(why, "");
  }
  ASSERT_TRUE(tx.Remove("sub/b.txt", f.id, why)) << why;
  std::string file;
  ASSERT_TRUE(tx.Place(file, why)) << why;
  EXPECT_FALSE(tx.Remove("a.txt", f.id, why));
  EXPECT_EQ(tx.Rollback(), std::vector<std::string>{});
  EXPECT_EQ(Snapshot(in.dest).at("sub/b.txt"), "old b");
  EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
}

// More files than one of the run's subfolders holds: killed while placing
// past the first subfolder, or before its clean-up, the next run puts every
// replaced file back (or keeps the install) and leaves none of the run's
// names; committed, every subfolder goes.
TEST(AllOrNothing, ManyFilesAcrossTheRunsSubfolders) {
  constexpr int kFiles = 150;
  // (Built piece by piece: GCC 12 warns wrongly on "..." + std::to_string.)
  const auto text = [](const char* head, int i, const char* tail) {
    std::string out = head;
    out += std::to_string(i);
    out += tail;
    return out;
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back({text("d:\\f", i, ".txt"), Installed::Str(text("new ", i, ""))});
  }
  const Bytes archive = Archive(files);
  const struct {
    const char* step;
    std::size_t index;
    bool installed;
  } rows[] = {{"place", 100, false}, {"clean", 0, true}, {"", 0, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.step) + " " + std::to_string(row.index));
    Installed in;
    for (int i = 0; i < kFiles; i += 2) {
      bvtest::WriteAll((in.dest / text("f", i, ".txt")).string(),
                       Installed::Str(text("old ", i, "")));
    }
    const auto before = SnapshotWithDates(in.dest);
    if (*row.step == '\0') {
      ASSERT_TRUE(RestoreAllOrNothing(archive, in.dest).ok);
    } else {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        FileTransaction transaction(in.dest.string());
        transaction.SetStepHook([&](std::string_view step, std::size_t index) {
          if (step == row.step && index == row.index) ::_exit(0);
        });
        TBackupFile b(nullptr);
        b.SetTransaction(&transaction);
        TMemoryStream s(archive);
        if (b.RestoreFromStream(&s, in.dest.string())) transaction.Commit();
        ::_exit(1);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reached its step";
      const auto own = Temporaries(in.dest);
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(fs::is_directory(fs::path(own[0]) / "d3")) << "150 files, 64 to a subfolder";
      FileTransaction next(in.dest.string());
      std::string why;
      ASSERT_TRUE(next.Begin(why)) << why;
      EXPECT_EQ(next.Recovered().journals, 1);
      EXPECT_EQ(next.Recovered().restored, row.installed ? 0 : 50) << "f0 to f98, every other";
      EXPECT_EQ(next.Recovered().left, std::vector<std::string>{});
      EXPECT_TRUE(next.Commit());
    }
    if (row.installed) {
      const auto after = Snapshot(in.dest);
      for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(after.at(text("f", i, ".txt")), text("new ", i, ""));
      }
    } else {
      EXPECT_EQ(SnapshotWithDates(in.dest), before);
    }
    EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
  }
}

// A run killed while placing by a version that kept its files in the run's
// folder itself, not in subfolders: the next run still puts back what it
// replaced and removes its names.
TEST(AllOrNothing, AKilledRunOfTheFlatLayoutIsFinished) {
  Installed in;
  const auto before = SnapshotWithDates(in.dest);
  const std::string home = ".bvtx-00000000000000aa";
  fs::create_directories(in.dest / home);
  // a.txt was moved aside as a1 and h1 took its name; h2 still waits.
  fs::rename(in.dest / "a.txt", in.dest / home / "a1");
  bvtest::WriteAll((in.dest / "a.txt").string(), Installed::Str("new a"));
  bvtest::WriteAll((in.dest / home / "h2").string(), Installed::Str("new b"));
  FileId placed;
  {
    TTargetFolder f(in.dest.string());
    ASSERT_TRUE(f.Identify({"", "a.txt"}, placed));
  }
  const std::vector<journal::Item> plan = {
      {{home, "h1"}, {"", "a.txt"}, {home, "a1"}, placed},
      {{home, "h2"}, {"sub", "b.txt"}, {home, "a2"}, {}},
  };
  const std::string bytes = journal::Head() + journal::PlanRecord(plan);
  bvtest::WriteAll((in.dest / home / "journal").string(), Bytes(bytes.begin(), bytes.end()));
  FileTransaction next(in.dest.string());
  std::string why;
  ASSERT_TRUE(next.Begin(why)) << why;
  EXPECT_EQ(next.Recovered().journals, 1);
  EXPECT_EQ(next.Recovered().restored, 1);
  EXPECT_EQ(next.Recovered().left, std::vector<std::string>{});
  EXPECT_TRUE(next.Commit());
  EXPECT_EQ(SnapshotWithDates(in.dest), before);
  EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});
}

// A journal is read from a folder anybody who writes there can change: one
// that names files outside the transaction's own names, or that is damaged,
// moves nothing of the user's, and a transaction another live process
// holds is left alone.
TEST(AllOrNothing, ForgedOrBusyJournalsMoveNothing) {
  const auto plant = [](const fs::path& dest, const std::string& home,
                        const std::vector<journal::Item>& plan, bool cut) {
    fs::create_directories(dest / home);
    std::string bytes = journal::Head() + journal::PlanRecord(plan);
    if (cut) bytes.resize(bytes.size() - 1);
    bvtest::WriteAll((dest / home / "journal").string(), Bytes(bytes.begin(), bytes.end()));
  };
  const std::string home = ".bvtx-0123456789abcdef";
  FileId keepId;
  const struct {
    const char* label;
    std::vector<journal::Item> plan;
    bool cut;
  } rows[] = {
      // keep.txt stands as if placed, with keep.txt's own identity: a
      // held name that is not the transaction's own is never believed.
      {"a user's file as the held one",
       {{{"", "keep.txt"}, {"", "keep.txt"}, {home, "a1"}, {}}},
       false},
      {"an aside outside its folder", {{{home, "h1"}, {"", "a.txt"}, {"sub", "b.txt"}, {}}}, false},
      // A subfolder of the run's own is "d" and a number directly in it.
      {"an aside in a subfolder not its own",
       {{{home + "/d1", "h1"}, {"", "a.txt"}, {"sub/d1", "a1"}, {}}},
       false},
      {"a damaged record", {{{home, "h1"}, {"", "a.txt"}, {home, "a1"}, {}}}, true},
      // A removal puts back only what waits under a name of its own.
      {"a removal whose aside is a user's file",
       {{{}, {"", "gone.txt"}, {"sub", "b.txt"}, {}}},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Installed in;
    std::vector<journal::Item> plan = row.plan;
    {
      TTargetFolder f(in.dest.string());
      ASSERT_TRUE(f.Identify({"", "keep.txt"}, keepId));
      for (auto& item : plan) {
        if (item.target.name == "keep.txt") item.id = keepId;
        if (item.target.name == "a.txt") {
          ASSERT_TRUE(f.Identify({"", "a.txt"}, item.id));
        }
      }
    }
    plant(in.dest, home, plan, row.cut);
    const auto before = SnapshotWithDates(in.dest);
    FileTransaction next(in.dest.string());
    std::string why;
    ASSERT_TRUE(next.Begin(why)) << why;
    ASSERT_TRUE(next.Commit());
    auto after = SnapshotWithDates(in.dest);
    // The user's files as they were; the forged folder goes only when all
    // of it was the transaction's own kind.
    for (const auto& [name, value] : before) {
      if (!name.starts_with(".bvtx-")) {
        EXPECT_EQ(after.at(name), value) << name;
      }
    }
  }

  // Busy: a live run's journal, locked, is not touched.
  Installed in;
  FileTransaction live(in.dest.string());
  std::string why;
  ASSERT_TRUE(live.Begin(why)) << why;
  const auto names = Temporaries(in.dest);
  FileTransaction other(in.dest.string());
  ASSERT_TRUE(other.Begin(why)) << why;
  EXPECT_EQ(other.Recovered().journals, 0);
  for (const std::string& n : names) EXPECT_TRUE(fs::exists(n)) << n;
}

// A journal an older build left (version 1, before removals) is still
// finished: its placed file is taken back and the one it replaced returns.
// A row without a waiting file is no version 1 plan.
TEST(AllOrNothing, AnOlderBuildsJournalIsFinished) {
  const std::string home = ".bvtx-0123456789abcdef";
  const auto older = [](const std::vector<journal::Item>& plan) {
    std::string bytes = journal::Head() + journal::PlanRecord(plan);
    bytes[4] = 1;
    return bytes;
  };
  Installed in;
  const auto before = SnapshotWithDates(in.dest);
  fs::create_directories(in.dest / home / "d1");
  fs::rename(in.dest / "a.txt", in.dest / home / "d1" / "a1");
  bvtest::WriteAll((in.dest / "a.txt").string(), Installed::Str("new a"));
  journal::Item item{{home + "/d1", "h1"}, {"", "a.txt"}, {home + "/d1", "a1"}, {}};
  {
    TTargetFolder f(in.dest.string());
    ASSERT_TRUE(f.Identify(item.target, item.id));
  }
  const std::string bytes = older({item});
  bvtest::WriteAll((in.dest / home / "journal").string(), Bytes(bytes.begin(), bytes.end()));
  FileTransaction next(in.dest.string());
  std::string why;
  ASSERT_TRUE(next.Begin(why)) << why;
  EXPECT_EQ(next.Recovered().restored, 1);
  ASSERT_TRUE(next.Commit());
  EXPECT_EQ(SnapshotWithDates(in.dest), before);
  EXPECT_EQ(Temporaries(in.dest), std::vector<std::string>{});

  journal::Contents c;
  ASSERT_TRUE(journal::Parse(older({{{}, {"", "a.txt"}, {home, "a1"}, {}}}), c));
  EXPECT_FALSE(c.planned);
  ASSERT_TRUE(journal::Parse(
      journal::Head() + journal::PlanRecord({{{}, {"", "a.txt"}, {home, "a1"}, {}}}), c));
  ASSERT_TRUE(c.planned);
  EXPECT_TRUE(c.plan[0].Removal());
}

// Restore modes judge what a file written there would reach: an entry
// whose path crosses a link in the destination fails, whatever the link
// reaches, and nothing outside is looked at or written.
TEST(AllOrNothing, RestoreModesDoNotLookThroughLinks) {
  for (const TRestoreMode mode : {rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer}) {
    SCOPED_TRACE(static_cast<int>(mode));
    TempDir top;
    const fs::path dest = fs::path(top.path()) / "dst", outside = fs::path(top.path()) / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    bvtest::WriteAll((outside / "f").string(), Installed::Str("outside"));
    fs::create_symlink(outside, dest / "link");
    TBackupFile b(nullptr);
    b.SetRestoreMode(mode);
    std::vector<std::string> failed;
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    b.OnEntryError = [&](const std::string& file, const std::string&) { failed.push_back(file); };
    TMemoryStream s(Archive({{"d:\\link\\f", Installed::Str("new")}}));
    EXPECT_FALSE(b.RestoreFromStream(&s, dest.string()));
    EXPECT_EQ(b.ErrorCode(), beCannotReadFile);
    EXPECT_EQ(b.LastOutcome().failed, 1);
    EXPECT_EQ(b.LastOutcome().skipped, 0);
    EXPECT_EQ(failed.size(), 1u);
    EXPECT_EQ(bvtest::ReadAll((outside / "f").string()), Installed::Str("outside"));
  }
}

// Off, as extract has it: each file goes in place when it is whole, so the
// files before a damaged one are there after the failed restore.
TEST(AllOrNothing, OffPutsEachWholeFileInPlace) {
  Installed in;
  Bytes damaged = NewInstall();
  damaged[damaged.size() / 2] ^= 0x55;
  TBackupFile b(nullptr);
  b.OnError = [](TObject*, std::int32_t, const std::string&) {};
  TMemoryStream s(damaged);
  EXPECT_FALSE(b.RestoreFromStream(&s, in.dest.string()));
  EXPECT_EQ(Snapshot(in.dest).at("a.txt"), "new a");
}

// A handler's own exception is that handler's failure: its entry fails,
// named with the handler's message, the others are restored, and the
// archive is not reported unreadable.
TEST(AllOrNothing, AHandlersExceptionFailsItsEntryOnly) {
  TempDir dest;
  TBackupFile b(nullptr);
  std::vector<std::string> failed;
  b.OnError = [](TObject*, std::int32_t, const std::string&) {};
  b.OnEntryError = [&](const std::string& file, const std::string& why) {
    failed.push_back(file + ": " + why);
  };
  b.OnRestoreFile = [](TObject*, std::string& f, std::int32_t, bool&) {
    if (f.ends_with("b.txt")) throw std::runtime_error("no room for b");
  };
  TMemoryStream s(Archive({{"d:\\a.txt", Installed::Str("a")},
                           {"d:\\b.txt", Installed::Str("b")},
                           {"d:\\c.txt", Installed::Str("c")}}));
  EXPECT_FALSE(b.RestoreFromStream(&s, dest.path()));
  EXPECT_EQ(b.LastOutcome().end, TRestoreEnd::reFailed);
  EXPECT_EQ(b.LastOutcome().errorCode, beCannotReadFile);
  EXPECT_EQ(b.LastOutcome().restored, 2);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].ends_with("b.txt: no room for b")) << failed[0];
  EXPECT_EQ(Snapshot(dest.path()).size(), 2u);
}
