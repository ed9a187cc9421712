// The progress line's layout: it never takes more columns than it is given,
// whatever the width, the numbers or the name, and leaves out the least
// needed parts first.
#include "cli/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bv::cli {
namespace {

TEST(ProgressLine, NeverWiderThanTheTerminalLessOneColumn) {
  const std::string longAscii(300, 'n');
  const std::string wide =
      "\xE6\x96\x87\xE6\x9B\xB8/\xE6\x96\x87\xE6\x9B\xB8.txt";      // CJK, two columns each
  const std::string notUtf8 = "caf\xE9 \xFF\xFE/r\xE9sum\xE9.doc";  // code-page bytes
  const std::vector<ProgressState> states = {
      {0, 0, 0, ""},
      {123, 0, 3.0, "docs/manual.txt"},
      {5 << 20, 10 << 20, 2.0, longAscii},
      {0x7FFFFFFFLL * 2, 0x7FFFFFFF, 1e6, wide},  // past the total: clamped at 100 %
      {1, 1LL << 40, 0.7, notUtf8},
  };
  for (const ProgressState& st : states) {
    for (int width = 0; width <= 160; ++width) {
      const std::string line = ProgressLine(st, width);
      EXPECT_LE(TextColumns(line), std::max(width - 1, 0)) << "width " << width << ": " << line;
    }
  }
}

TEST(ProgressLine, LeavesOutTheLeastNeededFirst) {
  const ProgressState st{3 << 20, 12 << 20, 1.0, "app/docs/manual.txt"};
  const std::string wide = ProgressLine(st, 120);
  EXPECT_EQ(wide.substr(0, 4), " 25%");
  for (const char* part :
       {"3.00 MiB of 12.0 MiB", "3.00 MiB/s", "0:03 left", "[#####", "app/docs/manual.txt"}) {
    EXPECT_NE(wide.find(part), std::string::npos) << part << " in " << wide;
  }
  // Narrower: the name is cut at its start, then goes with the bar, then the
  // time left and the speed; the percentage stays longest.
  const std::string w80 = ProgressLine(st, 80);
  EXPECT_TRUE(w80.ends_with("/manual.txt") && w80.find("  ...") != std::string::npos) << w80;
  const std::string w40 = ProgressLine(st, 40);
  EXPECT_EQ(w40.find("manual"), std::string::npos);
  EXPECT_NE(w40.find("of 12.0 MiB"), std::string::npos) << w40;
  EXPECT_EQ(ProgressLine(st, 8), " 25%");
  EXPECT_EQ(ProgressLine(st, 1), "");
}

TEST(ProgressLine, SaysSoWhenNothingIsMeasuredYet) {
  const std::string line = ProgressLine({0, 100, 0.1, ""}, 100);
  EXPECT_NE(line.find("--/s"), std::string::npos) << line;
  EXPECT_NE(line.find("--:-- left"), std::string::npos) << line;
  // An unknown total: bytes and speed only, no percentage or bar.
  const std::string unknown = ProgressLine({2048, 0, 1.0, ""}, 100);
  EXPECT_EQ(unknown.find('%'), std::string::npos) << unknown;
  EXPECT_EQ(unknown.find('['), std::string::npos) << unknown;
  EXPECT_NE(unknown.find("2.00 KiB"), std::string::npos) << unknown;
}

TEST(ProgressLine, Numbers) {
  const std::vector<std::pair<std::int64_t, std::string>> bytes = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {10 * 1024, "10.0 KiB"},
      {1048575, "1.00 MiB"},
      {(1LL << 30) * 3 / 2, "1.50 GiB"},
      {-5, "0 B"}};
  for (const auto& [n, text] : bytes) EXPECT_EQ(HumanBytes(n), text) << n;
  EXPECT_EQ(Seconds(0.4249), "0.42 s");
  EXPECT_EQ(Seconds(12.46), "12.5 s");
  EXPECT_EQ(Seconds(75.2), "75 s");
  EXPECT_EQ(TextColumns("abc"), 3);
  EXPECT_EQ(TextColumns("\xC3\xA9t\xC3\xA9"), 3);  // two-byte characters, one column each
  EXPECT_EQ(TextColumns("\xE6\x96\x87"), 2);       // a wide character
  EXPECT_EQ(TextColumns("\xE9\xFF"), 2);           // no UTF-8: a column per byte
  EXPECT_EQ(TextColumns("\xE6\x96"), 2);           // a cut sequence: a column per byte
  // Ill-formed sequences are a column per byte too: a terminal draws a
  // replacement for each byte, so counting one column for all would let the
  // line overflow.
  EXPECT_EQ(TextColumns("\xC0\xAF"), 2);          // an overlong '/'
  EXPECT_EQ(TextColumns("\xED\xA0\x80"), 3);      // a surrogate
  EXPECT_EQ(TextColumns("\xF5\x80\x80\x80"), 4);  // no such lead byte
}

}  // namespace
}  // namespace bv::cli
