#include "backup/entry_cursor.h"

#include <utility>

namespace bv {

namespace {
// Checks that wait for a seal after the last record are kept up to this
// many; past it the volume's digest alone vouches for the rest.
constexpr std::size_t kWaitingKept = 1u << 20;
}  // namespace

std::string VerdictMessage(const EntryVerdict& v) {
  switch (v.end) {
    case EntryEnd::kWhole:
      return {};
    case EntryEnd::kDamaged:
    case EntryEnd::kContradicted:
      return v.why;
    case EntryEnd::kCut:
      return "the archive is cut short in it";
    case EntryEnd::kStopped:
      return "stopped";
    case EntryEnd::kVolumeFailed:
    case EntryEnd::kUnreadable:
    case EntryEnd::kWriteFailed:
      return std::string(StatusMessage(v.status));
  }
  return {};
}

// The caller's sink, with the entry's check and size, and the list's text.
class EntryCursor::Checking final : public DataSink {
 public:
  Checking(EntryCursor& c, DataSink* next, bool list) : c_(c), next_(next), list_(list) {}
  bool Write(const std::uint8_t* data, std::int32_t count) override {
    if (c_.checking_) c_.crc_ = seal::Crc32(c_.crc_, data, static_cast<std::size_t>(count));
    return Pass(data, count);
  }
  bool WriteChecked(const std::uint8_t* data, std::int32_t count, std::uint32_t crc) override {
    if (c_.checking_) c_.crc_ = c_.appender_.Append(c_.crc_, crc, count);
    return Pass(data, count);
  }

 private:
  bool Pass(const std::uint8_t* data, std::int32_t count) {
    c_.size_ += count;
    if (list_ && !c_.list_.Text().Write(data, count)) return false;
    return !next_ || next_->Write(data, count);
  }

  EntryCursor& c_;
  DataSink* next_;
  bool list_;
};

// The caller's observer, with damage noted and the walk's damage policy.
class EntryCursor::Watch final : public DataObserver {
 public:
  Watch(EntryCursor& c, DataObserver* next, bool& proceed)
      : c_(c), next_(next), proceed_(proceed) {}
  void ChunkDone(Framing framing, std::int64_t produced, bool decoded) override {
    if (next_) next_->ChunkDone(framing, produced, decoded);
  }
  void ChunkChecked(bool checksum) override {
    if (next_) next_->ChunkChecked(checksum);
  }
  void ChunkDamaged() override {
    c_.damaged_ = true;
    // The list entry decoded for the walk alone is the walk's business: its
    // damage only takes the witness away, and the data is read on.
    if (internal_) {
      proceed_ = true;
      return;
    }
    if (next_) next_->ChunkDamaged();
    if (c_.goOn_) proceed_ = true;  // the framing is intact: decode on to the entry's end
  }
  bool internal_ = false;

