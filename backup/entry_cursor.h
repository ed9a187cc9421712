// EntryCursor: the one walk over an archive's entries. The restore, and
// every command that lists, tests or checks an archive, walk with it.
//
// It yields logical entries: a file entry or the list entry, whose data may
// go on in later volumes. Volume changes are followed here (through the
// reader's VolumeSource, so a prompt comes where the data needs it), never
// by the caller: an entry's data is read whole by Read, its continuations
// included, and what a caller does not read is passed over by Next.
//
// Use:
//   ArchiveReader reader(...);  reader.ReadHeader(...);
//   EntryCursor cursor(reader);
//   for (ArchiveEntry e; cursor.Next(e).ok() && e.kind != ArchiveEntry::Kind::kEnd;)
//     cursor.Read(&sink, proceed, observer);   // or nothing, to pass over it
//
// An entry's data ends where its last volume's data ends and the record after
// it is no volume change. Read therefore reads that record too; when it
// cannot (the archive is cut there, or damaged), Read still returns kOk for
// the data, and the failure is the next call's answer. Whole() then says
// whether the entry is complete all the same: a volume change needs its
// record, so data followed by the archive's end, or by a record cut short
// whose name is read far enough to be no volume change's, is whole.
//
// Failures are the reader's Statuses; nothing here throws of its own (a
// VolumeSource's or observer's exception passes through).
#pragma once

#include <cstdint>
#include <string>

#include "backup/archive_reader.h"

namespace bv {

struct ArchiveEntry {
  enum class Kind : std::uint8_t { kFile, kList, kEnd };
  Kind kind = Kind::kEnd;
  std::string stored;       // the name as stored
  std::int32_t stamp = 0;   // DOS date-time
  std::int32_t volume = 1;  // the volume its record is in, the first being 1
};

class EntryCursor {
 public:
  // Walks `reader`, which has read the header.
  explicit EntryCursor(ArchiveReader& reader) : reader_(reader) {}

  // The next entry, after passing over whatever of the last entry's data was
  // not read, its continuations in later volumes included. Data that
  // continues no entry (a volume change before the first entry) is passed
  // over too. What is passed over here goes through `observer` under
  // `proceed` (ArchiveReader::ReadData's contract); kStopped when `proceed`
  // turned false on the way or a volume was not given. kEnd at the end.
  [[nodiscard]] Step Next(ArchiveEntry& entry, bool& proceed, DataObserver* observer = nullptr);
  // The same, passing over silently.
  [[nodiscard]] Step Next(ArchiveEntry& entry);

  // Decodes the current entry's data into `sink`, or passes over it when
  // `sink` is null, across volume changes, going on from wherever an earlier
  // call stopped. ArchiveReader::ReadData's contract for `proceed`, the
  // observer and damage; a `proceed` cleared during the last chunk stops the
  // call before the record after the data is read. kOk when the data has
  // ended (see Whole).
  [[nodiscard]] Step Read(DataSink* sink, bool& proceed, DataObserver* observer = nullptr);

  // After Read's kOk: whether the entry is known to be complete, nothing
  // after its data being a volume change.
  bool Whole() const { return !inData_ && !afterData_ && (pending_.ok() || endsWhole_); }

  // The volume being read now, the first being 1.
  std::int32_t Volume() const { return volume_; }

  // Whether the current entry's data has met a volume change: from then on
  // a failure of Read belongs to the continuation (or to finding it).
  bool Continued() const { return continued_; }

  // Whether the last Read or Next failed in moving to the next volume (the
  // volume was not given, not found, or already read), not in the data.
  bool VolumeFailed() const { return volumeFailed_; }

  // Whether the next entry can still be found.
  bool InStep() const { return reader_.InStep() && pending_.ok(); }

 private:
  // Follows the volume change in `next_` to its continuation's data.
  Step EnterNextVolume();

  ArchiveReader& reader_;
  ArchiveRecord next_;      // a record read ahead of the data's end
  bool haveNext_ = false;   // next_ holds the record Next returns first
  Step pending_;            // the failure reading that record, for Next
  bool endsWhole_ = false;  // that failure shows that no volume change follows
  bool inData_ = false;     // an entry's or continuation's data is not read to its end
  bool afterData_ = false;  // it is, and the record after it is not read yet
  bool continued_ = false;
  bool volumeFailed_ = false;
  std::int32_t volume_ = 1;
};

}  // namespace bv
