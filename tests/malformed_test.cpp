// Malformed input: every kind of damage the archive format allows, and what
// the engine does with it, end to end.
//
// Each row is an archive built by hand and the outcome of a whole restore,
// read as a file by name (RestoreArchive) and from a stream
// (RestoreFromStream): the exception that leaves RestoreArchive or its
// result, the error code reported at the end, and the files found afterwards.
// The destination lies three folders below the test's own folder and every
// run lists that whole folder, so anything written outside the destination,
// even a few levels up, fails the row. The installer's file, found through
// its trailer, and a sweep of damaged writer output follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/payload.h"
#include "platform/sysutils.h"
#include "tests/test_support.h"
#include "writer/writer.h"

using namespace bv;
using bvtest::B;
using bvtest::Bytes;
using bvtest::Cat;
using bvtest::Deflated;
using bvtest::Ecs;
using bvtest::EcsExact;
using bvtest::EntryRecord;
using bvtest::Head;
using bvtest::kEC2;
using bvtest::kECS;
using bvtest::Stored;
using bvtest::Str;
using bvtest::TempDir;
namespace w = bv::writer;

namespace {

constexpr std::int32_t kStamp = 685988933;  // 3 July 2000, 11:34:10

// A file entry restored to "a.txt" whose data stream is `stream`.
Bytes EntryA(const Bytes& stream) { return EntryRecord("d:\\a.txt", kStamp, stream); }

// A healthy entry after the damage: whether "ok.txt" appears tells whether
// the walk went on past it.
Bytes EntryOk() { return EntryRecord("d:\\ok.txt", kStamp, Stored("ok")); }

// LZRW1KH runs: 0x00, count - 16 in 12 bits, the byte.
Bytes RunItem(std::size_t count, std::uint8_t byte) {
  const std::size_t c = count - 16;
  return {0x00, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c & 0xFF), byte};
}
// A compressed block of `runs` run items (up to 16).
Bytes RunBlock(const std::vector<Bytes>& runs) {
  const unsigned control = (0xFFFFu << (16 - runs.size())) & 0xFFFFu;
  Bytes b = {0x40, static_cast<std::uint8_t>(control >> 8), static_cast<std::uint8_t>(control)};
  for (const Bytes& r : runs) b.insert(b.end(), r.begin(), r.end());
  return b;
}

struct Outcome {
  const char* raised = nullptr;  // RestoreArchive's exception message; null: it returns
  bool result = false;           // what it returns
  std::int32_t reported = 0;     // the code given to OnError at the end; 0: none
};
Outcome Raises(const char* message) { return {message, false, 0}; }
Outcome Returns(bool result, std::int32_t reported = 0) { return {nullptr, result, reported}; }

struct Row {
  std::string label;
  Bytes archive;
  Outcome expect;
  std::vector<std::string> tree;  // files in the destination afterwards
  // Only for volume changes: the second volume ("x.002" beside the archive)
  // and what the stream restore does instead, since a stream never continues.
  Bytes nextVolume = {};
  std::optional<Outcome> streamExpect = std::nullopt;
  std::optional<std::vector<std::string>> streamTree = std::nullopt;
};

// A sandbox: outer/up2/up1/dest, and a listing of everything under outer.
struct Sandbox {
  TempDir outer;
  std::string dest = outer / "up2\\up1\\dest";
  Sandbox() { ForceDirectories(dest); }
  void Clean() {
    std::filesystem::remove_all(NativePath(dest));
    ForceDirectories(dest);
  }
  // The files in the destination, relative to it. Fails the test for any
  // file or folder outside it; `besides` are the test's own files in `outer`.
  std::vector<std::string> Files(const std::vector<std::string>& besides = {}) const {
    std::vector<std::string> inDest;
    Walk(
        [&](const std::string& rel, bool isDir) {
          if (rel.starts_with("up2/up1/dest/")) {
            if (!isDir) inDest.push_back(rel.substr(13));
          } else if (std::find(besides.begin(), besides.end(), rel) == besides.end()) {
            ADD_FAILURE() << "written outside the destination: " << rel;
          }
        },
        true);
    std::sort(inDest.begin(), inDest.end());
    return inDest;
  }
  // The same check without listing the destination itself: its cost does
  // not grow with what earlier runs left there.
  void NothingOutside() const {
    Walk(
        [&](const std::string& rel, bool) {
          if (!rel.starts_with("up2/up1/dest/"))
            ADD_FAILURE() << "written outside the destination: " << rel;
        },
        false);
  }

