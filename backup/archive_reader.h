// ArchiveReader: the one reader of the archive format. Everything that looks
// at an archive (the restore component, list, test) drives it; nothing else
// parses a record, a signature or a chunk.
//
// Layout. An archive is a header (text length + text, total decoded size,
// file count) and records, each led by a 32-bit name length L: 0 ends the
// archive, a negative L is four bytes of filler, a positive L is followed by
// a name. A name starting "NEXT:DISK" ends the volume: the archive goes on in
// another file, whose extension is the (up to three) characters after it and
// which starts with the rest of the last entry's data. Any other name is an
// entry (the exact name "FILE:LIST" is the list entry) followed by a DOS date
// stamp and a data stream. A data stream is "EC2" (chunks of stored or zlib
// data, each at most 16,384 bytes in and out, closed by a zero length) or
// "ECS" (a byte total, then LZRW1KH blocks of at most 32,783 bytes each). All
// integers are 32-bit little-endian.
//
// Use, in the manner of a pull parser:
//   ReadHeader, then Next() until it gives kEnd; after an entry, ReadData
//   decodes its data (or passes over it with no sink); Next() passes over
//   whatever data is left. A kVolumeChange record is followed by
//   ChangeVolume, after which the continuation's data is read like an
//   entry's. A volume change that leads to a file already read in this
//   archive (the same file, by identity, whatever its name) is refused, so
//   every archive ends.
//
// What the reader guarantees for any input, however malformed: nothing is
// read or written outside its fixed buffers; every length is checked before
// it is used; nothing loops without consuming input; memory is bounded (names
// are capped at format::kMaxNameLength and a volume's seal at
// seal::kMaxBlock; no other allocation depends on the input). It throws nothing of its own: every
// failure is a Status. Exceptions thrown by a DataObserver or a VolumeSource pass through it, and
// leave it in a state that says truthfully whether it is still in step.
//
// Reading ahead (builds with threads; the installer has none, and there
// StartReadAhead changes nothing): StartReadAhead hands the archive to other threads, which read
// and decode it ahead of the caller (backup/read_ahead.h). Every call above
// then behaves exactly as without it: the same results, the same observer
// calls in the same order on the caller's thread, the same sink writes, the
// same volume requests, asked on the caller's thread when the caller gets to
// them. What differs: the file is read before the caller asks for it (data
// that the caller passes over is read and decoded anyway, and its damage is
// never told), and memory holds a bounded number of chunks in flight.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backup/format.h"
#include "backup/seal.h"
#include "backup/status.h"
#include "platform/classes.h"

namespace bv {

class ReadAhead;
struct Unit;
class UnitDecoder;

// Where decoded bytes go.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // Takes `count` decoded bytes; false when they could not all be kept (the
  // decode then ends with kWriteError, in step at the next chunk).
  [[nodiscard]] virtual bool Write(const std::uint8_t* data, std::int32_t count) = 0;
  // The same bytes with their CRC-32, made where they were decoded; a sink
  // that checks them joins it instead of reading the bytes again.
  [[nodiscard]] virtual bool WriteChecked(const std::uint8_t* data, std::int32_t count,
                                          std::uint32_t crc) {
    static_cast<void>(crc);
    return Write(data, count);
  }
};

// Told about every chunk of a data stream, decoded or passed over, after the
// chunk is done; the reader is in step while it is called. The restore hangs
// its progress events and message pumping here.
class DataObserver {
 public:
  enum class Framing : std::uint8_t { kEc2, kEcs };
  virtual ~DataObserver() = default;
  // `produced`: the bytes the chunk gave (a stored or inflated EC2 chunk, a
  // decoded ECS block), 0 for an EC2 end mark or an ECS block not decoded,
  // and a full chunk's 16,384 for an EC2 chunk passed over unread.
  // `decoded`: whether the chunk went to a sink.
  virtual void ChunkDone(Framing framing, std::int64_t produced, bool decoded) = 0;
  // Before ChunkDone, for every chunk that went to a sink (an end mark is no
  // chunk): whether its bytes were checked as they decoded. Only a deflate
  // EC2 chunk carries a check (zlib's Adler-32, which inflating verifies); a
  // stored EC2 chunk and an ECS block carry none, so damage inside them
  // decodes to other bytes unnoticed. Callers that say what they verified
  // count these; the default ignores them.
  virtual void ChunkChecked(bool checksum) { static_cast<void>(checksum); }
  // A chunk's compressed data is damaged. The bytes decoded before the fault
  // have gone to the sink; the continue flag has been cleared just before
  // this call, and ChunkDone follows for the same chunk.
  virtual void ChunkDamaged() {}
};

