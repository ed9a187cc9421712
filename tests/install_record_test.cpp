// The uninstaller's record (app/install_record.h) and what an uninstall
// removes (app/uninstall_plan.h).
#include "app/install_record.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/uninstall_plan.h"
#include "backup/seal.h"

namespace bv::sfx {
namespace {

bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

InstallRecord Sample() {
  InstallRecord r;
  r.program = "Quillmark";
  r.files = {{"quillmark.exe", 4096, 0x01D9A0B0C0D0E0F0ull},
             {"docs\\readme.txt", 12, 7},
             {"\xDC"
              "bersetzungen\\de.txt",
              0, 0}};
  r.shortcuts = {"C:\\Users\\u\\Desktop\\Quillmark.lnk",
                 "\\\\server\\share\\Start Menu\\Programs\\Quillmark.lnk"};
  r.folders = {"docs",
               "\xDC"
               "bersetzungen"};
  return r;
}

TEST(InstallRecord, RoundTrips) {
  const InstallRecord r = Sample();
  InstallRecord back;
  ASSERT_TRUE(ParseRecord(SerializeRecord(r, nullptr), back, nullptr));
  EXPECT_EQ(back, r);
  ASSERT_TRUE(ParseRecord(SerializeRecord({}, nullptr), back, nullptr));
  EXPECT_EQ(back, InstallRecord{});
}

// Every byte changed, and every length short of the whole, is refused, and
// leaves the output empty: the CRC and the lengths are checked before use.
TEST(InstallRecord, RefusesDamageAndCuts) {
  const std::string bytes = SerializeRecord(Sample(), nullptr);
  InstallRecord out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string bad = bytes;
    bad[i] = static_cast<char>(bad[i] ^ 0x01);
    out = Sample();
    EXPECT_FALSE(ParseRecord(bad, out, nullptr)) << "byte " << i;
    EXPECT_EQ(out, InstallRecord{});
  }
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(ParseRecord(std::string_view(bytes).substr(0, n), out, nullptr)) << n;
  }
  EXPECT_FALSE(ParseRecord(bytes + '\0', out, nullptr));
}

// A record with a good CRC is still outside input: anyone can rewrite it
// whole. Each name is judged again, by the installer's own rule.
TEST(InstallRecord, JudgesEveryNameAgain) {
  struct Case {
    const char* name;
    bool file, shortcut;
  };
  const Case cases[] = {
      {"a.txt", true, false},
      {"sub\\a.txt", true, false},
      {"..\\a.txt", false, false},
      {"sub\\..\\..\\a.txt", false, false},
      {"\\a.txt", false, false},
      {"C:\\a.txt", false, false},
      {"C:a.txt", false, false},
      {"sub/a.txt", false, false},  // one separator only
      {"a.txt:stream", false, false},
      {"NUL", false, false},
      {"sub\\COM1.txt", false, false},
      {"a.txt.", false, false},
      {"", false, false},
      {"sub\\", false, false},
      {"\x82\x5C"
       "a",
       false, false},  // a second byte that looks like '\'
      {"C:\\Users\\u\\Desktop\\Quillmark.lnk", false, true},
      {"c:\\x\\Q.LNK", false, true},
      {"C:\\Users\\..\\Quillmark.lnk", false, false},
      {"C:\\Users\\u\\Desktop\\Quillmark.exe", false, false},
      {"Desktop\\Quillmark.lnk", true, false},  // relative: a file, never a shortcut
      {"\\\\server\\share\\Q.lnk", false, true},
      {"\\\\?\\C:\\Q.lnk", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRecordableName(c.name, ShiftJisLead), c.file) << c.name;
    EXPECT_EQ(IsRecordableShortcut(c.name, ShiftJisLead), c.shortcut) << c.name;
  }
  EXPECT_FALSE(IsRecordableName(std::string(1025, 'a'), nullptr));

  // The writer leaves out what the reader would refuse; a record with such
  // a name written by hand, CRC and all, is refused whole.
  InstallRecord r = Sample();
  r.files.push_back({"..\\..\\Windows\\system.ini", 1, 1});
  r.shortcuts.push_back("C:\\Windows\\system.ini");
  InstallRecord back;
  ASSERT_TRUE(ParseRecord(SerializeRecord(r, nullptr), back, nullptr));
  EXPECT_EQ(back, Sample());
  std::string forged = SerializeRecord(InstallRecord{"Q", {{"xx\\a.txt", 1, 1}}, {}, {}}, nullptr);
  forged.resize(forged.size() - 4);
  forged.replace(forged.find("xx"), 2, "..");  // "..\\a.txt", its CRC made anew
  const std::uint32_t crc = seal::Crc32(0, forged.data(), forged.size());
  for (int i = 0; i < 4; ++i) forged.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
  EXPECT_FALSE(ParseRecord(forged, back, nullptr));
}

