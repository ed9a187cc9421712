// An installer's settings: the section's bytes as the stub reads them, the
// section found in an installer's seal from its end, a seal given settings
// afterwards, and the path an installer that keeps folders gives each name.
#include "backup/installer_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backup/payload.h"
#include "backup/safepath.h"
#include "backup/seal.h"
#include "test_support.h"
#include "writer/writer.h"

namespace bv {
namespace {

using bvtest::Bytes;

// A section body by hand: flags, the publisher's stated length, its bytes,
// then whatever follows.
Bytes Body(std::uint32_t flags, std::uint16_t statedLength, std::string_view publisher,
           const Bytes& after = {0, 0}) {
  // The stated length is written apart from the publisher's real size, so a row can make the two
  // disagree: Body(1, 9, "Brass") promises 9 bytes while only 5 and the 2 reserved ones follow.
  Bytes b;
  // Little-endian, low byte first whatever the host's order: flags 0x32 become 32 00 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(flags >> (8 * i)));
  b.push_back(static_cast<std::uint8_t>(statedLength));
  b.push_back(static_cast<std::uint8_t>(statedLength >> 8));
  b.insert(b.end(), publisher.begin(), publisher.end());
  b.insert(b.end(), after.begin(), after.end());
  return b;
}

struct ParseCase {
  const char* label;
  Bytes body;
  SettingsRead want;
  // Like the publisher below, this is compared only in rows that want kOk; refused rows fill both
  // with 0 and "".
  std::uint32_t flags;  // InstallerSettings::Flags() when read
  std::string publisher;
};

class ParseSettingsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseSettingsTest, ReadsOrRefuses) {
  const ParseCase& c = GetParam();
  InstallerSettings s;
  // Starts dirty on purpose. A row with no publisher fails if the parser leaves the old text in
  // place, and a damaged row must come back with nothing set.
  s.publisher = "left over";
  std::string why;
  EXPECT_EQ(ParseSettings(c.body.data(), c.body.size(), s, why), c.want) << c.label;
  if (c.want == SettingsRead::kOk) {
    EXPECT_EQ(s.Flags(), c.flags) << c.label;
    EXPECT_EQ(s.publisher, c.publisher) << c.label;
    EXPECT_TRUE(why.empty()) << c.label;
  } else {
    // A refusal has to give its reason, just as a success has to leave the reason empty.
    EXPECT_FALSE(why.empty()) << c.label;
    EXPECT_FALSE(s.Any()) << c.label << ": a damaged section reads as no setting";
  }
}

// The upper limit, stored as the length bytes FF 00. The 16-bit field could state more, but the
// 256-byte row is refused.
const std::string k255(255, 'p');

// The shortest section is 4 flag bytes, 2 length bytes and 2 reserved bytes, 8 in all. The row
// without reserved bytes stops at 6 and is damaged, whereas extra bytes after the reserved ones
// are accepted. Unknown bits survive the read: 0x30 | 2 comes back as 0x32.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseSettingsTest,
    ::testing::Values(
        ParseCase{"every known flag and a publisher", Body(15, 5, "Brass"), SettingsRead::kOk, 15,
                  "Brass"},
        ParseCase{"keep folders alone, no publisher", Body(1, 0, ""), SettingsRead::kOk, 1, ""},
        ParseCase{"the longest publisher", Body(8, 255, k255), SettingsRead::kOk, 8, k255},
        // A later builder's bit: kept so that the stub can refuse it.
        ParseCase{"unknown bits", Body(0x30 | 2, 0, ""), SettingsRead::kOk, 0x32, ""},
        ParseCase{"bytes a later version adds", Body(4, 2, "Co", {0, 0, 9, 9, 9}),
                  SettingsRead::kOk, 4, "Co"},
        ParseCase{"reserved bytes not zero", Body(1, 0, "", {7, 7}), SettingsRead::kOk, 1, ""},
        ParseCase{"cut in the flags", Bytes{1, 0, 0}, SettingsRead::kDamaged, 0, ""},
        ParseCase{"cut before the reserved bytes", Body(1, 0, "", {}), SettingsRead::kDamaged, 0,
                  ""},
        ParseCase{"publisher longer than the section", Body(1, 9, "Brass"), SettingsRead::kDamaged,
                  0, ""},
        ParseCase{"publisher past 255 bytes", Body(1, 256, std::string(256, 'p')),
                  SettingsRead::kDamaged, 0, ""},
        ParseCase{"NUL in the publisher", Body(1, 3, std::string("a\0b", 3)),
                  SettingsRead::kDamaged, 0, ""}));

TEST(SerializeSettings, NothingChosenIsNoSection) {
  // Empty, not eight zero bytes: callers hand this result straight on as the section, and an empty
  // one stands for having none.
  EXPECT_TRUE(SerializeSettings(InstallerSettings{}).empty());
}