// Where the volumes after the first come from.
class VolumeSource {
 public:
  virtual ~VolumeSource() = default;
  // The archive goes on in the volume whose extension is `chars` (the
  // characters after "NEXT:DISK" as stored, checked to be a plain file name
  // extension). On kOk `next` is that volume, open at its start. kStopped
  // when the user gave up (the caller's continue flag is then false),
  // kVolumeMissing or kVolumeInStream otherwise. May throw.
  virtual Status Open(std::string_view chars, std::unique_ptr<TStream>& next) = 0;
};

// The file a volume change names: `current` with the record's characters as
// its extension ("x.arc" and "002": "x.002"; "2": "x.2", not "x.002").
std::string VolumeFileName(const std::string& current, std::string_view chars);
// The disk number the characters give, as the user is asked for it: "002" is
// disk "2".
std::string_view DiskNumber(std::string_view chars);

struct ArchiveHeader {
  std::int32_t totalSize = 0;    // decoded bytes of all entries, the list entry included
  std::int32_t fileCount = 0;    // file entries, the list entry not counted
  std::int32_t titleLength = 0;  // the header text's length
  std::string title;             // its first bytes, as many as ReadHeader was asked to keep
};

// What a volume's seal (backup/seal.h) said of it, once its last record was
// read.
struct SealVerdict {
  enum class Kind : std::uint8_t {
    kNone,      // the volume carries no seal: made before seals, or by another writer
    kSound,     // every byte of the volume is as it was written
    kMismatch,  // the volume's bytes, or its place in the set, differ from its seal's
    kDamaged,   // the seal's own bytes do not hold together
    kNewer,     // a seal of a later version: nothing it holds can be checked here
  };
  Kind kind = Kind::kNone;
  std::int32_t volume = 1;  // the volume's number, the first being 1
  std::string why;          // kMismatch, kDamaged, kNewer: what is wrong
  std::int64_t length = 0;  // the seal's bytes after the last record, when it was read whole
};

// Whether an entry completed in the volume being read has a check there.
enum class CheckAt : std::uint8_t {
  kKnown,    // `check` holds it
  kLater,    // the volume's seal comes after its last record (a stream)
  kNone,     // the volume carries no seal that can be read
  kMissing,  // the volume's seal checks other entries: the set is not as written
};

struct ArchiveRecord {
  enum class Kind : std::uint8_t { kEntry, kList, kVolumeChange, kEnd };
  Kind kind = Kind::kEnd;
  std::string name;        // as stored (entries, the list entry, volume changes)
  std::int32_t stamp = 0;  // DOS date-time (entries and the list entry)
};

class ArchiveReader {
 public:
  // Reads from `first` (not owned) at its position, which holds the header;
  // later volumes come from `volumes` (none: a volume change is kVolumeInStream).
  explicit ArchiveReader(TStream& first, VolumeSource* volumes = nullptr);
  // The same, owning the first volume.
  explicit ArchiveReader(std::unique_ptr<TStream> first, VolumeSource* volumes = nullptr);
  // Reads one data stream that starts at `source`'s position (no header, no
  // records): ReadData only.
  static ArchiveReader AtData(TStream& source);
  // Makes this reader read one data stream at `source`'s position, keeping
  // its buffers (for callers that decode many streams one by one).
  void RestartAtData(TStream& source);
  ArchiveReader(ArchiveReader&&) noexcept;
  ~ArchiveReader();