 private:
  template <typename Visit>
  void Walk(Visit visit, bool intoDest) const {
    namespace fs = std::filesystem;
    const fs::path root = NativePath(outer.path());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      const std::string rel = it->path().lexically_relative(root).generic_string();
      if (rel == "up2" || rel == "up2/up1") continue;
      if (rel == "up2/up1/dest") {
        if (!intoDest) it.disable_recursion_pending();
        continue;
      }
      visit(rel, it->is_directory());
    }
  }
};

// A component with every handler assigned: errors are recorded, the disk
// prompt is answered "continue" three times and then given up, targets are
// checked to lie in the destination.
struct Restorer {
  TBackupFile b{nullptr};
  std::vector<std::int32_t> reported;
  int disksAsked = 0;
  explicit Restorer(const std::string& dest) {
    b.OnError = [this](TObject*, std::int32_t code, const std::string&) {
      reported.push_back(code);
    };
    b.OnNeedDisk = [this](TObject*, std::uint16_t, bool& cont) { cont = ++disksAsked <= 3; };
    b.OnRestoreFile = [dest](TObject*, std::string& f, std::int32_t, bool&) {
      EXPECT_TRUE(f.starts_with(dest + "\\")) << "offered " << f;
    };
  }
  std::int32_t Reported() const {
    EXPECT_LE(reported.size(), 1u) << "reported more than once";
    return reported.empty() ? 0 : reported.front();
  }
};

// What the component tells its caller must agree with what it did: the
// exception's message, a reported code, a stop without one, or success.
void ExpectOutcome(const TRestoreOutcome& o, const Outcome& expect, const char* how) {
  SCOPED_TRACE(how);
  if (expect.raised) {
    EXPECT_EQ(o.end, TRestoreEnd::reUnreadable);
    EXPECT_EQ(o.message, expect.raised);
  } else if (expect.result) {
    EXPECT_EQ(o.end, TRestoreEnd::reSuccess);
  } else if (expect.reported != 0) {
    EXPECT_EQ(o.end, TRestoreEnd::reFailed);
    EXPECT_EQ(o.errorCode, expect.reported);
    EXPECT_EQ(o.message, BackupErrorMessage(expect.reported));
  } else {
    EXPECT_EQ(o.end, TRestoreEnd::reStopped);
  }
}

void Check(const Row& row) {
  SCOPED_TRACE(row.label);
  bvtest::ScriptDialogs dialogs;  // every question goes to a handler: none may show
  Sandbox box;
  std::vector<std::string> own = {"x.arc"};
  bvtest::WriteAll(box.outer / "x.arc", row.archive);
  if (!row.nextVolume.empty()) {
    bvtest::WriteAll(box.outer / "x.002", row.nextVolume);
    own.push_back("x.002");
  }

  {  // By name.
    Restorer r(box.dest);
    std::optional<bool> result;
    std::string raised;
    try {
      result = r.b.RestoreArchive(box.outer / "x.arc", box.dest);
    } catch (const Exception& e) {
      raised = e.Message();
    }
    ExpectOutcome(r.b.LastOutcome(), row.expect, "file");
    if (row.expect.raised) {
      EXPECT_EQ(raised, row.expect.raised) << "file: RestoreArchive should raise";
      EXPECT_EQ(r.reported.size(), 0u) << "file: an error that leaves the walk is not reported";
    } else {
      EXPECT_EQ(raised, "") << "file: RestoreArchive raised";
      EXPECT_EQ(result, row.expect.result) << "file: result";
      EXPECT_EQ(r.Reported(), row.expect.reported) << "file: reported code";
    }
    EXPECT_EQ(box.Files(own), row.tree) << "file: files in the destination";
  }

  box.Clean();
  {  // From a stream: never raises; false wherever RestoreArchive raises.
    const Outcome& expect = row.streamExpect ? *row.streamExpect : row.expect;
    Restorer r(box.dest);
    TMemoryStream s(row.archive);
    EXPECT_EQ(r.b.RestoreFromStream(&s, box.dest), expect.raised ? false : expect.result)
        << "stream: result";
    ExpectOutcome(r.b.LastOutcome(), expect, "stream");
    EXPECT_EQ(r.Reported(), expect.raised ? 0 : expect.reported) << "stream: reported code";
    EXPECT_EQ(box.Files(own), row.streamTree ? *row.streamTree : row.tree)
        << "stream: files in the destination";
  }
  EXPECT_TRUE(dialogs.shown.empty()) << dialogs.shown.front();
}

using Tree = std::vector<std::string>;
const Tree kNone = {};
const Tree kA = {"a.txt"};
const Tree kOk = {"ok.txt"};
const Tree kAOk = {"a.txt", "ok.txt"};

