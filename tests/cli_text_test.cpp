// The command-line tool's text handling: member patterns, sizes with units,
// stored names through a code page, JSON strings and the UTF-8 they all read.
// Each is a table of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/flat_names.h"
#include "cli/json.h"
#include "cli/names.h"
#include "cli/pattern.h"
#include "cli/printable.h"
#include "cli/sizes.h"
#include "cli/utf8.h"

namespace bv::cli {
namespace {

// --- patterns ------------------------------------------------------------------

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

class PatternTest : public testing::TestWithParam<MatchCase> {};

TEST_P(PatternTest, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(PatternMatches(c.pattern, c.path), c.matches)
      << "pattern \"" << c.pattern << "\", path \"" << c.path << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    testing::Values(
        // Without a separator: any component, at any depth.
        MatchCase{"*.txt", "a.txt", true}, MatchCase{"*.txt", "app\\docs\\a.txt", true},
        MatchCase{"*.txt", "app\\a.txt.bak", false}, MatchCase{"docs", "app\\docs\\a.txt", true},
        MatchCase{"docs", "app\\docs", true}, MatchCase{"doc", "app\\docs\\a.txt", false},
        // With one: anchored at the start, '/' and '\' alike.
        MatchCase{"app/*.txt", "app\\a.txt", true}, MatchCase{"app\\*.txt", "app/a.txt", true},
        MatchCase{"app/*.txt", "app\\docs\\a.txt", false},
        MatchCase{"app/*.txt", "x\\app\\a.txt", false},
        MatchCase{"docs/a.txt", "app\\docs\\a.txt", false},
        // '*' and '?' stay within a component; "**" crosses any number.
        MatchCase{"app*", "app\\x", true}, MatchCase{"a*/x", "app\\x", true},
        MatchCase{"a*x", "a\\x", false}, MatchCase{"a?x", "a\\x", false},
        MatchCase{"app/**/a.txt", "app\\a.txt", true},
        MatchCase{"app/**/a.txt", "app\\b\\c\\a.txt", true},
        MatchCase{"app/**/a.txt", "other\\app\\a.txt", false}, MatchCase{"**/a.txt", "a.txt", true},
        MatchCase{"**/a.txt", "x\\y\\a.txt", true}, MatchCase{"app/**", "app\\x\\y", true},
        MatchCase{"**", "anything\\at\\all", true},
        // A folder takes what is below it; a trailing separator only that.
        MatchCase{"app/docs", "app\\docs\\a.txt", true}, MatchCase{"app", "app", true},
        MatchCase{"app/", "app\\x", true}, MatchCase{"app/", "app", false},
        MatchCase{"docs/", "app\\docs", false}, MatchCase{"docs/", "app\\docs\\a", true},
        // Leading "/", "./" and a drive prefix as `list` shows it change nothing.
        MatchCase{"/app/a.txt", "app\\a.txt", true}, MatchCase{"./app/a.txt", "app\\a.txt", true},
        MatchCase{"d:\\app\\a.txt", "app\\a.txt", true}, MatchCase{"./a.txt", "x\\a.txt", false},
        // Classes.
        MatchCase{"[ab].txt", "b.txt", true}, MatchCase{"[ab].txt", "c.txt", false},
        MatchCase{"[a-c]?.txt", "cz.txt", true}, MatchCase{"[!a-c].txt", "c.txt", false},
        MatchCase{"[^a-c].txt", "d.txt", true}, MatchCase{"[]].txt", "].txt", true},
        MatchCase{"[*].txt", "*.txt", true}, MatchCase{"[*].txt", "a.txt", false},
        MatchCase{"[a.txt", "[a.txt", true},  // no closing ']': a plain '['
        // Characters are UTF-8, and letter case matters.
        MatchCase{"?.txt", "\xc3\xbc.txt", true},
        MatchCase{"[\xc3\xa0-\xc3\xbf].txt", "\xc3\xbc.txt", true},
        MatchCase{"README", "readme", false}, MatchCase{"*", "", false},
        // A byte that is not UTF-8 is a character of its own, also inside an
        // ill-formed sequence (here an overlong NUL).
        MatchCase{"?.txt", "\xfc.txt", true}, MatchCase{"???", "\xe0\x80\x80", true},
        MatchCase{"?", "\xe0\x80\x80", false},
        // Stars that must give back what they took.
        MatchCase{"*a*b*c", "xaxbxbxc", true}, MatchCase{"*a*b*c", "xaxbxbx", false},
        MatchCase{"a*", "a", true}, MatchCase{"*?", "", false}));

TEST(PatternProblem, EmptyAndNamelessPatterns) {
  EXPECT_NE(PatternProblem(""), "");
  EXPECT_NE(PatternProblem("/"), "");
  EXPECT_NE(PatternProblem("./"), "");
  EXPECT_NE(PatternProblem("."), "");
  EXPECT_EQ(PatternProblem("*"), "");
  EXPECT_EQ(PatternProblem("a/"), "");
}

TEST(Selection, ExclusionWinsAndUsedPatternsAreCounted) {
  Selection s({"*.txt", "*.md", "nothing"}, {"secret*"});
  EXPECT_TRUE(s.Takes("a\\b.txt"));
  EXPECT_FALSE(s.Takes("a\\secret.txt"));  // "*.txt" still counts as used
  EXPECT_FALSE(s.Takes("a\\b.exe"));
  EXPECT_EQ(s.Unused(), (std::vector<std::string>{"*.md", "nothing"}));
  Selection all({}, {"*.o"});
  EXPECT_TRUE(all.Takes("x.c"));
  EXPECT_FALSE(all.Takes("x.o"));
  EXPECT_TRUE(all.Unused().empty());
}

// A path of many components, matched by patterns with many "**": the
// matcher's work grows with the product of the two, not exponentially.
TEST(PatternTest, ManyComponentsAndDoubleStarsStayQuick) {
  std::string path;
  for (int i = 0; i < 8000; ++i) path += "a\\";
  path += "b";
  EXPECT_FALSE(PatternMatches("**/**/**/**/**/c", path));
  EXPECT_TRUE(PatternMatches("**/**/**/**/**/b", path));
  EXPECT_FALSE(PatternMatches("c", path));
}

// --- sizes -------------------------------------------------------------------------

struct SizeCase {
  const char* text;
  std::int64_t bytes;  // -1: refused
};

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, Parses) {
  const SizeCase& c = GetParam();
  std::int64_t bytes = -7;
  std::string why;
  const bool ok = ParseSize(c.text, bytes, why);
  if (c.bytes < 0) {
    EXPECT_FALSE(ok) << c.text << " gave " << bytes;
    EXPECT_NE(why.find(std::string("\"") + c.text + "\""), std::string::npos) << why;
  } else {
    EXPECT_TRUE(ok) << c.text << ": " << why;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SizeTest,
    testing::Values(SizeCase{"0", 0}, SizeCase{"100000", 100000}, SizeCase{"64K", 65536},
                    SizeCase{"64k", 65536}, SizeCase{"3M", 3 << 20},
                    SizeCase{"1G", std::int64_t{1} << 30}, SizeCase{"1GiB", std::int64_t{1} << 30},
                    SizeCase{"1gib", std::int64_t{1} << 30}, SizeCase{"2T", std::int64_t{2} << 40},
                    SizeCase{"1KB", 1000}, SizeCase{"5MB", 5000000},
                    SizeCase{"9223372036854775807", INT64_MAX},
                    SizeCase{"8388607T", std::int64_t{8388607} << 40},
                    // Refused: empty, signs, fractions, spaces, unknown units, overflow.
                    SizeCase{"", -1}, SizeCase{"K", -1}, SizeCase{"-5", -1}, SizeCase{"+5", -1},
                    SizeCase{"1.5M", -1}, SizeCase{"3 M", -1}, SizeCase{"3X", -1},
                    SizeCase{"3MiBs", -1}, SizeCase{"3Bi", -1}, SizeCase{"3iB", -1},
                    SizeCase{"9223372036854775808", -1}, SizeCase{"8388608T", -1},
                    SizeCase{"99999999999999999999999", -1}));

// --- stored names through a code page -----------------------------------------------

struct NameCase {
  const char* codePage;
  std::string stored;  // bytes in the code page
  std::string utf8;    // what they read as; "" when they must not convert
};

class NameTest : public testing::TestWithParam<NameCase> {};

TEST_P(NameTest, ConvertsBothWays) {
  const NameCase& c = GetParam();
  NameCodec codec;
  std::string why;
  ASSERT_TRUE(NameCodec::Open(c.codePage, codec, why)) << why;
  std::string out;
  const bool ok = codec.ToUtf8(c.stored, out, why);
  if (c.utf8.empty()) {
    EXPECT_FALSE(ok) << "converted to " << out;
    EXPECT_FALSE(why.empty());
    return;
  }
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(out, c.utf8);
  std::string back;
  ASSERT_TRUE(codec.FromUtf8(c.utf8, back, why)) << why;
  EXPECT_EQ(back, c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameTest,
    testing::Values(
        NameCase{"windows-1252", "app\\readme.txt", "app\\readme.txt"},
        NameCase{"windows-1252",
                 "caf\xe9\\\xfc"
                 "ber.txt",
                 "caf\xc3\xa9\\\xc3\xbc"
                 "ber.txt"},
        NameCase{"windows-1252", "\x80 \x9f", "\xe2\x82\xac \xc5\xb8"},  // euro sign, Y diaeresis
        NameCase{"windows-1252", "a\x81.txt", ""},  // a byte Windows-1252 leaves undefined
        NameCase{"cp437", "\x81\\\x9b", "\xc3\xbc\\\xc2\xa2"},
        // A double-byte character whose second byte is 0x5C: the name is
        // split there as the restore splits it, and the halves do not
        // convert, so it is refused rather than cut.
        NameCase{"cp932", "\x95\\.txt", ""}, NameCase{"cp932", "\x82\xa0.txt", "\xe3\x81\x82.txt"},
        NameCase{"utf-8", "\xc3\xbc.txt", "\xc3\xbc.txt"}, NameCase{"utf-8", "\xfc.txt", ""},
        NameCase{"raw", "\xfc\x81\\x", "\xfc\x81\\x"}));

TEST(NameCodec, RefusesWhatCannotBeTrusted) {
  for (const char* name : {"no-such-code-page", "windows-1252//TRANSLIT", "cp1252//IGNORE", "",
                           "UTF-16",        // not ASCII at all
                           "SHIFT_JIS"}) {  // turns '\' into a yen sign
    NameCodec codec;
    std::string why;
    EXPECT_FALSE(NameCodec::Open(name, codec, why)) << name;
    EXPECT_FALSE(why.empty()) << name;
  }
  NameCodec codec;
  std::string why;
  EXPECT_TRUE(NameCodec::Open("RAW", codec, why));
  EXPECT_TRUE(codec.Raw());
}

TEST(NameCodec, UnconvertibleUtf8IsRefusedForPacking) {
  NameCodec codec;
  std::string why, out;
  ASSERT_TRUE(NameCodec::Open("windows-1252", codec, why));
  EXPECT_FALSE(codec.FromUtf8("\xe6\x97\xa5.txt", out, why));  // a CJK character
  EXPECT_NE(why.find("\xe6\x97\xa5"), std::string::npos) << why;
  EXPECT_FALSE(codec.FromUtf8("\xfc.txt", out, why));  // not UTF-8 at all
}

// The lead bytes a code page's names are cut with, as Windows has them
// (cp950's 0x81 to 0xA0 are its user-defined characters, which this system
// does not read): only for code pages of one- and two-byte characters.
TEST(NameCodec, LeadBytesOfDoubleByteCodePagesOnly) {
  struct Case {
    const char* codePage;
    std::vector<unsigned char> lead, notLead;
  };
  const Case cases[] = {
      {"cp932", {0x81, 0x95, 0x9F, 0xE0, 0xFC}, {0x80, 0xA1, 0xDF, 0x5C, 'a'}},
      {"cp936", {0x81, 0xB1, 0xFE}, {0x80, 0xFF, 0x5C}},
      {"cp949", {0x81, 0xB0, 0xC9, 0xFE}, {0x80, 0xFF}},
      {"cp950", {0x81, 0xA0, 0xA4, 0xF9, 0xFE}, {0x80, 0xFF}},
      {"windows-1252", {}, {0x81, 0xB9, 0xE9, 0xFF}},
      {"utf-8", {}, {0xC3, 0xE3, 0xF0}},  // characters of up to four bytes
      {"raw", {}, {0x81, 0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    NameCodec codec;
    std::string why;
    ASSERT_TRUE(NameCodec::Open(c.codePage, codec, why)) << why;
    for (const unsigned char b : c.lead) EXPECT_TRUE(codec.Lead()(b)) << int{b};
    for (const unsigned char b : c.notLead) EXPECT_FALSE(codec.Lead()(b)) << int{b};
  }
}

// --flat's record of the names taken: only files put in place count, a name
// taken twice is said once with how many entries and the last, and nothing
// is said of a restore that put nothing in place.
TEST(FlatNames, CollisionsOfFilesPutInPlace) {
  using Collisions = std::vector<std::string>;
  struct Step {
    char what;  // 's' starts (key, the entry), 'f' fails the one in hand (its path)
    const char* key;
    const char* from;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t restored;  // the engine's count at the end
    Collisions said;        // "path last entries"
  };
  const Case cases[] = {
      {"no name twice", {{'s', "a", "1"}, {'s', "b", "2"}}, 2, {}},
      {"twice", {{'s', "x", "1"}, {'s', "x", "2"}}, 2, {"x 2 2"}},
      {"three times, said once",
       {{'s', "x", "1"}, {'s', "y", "2"}, {'s', "x", "3"}, {'s', "x", "4"}},
       4,
       {"x 4 3"}},
      {"a failed entry replaced nothing",
       {{'s', "x", "1"}, {'s', "x", "2"}, {'f', "x", ""}, {'s', "x", "3"}},
       2,
       {"x 3 2"}},
      {"only a failed one after the first",
       {{'s', "x", "1"}, {'s', "x", "2"}, {'f', "x", ""}},
       1,
       {}},
      {"another file's failure is not the one in hand's",
       {{'s', "x", "1"}, {'f', "other", ""}, {'s', "x", "2"}},
       2,
       {"x 2 2"}},
      {"the last one stopped before it was in place", {{'s', "x", "1"}, {'s', "x", "2"}}, 1, {}},
      {"nothing put in place (all or nothing)", {{'s', "x", "1"}, {'s', "x", "2"}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatNames flat;
    for (const Step& s : c.steps) {
      // The file's path is its key here.
      if (s.what == 's') flat.Start(s.key, s.key, s.from);
      if (s.what == 'f') flat.Failed(s.key);
    }
    flat.End(c.restored);
    Collisions said;
    for (const FlatNames::Collision& k : flat.Collisions()) {
      said.push_back(k.path + " " + k.last + " " + std::to_string(k.entries));
    }
    EXPECT_EQ(said, c.said);
  }
}

// Many names, none taken twice, through every growth of the table: nothing
// is said.
TEST(FlatNames, ManyDistinctNamesAreNotTakenTwice) {
  FlatNames flat;
  constexpr int kNames = 200000;
  for (int i = 0; i < kNames; ++i) flat.Start(std::to_string(i), "p", "e");
  flat.End(kNames);
  EXPECT_TRUE(flat.Collisions().empty());
}

TEST(MemberName, DropsTheDrivePrefix) {
  NameCodec codec;
  std::string why;
  ASSERT_TRUE(NameCodec::Open("windows-1252", codec, why));
  const MemberName m = ReadMemberName(codec, "d:\\caf\xe9.txt");
  EXPECT_TRUE(m.converted);
  EXPECT_EQ(m.path, "caf\xc3\xa9.txt");
  EXPECT_EQ(StoredNameAsRead("d:\\caf\xe9.txt", m), "d:\\caf\xc3\xa9.txt");
  const MemberName bad = ReadMemberName(codec, "d:\\a\x81");
  EXPECT_FALSE(bad.converted);
  EXPECT_EQ(bad.path, "a\x81");
  EXPECT_EQ(ReadMemberName(codec, "d:\\").path, "");
}

// --- UTF-8 ---------------------------------------------------------------------------

struct Utf8Case {
  std::string bytes;
  char32_t cp;  // of the first character
  std::size_t size;
  bool valid;
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, DecodesTheFirstCharacter) {
  const Utf8Case& c = GetParam();
  const Utf8Char got = DecodeUtf8(c.bytes, 0);
  EXPECT_EQ(got.cp, c.cp);
  EXPECT_EQ(got.size, c.size);
  EXPECT_EQ(got.valid, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Test,
    testing::Values(
        // The first and last code point of each length, and the last below the
        // surrogates.
        Utf8Case{std::string(1, '\0'), 0, 1, true}, Utf8Case{"\x7f", 0x7F, 1, true},
        Utf8Case{"\xc2\x80", 0x80, 2, true}, Utf8Case{"\xdf\xbf", 0x7FF, 2, true},
        Utf8Case{"\xe0\xa0\x80", 0x800, 3, true}, Utf8Case{"\xef\xbf\xbf", 0xFFFF, 3, true},
        Utf8Case{"\xed\x9f\xbf", 0xD7FF, 3, true}, Utf8Case{"\xf0\x90\x80\x80", 0x10000, 4, true},
        Utf8Case{"\xf4\x8f\xbf\xbf", 0x10FFFF, 4, true},
        // Not UTF-8: the first byte alone, as its value.
        Utf8Case{"\x80\x80", 0x80, 1, false},          // a continuation byte first
        Utf8Case{"\xc0\xaf", 0xC0, 1, false},          // overlong, two bytes
        Utf8Case{"\xe0\x9f\xbf", 0xE0, 1, false},      // overlong, three bytes
        Utf8Case{"\xf0\x8f\xbf\xbf", 0xF0, 1, false},  // overlong, four bytes
        Utf8Case{"\xed\xa0\x80", 0xED, 1, false},      // a surrogate
        Utf8Case{"\xf4\x90\x80\x80", 0xF4, 1, false},  // past U+10FFFF
        Utf8Case{"\xf5\x80\x80\x80", 0xF5, 1, false},  // no such lead byte
        Utf8Case{"\xe2\x82", 0xE2, 1, false},          // cut short
        Utf8Case{"\xe2\x28\xa1", 0xE2, 1, false},      // the second byte no continuation
        Utf8Case{"\xf0\x9f\x98(", 0xF0, 1, false}));   // the last byte no continuation

// --- JSON ---------------------------------------------------------------------------

struct JsonCase {
  std::string bytes;
  const char* json;  // the string literal
  bool utf8;
};

class JsonTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonTest, Escapes) {
  const JsonCase& c = GetParam();
  EXPECT_EQ(JsonString(c.bytes), c.json);
  EXPECT_EQ(IsUtf8(c.bytes), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonTest,
    testing::Values(
        JsonCase{"plain", "\"plain\"", true},
        JsonCase{"d:\\a \"b\"", "\"d:\\\\a \\\"b\\\"\"", true},
        JsonCase{std::string("\0\x01\b\t\n\f\r\x1f\x7f", 9),
                 "\"\\u0000\\u0001\\b\\t\\n\\f\\r\\u001f\\u007f\"", true},
        JsonCase{"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80",
                 "\"\xc3\xbc \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
        JsonCase{"\xfc", "\"\xef\xbf\xbd\"", false},                  // a lone Latin-1 byte
        JsonCase{"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", false},  // an overlong '/'
        JsonCase{"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", false},  // a surrogate
        JsonCase{"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
                 false},                                                  // past U+10FFFF
        JsonCase{"a\xe2\x82", "\"a\xef\xbf\xbd\xef\xbf\xbd\"", false}));  // cut short

TEST(JsonObject, NamesNotUtf8GetTheirBytesInHex) {
  JsonObject o;
  o.Text("name", "d:\\caf\xe9").Int("size", -1).Bool("ok", true).Null("none");
  EXPECT_EQ(o.Str(),
            "{\"name\":\"d:\\\\caf\xef\xbf\xbd\",\"name_hex\":\"643a5c636166e9\",\"size\":-1,"
            "\"ok\":true,\"none\":null}");
  JsonArray a;
  a.Add(JsonObject().Text("k", "v").Str()).Add("1");
  EXPECT_EQ(a.Str(), "[{\"k\":\"v\"},1]");
}

// --- text bound for a terminal -----------------------------------------------------

struct PrintableCase {
  std::string in;
  std::string shown;
};

class PrintableTest : public testing::TestWithParam<PrintableCase> {};

TEST_P(PrintableTest, EscapesWhatATerminalActsOn) {
  EXPECT_EQ(Printable(GetParam().in), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrintableTest,
    testing::Values(PrintableCase{"d:\\app\\a b.txt", "d:\\app\\a b.txt"},  // backslashes stay
                    PrintableCase{std::string("a\0b\x1b[31m\n", 9), "a\\x00b\\x1b[31m\\x0a"},  // C0
                    PrintableCase{"del\x7f", "del\\x7f"},
                    // C1 as UTF-8, CSI among them; the characters around it stay.
                    PrintableCase{"\xc2\x80-\xc2\x9b-\xc2\x9f", "\\xc2\\x80-\\xc2\\x9b-\\xc2\\x9f"},
                    PrintableCase{"\xc2\xa0\xc3\xbc\xe2\x82\xac",
                                  "\xc2\xa0\xc3\xbc\xe2\x82\xac"},  // NBSP, ü, €
                    // Bytes that are no UTF-8: 0x80-0x9F alone are C1 to an 8-bit
                    // terminal; the rest, continuation bytes inside a valid sequence
                    // included, stay.
                    PrintableCase{"\x9b\x80x", "\\x9b\\x80x"}, PrintableCase{"caf\xe9", "caf\xe9"},
                    PrintableCase{"\xe2\x82\x9b", "\xe2\x82\x9b"},  // U+209B
                    PrintableCase{"\xe2\x9b", "\xe2\\x9b"}));       // cut short: 0x9B alone

}  // namespace
}  // namespace bv::cli
