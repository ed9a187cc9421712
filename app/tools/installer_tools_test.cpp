// The installer builder's stamping and the texts the installer composes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/installer_fields.h"
#include "app/sfx_names.h"
#include "app/tools/stamp.h"
#include "platform/sysutils.h"

namespace bv {
namespace {

using installer::Fields;

// A stand-in stub: filler, the marker with the delivered fields and the
// alignment bytes set to 0xAA (which stamping must leave alone), filler.
std::vector<std::uint8_t> FakeStub() {
  // The tests below rely on these numbers: 300 bytes in all, with the field block at 120.
  std::vector<std::uint8_t> stub(300, 0x90);
  // Zeroed first, so the bytes behind each text's NUL are zero; FieldsUntouched would otherwise
  // see them as a change.
  installer::FieldBlock b{};
  std::memcpy(b.Marker, installer::kMarker, sizeof b.Marker);
  std::strcpy(b.AppNameField, "Quillmark");
  std::memset(b.Align1, 0xAA, 2);
  std::strcpy(b.AppVersionField, "1.1 Beta");
  std::memset(b.Align2, 0xAA, 2);
  std::strcpy(b.AppExeField, "quillmark.exe");
  std::memcpy(stub.data() + 120, &b, sizeof b);
  return stub;
}

// Built from a pointer and a width, so NULs are kept and padding can be compared too. There is no
// bounds check: at + width must stay inside img.
std::string FieldAt(const std::vector<std::uint8_t>& img, std::size_t at, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(img.data() + at), width);
}

// The new texts are shorter than the delivered ones on purpose: the 48 NULs after "Ab" prove that
// the rest of "Quillmark" was wiped, not just cut off by a terminator.
TEST(StampFields, WritesEachFieldNulPaddedAndKeepsAlignmentBytes) {
  auto stub = FakeStub();
  installer::StampFields(stub, {"Ab", "2.0", "ab.exe"});
  const std::size_t at = 120;
  EXPECT_EQ(FieldAt(stub, at + installer::kNameOffset, 50), "Ab" + std::string(48, '\0'));
  EXPECT_EQ(FieldAt(stub, at + installer::kVersionOffset, 10), "2.0" + std::string(7, '\0'));
  EXPECT_EQ(FieldAt(stub, at + installer::kExeOffset, 20), "ab.exe" + std::string(14, '\0'));
  // One byte from each alignment pair, then the filler bytes just before and just after the block,
  // to catch a write that runs over a field's edge.
  EXPECT_EQ(stub[at + 66], 0xAA);
  EXPECT_EQ(stub[at + 79], 0xAA);
  EXPECT_EQ(stub[119], 0x90);
  EXPECT_EQ(stub[at + 100], 0x90);
}

// A text as long as its field leaves no room for a NUL, so whoever reads a field has to stop at
// its width as well.
TEST(StampFields, FullWidthTextsFitWithoutNul) {
  auto stub = FakeStub();
  const Fields f{std::string(50, 'N'), std::string(10, 'V'), std::string(20, 'E')};
  installer::StampFields(stub, f);
  EXPECT_EQ(FieldAt(stub, 120 + installer::kNameOffset, 50), f.name);
  EXPECT_EQ(FieldAt(stub, 120 + installer::kVersionOffset, 10), f.version);
  EXPECT_EQ(FieldAt(stub, 120 + installer::kExeOffset, 20), f.exe);
}

TEST(StampFields, RefusesOverlongTextsAndChangesNothing) {
  // The first three rows are one byte over the widths of 50, 10 and 20. The last has a NUL inside,
  // which would read back as just "A"; the explicit length 3 keeps the literal from ending there.
  const Fields cases[] = {
      {std::string(51, 'N'), "1", "a.exe"},
      {"A", std::string(11, 'V'), "a.exe"},
      {"A", "1", std::string(21, 'E')},
      {std::string("A\0B", 3), "1", "a.exe"},
  };
  for (const Fields& f : cases) {
    auto stub = FakeStub();
    const auto before = stub;
    EXPECT_THROW(installer::StampFields(stub, f), Exception) << f.name << "/" << f.version;
    // Compares the whole stub: a version that is too long must not leave the new name already
    // written.
    EXPECT_EQ(stub, before);
  }
}

TEST(StampFields, MessageNamesTheFieldAndItsWidth) {
  auto stub = FakeStub();
  try {
    // Eleven characters, one more than the version field holds.
    installer::StampFields(stub, {"A", "1.2.3.4.5.6", "a.exe"});
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("Version"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("at most 10"), std::string::npos) << e.Message();
  }
}

// A usable stub has exactly one complete block; with two, there would be no telling which one the
// program reads.
TEST(FindFieldBlock, RefusesMissingDuplicateAndCutOffMarkers) {
  std::vector<std::uint8_t> none(200, 0);
  EXPECT_THROW(installer::FindFieldBlock(none), Exception);

  auto twice = FakeStub();
  const auto copy = FakeStub();
  twice.insert(twice.end(), copy.begin(), copy.end());
  EXPECT_THROW(installer::FindFieldBlock(twice), Exception);

  auto cut = FakeStub();
  // Leaves the marker whole but only the first 60 bytes of the block, so finding the marker is not
  // enough.
  cut.resize(120 + 60);
  EXPECT_THROW(installer::FindFieldBlock(cut), Exception);
}

// make-installer takes a stub that no one stamped, and refuses an installer
// passed off as one: any field changed makes it "touched".
TEST(FieldsUntouched, DeliveredOrBlankOnly) {
  // Only the texts are cleared. The alignment bytes stay 0xAA and the stub must still count as
  // blank.
  auto blank = FakeStub();
  std::memset(blank.data() + 120 + installer::kNameOffset, 0, 50);
  std::memset(blank.data() + 120 + installer::kVersionOffset, 0, 10);
  std::memset(blank.data() + 120 + installer::kExeOffset, 0, 20);
  // Changes the name alone; one field that differs is enough.
  auto stamped = FakeStub();
  installer::StampFields(stamped, {"Other", "1.1 Beta", "quillmark.exe"});
  auto restampedSame = FakeStub();
  installer::StampFields(restampedSame, {"Quillmark", "1.1 Beta", "quillmark.exe"});
  auto junkAfterNul = FakeStub();
  // The last byte of the 20-byte field, well behind the NUL that ends "quillmark.exe": the
  // comparison covers the full width, not just the text.
  junkAfterNul[120 + installer::kExeOffset + 19] = 'x';
  const struct {
    const char* label;
    std::vector<std::uint8_t> stub;
    bool untouched;
    const char* name;
  } rows[] = {
      {"as delivered", FakeStub(), true, "Quillmark"},
      {"blank", blank, true, ""},
      {"stamped", stamped, false, "Other"},
      {"stamped with the delivered texts", restampedSame, true, "Quillmark"},
      {"bytes after the text's NUL", junkAfterNul, false, "Quillmark"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    std::string name;
    // The name is filled in whatever the answer is, as the "stamped" row shows with "Other".
    EXPECT_EQ(installer::FieldsUntouched(row.stub, name), row.untouched);
    EXPECT_EQ(name, row.name);
  }
}

// The trailer holds the archive's offset, not its size: 0x01 * 256 + 0x2C = 256 + 44 = 300, the
// stub's length. The total is 300 + 3 + 5 + 4 = 312, or 39 * 8.
TEST(BuildInstaller, StubThenArchiveThenOffsetTrailer) {
  const auto stub = FakeStub();
  const std::vector<std::uint8_t> archive = {1, 2, 3};
  const auto img = installer::BuildInstaller(stub, archive, {"X", "1", "x.exe"});
  // Five zeros after the archive, so that the trailer ends on an 8-byte
  // boundary.
  ASSERT_EQ(img.size(), stub.size() + 3 + 5 + 4);
  EXPECT_EQ(FieldAt(img, 120 + installer::kNameOffset, 2), std::string("X\0", 2));
  EXPECT_EQ(img[300], 1);
  EXPECT_EQ(img[302], 3);
  EXPECT_EQ(FieldAt(img, 303, 5), std::string(5, '\0'));
  // 300 little-endian
  EXPECT_EQ(img[308], 0x2C);
  EXPECT_EQ(img[309], 0x01);
  EXPECT_EQ(img[310], 0);
  EXPECT_EQ(img[311], 0);
}

// --- texts of the extraction command ------------------------------------------------

bool NoLeadBytes(unsigned char) { return false; }
// Shift-JIS lead bytes: 0x81-0x9F and 0xE0-0xFC.
bool ShiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

struct JoinCase {
  const char* folder;
  const char* name;
  const char* joinPath;
  const char* joinFolder;
};

// The two functions differ in these rows only for an empty folder, where JoinFolder still puts the
// backslash in front. A backslash that starts the name is not looked at, so "C:\X" and "\A" give
// two in a row.
TEST(JoinPath, OneBackslashBetween) {
  const JoinCase cases[] = {
      {"", "A", "A", "\\A"},
      {"C:\\", "A", "C:\\A", "C:\\A"},
      {"C:\\Users\\me\\Desktop", "A", "C:\\Users\\me\\Desktop\\A", "C:\\Users\\me\\Desktop\\A"},
      {"C:\\X", "\\A", "C:\\X\\\\A", "C:\\X\\\\A"},
      {"C:\\X\\", "a.exe", "C:\\X\\a.exe", "C:\\X\\a.exe"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(sfx::JoinPath(c.folder, c.name, NoLeadBytes), c.joinPath) << c.folder;
    EXPECT_EQ(sfx::JoinFolder(c.folder, c.name, NoLeadBytes), c.joinFolder) << c.folder;
  }
}

TEST(JoinPath, DoubleByteCharacterEndingIn5CIsNotABackslash) {
  const std::string folder = "C:\\\x95\x5C";  // one two-byte character, trail byte 0x5C
  EXPECT_FALSE(sfx::EndsWithBackslash(folder, ShiftJisLead));
  EXPECT_EQ(sfx::JoinPath(folder, "A", ShiftJisLead), folder + "\\A");
  EXPECT_EQ(sfx::JoinPath(folder + "\\", "A", ShiftJisLead), folder + "\\A");
  // Read byte by byte, the same folder seems to end in one.
  EXPECT_TRUE(sfx::EndsWithBackslash(folder, NoLeadBytes));
  // The folder of a path is cut at its last whole backslash.
  EXPECT_EQ(sfx::LastBackslash(folder, ShiftJisLead), 2u);
  EXPECT_EQ(sfx::LastBackslash(folder, NoLeadBytes), 4u);
  EXPECT_EQ(sfx::LastBackslash(folder + "\\x", ShiftJisLead), 5u);
  EXPECT_EQ(sfx::LastBackslash("name", ShiftJisLead), std::string::npos);
}

// Install walks this chain until it meets a folder that exists, and removes the ones it made in
// the same order, which works only deepest first. Drive and share roots are left out, and doubled
// or closing separators add no empty entry.
TEST(FolderChain, EachFolderDeepestFirstAboveTheRoot) {
  using Chain = std::vector<std::string>;
  const std::pair<const char*, Chain> cases[] = {
      {"C:\\a\\b c\\d", {"C:\\a\\b c\\d", "C:\\a\\b c", "C:\\a"}},
      {"C:\\a\\\\b\\", {"C:\\a\\\\b", "C:\\a"}},
      {"C:/a/b", {"C:/a/b", "C:/a"}},
      {"C:\\", {}},
      {"C:", {}},
      {"C:a\\b", {"C:a\\b", "C:a"}},
      {"\\\\srv\\share\\a\\b", {"\\\\srv\\share\\a\\b", "\\\\srv\\share\\a"}},
      {"\\\\srv\\share\\", {}},
      {"\\\\srv\\share", {}},
      {"\\a\\b", {"\\a\\b", "\\a"}},
      {"rel\\dir", {"rel\\dir", "rel"}},
      {"", {}},
  };
  for (const auto& [folder, chain] : cases) {
    EXPECT_EQ(sfx::FolderChain(folder, NoLeadBytes), chain) << folder;
  }
  // A 0x5C that is a trail byte neither splits nor ends a folder.
  EXPECT_EQ(sfx::FolderChain("C:\\\x95\x5C\\d", ShiftJisLead),
            (Chain{"C:\\\x95\x5C\\d", "C:\\\x95\x5C"}));
}

// A name without a dot gives an empty base, not the whole name; Install would then look for an
// icon called ".ico".
TEST(BaseName, UpToTheFirstDot) {
  EXPECT_EQ(sfx::BaseName("quillmark.exe"), "quillmark");
  EXPECT_EQ(sfx::BaseName("a.b.exe"), "a");
  EXPECT_EQ(sfx::BaseName("noext"), "");
  EXPECT_EQ(sfx::BaseName(".exe"), "");
}

TEST(Texts, CompletionMessageAndTitleStrip) {
  EXPECT_EQ(sfx::CompletionMessage("Quillmark"),
            "Quillmark extraction was completed. You can click on the Quillmark icon on the "
            "desktop to execute it");
  // FormCreate keeps the last version.size() + 2 characters of this text when it shortens it: here
  // 8 + 2 = 10, " v1.1 Beta".
  EXPECT_EQ(sfx::TitleStrip("Quillmark", "1.1 Beta"), "Quillmark v1.1 Beta");
  EXPECT_EQ(sfx::TitleStrip("", "1.1"), " v1.1");
}

}  // namespace
}  // namespace bv