// A good archive with every kind of record and chunk, and the outcome of
// cutting it at each of their boundaries.
std::vector<Row> TruncatedRows() {
  enum class At { Header, Record, Name, Stamp, PassedData, RestoredData };
  struct Cut {
    std::size_t at;
    At kind;
    Tree tree;
    std::string what;
  };
  B b;
  std::vector<Cut> cuts;
  Tree created;
  // Appends one field; a cut right after it is expected to end as `kind`.
  // A file is put in place once what is read after its data proves that no
  // volume change continues it: the record after it is read far enough to
  // be another. An archive that ends right after the data proves nothing,
  // and a cut inside the data leaves nothing of it.
  auto field = [&](const Bytes& bytes, At kind, std::string what, const char* places = nullptr) {
    b.raw(bytes);
    if (places) created.push_back(places);
    cuts.push_back({b.bytes().size(), kind, created, std::move(what)});
  };
  const Bytes text = bvtest::Pattern(300, 1);
  const Bytes z = bvtest::Zlib(text);
  const Bytes block = {0x40, 0x40, 0x00, 'x', 0x00, 0x12};  // "x", then 5 more from offset 1

  cuts.push_back({0, At::Header, {}, "nothing"});
  field(B().i32(3), At::Header, "header text length");
  field(B().str("hdr"), At::Header, "header text");
  field(B().i32(300 + 3 + 6), At::Header, "total size");
  field(B().i32(2), At::Record, "file count");
  field(B().i32(-1), At::Record, "a filler record");
  // The list entry: passed over, so a cut inside it leaves the walk.
  field(B().i32(9), At::Name, "the list entry's name length");
  field(B().str("FILE:LIST"), At::Stamp, "the list entry's name");
  field(B().i32(kStamp), At::PassedData, "the list entry's stamp");
  field(B().raw(kEC2), At::PassedData, "the list entry's signature");
  field(B().i32(-4), At::PassedData, "the list entry's chunk length");
  field(B().str("list"), At::PassedData, "the list entry's chunk");
  field(B().i32(0), At::Record, "the list entry's end mark");
  // An EC2 file: a deflate chunk, a stored chunk, the end mark.
  field(B().text("d:\\a.txt"), At::Stamp, "a.txt's name");
  field(B().i32(kStamp), At::RestoredData, "a.txt's stamp");
  field(B().raw(kEC2), At::RestoredData, "a.txt's signature");
  field(B().i32(static_cast<std::int32_t>(z.size())), At::RestoredData, "a.txt's deflate length");
  field(B().raw(z), At::RestoredData, "a.txt's deflate chunk");
  field(B().i32(-3).str("end"), At::RestoredData, "a.txt's stored chunk");
  field(B().i32(0), At::Record, "a.txt's end mark");
  // An ECS file: two blocks. A name length of 8 is too short for a volume
  // change: a.txt is whole.
  field(B().i32(8), At::Name, "b.bin's name length", "a.txt");
  field(B().str("d:\\b.bin"), At::Stamp, "b.bin's name");
  field(B().i32(kStamp), At::RestoredData, "b.bin's stamp");
  field(B().raw(kECS), At::RestoredData, "b.bin's signature");
  field(B().i32(2 * (4 + 6)), At::RestoredData, "b.bin's total");
  field(B().i32(6), At::RestoredData, "b.bin's first block length");
  field(B().raw(block), At::RestoredData, "b.bin's first block");
  field(B().i32(6).raw(block), At::Record, "b.bin's second block");
  b.i32(0);  // the end record

  std::vector<Row> rows;
  rows.push_back({"the uncut archive", b.bytes(), Returns(true), {"a.txt", "b.bin"}});
  for (const Cut& c : cuts) {
    Outcome o;
    switch (c.kind) {
      case At::Header:
        o = Raises("Cannot read archive");  // the header is read as one step
        break;
      case At::Record:
      case At::Name:
      case At::Stamp:
      case At::PassedData:
        o = Raises("Stream read error");  // the walk itself cannot go on
        break;
      case At::RestoredData:
        o = Returns(false, 1);  // the entry being written fails; no boundary is left
        break;
    }
    Bytes cut(b.bytes().begin(), b.bytes().begin() + static_cast<std::ptrdiff_t>(c.at));
    rows.push_back({"cut after " + c.what, cut, o, c.tree});
  }
  return rows;
}

}  // namespace

