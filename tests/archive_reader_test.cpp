// The archive reader on its own: the records it gives, how it passes over
// data, where it stands after every kind of failure, volume changes, and the
// installer's payload routine.
#include "backup/archive_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "backup/payload.h"
#include "tests/test_support.h"

using namespace bv;
using bvtest::B;
using bvtest::Bytes;
using bvtest::Ecs;
using bvtest::EcsStored;
using bvtest::EntryRecord;
using bvtest::kEC2;
using bvtest::Stored;
using bvtest::Str;
using Kind = ArchiveRecord::Kind;

namespace {

constexpr std::int32_t kStamp = 685988933;

// Collects decoded bytes; refuses everything past `limit` (a full disk).
class VectorSink final : public DataSink {
 public:
  bool Write(const std::uint8_t* data, std::int32_t count) override {
    if (limit >= 0 && static_cast<std::int64_t>(bytes.size()) + count > limit) return false;
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
  std::int64_t limit = -1;
};

// Volumes from memory, by their extension characters.
class MemoryVolumes final : public VolumeSource {
 public:
  Status Open(std::string_view chars, std::unique_ptr<TStream>& next) override {
    asked.emplace_back(chars);
    auto it = volumes.find(std::string(chars));
    if (it == volumes.end()) return answer;
    next = std::make_unique<TMemoryStream>(it->second);
    return Status::kOk;
  }
  std::map<std::string, Bytes> volumes;
  std::vector<std::string> asked;
  Status answer = Status::kVolumeMissing;
};

// The header every archive here starts with: text "abc", total 7, two files.
B Head() { return bvtest::Head("abc", 7, 2); }

struct Seen {
  Kind kind;
  std::string name;
  bool operator==(const Seen&) const = default;
};

// Every record of an archive, with the data of each entry decoded.
std::vector<Seen> Walk(ArchiveReader& r, std::vector<Bytes>* data = nullptr) {
  std::vector<Seen> seen;
  ArchiveRecord rec;
  for (;;) {
    const Step st = r.Next(rec);
    EXPECT_TRUE(st.ok()) << StatusMessage(st.status);
    if (!st.ok() || rec.kind == Kind::kEnd) break;
    seen.push_back({rec.kind, rec.name});
    if (rec.kind == Kind::kVolumeChange) {
      EXPECT_TRUE(r.ChangeVolume(rec).ok());
    }
    if (data) {
      VectorSink sink;
      bool proceed = true;
      EXPECT_TRUE(r.ReadData(&sink, proceed).ok());
      data->push_back(sink.bytes);
    }
  }
  return seen;
}

}  // namespace

TEST(ArchiveReader, RecordsInOrderWithFillerPassedOver) {
  const Bytes archive = Head()
                            .raw(EntryRecord("FILE:LIST", kStamp, Stored("list")))
                            .i32(-1)
                            .i32(INT32_MIN)  // two filler records
                            .raw(EntryRecord("d:\\a.txt", kStamp, Stored("aaa")))
                            // only the exact name is the list entry
                            .raw(EntryRecord("file:list", kStamp, EcsStored("bb")))
                            .i32(0);
  TMemoryStream s(archive);
  ArchiveReader r(s);
  ArchiveHeader h;
  ASSERT_TRUE(r.ReadHeader(h).ok());
  EXPECT_EQ(h.totalSize, 7);
  EXPECT_EQ(h.fileCount, 2);
  std::vector<Bytes> data;
  EXPECT_EQ(Walk(r, &data), (std::vector<Seen>{{Kind::kList, "FILE:LIST"},
                                               {Kind::kEntry, "d:\\a.txt"},
                                               {Kind::kEntry, "file:list"}}));
  EXPECT_EQ(data, (std::vector<Bytes>{{'l', 'i', 's', 't'}, {'a', 'a', 'a'}, {'b', 'b'}}));
  EXPECT_EQ(s.Position(), static_cast<std::int64_t>(archive.size()));
}

// The header text is passed over unless asked for, and then only as much of
// it is kept as asked; either way the records after it read the same.
TEST(ArchiveReader, KeepsAsMuchOfTheTitleAsAskedFor) {
  const Bytes archive =
      bvtest::Head("a title", 3, 1).raw(EntryRecord("d:\\a.txt", kStamp, Stored("aaa"))).i32(0);
  for (const auto& [keep, title] : std::vector<std::pair<std::size_t, std::string>>{
           {0, ""}, {3, "a t"}, {7, "a title"}, {1000, "a title"}}) {
    SCOPED_TRACE(keep);
    TMemoryStream s(archive);
    ArchiveReader r(s);
    ArchiveHeader h;
    ASSERT_TRUE(r.ReadHeader(h, keep).ok());
    EXPECT_EQ(h.title, title);
    EXPECT_EQ(h.titleLength, 7);
    EXPECT_EQ(h.totalSize, 3);
    EXPECT_EQ(Walk(r), (std::vector<Seen>{{Kind::kEntry, "d:\\a.txt"}}));
  }
  // A text that claims more than the archive holds is a read error, kept or not.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{100}}) {
    TMemoryStream s(B().i32(50).str("short").bytes());
    ArchiveReader r(s);
    ArchiveHeader h;
    EXPECT_FALSE(r.ReadHeader(h, keep).ok());
  }
}

