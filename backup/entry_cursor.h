// EntryCursor: the one walk over an archive's entries. The restore, and
// every command that lists, tests or checks an archive, walk with it, and
// read how each entry ended from the one value it gives (EntryVerdict).
//
// It yields logical entries: a file entry or the list entry, whose data may
// go on in later volumes. Volume changes are followed here (through the
// reader's VolumeSource, so a prompt comes where the data needs it), never
// by the caller: an entry's data is read whole by Read, its continuations
// included, and what a caller does not read is passed over by Next.
//
// Use:
//   ArchiveReader reader(...);  reader.ReadHeader(header);
//   EntryCursor cursor(reader, &header);
//   for (ArchiveEntry e; cursor.Next(e).ok() && e.kind != ArchiveEntry::Kind::kEnd;)
//     EntryVerdict v = cursor.Read(&sink, proceed, observer);  // or nothing, to pass over it
//   then cursor.Problems(): what the archive as a whole was found to lack.
//
// Whole means proven. An entry's data ends where its last volume's data ends
// and the record after it is no volume change: Read reads that record too,
// and an entry is whole only when the record, or what of it could be read,
// shows that no volume change follows (a record cut before that shows, or
// no record at all, leaves the entry cut). A whole entry is then held to its
// witnesses, where the archive has them:
// - the seal's check of its name, date and bytes (backup/seal.h), when every
//   byte of it was decoded: a mismatch is damage;
// - the list entry (FILE:LIST), when the cursor was given the header: the
//   list is decoded wherever it stands, and a file decoded whole whose size
//   or date differs from its line is contradicted. A list that does not
//   parse is no witness, and the list entry's verdict says why.
// At the end: each volume's digest, the header's file count and total size,
// and the list's lines that no entry answered; checks that had to wait for
// a seal after the last record (a stream) are compared then.
//
// Failures are the reader's Statuses; nothing here throws of its own (a
// VolumeSource's, sink's or observer's exception passes through).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/file_list.h"

namespace bv {

struct ArchiveEntry {
  enum class Kind : std::uint8_t { kFile, kList, kEnd };
  Kind kind = Kind::kEnd;
  std::string stored;       // the name as stored
  std::int32_t stamp = 0;   // DOS date-time
  std::int32_t volume = 1;  // the volume its record is in, the first being 1
};

// How reading an entry ended.
enum class EntryEnd : std::uint8_t {
  kWhole,         // read to its end, and known to end there
  kDamaged,       // a chunk did not decode, or the bytes differ from the seal's check
  kContradicted,  // decoded whole, but the file list says another size or date
  kCut,           // the archive ends inside it, or before anything shows that it ends
  kStopped,       // the caller's continue flag went false before its end
  kVolumeFailed,  // the volume its data goes on in was not given, or cannot be used
  kUnreadable,    // its framing is broken: nothing after it can be found
  kWriteFailed,   // the sink refused bytes
};

struct EntryVerdict {
  EntryEnd end = EntryEnd::kWhole;
  Status status = Status::kOk;  // the reader's, behind kCut, kVolumeFailed and kUnreadable
  bool vouched = false;         // kWhole: the seal's check of it matched
  std::string why;              // kDamaged, kContradicted: what is wrong
  std::int64_t size = 0;        // the bytes decoded
  bool dataEnded = false;       // kCut: its data ended, the record after it did not come whole
  bool ok() const { return end == EntryEnd::kWhole; }
};

// The words for a verdict that is not kWhole, as a command says them after
// the entry's name ("Compression error", "the archive is cut short in it").
std::string VerdictMessage(const EntryVerdict& verdict);

class EntryCursor {
 public:
  // Walks `reader`, which has read `header`; without a header the list
  // entry and the header are no witnesses.
  explicit EntryCursor(ArchiveReader& reader, const ArchiveHeader* header = nullptr);

  // Whether a damaged chunk only fails its entry (true: the data is decoded
  // on to its end, its framing being intact, and Read returns kDamaged in
  // step) or stops the reading at once (false, the default: `proceed` stays
  // false, and the rest of the entry is passed over by Next).
  void SetGoOnAfterDamage(bool goOn) { goOn_ = goOn; }

  // The next entry, after passing over whatever of the last entry's data was
  // not read, its continuations in later volumes included. Data that
  // continues no entry (a volume change before the first entry) is passed
  // over too. What is passed over here goes through `observer` under
  // `proceed` (ArchiveReader::ReadData's contract); kStopped when `proceed`
  // turned false on the way or a volume was not given. kEnd at the end,
  // once every witness at the end has been heard (Problems).
  [[nodiscard]] Step Next(ArchiveEntry& entry, bool& proceed, DataObserver* observer = nullptr);
  // The same, passing over silently.
  [[nodiscard]] Step Next(ArchiveEntry& entry);