  // Where the first volume's bytes end, when the caller knows (a volume file's
  // size; an installer's trailer, before which its zero padding is passed
  // over): its seal is then read from there before anything else, so that
  // each entry can be judged as it completes. Otherwise, as from a pipe, the
  // seal is looked for right after the volume's last record. Later volumes
  // are files: theirs is always read first. Before ReadHeader.
  void SetSealEnd(std::int64_t end) { sealEnd_ = end; }

  // Reads the header. The text is passed over unread unless `keepTitle` asks
  // for its first bytes (at most that many are held).
  [[nodiscard]] Step ReadHeader(ArchiveHeader& header, std::size_t keepTitle = 0);

  // The next record, passing over the data the last one left unread (which
  // raises no observer). Filler is passed over. kEnd when the archive ends.
  [[nodiscard]] Step Next(ArchiveRecord& record);

  // Moves to the volume a kVolumeChange record names. The current volume is
  // let go first. On kOk the reader stands at the continuation's data.
  [[nodiscard]] Step ChangeVolume(const ArchiveRecord& change);

  // Decodes the current data stream into `sink`, or passes over it when
  // `sink` is null (EC2 chunks by seeking; ECS chunks are read). Goes on from
  // wherever an earlier call stopped. Before every chunk `proceed` is tested:
  // when false, the call returns kStopped, in step (after the signature, and
  // for ECS the total, when nothing has been read yet). A damaged chunk
  // clears `proceed` and tells the observer; the observer may set it again,
  // and decoding goes on. kOk when the stream was read to its end: the reader
  // then stands at the next record.
  [[nodiscard]] Step ReadData(DataSink* sink, bool& proceed, DataObserver* observer = nullptr);

  // After Next failed reading a record: whether what it read shows that no
  // volume change follows there (the archive ends before a record, or inside
  // one whose name is no volume change's), so that the data before it
  // cannot go on elsewhere and is whole.
  bool NoVolumeChangeFollows() const { return noVolumeChange_; }

  // The check the current volume's seal holds for the entry numbered
  // `ordinal` (counted from 0 in archive order, the list entry included).
  CheckAt EntryCheck(std::uint32_t ordinal, std::uint32_t& check) const;
  // The seal of the volume last closed (by its end or volume-change record),
  // for checks that had to wait for it (CheckAt::kLater); null when none.
  const seal::VolumeSeal* ClosedSeal() const { return closedSeal_.get(); }
  // What each volume's seal said, in order, for the volumes whose last
  // record was read.
  const std::vector<SealVerdict>& Seals() const { return seals_; }

  // Whether the reader can still reach the next record (see Step::inStep).
  bool InStep() const { return at_ != At::kLost; }

  // The stream being read now (the current volume; null once reading ahead).
  TStream* Stream() const { return stream_; }

  // From now on another thread reads the archive ahead and `threads` threads
  // decode it (the caller's one of them); see the top of this file. Only
  // between records (after ReadHeader or a record's data); otherwise, for
  // fewer than 2 threads, and in builds without threads, nothing changes.
  // Not for AtData readers.
  void StartReadAhead(int threads);

  // Whether this build reads ahead on other threads at all.
  static bool CanReadAhead();

 private:
  // Reading the stream itself, one unit at a time (backup/unit.h): every
  // call above is answered from units, read here or, once reading ahead,
  // by another reader on the workers' threads.
  Step ReadRecord(ArchiveRecord& record);
  Step OpenVolume();  // the volume change_ names
  Status ReadSignature();
  // Reads the unit the reader stands before; a chunk's bytes are read only
  // when `wantBytes` (else an EC2 chunk's are sought past).
  void ReadUnit(Unit& unit, bool wantBytes);
  // The next unit, decoded when `decoded`, and letting it go.
  Unit* Take(bool decoded);
  void Release();
  Step Failed(Status status);  // Release and Fail

