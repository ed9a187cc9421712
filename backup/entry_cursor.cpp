#include "backup/entry_cursor.h"

#include <utility>

namespace bv {

Step EntryCursor::EnterNextVolume() {
  if (const Step st = reader_.ChangeVolume(next_); !st.ok()) {
    volumeFailed_ = true;
    return st;
  }
  ++volume_;
  inData_ = true;
  return {};
}

Step EntryCursor::Read(DataSink* sink, bool& proceed, DataObserver* observer) {
  volumeFailed_ = false;
  for (;;) {
    if (inData_) {
      if (const Step st = reader_.ReadData(sink, proceed, observer); !st.ok()) return st;
      inData_ = false;
      afterData_ = true;
    }
    if (!afterData_) return {};
    // A stop asked for during the last chunk holds before the next record:
    // it may be a volume change, which would ask for the next volume.
    if (!proceed) return {Status::kStopped, true};
    afterData_ = false;
    // Only the record after the data tells whether it goes on elsewhere.
    if (const Step st = reader_.Next(next_); !st.ok()) {
      pending_ = st;  // the data read is good; the failure is the walk's
      // Cut short where no volume change can follow: the data is whole.
      endsWhole_ = reader_.NoVolumeChangeFollows();
      return {};
    }
    if (next_.kind != ArchiveRecord::Kind::kVolumeChange) {
      haveNext_ = true;
      return {};
    }
    continued_ = true;
    if (const Step st = EnterNextVolume(); !st.ok()) return st;
  }
}

Step EntryCursor::Next(ArchiveEntry& entry) {
  bool proceed = true;
  return Next(entry, proceed);
}

Step EntryCursor::Next(ArchiveEntry& entry, bool& proceed, DataObserver* observer) {
  volumeFailed_ = false;
  for (;;) {
    if (inData_ || afterData_) {
      if (const Step st = Read(nullptr, proceed, observer); !st.ok()) return st;
    }
    if (!pending_.ok()) return pending_;
    if (!haveNext_) {
      if (const Step st = reader_.Next(next_); !st.ok()) return st;
    }
    haveNext_ = false;
    switch (next_.kind) {
      case ArchiveRecord::Kind::kEnd:
        entry = ArchiveEntry{};
        return {};
      case ArchiveRecord::Kind::kVolumeChange:
        // Data that continues no entry of this walk: passed over above.
        if (const Step st = EnterNextVolume(); !st.ok()) return st;
        break;
      case ArchiveRecord::Kind::kEntry:
      case ArchiveRecord::Kind::kList:
        entry.kind = next_.kind == ArchiveRecord::Kind::kList ? ArchiveEntry::Kind::kList
                                                              : ArchiveEntry::Kind::kFile;
        entry.stored = std::move(next_.name);
        entry.stamp = next_.stamp;
        entry.volume = volume_;
        inData_ = true;
        continued_ = false;
        return {};
    }
  }
}

}  // namespace bv