  // Decodes the current entry's data into `sink`, or passes over it when
  // `sink` is null, across volume changes, going on from wherever an earlier
  // call stopped, and says how the entry ended. ArchiveReader::ReadData's
  // contract for `proceed`, the observer and damage.
  EntryVerdict Read(DataSink* sink, bool& proceed, DataObserver* observer = nullptr);

  // The volume being read now, the first being 1.
  std::int32_t Volume() const { return volume_; }

  // Whether the current entry's data has met a volume change: from then on
  // a failure of Read belongs to the continuation (or to finding it).
  bool Continued() const { return continued_; }

  // Whether the next entry can still be found.
  bool InStep() const { return reader_.InStep() && pending_.ok(); }

  // After Next's kEnd: what the archive as a whole was found to lack (a
  // volume's digest, the header's count or total, the list's lines no entry
  // answered, checks that waited for the seal), as lines to say: of each
  // kind the first kShownPerKind, then one line that counts the rest of
  // that kind ("4990 more named in the archive's file list are not in the
  // archive"), so that a list naming a million absent files costs a few
  // lines. A name from the list is cut at format::kMaxNameLength, which no
  // name in the archive exceeds. ProblemCount says how many problems there
  // were in all.
  static constexpr std::size_t kShownPerKind = 10;
  const std::vector<std::string>& Problems() const { return problems_; }
  std::int64_t ProblemCount() const { return problemCount_; }
  // Whether the archive's bytes were damaged (a digest or a check), apart
  // from contradictions of the list and the header.
  bool DamageFound() const { return damageFound_; }
  // After Next's kEnd: how the archive's seals stood, over every volume
  // read to its last record.
  enum class Sealing : std::uint8_t {
    kNone,     // no volume carries a seal
    kSound,    // every volume's seal held, and every check it made
    kBroken,   // a seal, or a check one holds, shows damage
    kNewer,    // a seal of a later version: not checked
    kPartial,  // only some volumes carry one
  };
  Sealing Sealed() const { return sealing_; }
  // The list entry, once read (Present) and parsed.
  const FileList& List() const { return list_; }

 private:
  class Checking;
  class Watch;
  // Follows the volume change in `next_` to its continuation's data.
  Step EnterNextVolume();
  EntryVerdict Complete();
  EntryVerdict Ended(Status status);
  // One problem of the kind being found; EndOfKind closes the kind, saying
  // how many more of it there were as "N more " + `rest`.
  void Problem(std::string what);
  void EndOfKind(std::string_view rest);
  void FinishArchive();

  ArchiveReader& reader_;
  const ArchiveHeader* header_;
  ArchiveRecord next_;      // a record read ahead of the data's end
  bool haveNext_ = false;   // next_ holds the record Next returns first
  Step pending_;            // the failure reading that record, for Next
  bool inData_ = false;     // an entry's or continuation's data is not read to its end
  bool afterData_ = false;  // it is, and the record after it is not read yet
  bool continued_ = false;
  bool goOn_ = false;
  std::int32_t volume_ = 1;

  // The entry in hand: its number, record, what its bytes came to, and
  // whether every one of them was decoded.
  std::uint32_t ordinal_ = 0;
  bool haveEntry_ = false;
  ArchiveEntry entry_;
  std::uint32_t crc_ = 0;
  seal::Crc32Appender appender_;
  std::int64_t size_ = 0;
  bool decodedAll_ = true;
  bool checking_ = false;  // the volume it starts in has a seal: its bytes are checked
  bool damaged_ = false;
  bool verdictGiven_ = false;
  EntryVerdict verdict_;

  // Witnesses, and what the end of the archive is held to.
  FileList list_;
  bool listParsed_ = false;
  std::int64_t files_ = 0;  // file entries met
  std::int64_t bytes_ = 0;  // decoded, the list entry's included
  bool allDecoded_ = true;  // every entry's bytes were counted
  std::vector<std::pair<std::uint32_t, std::uint32_t>> waiting_;  // (ordinal, check) for the seal
  bool finished_ = false;
  std::vector<std::string> problems_;
  std::int64_t problemCount_ = 0;
  std::int64_t kindCount_ = 0;  // problems of the kind being found
  bool damageFound_ = false;
  Sealing sealing_ = Sealing::kNone;
};

}  // namespace bv