TEST(Malformed, EveryKindOfBadArchive) {
  const Bytes over16k = bvtest::Pattern(16385, 2);
  const Bytes exact16k = bvtest::Pattern(16384, 2);
  Bytes badAdler = bvtest::Zlib(bvtest::Pattern(2000, 3));
  badAdler.back() ^= 0x01;
  Bytes cutZlib = bvtest::Zlib(bvtest::Pattern(2000, 3));
  cutZlib.resize(cutZlib.size() - 6);  // the length field still matches the shortened chunk
  const Bytes presetDictionary = {0x78, 0xBB, 0x12, 0x34, 0x56, 0x78, 0x03, 0x00};
  const Bytes badZlibHeader = {0x78, 0x9D, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  Bytes trailingJunk = bvtest::Zlib(bvtest::Pattern(100, 4));
  trailingJunk.push_back(0xEE);
  const Bytes stored32783 = Cat({{0x80}, bvtest::Pattern(32782, 5)});
  const Bytes fill32783 =
      RunBlock({RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'),
                RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4006, 'r')});
  const Bytes fill32784 =
      RunBlock({RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'),
                RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4111, 'r'), RunItem(4007, 'r')});

  // A file is put in place only once all of its data decoded: an entry that
  // fails, or that the walk cannot finish, leaves nothing under its name.
  std::vector<Row> rows = {
      // --- the header ---
      {"empty input", {}, Raises("Cannot read archive"), kNone},
      {"header cut in its text length", {0, 0}, Raises("Cannot read archive"), kNone},
      {"header text running past the end", B().i32(100).str("abc"), Raises("Cannot read archive"),
       kNone},
      {"negative header text length", B().i32(-1).i32(0).i32(0).i32(0),
       Raises("Cannot read archive"), kNone},
      {"header cut before the file count", B().i32(0).i32(5), Raises("Cannot read archive"), kNone},
      {"header and no end record", Head(), Raises("Stream read error"), kNone},

      // --- name lengths ---
      {"name length -1 is a filler", Head().i32(-1).raw(EntryOk()).i32(0), Returns(true), kOk},
      {"name length -2^31 is a filler", Head().i32(INT32_MIN).raw(EntryOk()).i32(0), Returns(true),
       kOk},
      {"name length 0 ends the archive; nothing after it is read",
       Head().i32(0).raw(EntryOk()).str("junk"), Returns(true), kNone},
      {"name length 32768, above the cap", Head().i32(32768).str("d:\\x"),
       Raises("Invalid name length"), kNone},
      {"name length 2^31-1", Head().i32(INT32_MAX).str("d:\\x"), Raises("Invalid name length"),
       kNone},
      {"name length 32767, name cut", Head().i32(32767).str("d:\\x"), Raises("Stream read error"),
       kNone},
      // 1 to 3 bytes leave nothing after the drive prefix: the target is the
      // destination folder itself, which cannot be created as a file.
      {"name of 1 byte", Head().text("d").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},
      {"name of 2 bytes", Head().text("d:").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},
      {"name of 3 bytes", Head().text("d:\\").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},

      // --- signatures and special names off by one byte ---
      // In a file entry the decoder fails inside the entry: code 1, and with
      // the framing unknown the walk ends. The file was already created.
      {"signature EC2 with a fourth byte 01",
       Head().raw(EntryA(Str("EC2\x01"))).raw(EntryOk()).i32(0), Returns(false, 1), kNone},
      {"signature EC3", Head().raw(EntryA(Cat({Str("EC3"), {0}}))).raw(EntryOk()).i32(0),
       Returns(false, 1), kNone},
      {"signature DC2", Head().raw(EntryA(Cat({Str("DC2"), {0}}))).raw(EntryOk()).i32(0),
       Returns(false, 1), kNone},
      {"signature ECS with a fourth byte 20", Head().raw(EntryA(Str("ECS "))).raw(EntryOk()).i32(0),
       Returns(false, 1), kNone},
      // In the list entry, which is passed over, a bad signature leaves the walk.
      {"bad signature in the list entry",
       Head().text("FILE:LIST").i32(kStamp).raw(Str("EC2X")).i32(0).raw(EntryOk()).i32(0),
       Raises("Invalid archive type"), kNone},
      {"NEXT:DISJ002 is a file entry with a colon",
       Head().text("NEXT:DISJ002").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},
      {"FILE:LISU is a file entry with a colon",
       Head().text("FILE:LISU").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},
      {"file:list in lower case is a file entry with a colon",
       Head().text("file:list").i32(kStamp).raw(Stored("x")).raw(EntryOk()).i32(0),
       Returns(false, 1), kOk},

      // --- EC2 chunk lengths ---
      {"EC2 stored chunk of 16385 bytes",
       Head().raw(EntryA(B().raw(kEC2).i32(-16385).raw(over16k).i32(0))).raw(EntryOk()).i32(0),
       Returns(false, 1), kNone},
      {"EC2 deflate chunk length 16385",
       Head().raw(EntryA(B().raw(kEC2).i32(16385).raw(over16k).i32(0))).raw(EntryOk()).i32(0),
       Returns(false, 1), kNone},
      {"EC2 chunk length -2^31", Head().raw(EntryA(B().raw(kEC2).i32(INT32_MIN))).i32(0),
       Returns(false, 1), kNone},
      {"EC2 chunk length 2^31-1", Head().raw(EntryA(B().raw(kEC2).i32(INT32_MAX))).i32(0),
       Returns(false, 1), kNone},
      {"EC2 chunk length 16385 in the passed-over list entry",
       Head().text("FILE:LIST").i32(kStamp).raw(kEC2).i32(16385).raw(over16k).i32(0).i32(0),
       Raises("Invalid chunk length"), kNone},
      {"EC2 stored chunk of exactly 16384 bytes",
       Head().raw(EntryA(B().raw(kEC2).i32(-16384).raw(exact16k).i32(0))).raw(EntryOk()).i32(0),
       Returns(true), kAOk},

      // --- deflate chunks: one inflate call must finish the zlib stream ---
      {"deflate chunk inflating to 16385 bytes",
       Head().raw(EntryA(Deflated(bvtest::Zlib(over16k)))).raw(EntryOk()).i32(0), Returns(false, 6),
       kNone},
      {"deflate chunk inflating to exactly 16384 bytes",
       Head().raw(EntryA(Deflated(bvtest::Zlib(exact16k)))).raw(EntryOk()).i32(0), Returns(true),
       kAOk},
      {"deflate chunk with a bad checksum",
       Head().raw(EntryA(Deflated(badAdler))).raw(EntryOk()).i32(0), Returns(false, 6), kNone},
      {"deflate chunk cut short", Head().raw(EntryA(Deflated(cutZlib))).raw(EntryOk()).i32(0),
       Returns(false, 6), kNone},
      {"deflate chunk asking for a preset dictionary",
       Head().raw(EntryA(Deflated(presetDictionary))).raw(EntryOk()).i32(0), Returns(false, 6),
       kNone},
      {"deflate chunk with a bad zlib header",
       Head().raw(EntryA(Deflated(badZlibHeader))).raw(EntryOk()).i32(0), Returns(false, 6), kNone},
      {"deflate chunk of one byte", Head().raw(EntryA(Deflated({0x78}))).raw(EntryOk()).i32(0),
       Returns(false, 6), kNone},
      // The chunk length frames the chunk, so bytes after a finished zlib
      // stream cannot shift the walk; they are not data.
      {"bytes after a finished zlib stream are ignored",
       Head().raw(EntryA(Deflated(trailingJunk))).raw(EntryOk()).i32(0), Returns(true), kAOk},
      {"corrupt deflate chunk in the list entry is never inflated",
       Head().text("FILE:LIST").i32(kStamp).raw(Deflated(badAdler)).raw(EntryOk()).i32(0),
       Returns(true), kOk},

      // --- ECS chunk lengths and totals ---
      {"ECS chunk length 0", Head().raw(EntryA(B().raw(kECS).i32(8).i32(0).i32(0))).i32(0),
       Returns(false, 1), kNone},
      {"ECS chunk length -1", Head().raw(EntryA(B().raw(kECS).i32(8).i32(-1).i32(0))).i32(0),
       Returns(false, 1), kNone},
      {"ECS chunk length -4", Head().raw(EntryA(B().raw(kECS).i32(8).i32(-4).i32(0))).i32(0),
       Returns(false, 1), kNone},
      {"ECS chunk length 32784",
       Head().raw(EntryA(B().raw(kECS).i32(32788).i32(32784).zeros(32784))).i32(0),
       Returns(false, 1), kNone},
      {"ECS stored block of exactly 32783 bytes",
       Head().raw(EntryA(EcsExact(stored32783))).raw(EntryOk()).i32(0), Returns(true), kAOk},
      {"ECS total one short of its chunk",
       Head().raw(EntryA(Ecs(7, Str("\x80xyz")))).raw(EntryOk()).i32(0), Returns(false, 1), kNone},
      // The total reaches into the next record, whose name length is then
      // taken for a chunk that overshoots it.
      {"ECS total longer than its chunks",
       Head().raw(EntryA(Ecs(16, Str("\x80xyz")))).raw(EntryOk()).i32(0), Returns(false, 1), kNone},
      {"ECS total 0: no chunk", Head().raw(EntryA(B().raw(kECS).i32(0))).raw(EntryOk()).i32(0),
       Returns(true), kAOk},
      {"ECS total -2^31: no chunk",
       Head().raw(EntryA(B().raw(kECS).i32(INT32_MIN))).raw(EntryOk()).i32(0), Returns(true), kAOk},
      // A negative total with chunks behind it: the chunk is read as a
      // record. Its 4 bytes make the name "\x80xyz", which has no drive
      // prefix and is refused; the next record's name length is taken for its
      // stamp and "d:\o" for its signature, which ends the walk while its
      // data is passed over. Misframed, yet nothing outside the destination.
      {"ECS total -8 with a chunk behind it",
       Head().raw(EntryA(B().raw(kECS).i32(-8).i32(4).str("\x80xyz"))).raw(EntryOk()).i32(0),
       Raises("Invalid archive type"), kA},  // a.txt is whole (no chunks)

      // --- LZRW1KH blocks ---
      {"block reaching before its output",
       Head().raw(EntryA(EcsExact({0x40, 0x40, 0x00, 'a', 0x00, 0x52}))).raw(EntryOk()).i32(0),
       Returns(false, 6), kNone},
      {"block whose run is cut at its end",
       Head().raw(EntryA(EcsExact({0x40, 0x80, 0x00, 0x00, 0x0F}))).raw(EntryOk()).i32(0),
       Returns(false, 6), kNone},
      {"block with a control word and no item",
       Head()
           .raw(EntryA(EcsExact(Cat({{0x40, 0x00, 0x00}, bvtest::Pattern(16, 6), {0x00, 0x00}}))))
           .raw(EntryOk())
           .i32(0),
       Returns(false, 6), kNone},
      {"block decoding to 32784 bytes",
       Head().raw(EntryA(EcsExact(fill32784))).raw(EntryOk()).i32(0), Returns(false, 6), kNone},
      {"block decoding to exactly 32783 bytes",
       Head().raw(EntryA(EcsExact(fill32783))).raw(EntryOk()).i32(0), Returns(true), kAOk},

      // --- volume changes ---
      // The handler says "continue" three times, then gives up. By name the
      // next volume is found at once; a stream never continues.
      {"volume change before any entry", Head().text("NEXT:DISK002"), Returns(true), kOk,
       Cat({Stored("continuation of nothing"), EntryOk(), B().i32(0)}), Returns(false), kNone},
      {"volume change whose next volume is missing",
       Head().raw(EntryA(Stored("a"))).text("NEXT:DISK002"), Returns(false), kNone},
      {"volume change with the digits 2 (one digit)",
       Head().raw(EntryA(Stored("a"))).text("NEXT:DISK2"), Returns(false), kNone},
      {"volume change with the disk text 000", Head().raw(EntryA(Stored("a"))).text("NEXT:DISK000"),
       Raises("Invalid volume name"), kNone},
      {"volume change with no digits", Head().raw(EntryA(Stored("a"))).text("NEXT:DISK"),
       Raises("Invalid volume name"), kNone},
      {"volume change with letters", Head().raw(EntryA(Stored("a"))).text("NEXT:DISKabc"),
       Raises("Invalid volume name"), kNone},
      {"volume change with a separator", Head().raw(EntryA(Stored("a"))).text("NEXT:DISK\\.."),
       Raises("Invalid volume name"), kNone},
      {"volume change with a slash", Head().raw(EntryA(Stored("a"))).text("NEXT:DISK/00"),
       Raises("Invalid volume name"), kNone},
      {"volume change with a colon", Head().raw(EntryA(Stored("a"))).text("NEXT:DISK0:0"),
       Raises("Invalid volume name"), kNone},
      {"volume change with a control character",
       Head().raw(EntryA(Stored("a"))).text("NEXT:DISK0\n0"), Raises("Invalid volume name"), kNone},
  };

  // --- stored names that climb out: never written, passed over, code 1 ---
  for (const char* name : {
           "d:\\..\\evil.txt",          // parent of the destination
           "d:\\..\\..\\..\\evil.txt",  // three levels up: still inside the sandbox
           "d:\\a\\..\\..\\evil.txt",   // down, then further up
           "d:\\\\evil.txt",            // rooted remainder
           "d:\\/tmp/evil.txt",         // rooted with a slash
           "d:\\a/../../evil.txt",      // '/' as separator
           "d:\\c:\\evil.txt",          // a drive after the first three characters
           "d:\\a\\c:evil.txt",         // a drive-relative path
           "d:\\evil.txt:stream",       // an alternate data stream
           "d:\\CON",                   // device names
           "d:\\a\\nul.txt",
           "d:\\a\\com1",
           "d:\\evil.",          // Windows strips trailing dots
           "d:\\evil ",          // and trailing blanks
           "d:\\...\\evil.txt",  // "..." becomes ".."
           "d:\\.. \\evil.txt",
       }) {
    rows.push_back({std::string("stored name ") + name,
                    Head().text(name).i32(kStamp).raw(Stored("evil")).raw(EntryOk()).i32(0),
                    Returns(false, 1), kOk});
  }

  for (Row& r : TruncatedRows()) rows.push_back(std::move(r));
  for (const Row& row : rows) Check(row);
}