  // Where the reader stands.
  enum class At : std::uint8_t {
    kHeader,    // before the header
    kRecord,    // before a record's name length
    kVolume,    // after a volume-change record, before ChangeVolume
    kData,      // before a data stream's signature
    kEc2Chunk,  // before an EC2 chunk's length
    kEcsChunk,  // before an ECS chunk's length, ecsLeft_ bytes to go
    kEnd,       // after the end record
    kLost,      // inside data, with no way to the next record
  };

  ArchiveReader(TStream& source, At at);
  Step Fail(Status status);  // not in step any more
  // Reads exactly `count` bytes; `got`, when given, says how many came.
  Status ReadExact(void* buffer, std::int32_t count, std::int32_t* got = nullptr);
  Status ReadI32(std::int32_t& value);
  // One chunk's framing. EC2: the length field `c` (> 0 deflate, < 0 stored,
  // 0 the end mark, which ends the data) and the chunk's bytes, read into
  // `in`, or sought past when `in` is null; `bodyFailed` when the field was
  // good and the bytes were not. ECS: the block's length `n` and its bytes.
  Status Ec2Frame(std::uint8_t* in, std::int32_t& c, bool& bodyFailed);
  Status EcsFrame(std::uint8_t* in, std::int32_t& n);

  // Remembers a volume read from a file; false when it was read before.
  bool FirstVisit(TStream& volume);

  // The seal, on the side that reads the stream. LookForSeal reads the
  // volume's seal from `end` back, keeping the stream's position; CloseSeal
  // judges the volume once its last record is read (reading the seal that
  // follows it, from a stream).
  void LookForSeal(std::int64_t end);
  SealVerdict CloseSeal(std::shared_ptr<const seal::VolumeSeal>& after);
  Status Skip(std::int64_t count);         // passes over bytes: read when hashing, else sought
  std::int64_t PositionOrNone() noexcept;  // the stream's position, -1 when it cannot say
  void ReturnTo(std::int64_t position) noexcept;  // back there, when it can

  enum class SealAt : std::uint8_t { kNone, kKnown, kAfter, kBad };

  TStream* stream_;
  std::unique_ptr<TStream> owned_;  // the current volume, when it is not the caller's
  // The files read so far, by identity: a volume change that leads back to
  // one of them would read the same data again, without end.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> visited_;
  VolumeSource* volumes_;
  At at_;
  std::int32_t ecsLeft_ = 0;
  std::string change_;           // the last volume-change record's name
  bool noVolumeChange_ = false;  // see NoVolumeChangeFollows
  // Reading side: where the current volume's seal is, and the digest of its
  // bytes so far (every byte is read, none sought past, while hashing).
  std::int64_t sealEnd_ = -1;
  SealAt sealAt_ = SealAt::kAfter;
  std::int64_t sealStart_ = 0;
  std::int64_t sealLength_ = 0;
  std::shared_ptr<const seal::VolumeSeal> sealRead_;
  SealVerdict sealBad_;
  bool hashing_ = true;
  std::uint32_t crc_ = 0;
  std::int32_t readingVolume_ = 1;
  // Caller's side: the current volume's seal and how it is known, the last
  // closed one, and every verdict.
  SealAt sealHere_ = SealAt::kAfter;
  std::shared_ptr<const seal::VolumeSeal> seal_;
  std::shared_ptr<const seal::VolumeSeal> closedSeal_;
  std::vector<SealVerdict> seals_;
  // Reading here: the unit, its buffers and the decoder, made on first use.
  std::unique_ptr<Unit> own_;
  std::unique_ptr<std::uint8_t[]> buffers_;
  std::unique_ptr<UnitDecoder> decoder_;
  // Reading ahead: the reader on the workers' threads, which outlives them.
  std::unique_ptr<ArchiveReader> reading_;
  // Set once reading ahead. The layout is the same in every build, so that a
  // program compiled against these headers never disagrees with the library
  // about it, whatever the library was built with.
  struct StopReadAhead {
    void operator()(ReadAhead* ahead) const noexcept;
  };
  std::unique_ptr<ReadAhead, StopReadAhead> ahead_;
};

}  // namespace bv