TEST(SerializeSettings, ReadsBackAsWritten) {
  InstallerSettings s;
  s.keepFolders = s.uninstall = true;
  s.publisher = "Brass & Sons";
  const Bytes body = SerializeSettings(s);
  // Comparing with the hand-built body pins the layout itself. The round trip below would still
  // pass if writer and parser shared the same mistake. 12 is the length of "Brass & Sons".
  EXPECT_EQ(body, Body(kKeepFolders | kUninstall, 12, "Brass & Sons"));
  InstallerSettings back;
  std::string why;
  ASSERT_EQ(ParseSettings(body.data(), body.size(), back, why), SettingsRead::kOk) << why;
  EXPECT_EQ(back, s);
}

TEST(SerializeSettings, RefusesWhatCannotBeRead) {
  InstallerSettings s;
  // One byte past the limit. The writer throws for the same publishers that the parser calls
  // damaged, so no section is written that could not be read back.
  s.publisher.assign(256, 'p');
  EXPECT_THROW(SerializeSettings(s), Exception);
  // The explicit count of 3 carries the NUL into the string; without it the text would end at "a".
  s.publisher.assign("a\0b", 3);
  EXPECT_THROW(SerializeSettings(s), Exception);
}

// --- in an installer ------------------------------------------------------------------------

const Bytes kStub = {'M', 'Z', 1, 2, 3, 4, 5, 6};

// An archive with one file of 5000 bytes. The seal is left at the writer's default, and `settings`
// goes in as raw section bytes, where empty means no section.
Bytes SealedArchive(const Bytes& settings) {
  writer::Options opt;
  opt.settings = settings;
  TMemoryStream out;
  writer::EntrySource e;
  e.storedName = "d:\\app\\docs\\read me.txt";
  e.bytes = bvtest::Pattern(5000);
  writer::WriteArchive(out, {e}, opt);
  return out.Data();
}

SettingsRead ReadFrom(const Bytes& image, InstallerSettings& s, std::string& why) {
  TMemoryStream file(image);
  Payload payload;
  // The payload must be located first, because the settings reader takes its position from it.
  if (LocatePayload(file, payload) != PayloadResult::kOk) {
    // ADD_FAILURE marks the test failed but does not return, so the failure shows even in the
    // damage test, where kDamaged by itself would be accepted.
    ADD_FAILURE() << "no payload";
    return SettingsRead::kDamaged;
  }
  return ReadInstallerSettings(file, payload, s, why);
}

InstallerSettings Chosen() {
  InstallerSettings s;
  // Two flags and a publisher, so a comparison covers both the bits and the text.
  s.startMenu = s.perUser = true;
  s.publisher = "Brass";
  return s;
}

TEST(ReadInstallerSettings, FindsTheSectionFromTheEnd) {
  const Bytes image = writer::MakeInstallerImage(kStub, SealedArchive(SerializeSettings(Chosen())));
  InstallerSettings s;
  std::string why;
  ASSERT_EQ(ReadFrom(image, s, why), SettingsRead::kOk) << why;
  EXPECT_EQ(s, Chosen());
}

TEST(ReadInstallerSettings, NoneWithoutSectionOrSeal) {
  InstallerSettings s;
  std::string why;
  // Two ways to have no settings: here the seal is present but holds no section, and further down
  // the archive has no seal at all. Neither counts as damage.
  EXPECT_EQ(ReadFrom(writer::MakeInstallerImage(kStub, SealedArchive({})), s, why),
            SettingsRead::kNone);
  writer::Options unsealed;
  unsealed.seal = false;
  TMemoryStream out;
  writer::WriteArchive(out, {}, unsealed);
  EXPECT_EQ(ReadFrom(writer::MakeInstallerImage(kStub, out.Data()), s, why), SettingsRead::kNone);
  EXPECT_FALSE(s.Any());
}

// Every byte of the block is under its CRC: a flipped flag is damage, never
// another setting.
TEST(ReadInstallerSettings, DamageInTheBlockIsDamage) {
  const Bytes archive = SealedArchive(SerializeSettings(Chosen()));
  const std::size_t start = bvtest::SealStart(archive);
  for (std::size_t at = start; at < archive.size(); ++at) {
    Bytes bad = archive;
    // XOR with 0x04 always changes the byte, so no pass of the loop tests an intact block.
    bad[at] ^= 0x04;
    InstallerSettings s;
    std::string why;
    // The image is built after the damage, so the program and the trailer stay intact and only the
    // block is wrong.
    const SettingsRead got = ReadFrom(writer::MakeInstallerImage(kStub, bad), s, why);
    // A foot that no longer reads as ours is a file without a seal.
    EXPECT_NE(got, SettingsRead::kOk) << "byte " << at - start << " of the block";
    if (got == SettingsRead::kNone) {
      EXPECT_FALSE(s.Any());
    }
  }
}