// --- the installer's file, read through its trailer ---------------------------------------

namespace {

enum class Installer { NoTrailer, Restored, Failed };

// Reads `path` the way the installer reads its own file: the last four bytes
// are the archive's offset, the stream is positioned there, and the restore
// runs from that stream.
// The payload routine refuses a trailer that points outside the space
// between program and trailer; the restore is still tried from there, as an
// installer that did not check would, and must fail on its own.
Installer RestoreInstaller(const std::string& path, const std::string& dest) {
  TFileStream file(path, TFileMode::fmOpenReadShareDenyNone);
  Payload payload;
  const PayloadResult found = LocatePayload(file, payload);
  if (found == PayloadResult::kNoTrailer) return Installer::NoTrailer;
  file.SetPosition(payload.offset);
  Restorer r(dest);
  const bool restored = r.b.RestoreFromStream(&file, dest);
  EXPECT_FALSE(restored && found != PayloadResult::kOk) << "restored from outside the payload";
  return restored && found == PayloadResult::kOk ? Installer::Restored : Installer::Failed;
}

}  // namespace

TEST(Malformed, InstallerFileFoundThroughItsTrailer) {
  // A program image that starts like one: "MZ", then header words.
  const Bytes stub = Cat({Str("MZ\x90"), {0, 3, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF}, Bytes(50, 0x11)});
  ASSERT_EQ(stub.size(), 64u);
  // Stored chunks keep the bytes independent of the zlib version, so the
  // rows that read from the middle of the archive stay the same everywhere.
  w::Options opt;
  opt.method = w::Method::Store;
  TMemoryStream out;
  w::WriteArchive(out, {w::EntrySource{"d:\\app\\a.txt", kStamp, {'a'}, {}, 0}}, opt);
  const Bytes image = w::MakeInstallerImage(stub, out.Data());
  auto withTrailer = [&](std::int32_t offset) {
    Bytes b(image.begin(), image.end() - 4);
    w::PutI32(b, offset);
    return b;
  };
  auto cut = [&](std::size_t keep) { return Bytes(image.begin(), image.begin() + keep); };
  const std::int32_t size = static_cast<std::int32_t>(image.size());

  const struct {
    const char* label;
    Bytes file;
    Installer expect;
  } rows[] = {
      {"the intact file", image, Installer::Restored},
      {"trailer beyond the end", withTrailer(size + 100), Installer::Failed},
      {"trailer at the end", withTrailer(size), Installer::Failed},
      {"trailer -5", withTrailer(-5), Installer::Failed},
      {"trailer -2^31", withTrailer(INT32_MIN), Installer::Failed},
      // "MZ\x90\0" read as a header text length of 9.4 MB: past the end.
      {"trailer pointing at the program's start", withTrailer(0), Installer::Failed},
      {"trailer pointing into the program", withTrailer(13), Installer::Failed},
      {"trailer pointing at the trailer", withTrailer(size - 4), Installer::Failed},
      {"trailer pointing into the archive", withTrailer(64 + 12), Installer::Failed},
      {"file cut by one byte", cut(image.size() - 1), Installer::Failed},
      {"file cut by the trailer", cut(image.size() - 4), Installer::Failed},
      {"file cut to half", cut(image.size() / 2), Installer::Failed},
      {"file of three bytes", cut(3), Installer::NoTrailer},
      {"empty file", {}, Installer::NoTrailer},
      {"bytes appended after the trailer", Cat({image, Str("junk")}), Installer::Failed},
      {"zeros appended after the trailer", Cat({image, Bytes(4, 0)}), Installer::Failed},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    bvtest::ScriptDialogs dialogs;
    Sandbox box;
    bvtest::WriteAll(box.outer / "setup.exe", row.file);
    EXPECT_EQ(RestoreInstaller(box.outer / "setup.exe", box.dest), row.expect);
    EXPECT_EQ(box.Files({"setup.exe"}),
              row.expect == Installer::Restored ? Tree{"app/a.txt"} : kNone);
    EXPECT_TRUE(dialogs.shown.empty());
  }
}