TEST(ArchiveReader, NextPassesOverUnreadDataOfBothFramings) {
  // The EC2 payload is garbage: passing over must seek, never decode.
  const Bytes archive = Head()
                            .raw(EntryRecord("d:\\a", kStamp, bvtest::Deflated(Bytes(100, 0xEE))))
                            .raw(EntryRecord("d:\\b", kStamp, EcsStored("xyz")))
                            .raw(EntryRecord("d:\\c", kStamp, Stored("c")))
                            .i32(0);
  TMemoryStream s(archive);
  ArchiveReader r(s);
  ArchiveHeader h;
  ASSERT_TRUE(r.ReadHeader(h).ok());
  EXPECT_EQ(Walk(r),
            (std::vector<Seen>{
                {Kind::kEntry, "d:\\a"}, {Kind::kEntry, "d:\\b"}, {Kind::kEntry, "d:\\c"}}));
}

// After each way a decode can end, the reader says whether it can still reach
// the next record, and Next() then gives it (or refuses to guess).
TEST(ArchiveReader, WhereAFailedDecodeLeavesTheReader) {
  const Bytes twoChunks = B().raw(kEC2).i32(-3).str("abc").i32(-3).str("def").i32(0);
  const Bytes damaged = B().raw(kEC2).i32(4).raw(Bytes(4, 0xAB)).i32(-2).str("ok").i32(0);
  const struct {
    const char* label;
    Bytes data;
    std::int64_t sinkLimit;
    bool stopFirst;  // the continue flag is false from the start
    Status status;
    bool inStep;
    Bytes decoded;
  } rows[] = {
      {"complete", twoChunks, -1, false, Status::kOk, true, {'a', 'b', 'c', 'd', 'e', 'f'}},
      {"sink full after one chunk",
       twoChunks,
       3,
       false,
       Status::kWriteError,
       true,
       {'a', 'b', 'c'}},
      {"stopped before the first chunk", twoChunks, -1, true, Status::kStopped, true, {}},
      {"damaged deflate chunk", damaged, -1, false, Status::kStopped, true, {}},
      {"chunk length out of range",
       B().raw(kEC2).i32(-16385).zeros(16385).i32(0),
       -1,
       false,
       Status::kInvalidChunkLength,
       false,
       {}},
      {"bad signature", B().str("EC3").zeros(1).i32(0), -1, false, Status::kInvalidType, false, {}},
      {"ECS total too short",
       Ecs(7, Str("\x80xyz")),
       -1,
       false,
       Status::kInvalidDataTotal,
       false,
       {}},
      {"cut in a payload",
       B().raw(kEC2).i32(-10000).str("abc"),
       -1,
       false,
       Status::kReadError,
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const Bytes archive = Head()
                              .raw(EntryRecord("d:\\x", kStamp, row.data))
                              .raw(EntryRecord("d:\\next", kStamp, Stored("n")));
    TMemoryStream s(archive);
    ArchiveReader r(s);
    ArchiveHeader h;
    ArchiveRecord rec;
    ASSERT_TRUE(r.ReadHeader(h).ok());
    ASSERT_TRUE(r.Next(rec).ok());
    VectorSink sink;
    sink.limit = row.sinkLimit;
    bool proceed = !row.stopFirst;
    const Step st = r.ReadData(&sink, proceed);
    EXPECT_EQ(st.status, row.status) << StatusMessage(st.status);
    EXPECT_EQ(st.inStep, row.inStep);
    EXPECT_EQ(r.InStep(), row.inStep);
    if (!row.decoded.empty()) {
      EXPECT_EQ(sink.bytes, row.decoded);
    }
    const Step next = r.Next(rec);
    if (row.inStep) {
      EXPECT_TRUE(next.ok());
      EXPECT_EQ(rec.name, "d:\\next");
    } else {
      EXPECT_EQ(next.status, Status::kPositionLost);
    }
  }
}

TEST(ArchiveReader, DamagedChunkTellsTheObserverAndMayGoOn) {
  struct Observer : DataObserver {
    void ChunkDone(Framing, std::int64_t produced, bool decoded) override {
      chunks.push_back(produced);
      EXPECT_TRUE(decoded);
      *proceed = true;  // a handler that insists on going on
    }
    void ChunkDamaged() override { ++damaged; }
    std::vector<std::int64_t> chunks;
    int damaged = 0;
    bool* proceed = nullptr;
  } obs;
  const Bytes data = B().raw(kEC2).i32(4).raw(Bytes(4, 0xAB)).i32(-2).str("ok").i32(0);
  TMemoryStream s(data);
  ArchiveReader r = ArchiveReader::AtData(s);
  VectorSink sink;
  bool proceed = true;
  obs.proceed = &proceed;
  EXPECT_TRUE(r.ReadData(&sink, proceed, &obs).ok());
  EXPECT_EQ(obs.damaged, 1);
  EXPECT_EQ(obs.chunks, (std::vector<std::int64_t>{0, 2, 0}));
  EXPECT_EQ(sink.bytes, (Bytes{'o', 'k'}));
}

// `test` counts a file as verified only when every chunk carried a check;
// the reader says which did, for decoded chunks only.
TEST(ArchiveReader, TellsWhichChunksCarriedAChecksum) {
  struct Observer : DataObserver {
    void ChunkDone(Framing, std::int64_t, bool) override {}
    void ChunkChecked(bool checksum) override { seen.push_back(checksum); }
    std::vector<bool> seen;
  };
  const Bytes z = bvtest::Zlib(Bytes(3, 'c'));
  const Bytes mixed = B().raw(kEC2)
                          .i32(-2)
                          .str("ab")
                          .i32(static_cast<std::int32_t>(z.size()))
                          .raw(z)
                          .i32(0)
                          .bytes();
  const struct {
    const char* label;
    Bytes data;
    std::vector<bool> seen;
  } rows[] = {
      {"stored, then deflate", mixed, {false, true}},
      {"an ECS block", EcsStored("xyz"), {false}},
      {"no chunks", B().raw(kEC2).i32(0).bytes(), {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TMemoryStream s(row.data);
    ArchiveReader r = ArchiveReader::AtData(s);
    VectorSink sink;
    bool proceed = true;
    Observer obs;
    EXPECT_TRUE(r.ReadData(&sink, proceed, &obs).ok());
    EXPECT_EQ(obs.seen, row.seen);
    // Passed over, nothing was checked.
    TMemoryStream again(row.data);
    ArchiveReader skip = ArchiveReader::AtData(again);
    Observer none;
    EXPECT_TRUE(skip.ReadData(nullptr, proceed, &none).ok());
    EXPECT_TRUE(none.seen.empty());
  }
}

TEST(ArchiveReader, VolumeChanges) {
  const Bytes first =
      Head().raw(EntryRecord("d:\\a", kStamp, Stored("one"))).text("NEXT:DISK002").bytes();
  const Bytes second =
      B().raw(Stored("two")).raw(EntryRecord("d:\\b", kStamp, Stored("b"))).i32(0).bytes();
  {  // Continued in the volume the record names, with the characters as stored.
    MemoryVolumes vols;
    vols.volumes["002"] = second;
    TMemoryStream s(first);
    ArchiveReader r(s, &vols);
    ArchiveHeader h;
    ASSERT_TRUE(r.ReadHeader(h).ok());
    std::vector<Bytes> data;
    EXPECT_EQ(Walk(r, &data), (std::vector<Seen>{{Kind::kEntry, "d:\\a"},
                                                 {Kind::kVolumeChange, "NEXT:DISK002"},
                                                 {Kind::kEntry, "d:\\b"}}));
    EXPECT_EQ(data, (std::vector<Bytes>{{'o', 'n', 'e'}, {'t', 'w', 'o'}, {'b'}}));
    EXPECT_EQ(vols.asked, (std::vector<std::string>{"002"}));
  }
  const struct {
    const char* label;
    std::string record;
    bool withSource;
    Status answer;
    Status expect;
  } rows[] = {
      {"one digit kept as stored", "NEXT:DISK2", true, Status::kVolumeMissing,
       Status::kVolumeMissing},
      {"separator in the characters", "NEXT:DISK/..", true, Status::kOk,
       Status::kInvalidVolumeName},
      {"control character", "NEXT:DISK0\n0", true, Status::kOk, Status::kInvalidVolumeName},
      // A volume is numbered 1 to 999, by 1 to 3 digits.
      {"all zeros", "NEXT:DISK000", true, Status::kOk, Status::kInvalidVolumeName},
      {"zero", "NEXT:DISK0", true, Status::kOk, Status::kInvalidVolumeName},
      {"no characters", "NEXT:DISK", true, Status::kOk, Status::kInvalidVolumeName},
      {"a letter", "NEXT:DISKx", true, Status::kOk, Status::kInvalidVolumeName},
      {"a digit and a letter", "NEXT:DISK1a", true, Status::kOk, Status::kInvalidVolumeName},
      {"a blank", "NEXT:DISK 1", true, Status::kOk, Status::kInvalidVolumeName},
      {"refused before the stream is known to hold one volume", "NEXT:DISK1a", false, Status::kOk,
       Status::kInvalidVolumeName},
      {"what follows the third character is not read", "NEXT:DISK999x", true,
       Status::kVolumeMissing, Status::kVolumeMissing},
      {"an unusable volume", "NEXT:DISK002", true, Status::kVolumeUnusable,
       Status::kVolumeUnusable},
      {"no volume source: a single stream", "NEXT:DISK002", false, Status::kOk,
       Status::kVolumeInStream},
      {"the user gives up", "NEXT:DISK002", true, Status::kStopped, Status::kStopped},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    MemoryVolumes vols;
    vols.answer = row.answer;
    const Bytes archive = Head().text(row.record).bytes();
    TMemoryStream s(archive);
    ArchiveReader r(s, row.withSource ? &vols : nullptr);
    ArchiveHeader h;
    ArchiveRecord rec;
    ASSERT_TRUE(r.ReadHeader(h).ok());
    ASSERT_TRUE(r.Next(rec).ok());
    ASSERT_EQ(rec.kind, Kind::kVolumeChange);
    const Step st = r.ChangeVolume(rec);
    EXPECT_EQ(st.status, row.expect) << StatusMessage(st.status);
    EXPECT_FALSE(r.InStep());
    if (row.expect == Status::kVolumeMissing) {
      // The characters as stored, at most three: "2" is not "002".
      EXPECT_EQ(vols.asked, (std::vector<std::string>{row.record.substr(9, 3)}));
    }
    if (row.expect == Status::kInvalidVolumeName) {
      EXPECT_TRUE(vols.asked.empty());
    }
  }
}

TEST(ArchiveReader, RecordFailures) {
  const struct {
    const char* label;
    Bytes archive;
    Status expect;
  } rows[] = {
      {"no end record", Head(), Status::kReadError},
      {"name longer than accepted", Head().i32(32768).str("d:\\x"), Status::kInvalidNameLength},
      {"name cut", Head().i32(50).str("d:\\abc"), Status::kReadError},
      {"stamp cut", Head().text("d:\\a").str("\x01\x02"), Status::kReadError},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TMemoryStream s(row.archive);
    ArchiveReader r(s);
    ArchiveHeader h;
    ArchiveRecord rec;
    ASSERT_TRUE(r.ReadHeader(h).ok());
    const Step st = r.Next(rec);
    EXPECT_EQ(st.status, row.expect);
    EXPECT_FALSE(st.inStep);
  }
  for (const Bytes& header :
       {Bytes{}, B().i32(-1).bytes(), B().i32(10).str("abc").bytes(), B().i32(0).i32(5).bytes()}) {
    TMemoryStream s(header);
    ArchiveReader r(s);
    ArchiveHeader h;
    EXPECT_FALSE(r.ReadHeader(h).ok());
  }
}

// --- the installer's payload ---------------------------------------------------------

namespace {

// A minimal PE image: DOS header pointing at "PE\0\0", a file header with
// `sections` sections and no optional header, then the section table.
Bytes PeImage(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& sections,
              std::size_t fileSize) {
  Bytes b(fileSize, 0);
  b[0] = 'M';
  b[1] = 'Z';
  const std::uint32_t pe = 0x40;
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put32(0x3C, pe);
  b[pe] = 'P';
  b[pe + 1] = 'E';
  b[pe + 6] = static_cast<std::uint8_t>(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const std::size_t h = pe + 24 + 40 * i;
    put32(h + 16, sections[i].second);  // SizeOfRawData
    put32(h + 20, sections[i].first);   // PointerToRawData
  }
  return b;
}

}  // namespace

TEST(Payload, ArchiveMustLieBetweenProgramImageAndTrailer) {
  const Bytes image = PeImage({{0x200, 0x400}, {0x600, 0x200}}, 0x800);
  auto withTrailer = [&](std::int32_t offset, std::size_t archive = 16) {
    Bytes b = image;
    b.resize(b.size() + archive, 0);
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
    return b;
  };
  const struct {
    const char* label;
    Bytes file;
    PayloadResult expect;
  } rows[] = {
      {"right after the last section", withTrailer(0x800), PayloadResult::kOk},
      {"inside the last section", withTrailer(0x7FF), PayloadResult::kOutOfRange},
      {"at the trailer (an empty archive)", withTrailer(0x800, 0), PayloadResult::kOk},
      {"past the trailer", withTrailer(0x801, 0), PayloadResult::kOutOfRange},
      {"negative", withTrailer(-1), PayloadResult::kOutOfRange},
      {"three bytes", Bytes{'M', 'Z', 0}, PayloadResult::kNoTrailer},
      {"no PE headers: after the mark", B().str("MZ..").i32(2).bytes(), PayloadResult::kOk},
      {"no PE headers: on the mark", B().str("MZ..").i32(1).bytes(), PayloadResult::kOutOfRange},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TMemoryStream s(row.file);
    Payload p;
    EXPECT_EQ(LocatePayload(s, p), row.expect);
    if (row.expect != PayloadResult::kNoTrailer) {
      EXPECT_EQ(p.end, static_cast<std::int64_t>(row.file.size()) - 4);
    }
  }
  TMemoryStream s(image);
  EXPECT_EQ(ProgramImageEnd(s), 0x800);
}

// A signed installer: the signer appends a certificate table, named by the
// PE's security directory, after zero padding that aligns it to 8 bytes.
// The trailer is then the last four bytes before the padding.
TEST(Payload, SignedFileTrailerBeforeTheCertificateTable) {
  // PE32 with a full optional header (224 bytes, 16 data directories).
  Bytes image = PeImage({}, 0x400);
  const std::size_t pe = 0x40, opt = pe + 24;
  auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  image[pe + 6] = 1;  // one section
  image[pe + 20] = 224;
  image[opt] = 0x0B;
  image[opt + 1] = 0x01;
  put32(image, opt + 92, 16);
  const std::size_t section = opt + 224;
  put32(image, section + 16, 0x200);  // SizeOfRawData
  put32(image, section + 20, 0x200);  // PointerToRawData: the image ends at 0x400
  auto signedFile = [&](std::uint32_t trailer, std::size_t padding, bool tableEndsFile = true) {
    Bytes b = image;
    b.resize(b.size() + 16, 0xAA);  // the archive
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(trailer >> (8 * i)));
    b.resize(b.size() + padding, 0);
    const auto table = static_cast<std::uint32_t>(b.size());
    b.resize(b.size() + 24, 0xCC);  // the certificate table
    if (!tableEndsFile) b.push_back(0);
    put32(b, opt + 96 + 8 * 4, table);
    put32(b, opt + 96 + 8 * 4 + 4, 24);
    return b;
  };
  for (std::size_t padding = 0; padding <= 7; ++padding) {
    SCOPED_TRACE(padding);
    const Bytes file = signedFile(0x400, padding);
    TMemoryStream s(file);
    Payload p;
    ASSERT_EQ(LocatePayload(s, p), PayloadResult::kOk);
    EXPECT_EQ(p.offset, 0x400);
    EXPECT_EQ(p.end, 0x400 + 16);
    EXPECT_TRUE(p.signedFile);
  }
  {  // Anything after the table: it does not end the file, so it is no signature.
    const Bytes file = signedFile(0x400, 0, false);
    TMemoryStream s(file);
    Payload p;
    EXPECT_EQ(LocatePayload(s, p), PayloadResult::kOutOfRange);
    EXPECT_FALSE(p.signedFile);
  }
  {  // A trailer pointing into the program stays refused, signed or not.
    const Bytes file = signedFile(0x3FF, 4);
    TMemoryStream s(file);
    Payload p;
    EXPECT_EQ(LocatePayload(s, p), PayloadResult::kOutOfRange);
  }
}

// What a program built against the library calls with whatever file the
// user named: an archive is read from its first byte, an installer from
// where its trailer says, and a program with nothing attached is neither.
TEST(Payload, FindArchiveInAnArchiveOrAnInstaller) {
  const Bytes image = PeImage({{0x200, 0x600}}, 0x800);
  auto followedBy = [&image](const Bytes& tail) {
    Bytes b = image;
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  const Bytes installer = followedBy(B().str("the archive").i32(0x800).bytes());
  const Bytes program = followedBy(B().i32(0x10).bytes());  // a trailer into the image
  const struct {
    const char* label;
    Bytes file;
    PayloadResult expect;
    bool installer;
    std::int64_t offset, end;  // checked, with the stream's position, on kOk
  } rows[] = {
      {"an archive", B().i32(5).str("title").zeros(20).bytes(), PayloadResult::kOk, false, 0, 29},
      {"an archive whose title length spells MZ", B().i32(0x5A4D).zeros(80).bytes(),
       PayloadResult::kOk, false, 0, 84},
      {"an installer", installer, PayloadResult::kOk, true, 0x800, 0x800 + 11},
      {"a program with nothing attached", program, PayloadResult::kOutOfRange, true, 0, 0},
      {"an empty file", Bytes{}, PayloadResult::kOk, false, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TMemoryStream s(row.file);
    s.SetPosition(static_cast<std::int64_t>(row.file.size()));  // wherever the caller left it
    Payload p;
    p.installer = !row.installer;  // nothing carried over from an earlier call
    ASSERT_EQ(FindArchive(s, p), row.expect);
    EXPECT_EQ(p.installer, row.installer);
    if (row.expect != PayloadResult::kOk) continue;
    EXPECT_EQ(p.offset, row.offset);
    EXPECT_EQ(p.end, row.end);
    EXPECT_EQ(s.Position(), row.offset);
  }
}

// An archive's first bytes are its title's length: a 23,117-byte title spells
// "MZ". Only the PE signature where e_lfanew points makes a program image.
TEST(Payload, IsPeImageNeedsThePeSignatureNotJustTheMark) {
  Bytes pe = PeImage({{0x200, 0x200}}, 0x400);
  Bytes badSig = pe;
  badSig[0x41] = 'X';
  Bytes farLfanew = pe;
  farLfanew[0x3C + 2] = 0x10;  // e_lfanew past the end of the file
  const struct {
    const char* label;
    Bytes file;
    bool pe;
  } rows[] = {
      {"a PE image", pe, true},
      {"archive whose title length spells MZ", B().i32(0x5A4D).zeros(80).bytes(), false},
      {"MZ and nothing else", Bytes{'M', 'Z'}, false},
      {"wrong signature", badSig, false},
      {"e_lfanew outside the file", farLfanew, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    TMemoryStream s(row.file);
    EXPECT_EQ(IsPeImage(s), row.pe);
  }
}
