// Reading ahead on other threads changes nothing a restore's user can see:
// every case is restored on the caller's thread alone and with threads, and
// the transcripts (each event with its arguments, in order, the outcome, the
// files left) must be equal. The cases reach every way a piece ends: whole
// data of both framings, damage, an archive cut short inside decoded and
// inside passed-over data, a stop from a handler, volumes found, asked for
// and missing, refused names and failing targets.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>

#include "backup/backup.h"
#include "platform/sysutils.h"
#include "tests/test_support.h"
#include "writer/writer.h"

using namespace bv;
using bvtest::Bytes;
using bvtest::TempDir;
namespace w = bv::writer;

namespace {

constexpr std::int32_t kStamp = 685988933;

w::EntrySource Entry(std::string name, Bytes data) {
  w::EntrySource e;
  e.storedName = std::move(name);
  e.bytes = std::move(data);
  e.stamp = kStamp;
  return e;
}

// Files of every shape: several deflate chunks, an incompressible one
// (stored chunks), an empty one, small ones.
std::vector<w::EntrySource> Files() {
  return {Entry("d:\\app\\big.txt", bvtest::Pattern(120000, 1)),
          Entry("d:\\app\\noise.bin", bvtest::Noise(40000, 2)),
          Entry("d:\\app\\empty", {}),
          Entry("d:\\app\\doc\\a.txt", bvtest::Pattern(900, 3)),
          Entry("d:\\app\\doc\\b.txt", bvtest::Pattern(17000, 4)),
          Entry("d:\\app\\last.txt", bvtest::Pattern(50000, 5))};
}

struct Case {
  const char* name;
  w::Method method;
  std::int64_t volumeSize;
  // Changes the archive's files after writing (damage, cuts, removals).
  std::function<void(const std::vector<std::string>& volumes)> spoil;
  // Sets the component up beyond the transcript's handlers.
  std::function<void(TBackupFile& b, const std::string& out)> setup;
  std::vector<w::EntrySource> files = Files();
};

void FlipAt(const std::string& path, double where) {
  Bytes b = bvtest::ReadAll(path);
  b[static_cast<std::size_t>(static_cast<double>(b.size()) * where)] ^= 0x5A;
  bvtest::WriteAll(path, b);
}

void CutAt(const std::string& path, double where) {
  Bytes b = bvtest::ReadAll(path);
  b.resize(static_cast<std::size_t>(static_cast<double>(b.size()) * where));
  bvtest::WriteAll(path, b);
}

std::string Transcript(const Case& c, int threads) {
  TempDir dir;
  const std::string archive = dir.path() + "/x.arc";
  w::Options opt;
  opt.method = c.method;
  opt.volumeSize = c.volumeSize;
  const std::vector<std::string> volumes = w::WriteArchiveFile(archive, c.files, opt);
  if (c.spoil) c.spoil(volumes);
  const std::string out = dir.path() + "/out";

  std::ostringstream log;
  // Paths below the test's folder, whose name changes from run to run.
  auto rel = [&dir](const std::string& f) {
    return f.starts_with(dir.path()) ? f.substr(dir.path().size()) : f;
  };
  TBackupFile b(nullptr);
  b.SetThreads(threads);
  b.OnProgress = [&](TObject*, const std::string& f, TPercentage p, bool&) {
    log << "progress " << rel(f) << " " << p << "\n";
  };
  b.OnRestoreFile = [&](TObject*, std::string& f, std::int32_t stamp, bool&) {
    log << "file " << rel(f) << " " << stamp << "\n";
  };
  b.OnError = [&](TObject*, std::int32_t code, const std::string& msg) {
    log << "error " << code << " " << msg << "\n";
  };
  b.OnEntryError = [&](const std::string& f, const std::string& why) {
    log << "entry error " << rel(f) << "\n";
    static_cast<void>(why);  // names the temporary, whose name is random
  };
  b.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool& cont) {
    log << "disk " << disk << "\n";
    cont = FileExists(b.NextVolume());
  };
  if (c.setup) c.setup(b, out);
  try {
    log << "result " << b.RestoreArchive(archive, out) << "\n";
  } catch (const std::exception& e) {
    log << "raised " << e.what() << "\n";
  }
  const TRestoreOutcome& o = b.LastOutcome();
  log << "outcome " << static_cast<int>(o.end) << " " << o.errorCode << " " << o.message << " "
      << o.restored << "/" << o.skipped << "/" << o.failed << "\n";
  for (const std::string& f : bvtest::ListTree(out)) {
    const Bytes data = bvtest::ReadAll(out + "/" + f);
    log << "left " << f << " " << data.size() << " "
        << std::hash<std::string>()(std::string(data.begin(), data.end())) << "\n";
  }
  return log.str();
}