// --- damaged writer output ------------------------------------------------------------------

// Every byte of a few small archives flipped, zeroed, saturated, cut there
// and with a byte inserted there, each restored: nothing may escape the
// destination, crash or hang, whatever the outcome.
TEST(Malformed, DamagedSamplesStayInsideTheDestination) {
  std::vector<Bytes> samples;
  const std::vector<w::EntrySource> files = {
      {"d:\\app\\bin\\a.exe", kStamp, bvtest::Pattern(150, 1), {}, 0},
      {"d:\\app\\r.txt", kStamp, {'r'}, {}, 0},
      {"d:\\app\\e", kStamp, {}, {}, 0}};
  for (const auto& [method, piece] :
       {std::pair{w::Method::Deflate, 100}, std::pair{w::Method::Store, 60},
        std::pair{w::Method::Lzrw1kh, 70}}) {
    w::Options opt;
    opt.method = method;
    opt.pieceSize = piece;
    TMemoryStream out;
    w::WriteArchive(out, files, opt);
    samples.push_back(out.Data());
  }
  // Fillers and a volume change, which damage can turn into other records.
  samples.push_back(Head().i32(-1).raw(EntryA(Stored("abc"))).text("NEXT:DISK002"));

  Sandbox box;
  int restores = 0;
  auto run = [&](const Bytes& archive) {
    Restorer r(box.dest);
    r.b.OnProgress = [](TObject*, const std::string&, TPercentage, bool&) {};
    TMemoryStream s(archive);
    r.b.RestoreFromStream(&s, box.dest);
    box.NothingOutside();
    // Leftovers from earlier runs change nothing that is checked here, and
    // clearing the folder after every run would dominate the test's time.
    if (++restores % 256 == 0) box.Clean();
  };
  bvtest::ScriptDialogs dialogs;
  for (const Bytes& sample : samples) {
    for (std::size_t i = 0; i < sample.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "sample of " << sample.size() << " bytes, byte " << i);
      for (std::uint8_t x : {std::uint8_t{0x01}, std::uint8_t{0x80}}) {
        Bytes d = sample;
        d[i] ^= x;
        run(d);
      }
      for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
        Bytes d = sample;
        d[i] = v;
        run(d);
      }
      run(Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(i)));
      Bytes ins = sample;
      ins.insert(ins.begin() + static_cast<std::ptrdiff_t>(i), 0x5C);  // a backslash
      run(ins);
    }
  }
  EXPECT_GT(restores, 1000);
  EXPECT_TRUE(dialogs.shown.empty());
}