// A disk where every named thing answers as told.
class FakeSite : public RemovalSite {
 public:
  std::map<std::string, Removal> answers;  // by name; kRemoved when not given
  std::vector<std::string> asked;
  Removal Answer(const std::string& name, std::string& why) {
    asked.push_back(name);
    const auto it = answers.find(name);
    const Removal r = it == answers.end() ? Removal::kRemoved : it->second;
    if (r == Removal::kFailed) why = "in use";
    return r;
  }
  Removal RemoveFile(const RecordedFile& f, std::string& why) override {
    return Answer(f.name, why);
  }
  Removal RemoveShortcut(const std::string& p, std::string& why) override { return Answer(p, why); }
  Removal RemoveFolder(const std::string& n, std::string& why) override { return Answer(n, why); }
};

TEST(RemoveRecorded, AllGoneIsComplete) {
  FakeSite site;
  site.answers["docs\\readme.txt"] = Removal::kGone;  // deleted by the user: nothing to do
  const RemovalOutcome out = RemoveRecorded(Sample(), site);
  EXPECT_TRUE(out.Complete());
  EXPECT_EQ(out.remaining, InstallRecord{});
  EXPECT_TRUE(out.changed.empty());
  EXPECT_TRUE(out.failed.empty());
}

TEST(RemoveRecorded, FoldersGoDeepestFirst) {
  InstallRecord r;
  r.folders = {"a", "a\\b\\c", "a\\b"};
  FakeSite site;
  RemoveRecorded(r, site);
  EXPECT_EQ(site.asked, (std::vector<std::string>{"a\\b\\c", "a\\b", "a"}));
}

// A changed file stays and is named; a file in use stays and fails; the
// record keeps both, and the folders that hold them, so that a second run
// finishes the job. A shortcut that points elsewhere is left and dropped.
TEST(RemoveRecorded, WhatStaysStaysRecorded) {
  FakeSite site;
  site.answers["docs\\readme.txt"] = Removal::kKept;
  site.answers["quillmark.exe"] = Removal::kFailed;
  site.answers["C:\\Users\\u\\Desktop\\Quillmark.lnk"] = Removal::kKept;
  site.answers["docs"] = Removal::kKept;
  site.answers
      ["\xDC"
       "bersetzungen"] = Removal::kKept;  // the user's own files in it
  const RemovalOutcome out = RemoveRecorded(Sample(), site);
  EXPECT_FALSE(out.Complete());
  EXPECT_EQ(out.changed, std::vector<std::string>{"docs\\readme.txt"});
  EXPECT_EQ(out.failed, std::vector<std::string>{"quillmark.exe: in use"});
  InstallRecord expected;
  expected.program = "";
  expected.files = {Sample().files[0], Sample().files[1]};
  expected.folders = {"docs"};
  EXPECT_EQ(out.remaining, expected);

  // The second run, the file no longer in use: only the changed file is
  // left, still named.
  site.answers.erase("quillmark.exe");
  site.asked.clear();
  const RemovalOutcome again = RemoveRecorded(out.remaining, site);
  EXPECT_EQ(again.changed, std::vector<std::string>{"docs\\readme.txt"});
  EXPECT_TRUE(again.failed.empty());
  EXPECT_EQ(again.remaining.files, std::vector<RecordedFile>{Sample().files[1]});
}

TEST(RemoveRecorded, ShortcutThatCannotGoStays) {
  InstallRecord r;
  r.shortcuts = {"C:\\D\\Q.lnk"};
  FakeSite site;
  site.answers["C:\\D\\Q.lnk"] = Removal::kFailed;
  const RemovalOutcome out = RemoveRecorded(r, site);
  EXPECT_FALSE(out.Complete());
  EXPECT_EQ(out.remaining.shortcuts, r.shortcuts);
}

TEST(Upgrade, OnlyWhatIsNoLongerShipped) {
  InstallRecord v1 = Sample();
  InstallRecord v2;
  v2.program = "QUILLMARK";
  v2.files = {{"QUILLMARK.EXE", 5000, 9}, {"new.txt", 1, 1}};
  v2.shortcuts = {Sample().shortcuts[0]};
  v2.folders = {"plugins"};
  const InstallRecord gone = NoLongerShipped(v1, v2);
  EXPECT_EQ(gone.files, (std::vector<RecordedFile>{v1.files[1], v1.files[2]}));
  EXPECT_EQ(gone.shortcuts, std::vector<std::string>{v1.shortcuts[1]});
  EXPECT_EQ(CarryFolders(v1, v2).folders, (std::vector<std::string>{"plugins", "docs",
                                                                    "\xDC"
                                                                    "bersetzungen"}));
  // Another program installed into the same folder upgrades nothing.
  v2.program = "Inkwell";
  EXPECT_EQ(NoLongerShipped(v1, v2), InstallRecord{});
  EXPECT_EQ(CarryFolders(v1, v2).folders, std::vector<std::string>{"plugins"});
}

}  // namespace
}  // namespace bv::sfx