 private:
  EntryCursor& c_;
  DataObserver* next_;
  bool& proceed_;
};

EntryCursor::EntryCursor(ArchiveReader& reader, const ArchiveHeader* header)
    : reader_(reader), header_(header) {}

Step EntryCursor::EnterNextVolume() {
  if (const Step st = reader_.ChangeVolume(next_); !st.ok()) return st;
  ++volume_;
  inData_ = true;
  return {};
}

void EntryCursor::Problem(std::string what) {
  if (kindCount_++ < static_cast<std::int64_t>(kShownPerKind)) problems_.push_back(std::move(what));
  ++problemCount_;
}

void EntryCursor::EndOfKind(std::string_view rest) {
  if (kindCount_ > static_cast<std::int64_t>(kShownPerKind)) {
    problems_.push_back(std::to_string(kindCount_ - static_cast<std::int64_t>(kShownPerKind)) +
                        " more " + std::string(rest));
  }
  kindCount_ = 0;
}

// The entry's data ended and nothing follows it elsewhere: hold it to its
// witnesses.
EntryVerdict EntryCursor::Complete() {
  EntryVerdict v;
  v.size = size_;
  const bool isList = entry_.kind == ArchiveEntry::Kind::kList;
  bool compared = false;
  if (damaged_) {
    v.end = EntryEnd::kDamaged;
    v.why = "Compression error";
  } else if (decodedAll_) {
    std::uint32_t check = 0;
    switch (checking_ ? reader_.EntryCheck(ordinal_, check) : CheckAt::kNone) {
      case CheckAt::kKnown:
        if (check != crc_) {
          v.end = EntryEnd::kDamaged;
          v.why = "damaged: its bytes differ from what the archive's seal says was written";
        } else {
          v.vouched = true;
        }
        break;
      case CheckAt::kMissing:
        v.end = EntryEnd::kDamaged;
        v.why = "damaged: its volume's seal does not know it";
        break;
      case CheckAt::kLater:
        if (waiting_.size() < kWaitingKept) waiting_.emplace_back(ordinal_, crc_);
        break;
      case CheckAt::kNone:
        break;
    }
    if (v.ok() && isList && header_) {
      listParsed_ = true;
      if (std::string why = list_.Parse(); !why.empty()) {
        v.end = EntryEnd::kContradicted;
        v.why = std::move(why);
      }
    } else if (v.ok() && !isList && header_) {
      compared = true;
      if (std::string why = list_.Compare(entry_.stored, entry_.stamp, size_); !why.empty()) {
        v.end = EntryEnd::kContradicted;
        v.why = std::move(why);
      }
    }
  }
  if (!isList && !compared) list_.Answer(entry_.stored);
  if (decodedAll_ && !damaged_) {
    bytes_ += size_;
  } else {
    allDecoded_ = false;
  }
  verdictGiven_ = true;
  verdict_ = v;
  return v;
}

// Reading the entry ended early with `status`.
EntryVerdict EntryCursor::Ended(Status status) {
  EntryVerdict v;
  v.size = size_;
  v.status = status;
  switch (status) {
    case Status::kStopped:
      v.end = damaged_ ? EntryEnd::kDamaged : EntryEnd::kStopped;
      if (damaged_) v.why = "Compression error";
      return v;  // the rest is passed over by Next, or read on by another Read
    case Status::kWriteError:
      v.end = EntryEnd::kWriteFailed;
      break;
    case Status::kReadError:
      v.end = EntryEnd::kCut;
      break;
    case Status::kVolumeInStream:
    case Status::kVolumeMissing:
    case Status::kVolumeUnusable:
    case Status::kVolumeRepeated:
    case Status::kInvalidVolumeName:
      v.end = EntryEnd::kVolumeFailed;
      break;
    default:
      v.end = damaged_ ? EntryEnd::kDamaged : EntryEnd::kUnreadable;
      if (damaged_) v.why = "Compression error";
      break;
  }
  if (v.end == EntryEnd::kWriteFailed) return v;  // in step: the rest may be passed over
  // Nothing after it can be read: the walk ends with the same failure.
  if (entry_.kind == ArchiveEntry::Kind::kFile) list_.Answer(entry_.stored);
  allDecoded_ = false;
  pending_ = {status, false};
  verdictGiven_ = true;
  verdict_ = v;
  return v;
}

EntryVerdict EntryCursor::Read(DataSink* sink, bool& proceed, DataObserver* observer) {
  if (verdictGiven_) return verdict_;
  // The list entry is decoded whenever it witnesses, also when passed over.
  const bool list = header_ && entry_.kind == ArchiveEntry::Kind::kList;
  Checking checking(*this, sink, list);
  Watch watch(*this, observer, proceed);
  DataSink* into = sink || list ? &checking : nullptr;
  watch.internal_ = list && !sink;
  if (!into && (inData_ || afterData_)) decodedAll_ = false;
  for (;;) {
    if (inData_) {
      const Step st = reader_.ReadData(into, proceed, &watch);
      if (!st.ok()) return Ended(st.status);
      inData_ = false;
      afterData_ = true;
    }
    if (!afterData_) return Ended(Status::kPositionLost);
    // A stop asked for during the last chunk holds before the next record:
    // it may be a volume change, which would ask for the next volume.
    if (!proceed) return Ended(Status::kStopped);
    afterData_ = false;
    // Only the record after the data tells whether it goes on elsewhere.
    if (const Step st = reader_.Next(next_); !st.ok()) {
      pending_ = st;  // the walk's failure, told by the next Next
      if (!reader_.NoVolumeChangeFollows()) {
        // Nothing read shows that the data does not go on elsewhere.
        const Step failed = pending_;
        EntryVerdict v = Ended(Status::kReadError);
        pending_ = failed;
        v.dataEnded = verdict_.dataEnded = true;
        return v;
      }
      return Complete();
    }
    if (next_.kind != ArchiveRecord::Kind::kVolumeChange) {
      haveNext_ = true;
      return Complete();
    }
    continued_ = true;
    if (const Step st = EnterNextVolume(); !st.ok()) return Ended(st.status);
  }
}

Step EntryCursor::Next(ArchiveEntry& entry) {
  bool proceed = true;
  return Next(entry, proceed);
}

Step EntryCursor::Next(ArchiveEntry& entry, bool& proceed, DataObserver* observer) {
  for (;;) {
    if (haveEntry_ && !verdictGiven_) {
      const EntryVerdict v = Read(nullptr, proceed, observer);
      if (v.end == EntryEnd::kStopped || v.end == EntryEnd::kDamaged) {
        if (!verdictGiven_) return {Status::kStopped, reader_.InStep()};
      } else if (!verdictGiven_) {
        return {v.status, reader_.InStep()};
      }
    }
    if (!pending_.ok()) return pending_;
    if (!haveNext_) {
      if (const Step st = reader_.Next(next_); !st.ok()) return st;
    }
    haveNext_ = false;
    switch (next_.kind) {
      case ArchiveRecord::Kind::kEnd:
        haveEntry_ = false;
        FinishArchive();
        entry = ArchiveEntry{};
        return {};
      case ArchiveRecord::Kind::kVolumeChange:
        // Data that continues no entry of this walk: passed over.
        if (const Step st = EnterNextVolume(); !st.ok()) return st;
        if (const Step st = reader_.ReadData(nullptr, proceed, observer); !st.ok()) return st;
        if (!proceed) return {Status::kStopped, true};
        inData_ = false;
        break;
      case ArchiveRecord::Kind::kEntry:
      case ArchiveRecord::Kind::kList:
        if (haveEntry_) ++ordinal_;
        haveEntry_ = true;
        entry.kind = next_.kind == ArchiveRecord::Kind::kList ? ArchiveEntry::Kind::kList
                                                              : ArchiveEntry::Kind::kFile;
        entry.stored = std::move(next_.name);
        entry.stamp = next_.stamp;
        entry.volume = volume_;
        entry_ = entry;
        if (entry.kind == ArchiveEntry::Kind::kFile) ++files_;
        // Checked only where a seal can hold its check: archives without
        // one cost nothing more than they did.
        {
          std::uint32_t unused = 0;
          checking_ = reader_.EntryCheck(ordinal_, unused) != CheckAt::kNone;
        }
        if (checking_) crc_ = seal::BeginEntryCheck(entry.stored, entry.stamp);
        size_ = 0;
        decodedAll_ = true;
        damaged_ = false;
        verdictGiven_ = false;
        verdict_ = {};
        inData_ = true;
        continued_ = false;
        return {};
    }
  }
}

void EntryCursor::FinishArchive() {
  if (finished_) return;
  finished_ = true;
  std::size_t sound = 0, none = 0, newer = 0;
  for (const SealVerdict& s : reader_.Seals()) {
    switch (s.kind) {
      case SealVerdict::Kind::kSound:
        ++sound;
        break;
      case SealVerdict::Kind::kMismatch:
      case SealVerdict::Kind::kDamaged:
        damageFound_ = true;
        Problem("volume " + std::to_string(s.volume) + " is damaged: " + s.why);
        break;
      case SealVerdict::Kind::kNone:
        ++none;
        break;
      case SealVerdict::Kind::kNewer:
        ++newer;
        break;
    }
  }
  EndOfKind("volumes are damaged");
  if (const seal::VolumeSeal* s = reader_.ClosedSeal(); s && !waiting_.empty()) {
    for (const auto& [ordinal, crc] : waiting_) {
      const std::uint32_t at = ordinal - s->firstEntry;
      if (ordinal < s->firstEntry || at >= s->checks.size() || s->checks[at] != crc) {
        damageFound_ = true;
        Problem("entry " + std::to_string(ordinal + 1) +
                " of the archive is damaged: its bytes differ from what the archive's seal says "
                "was written");
      }
    }
    EndOfKind("entries of the archive are damaged");
  }
  waiting_.clear();
  const std::size_t closed = reader_.Seals().size();
  if (damageFound_) {
    sealing_ = Sealing::kBroken;
  } else if (closed > 0 && sound == closed) {
    sealing_ = Sealing::kSound;
  } else if (newer > 0) {
    sealing_ = Sealing::kNewer;
  } else if (none < closed) {
    sealing_ = Sealing::kPartial;
  }
  // The header witnesses only in an archive whose list parsed, as writers
  // make them: hand-made archives and other writers' may leave it unset.
  if (!header_ || !list_.Usable()) return;
  if (header_->fileCount != files_) {
    Problem("the header says " + std::to_string(header_->fileCount) + " files; the archive holds " +
            std::to_string(files_));
  }
  if (allDecoded_ && header_->totalSize != bytes_) {
    Problem("the header says the files come to " + std::to_string(header_->totalSize) +
            " bytes; they decoded to " + std::to_string(bytes_));
  }
  EndOfKind("the header is contradicted");  // two at most: never said
  list_.ForEachUnanswered([&](std::string_view name) {
    // Only the shown ones are made: a list may name millions.
    if (kindCount_ >= static_cast<std::int64_t>(kShownPerKind)) return Problem({});
    const bool cut = name.size() > static_cast<std::size_t>(format::kMaxNameLength);
    Problem(std::string(name.substr(0, format::kMaxNameLength)) + (cut ? "..." : "") +
            ": in the archive's file list, but not in the archive");
  });
  EndOfKind("named in the archive's file list are not in the archive");
}

}  // namespace bv