// An archive cut short right after a file's data, or inside the record after
// it, still holds that file whole unless what follows could be a volume
// change that continues it: the file is kept, and the restore still fails.
TEST(Malformed, CutAfterAFileKeepsItOnlyWhenProvenWhole) {
  // Whole means proven: only bytes read after the data that show no volume
  // change follows let the file replace what stands at its name.
  const struct {
    const char* label;
    Bytes tail;  // what follows a.txt's data before the archive ends
    bool kept;
  } rows[] = {
      {"no end record", {}, false},
      {"half an end record", B().raw({0, 0}), false},
      {"inside a name length that may be a volume change's", B().raw({12, 0, 0}), false},
      {"inside a name read far enough", B().i32(12).str("d:\\b"), true},
      {"inside a short name", B().i32(5).str("NEX"), true},
      {"inside a stamp", B().text("NEXT-DISK002").str("\x01"), true},
      {"after filler", B().i32(-1), false},
      {"inside a name that may be a volume change", B().i32(12).str("NEXT:DI"), false},
      // Longer than any name the reader takes, the rest intact: no volume
      // change can follow.
      {"a name length past the reader's bound",
       Cat({B().i32(INT32_MAX), EntryRecord("d:\\b.txt", 0, Stored("b")), B().i32(0)}), true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const Bytes archive = Cat({Head(), EntryRecord("d:\\a.txt", 0, Stored("abc")), row.tail});
    TempDir dir;
    TBackupFile b(nullptr);
    b.OnError = [](TObject*, std::int32_t, const std::string&) {};
    TMemoryStream s(archive);
    EXPECT_FALSE(b.RestoreFromStream(&s, dir / "out"));
    EXPECT_EQ(b.LastOutcome().end, TRestoreEnd::reUnreadable);
    EXPECT_EQ(std::filesystem::exists(NativePath(dir / "out\\a.txt")), row.kept);
    EXPECT_EQ(b.LastOutcome().restored, row.kept ? 1 : 0);
  }
}