std::vector<Case> Cases() {
  std::vector<Case> cases = {
      {"WholeDeflate", w::Method::Deflate, 0, nullptr, nullptr},
      {"WholeLzrw1kh", w::Method::Lzrw1kh, 0, nullptr, nullptr},
      {"DamagedDeflate", w::Method::Deflate, 0,
       [](const std::vector<std::string>& v) { FlipAt(v[0], 0.08); }, nullptr},
      {"DamagedLzrw1kh", w::Method::Lzrw1kh, 0,
       [](const std::vector<std::string>& v) { FlipAt(v[0], 0.08); }, nullptr},
      {"CutInsideDecodedData", w::Method::Deflate, 0,
       [](const std::vector<std::string>& v) { CutAt(v[0], 0.55); }, nullptr},
      {"CutInsidePassedOverData", w::Method::Deflate, 0,
       [](const std::vector<std::string>& v) { CutAt(v[0], 0.97); },
       [](TBackupFile& b, const std::string& out) {
         // The last file exists, so no-overwrite passes over its data.
         ForceDirectories(out + "/app");
         bvtest::WriteAll(out + "/app/last.txt", Bytes{'x'});
         b.SetRestoreMode(rmNoOverwrite);
       }},
      {"CutInsidePassedOverLzrw1kh", w::Method::Lzrw1kh, 0,
       [](const std::vector<std::string>& v) { CutAt(v[0], 0.97); },
       [](TBackupFile& b, const std::string& out) {
         ForceDirectories(out + "/app");
         bvtest::WriteAll(out + "/app/last.txt", Bytes{'x'});
         b.SetRestoreMode(rmNoOverwrite);
       }},
      {"StoppedByHandler", w::Method::Deflate, 0, nullptr,
       [](TBackupFile& b, const std::string&) {
         auto inner = b.OnProgress;
         auto calls = std::make_shared<int>(0);
         b.OnProgress = [inner, calls](TObject* s, const std::string& f, TPercentage p, bool& go) {
           inner(s, f, p, go);
           if (++*calls == 9) go = false;
         };
       }},
      {"Volumes", w::Method::Deflate, 30000, nullptr, nullptr},
      {"VolumesLzrw1kh", w::Method::Lzrw1kh, 40000, nullptr, nullptr},
      {"VolumeMissing", w::Method::Deflate, 30000,
       [](const std::vector<std::string>& v) { std::remove(v[2].c_str()); }, nullptr},
      {"TargetFolderIsAFile", w::Method::Deflate, 0, nullptr,
       [](TBackupFile&, const std::string& out) {
         ForceDirectories(out + "/app");
         bvtest::WriteAll(out + "/app/doc", Bytes{'x'});
       }},
  };
  Case unsafe{"UnsafeName", w::Method::Deflate, 0, nullptr, nullptr};
  unsafe.files.insert(unsafe.files.begin() + 2,
                      Entry("d:\\..\\escape.txt", bvtest::Pattern(30000)));
  cases.push_back(unsafe);
  return cases;
}

class ReadAheadCase : public ::testing::TestWithParam<Case> {};

TEST_P(ReadAheadCase, ThreadsChangeNothingTheCallerSees) {
  const std::string alone = Transcript(GetParam(), 1);
  ASSERT_NE(alone.find("outcome"), std::string::npos);
  for (int threads : {2, 3, 8}) {
    EXPECT_EQ(Transcript(GetParam(), threads), alone) << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(All, ReadAheadCase, ::testing::ValuesIn(Cases()),
                         [](const auto& param) { return std::string(param.param.name); });

// The cases do reach the paths they are named for.
TEST(ReadAhead, CasesEndAsNamed) {
  std::map<std::string, std::string> want = {
      {"WholeDeflate", "outcome 0 0"},
      {"DamagedDeflate", "error 6"},
      {"CutInsideDecodedData", "outcome 1 1 Cannot read file"},
      {"CutInsidePassedOverData", "outcome 3"},
      {"StoppedByHandler", "outcome 2"},
      {"Volumes", "outcome 0 0"},
      {"VolumeMissing", "disk 3"},
      {"TargetFolderIsAFile", "entry error"},
      {"UnsafeName", "entry error"}};
  for (const Case& c : Cases()) {
    const auto it = want.find(c.name);
    if (it == want.end()) continue;
    const std::string t = Transcript(c, 2);
    EXPECT_NE(t.find(it->second), std::string::npos) << c.name << "\n" << t;
  }
}

}  // namespace
