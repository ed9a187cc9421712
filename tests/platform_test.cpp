/*
 * Checks the platform layer's text, path, date, file, stream and component helpers against literal
 * expected results, exception texts included. The tests share no state: those that need files on
 * disk work in their own TempDir, so they can run in any order. Within a test the order does
 * matter, because a later step often starts from the file contents, date or stream position an
 * earlier one left. Streams are closed by ending a block before the file is looked at again by
 * name. The rows for pipes, sockets, links and permissions are built only where POSIX calls exist.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "tests/test_support.h"

using namespace bv;
using bvtest::Bytes;
using bvtest::TempDir;

TEST(Text, FormatReplacesOnePlaceholder) {
  EXPECT_EQ(Format("Please insert disk %s and click OK to continue.", "2"),
            "Please insert disk 2 and click OK to continue.");
  // One argument fills one placeholder: the second %s stays as text, while %% still becomes a
  // single percent sign.
  EXPECT_EQ(Format("%s and %s, 100%%", "a"), "a and %s, 100%");
}

// The whole text must be a decimal number with at most one sign. Leading zeros do not mean octal
// ("010" is 10) and do not count toward overflow. The limit depends on the sign: 2147483648 is
// refused, but -2147483648 is INT32_MIN and accepted.
TEST(Text, StrToInt) {
  const struct {
    const char* text;
    bool ok;
    // Compared only when ok is true; the refused rows carry 0 as filler.
    std::int32_t value;
  } cases[] = {{"2", true, 2},
               {"010", true, 10},
               {"-7", true, -7},
               {"+7", true, 7},
               {"-0", true, 0},
               {"2147483647", true, 2147483647},
               {"+2147483647", true, 2147483647},
               {"-2147483648", true, INT32_MIN},
               {"-0000000000002147483648", true, INT32_MIN},
               {"", false, 0},
               {"2147483648", false, 0},
               {"+2147483648", false, 0},
               {"-2147483649", false, 0},
               {"99999999999999999999", false, 0},
               {"1a", false, 0},
               {" 1", false, 0},
               {"1 ", false, 0},
               {"-", false, 0},
               {"+", false, 0},
               {"+-5", false, 0},
               {"-+5", false, 0},
               {"--5", false, 0},
               {"0x10", false, 0},
               {"abc", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ok) {
      EXPECT_EQ(StrToInt(c.text), c.value);
    } else {
      // Exception messages reach the user, so this one is part of the contract.
      try {
        // When StrToInt throws, the message is never completed and no failure is recorded; control
        // goes straight to the catch. Only a returned value reports one.
        ADD_FAILURE() << "accepted as " << StrToInt(c.text);
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
      }
    }
  }
}

// Both slash kinds separate, and so does a drive's colon. The folder loses its trailing separator
// except at a root, where dropping it would change the meaning: "C:\a.txt" gives "C:\", but
// "C:a.txt" gives "C:".
TEST(Paths, FolderNameAndExtension) {
  const struct {
    const char *path, *dir, *name;
  } cases[] = {{"C:\\Out\\src\\a.txt", "C:\\Out\\src", "a.txt"},
               {"C:\\a.txt", "C:\\", "a.txt"},
               {"C:a.txt", "C:", "a.txt"},
               {"\\a.txt", "\\", "a.txt"},
               {"a.txt", "", "a.txt"},
               {"out\\", "out", ""},
               {"\\\\srv\\x", "\\\\srv", "x"},
               {"/tmp/out\\a", "/tmp/out", "a"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
  }
  EXPECT_EQ(ChangeFileExt("set.arc", ".002"), "set.002");
  EXPECT_EQ(ChangeFileExt("set", ".010"), "set.010");
  // The dot in x.d belongs to a folder, so the extension is added rather than replacing everything
  // after that dot.
  EXPECT_EQ(ChangeFileExt("/tmp/x.d/set", ".002"), "/tmp/x.d/set.002");
  // Just the last extension goes: .arc is replaced and .tar stays.
  EXPECT_EQ(ChangeFileExt("a.b\\set.tar.arc", ".002"), "a.b\\set.tar.002");
  EXPECT_EQ(ChangeFileExt(":STREAM", ".002"), ":STREAM.002");
}

TEST(Dates, DosStampsRoundTripAndRejectNonsense) {
  DosDateTime dt{};
  // The high 16 bits are 10467 = 20*512 + 7*32 + 3, so year 1980+20, month 7, day 3. The low 16
  // bits are 23621 = 11*2048 + 34*32 + 5, and seconds are stored halved, so 5 means 10.
  ASSERT_TRUE(DecodeDosStamp(685988933, &dt));  // 3 July 2000, 11:34:10
  EXPECT_EQ(dt.year, 2000);
  EXPECT_EQ(dt.month, 7);
  EXPECT_EQ(dt.day, 3);
  EXPECT_EQ(dt.hour, 11);
  EXPECT_EQ(dt.minute, 34);
  EXPECT_EQ(dt.second, 10);
  EXPECT_EQ(EncodeDosStamp(dt), 685988933);
  ASSERT_TRUE(DecodeDosStamp(539033600, &dt));  // 1 January 1996, 00:00:00
  EXPECT_EQ(dt.year, 1996);
  EXPECT_FALSE(DecodeDosStamp(0, &dt));                                   // month 0
  EXPECT_FALSE(DecodeDosStamp(0x00210000 | (24 << 11), &dt));             // hour 24
  EXPECT_FALSE(DecodeDosStamp((1 << 25) | (2 << 21) | (29 << 16), &dt));  // 29 Feb 1981
  // Years count from 1980, so 1979 has no encoding and yields -1, the same value FileAge gives for
  // a missing file.
  EXPECT_EQ(EncodeDosStamp({1979, 12, 31, 23, 59, 58}), -1);
}

TEST(Files, AgeExistsAndSetDate) {
  TempDir dir;
  const std::string file = dir / "a.txt";
  EXPECT_EQ(FileAge(file), -1);
  EXPECT_FALSE(FileExists(file));
  {
    TFileStream f(file, TFileMode::fmCreate);
    f.WriteBuffer("abc", 3);
    EXPECT_TRUE(f.SetFileDate(685988933));
    EXPECT_FALSE(f.SetFileDate(0));  // not a date: left alone
  }
  // Also shows that the refused date 0 did not disturb the stamp set before it.
  EXPECT_EQ(FileAge(file), 685988933);
  EXPECT_TRUE(FileExists(file));
  // A stamp past 2043 is negative as a signed number and still a date.
  const std::int32_t late = EncodeDosStamp({2050, 6, 1, 12, 0, 0});
  // 2050 is stored as 70 in the bits from 25 up, and 70*2^25 = 2348810240 exceeds 2147483647. Code
  // must therefore compare FileAge with -1 and not test for a negative result, or such files would
  // look missing.
  ASSERT_LT(late, 0);
  {
    TFileStream f(file, TFileMode::fmOpenWriteShareExclusive);
    EXPECT_TRUE(f.SetFileDate(late));
  }
  EXPECT_EQ(FileAge(file), late);
  // Folders are not files.
  EXPECT_EQ(FileAge(dir.path()), -1);
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_FALSE(DirectoryExists(file));
}

TEST(Files, ForceDirectories) {
  TempDir dir;
  EXPECT_TRUE(ForceDirectories(dir / "a\\b\\c\\"));
  EXPECT_TRUE(DirectoryExists(dir / "a\\b\\c"));
  EXPECT_TRUE(ForceDirectories(dir / "a\\b"));  // already there
  bvtest::WriteAll(dir / "file", {1});
  EXPECT_FALSE(ForceDirectories(dir / "file\\sub"));  // a file blocks it
  try {
    // An empty name raises instead of returning false as a blocked path does, so callers must be
    // ready for both.
    ForceDirectories("");
    FAIL();
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "Unable to create directory");
  }
}

TEST(Streams, FileStreamReadAheadKeepsPositionsExact) {
  TempDir dir;
  const Bytes data = bvtest::Noise(200000);
  bvtest::WriteAll(dir / "f", data);
  TFileStream f(dir / "f", TFileMode::fmOpenReadShareDenyNone);
  EXPECT_EQ(f.Size(), 200000);
  std::uint8_t b[8];
  f.ReadBuffer(b, 4);
  EXPECT_EQ(0, std::memcmp(b, data.data(), 4));
  // Positions are those the caller has consumed, 4 + 100, however far the stream has really read
  // in the file.
  EXPECT_EQ(f.Seek(100, TSeekOrigin::soCurrent), 104);  // inside the read-ahead
  f.ReadBuffer(b, 8);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 104, 8));
  // The 8 bytes read at 104 end at 112, and 112 - 50 = 62.
  EXPECT_EQ(f.Seek(-50, TSeekOrigin::soCurrent), 62);
  f.ReadBuffer(b, 1);
  EXPECT_EQ(b[0], data[62]);
  EXPECT_EQ(f.Seek(150000, TSeekOrigin::soBeginning), 150000);  // outside it
  f.ReadBuffer(b, 8);
  EXPECT_EQ(0, std::memcmp(b, data.data() + 150000, 8));
  std::vector<std::uint8_t> big(100000);
  f.SetPosition(10);
  f.ReadBuffer(big.data(), 100000);  // larger than the read-ahead
  EXPECT_EQ(0, std::memcmp(big.data(), data.data() + 10, 100000));
  EXPECT_EQ(f.Position(), 100010);
  EXPECT_EQ(f.Seek(-1, TSeekOrigin::soBeginning), -1);  // refused, position kept
  EXPECT_EQ(f.Position(), 100010);
  f.SetPosition(199996);
  EXPECT_THROW(f.ReadBuffer(b, 8), EReadError);  // only 4 left
  f.SetPosition(300000);                         // past the end: allowed
  // Read reports the end by returning 0, whereas ReadBuffer raises when it cannot deliver the full
  // count.
  EXPECT_EQ(f.Read(b, 1), 0);
}

TEST(Streams, OpenModesAndErrors) {
  TempDir dir;
  EXPECT_THROW(TFileStream(dir / "missing", TFileMode::fmOpenReadShareDenyNone), EFOpenError);
  EXPECT_THROW(TFileStream(dir / "missing", TFileMode::fmOpenWriteShareExclusive), EFOpenError);
  // The same folder gives a different exception class by mode: EFCreateError when creating,
  // EFOpenError when opening.
  EXPECT_THROW(TFileStream(dir.path(), TFileMode::fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream(dir.path(), TFileMode::fmOpenReadShareDenyNone), EFOpenError);
  {
    TFileStream f(dir / "x", TFileMode::fmCreate);
    f.WriteBuffer("hello", 5);
  }
  {
    TFileStream f(dir / "x", TFileMode::fmCreate);  // replaces
    f.WriteBuffer("hi", 2);
  }
  {
    // Opening for writing keeps the contents, so seeking to the end appends: "hi" becomes "hi!".
    // With fmCreate the earlier "hello" was dropped whole.
    TFileStream f(dir / "x", TFileMode::fmOpenWriteShareExclusive);
    f.Seek(0, TSeekOrigin::soEnd);
    f.WriteBuffer("!", 1);
  }
  EXPECT_EQ(bvtest::ReadAll(dir / "x"), (Bytes{'h', 'i', '!'}));
}

// A name that data chose may lead anywhere: only a regular file opens, and
// the open never waits (a named pipe with no writer would hold a plain one).
TEST(Streams, OpenRegularOpensRegularFilesOnly) {
  TempDir dir;
  bvtest::WriteAll(dir / "file", {'a', 'b'});
  ASSERT_TRUE(ForceDirectories(dir / "folder"));
  struct Row {
    std::string name;
    TOpenVerdict verdict;
    std::string why;  // "": not compared (the system's words)
  };
  std::vector<Row> rows = {
      {"file", TOpenVerdict::kOpened, ""},
      {"none", TOpenVerdict::kMissing, ""},
      {"folder", TOpenVerdict::kNotRegular, "Is a directory"},
  };
#ifndef _WIN32
  // The raw system calls below need the native form of the path, which the platform layer's own
  // functions take care of themselves.
  const auto at = [&](const char* name) { return NativePath(dir / name); };
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  rows.push_back({"fifo", TOpenVerdict::kNotRegular, "Is a named pipe"});
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socketPath = at("socket");
  // The path and its terminating zero must fit sun_path. With a long temporary folder, or no
  // socket, the row is left out and the test goes on.
  if (sock >= 0 && socketPath.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    rows.push_back({"socket", TOpenVerdict::kNotRegular, "Is a socket"});
  }
  // Links are followed and the target is judged: this one ends at a device and is refused, while
  // "link" below ends at a regular file and opens.
  ASSERT_EQ(::symlink("/dev/null", at("device").c_str()), 0);
  rows.push_back({"device", TOpenVerdict::kNotRegular, "Is a device"});
  // The link names itself, so resolving it can only end in ELOOP, which counts as a failure to
  // open and not as a missing file.
  ASSERT_EQ(::symlink("loop", at("loop").c_str()), 0);
  rows.push_back({"loop", TOpenVerdict::kFailed, std::strerror(ELOOP)});
  ASSERT_EQ(::symlink("file", at("link").c_str()), 0);
  rows.push_back({"link", TOpenVerdict::kOpened, ""});
  if (::geteuid() != 0) {  // permissions do not hold for root
    bvtest::WriteAll(dir / "locked", {'x'});
    ASSERT_EQ(::chmod(at("locked").c_str(), 0), 0);
    rows.push_back({"locked", TOpenVerdict::kFailed, std::strerror(EACCES)});
  }
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TOpenVerdict verdict = TOpenVerdict::kOpened;
    // Starts with leftover text so that a successful open must clear it. Likewise verdict starts
    // as kOpened, which a refused row has to overwrite.
    std::string why = "stale";
    const auto file = TFileStream::OpenRegular(dir / row.name, verdict, why);
    EXPECT_EQ(verdict, row.verdict);
    EXPECT_EQ(file != nullptr, row.verdict == TOpenVerdict::kOpened);
    if (!row.why.empty()) {
      EXPECT_EQ(why, row.why);
    }
    if (row.verdict == TOpenVerdict::kOpened) {
      EXPECT_TRUE(why.empty());
      char got[3] = {};
      // Asks for one byte more than the file holds; the short count is 2, and the zeroed third
      // byte ends the string for the next check.
      EXPECT_EQ(file->Read(got, 3), 2);
      EXPECT_STREQ(got, "ab");
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
#ifndef _WIN32
  if (sock >= 0) ::close(sock);
#endif
}

TEST(Streams, MemoryStreamShortWriteRaises) {
  TMemoryStream m;
  m.SetWriteLimit(3);
  // Write takes what fits under the limit and returns that count; WriteBuffer below turns any
  // shortfall into an exception.
  EXPECT_EQ(m.Write("abcd", 4), 3);
  try {
    m.WriteBuffer("x", 1);
    FAIL();
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
  m.SetPosition(0);
  std::uint8_t b[4];
  try {
    // Three bytes were accepted, so a request for four falls short by one and raises.
    m.ReadBuffer(b, 4);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
}

TEST(Components, OwnerDestroysOwned) {
  struct Probe : TComponent {
    Probe(TComponent* o, int* count) : TComponent(o), count_(count) {}
    // Counts destructions through a pointer, because the counter has to outlive the probes.
    ~Probe() override { ++*count_; }
    int* count_;
  };
  int destroyed = 0;
  auto* owner = new TComponent(nullptr);
  new Probe(owner, &destroyed);
  auto* second = new Probe(owner, &destroyed);
  // If the owner still listed this probe, deleting the owner would destroy it a second time.
  delete second;  // leaves its owner's list
  EXPECT_EQ(owner->Components().size(), 1u);
  delete owner;
  // One from the explicit delete, one from the owner, which frees the probe nobody else holds.
  EXPECT_EQ(destroyed, 2);
}