// The archive's own reader takes the block with its section, and still
// vouches for every byte.
TEST(ReadInstallerSettings, TheArchiveStaysSealed) {
  const Bytes archive = SealedArchive(SerializeSettings(Chosen()));
  seal::VolumeSeal got;
  std::string why;
  const std::size_t start = bvtest::SealStart(archive);
  // Parse is given the block alone, from its start to the archive's end, not the whole archive.
  ASSERT_EQ(seal::Parse(archive.data() + start, archive.size() - start, got, why), seal::Read::kOk)
      << why;
  EXPECT_TRUE(got.hasSettings);
  EXPECT_EQ(got.checks.size(), 2u);  // the list entry and the file
  // The digest covers the bytes ahead of the block and none of the block itself, which is why
  // settings can change without touching it.
  EXPECT_EQ(got.digest, seal::Crc32(0, archive.data(), start));
}

TEST(WithSettings, ReplacesTheSectionAndKeepsTheRest) {
  const Bytes plain = SealedArchive({});
  const std::size_t start = bvtest::SealStart(plain);
  seal::VolumeSeal before;
  std::string why;
  ASSERT_EQ(seal::Parse(plain.data() + start, plain.size() - start, before, why), seal::Read::kOk);
  const Bytes body = SerializeSettings(Chosen());
  // Takes and returns only the block; the archive's bytes before it are not passed in.
  const Bytes added = seal::WithSettings(plain.data() + start, plain.size() - start, body);
  seal::VolumeSeal after;
  ASSERT_EQ(seal::Parse(added.data(), added.size(), after, why), seal::Read::kOk) << why;
  // The checks and the digest describe the archive, so a new section must leave them as they were.
  EXPECT_EQ(after.checks, before.checks);
  EXPECT_EQ(after.digest, before.digest);
  EXPECT_EQ(after.settings, body);
  // Given again, the section is replaced, not doubled; given none, removed.
  InstallerSettings other;
  other.keepFolders = true;
  const Bytes again = seal::WithSettings(added.data(), added.size(), SerializeSettings(other));
  ASSERT_EQ(seal::Parse(again.data(), again.size(), after, why), seal::Read::kOk) << why;
  // With Chosen() the body is 4 + 2 + 5 + 2 = 13 bytes and with keepFolders alone 8, so the block
  // shrinks by 5. A section added beside the old one would make it grow.
  EXPECT_EQ(again.size(), added.size() - body.size() + SerializeSettings(other).size());
  EXPECT_EQ(after.settings, SerializeSettings(other));
  const Bytes removed = seal::WithSettings(again.data(), again.size(), {});
  // Compared byte for byte with the block that never had settings: removal leaves no trace of the
  // section.
  EXPECT_EQ(removed, Bytes(plain.begin() + static_cast<std::ptrdiff_t>(start), plain.end()));
}

// --- kept folders ---------------------------------------------------------------------------

struct PathCase {
  std::string remainder;
  NameVerdict want;
  // Checked only for kPlaceable; the other rows leave it empty.
  std::string placed;
};

class JudgeInstalledPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(JudgeInstalledPathTest, EveryComponentJudged) {
  const PathCase& c = GetParam();
  // Set by hand, so the verdicts do not depend on the code page of the machine running the test.
  LeadBytes lead;
  lead.Set(0x81);  // a double-byte code page's lead byte
  std::string placed;
  EXPECT_EQ(JudgeInstalledPath(c.remainder, lead, placed), c.want) << c.remainder;
  if (c.want == NameVerdict::kPlaceable) {
    EXPECT_EQ(placed, c.placed) << c.remainder;
  }
}

// Both separators split, and the placed path uses backslashes. After the lead byte 0x81, the byte
// 0x5C belongs to the character, so that name is refused whole instead of being split into a
// folder and "a.txt". An empty last component means no file name, while an empty one earlier is
// unsafe. Length is judged by component: 255 bytes pass, even behind "app\", and 256 are too long.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeInstalledPathTest,
    ::testing::Values(
        PathCase{"readme.txt", NameVerdict::kPlaceable, "readme.txt"},
        PathCase{"app\\docs\\manual.txt", NameVerdict::kPlaceable, "app\\docs\\manual.txt"},
        PathCase{"app/docs/manual.txt", NameVerdict::kPlaceable, "app\\docs\\manual.txt"},
        // "Übersetzungen" in windows-1252.
        PathCase{"\xDC"
                 "bersetzungen\\de.txt",
                 NameVerdict::kPlaceable,
                 "\xDC"
                 "bersetzungen\\de.txt"},
        // The second byte of a character is no separator.
        PathCase{"\x81\x5C"
                 "a.txt",
                 NameVerdict::kUnsafe, ""},
        PathCase{"\x81\x40\\a.txt", NameVerdict::kPlaceable, "\x81\x40\\a.txt"},
        PathCase{"", NameVerdict::kNoFileName, ""}, PathCase{"app\\", NameVerdict::kNoFileName, ""},
        PathCase{"app\\\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"..\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"app\\..\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"con\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"app.\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"a:b\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{"a\\b?\\x.txt", NameVerdict::kUnsafe, ""},
        PathCase{std::string(256, 'f') + "\\x.txt", NameVerdict::kTooLong, ""},
        PathCase{"app\\" + std::string(255, 'f'), NameVerdict::kPlaceable,
                 "app\\" + std::string(255, 'f')}));

}  // namespace
}  // namespace bv
