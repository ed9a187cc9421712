// The restore component: the walk over an archive's records, restore modes,
// targets, volume prompts, events and error codes. The bytes of the archive
// are read by ArchiveReader alone; this file decides what to do with them.
//
// How a failure travels: the reader returns a Status; an entry's own failure
// (its file cannot be created or written, its data is damaged) becomes error
// code 1 here and the walk goes on when the reader is still in step; any other
// failure ends the walk with its Status (and, for a stream that refused bytes,
// the stream's own exception), returned up to RestoreArchive. There, at the
// one edge, it becomes the outcome and the exception RestoreArchive raises
// (Raise), which RestoreFromStream turns into false.
#include "backup/backup.h"

#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>

#include "backup/entry_cursor.h"
#include "backup/safepath.h"
#include "backup/transaction.h"
#include "backup/volume_files.h"
#include "platform/dialogs.h"

namespace bv {

namespace {

// Whether decoded data goes into a file: only such targets count towards
// the progress of EC2 data, as the installer's window expects.
bool IsFileTarget(TStream* target) {
  return target && (target->AsFileStream() || target->AsAtomicFile());
}

// Raises the exception a failed step stands for: the platform's read error
// for data that ends early, a plain Exception with the message otherwise.
[[noreturn]] void Raise(Status status) {
  if (status == Status::kReadError) throw EReadError();
  throw Exception(std::string(StatusMessage(status)));
}

bool Failed(const Step& step) { return !step.ok() && step.status != Status::kStopped; }

// Whether `path` names a place below the destination `dest` (empty, or
// ending in a separator) that a file may take: the rest is a plain relative
// path that climbs nowhere. (A rest that names no file is let through: its
// creation fails with a message that names the folder.)
bool IsInside(std::string_view path, std::string_view dest) {
  return path.starts_with(dest) && JudgeRemainder(path.substr(dest.size())) != NameVerdict::kUnsafe;
}

// Room for a file's decoded chunks to gather in: a chunk is 16 KiB at most
// and a block 32, and the page cache takes larger writes in larger pieces,
// at about half the cost per byte.
constexpr std::int32_t kWriteRoom = 256 * 1024;

}  // namespace

std::string BackupErrorMessage(std::int32_t code) {
  switch (code) {
    case beCannotReadFile:
      return "Cannot read file";
    case beOverwriteFailed:
      return "Overwriting file failed";
    case beCannotReadArchive:
      return "Cannot read archive";
    case beCannotWriteArchive:
      return "Cannot write to archive";
    case beInvalidArchiveType:
      return "Invalid archive type";
    case beCompressionError:
      return "Compression error";
    case beCannotCreateTempFile:
      return "Cannot create temporary file to save the file IDs";
    default:
      return {};
  }
}

// Decoded bytes into a target stream, gathered in `room` (when given) into
// writes of up to `roomSize` bytes; Flush writes what is held. A write that
// fails keeps its exception, so that the failure can be named or raised
// again as what it was.
class TBackupFile::EntrySink final : public DataSink {
 public:
  explicit EntrySink(TStream* target, std::uint8_t* room = nullptr, std::int32_t roomSize = 0)
      : target_(target), room_(room), roomSize_(room ? roomSize : 0) {}
  bool Write(const std::uint8_t* data, std::int32_t count) override {
    if (count > roomSize_ - held_ && !Flush()) return false;
    if (count < roomSize_) {
      std::memcpy(room_ + held_, data, static_cast<std::size_t>(count));
      held_ += count;
      written += count;
      return true;
    }
    if (!Pass(data, count)) return false;
    written += count;
    return true;
  }
  // Whether what is held reached the target.
  bool Flush() {
    const std::int32_t count = held_;
    held_ = 0;
    return count == 0 || Pass(room_, count);
  }
  bool Failed() const { return error_ != nullptr; }
  std::exception_ptr Error() const { return error_; }
  std::int64_t written = 0;
  [[noreturn]] void Raise() const { std::rethrow_exception(error_); }
  std::string message;

 private:
  bool Pass(const std::uint8_t* data, std::int32_t count) {
    try {
      target_->WriteBuffer(data, count);
      return true;
    } catch (const std::exception& e) {
      message = e.what();
      error_ = std::current_exception();
      return false;
    }
  }

  TStream* target_;
  std::uint8_t* room_;
  std::int32_t roomSize_;
  std::int32_t held_ = 0;
  std::exception_ptr error_;
};

// The next volume as the component finds it. Its own way: ask through
// OnNeedDisk or the disk prompt (always, even when the volume is there), then
// look for the file named by the record's characters in place of the
// extension; ask again while it is missing. A stream holds one volume: there
// the prompt repeats until the user gives up. A source given through
// SetVolumes is asked instead. Either way a stop clears the continue flag,
// as the reader's contract has it, so that the walk ends as stopped.
class TBackupFile::PromptedVolumes final : public VolumeSource {
 public:
  PromptedVolumes(TBackupFile& owner, const std::string& name, bool streamMode)
      : owner_(owner),
        own_(streamMode ? VolumeFiles::InStream(name, Prompt(owner))
                        : VolumeFiles(name, Prompt(owner), VolumeFiles::When::kFirst)) {}

  Status Open(std::string_view chars, std::unique_ptr<TStream>& next) override {
    const Status st = (owner_.volumes_ ? *owner_.volumes_ : own_).Open(chars, next);
    if (st == Status::kStopped) owner_.FContinue = false;
    return st;
  }

 private:
  static VolumeFiles::Ask Prompt(TBackupFile& owner) {
    return [&owner](std::string_view disk, const std::string& file) {
      // Known before the first ask, so that a handler can look for it.
      owner.nextVolume_ = file;
      if (owner.OnNeedDisk) {
        // The reader lets through 1 to 999 only.
        const auto id = static_cast<std::uint16_t>(StrToInt(disk));
        owner.OnNeedDisk(&owner, id, owner.FContinue);
      } else {
        owner.FContinue =
            MessageDlg(Format("Please insert disk %s and click OK to continue.", disk),
                       TMsgDlgType::mtInformation, mbOK | mbCancel, 0) == mrOk;
      }
      // An interrupt ends the asking too, whatever a handler answers.
      if (owner.Stopping()) owner.FContinue = false;
      return owner.FContinue ? VolumeFiles::Answer::kLookAgain : VolumeFiles::Answer::kStop;
    };
  }

  TBackupFile& owner_;
  VolumeFiles own_;
};

TBackupFile::TBackupFile(TComponent* owner) : TComponent(owner) {}
TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode v) {
  if (v == FBackupMode) return;
  if (v == bmIncremental) FSetArchiveFlag = true;
  FBackupMode = v;
}

void TBackupFile::ReportError(std::int32_t code) {
  const std::string msg = BackupErrorMessage(code);
  if (OnError) {
    OnError(this, code, msg);
    return;
  }
  MessageDlg(msg, TMsgDlgType::mtError, mbOK, 0);
}

// --- restore walk ------------------------------------------------------------------

bool TBackupFile::RestoreFromStream(TStream* stream, const std::string& destDir) {
  outcome_ = {TRestoreEnd::reUnreadable, 0, BackupErrorMessage(beCannotReadArchive)};
  if (!stream) return false;
  FSourceStream = stream;
  try {
    return RestoreArchive(std::string(format::kStreamName), destDir);
  } catch (...) {
    return false;  // the outcome says why
  }
}

bool TBackupFile::RestoreArchive(const std::string& archiveName, const std::string& destDir) {
  outcome_ = {TRestoreEnd::reUnreadable, 0, BackupErrorMessage(beCannotReadArchive)};
  counts_ = {};
  nextVolume_.clear();
  std::string dest = destDir;
  if (!dest.empty() && !IsPathDelimiter(dest.back())) dest += '\\';
  const bool streamMode = archiveName == format::kStreamName;
  FErrorCode = 0;
  FContinue = true;
  ownTarget_.reset();
  if (transaction_) {
    target_ = &transaction_->Folder();
  } else {
    ownTarget_ = std::make_unique<TTargetFolder>(destDir);
    target_ = ownTarget_.get();
  }

  std::optional<ArchiveReader> reader;
  PromptedVolumes volumes(*this, archiveName, streamMode);
  if (streamMode) {
    if (!FSourceStream) throw Exception(outcome_.message);
    reader.emplace(*FSourceStream, &volumes);
  } else {
    if (!FileExists(archiveName)) return false;
    try {
      reader.emplace(std::make_unique<TFileStream>(archiveName, TFileMode::fmOpenReadShareDenyNone),
                     &volumes);
    } catch (const std::exception&) {
      throw Exception(outcome_.message);
    }
  }
  if (!streamMode) {
    reader->SetSealEnd(reader->Stream()->Size());
  } else if (archiveEnd_ >= 0) {
    reader->SetSealEnd(archiveEnd_);
  }
  ArchiveHeader header;
  if (!reader->ReadHeader(header).ok()) throw Exception(outcome_.message);
  reader->StartReadAhead(threads_);
  FTotalSize = header.totalSize;
  FBytesDone = 0;

  walkError_ = nullptr;
  try {
    // A killed run's leftovers are dealt with before this one looks at the
    // folder; a folder where no transaction can begin takes no file.
    if (std::string why; transaction_ && !transaction_->Begin(why)) {
      EntryFailed(destDir, why);
      FContinue = false;
    }
    EntryCursor cursor(*reader, &header);
    cursor.SetGoOnAfterDamage(goOnAfterDamage_);
    const Status ended = Walk(cursor, dest);
    reader.reset();  // the volume file closes; the caller's stream stays open
    if (ended != Status::kOk) {
      counts_.status = ended;
      if (walkError_) std::rethrow_exception(walkError_);
      Raise(ended);
    }
    if (transaction_) SettleHeld();
    // The result is fixed before the closing event, whatever its handler does.
    const bool result = FErrorCode == 0 && FContinue;
    if (OnProgress) OnProgress(this, std::string(), 100, FContinue);
    if (FErrorCode != 0) ReportError(FErrorCode);
    if (result) {
      outcome_ = counts_;
    } else if (FErrorCode != 0) {
      outcome_ = counts_;
      outcome_.end = TRestoreEnd::reFailed;
      outcome_.errorCode = FErrorCode;
      outcome_.message = BackupErrorMessage(FErrorCode);
    } else {
      outcome_ = counts_;
      outcome_.end = TRestoreEnd::reStopped;
    }
    return result;
  } catch (const std::exception& e) {
    // The walk's end, or a handler's own exception.
    if (transaction_) transaction_->Rollback();
    outcome_ = counts_;
    outcome_.end = TRestoreEnd::reUnreadable;
    outcome_.message = e.what();
    throw;
  }
}

// Walks to the end record, or to the failure that ends the walk (returned).
Status TBackupFile::Walk(EntryCursor& cursor, const std::string& dest) {
  // However the walk ends, a file not yet put in place goes.
  struct DropOnExit {
    TBackupFile& b;
    ~DropOnExit() { b.DropPending(); }
  } dropOnExit{*this};
  ArchiveEntry entry;
  while (FContinue) {
    // What the last entry left unread is passed over here, with progress.
    if (const Step st = cursor.Next(entry, FContinue, this); !st.ok()) {
      if (st.status == Status::kStopped) break;  // FContinue is false
      return st.status;
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) {
      // What the archive as a whole was found to lack, after its last
      // entry: a damaged volume, a header or list that the files contradict.
      if (cursor.ProblemCount() > 0) {
        if (OnEntryError) {
          for (const std::string& p : cursor.Problems()) OnEntryError(std::string(), p);
        }
        if (FErrorCode == 0 || cursor.DamageFound()) {
          FErrorCode = cursor.DamageFound() ? beCompressionError : beCannotReadFile;
        }
      }
      break;
    }
    if (const Status st = RestoreEntry(cursor, entry, dest); st != Status::kOk) return st;
    if (Stopping()) FContinue = false;
  }
  return Status::kOk;
}

bool TBackupFile::ModeAllows(TRestoreMode mode, const std::string& path, std::int32_t stamp) {
  if (mode == rmAll) return true;  // no need to look at the disk
  std::uint32_t age = 0;
  const bool exists = FileDate(path, age);
  return ModeAllows(mode, exists, age, stamp);
}

bool TBackupFile::ModeAllows(TRestoreMode mode, bool exists, std::uint32_t age,
                             std::int32_t stamp) {
  // Stamps are dates: compared as signed numbers, 2044 and later would come
  // before 1980 and a newer file would be overwritten.
  const bool older = age < static_cast<std::uint32_t>(stamp);
  switch (mode) {
    case rmNoOverwrite:
      return !exists;
    case rmNewer:
      return !exists || older;
    case rmExisting:
      return exists;
    case rmExistingNewer:
      return exists && older;
    case rmAll:
    default:
      return true;
  }
}

Status TBackupFile::PassOver(EntryCursor& cursor) {
  ec2Counts_ = false;
  return Settle(cursor.Read(nullptr, FContinue, this), FCurrentFile);
}

// What an entry's verdict leaves for the walk, for an entry whose file (if
// any) is already settled: kOk to go on (or stop, FContinue said so), or
// the status that ends it. `path` names the entry in what is reported.
Status TBackupFile::Settle(const EntryVerdict& v, const std::string& path) {
  switch (v.end) {
    case EntryEnd::kWhole:
    case EntryEnd::kStopped:
      return Status::kOk;
    case EntryEnd::kDamaged:
      // Damage ends the restore unless the tool asked to go on; either way
      // the entry fails with the damage code, reported at the end.
      FErrorCode = beCompressionError;
      ++counts_.failed;
      if (OnEntryError) OnEntryError(path, v.why);
      FContinue = goOnAfterDamage_;
      return Status::kOk;
    case EntryEnd::kContradicted:
      EntryFailed(path, v.why);
      return Status::kOk;
    case EntryEnd::kWriteFailed:
      return Status::kWriteError;
    case EntryEnd::kCut:
    case EntryEnd::kUnreadable:
    case EntryEnd::kVolumeFailed:
      break;
  }
  return v.status;
}

// The plan's steps for a file entry's name (see TRestorePlan): `name` comes
// in as stored after the drive and leaves as the path below the destination.
TBackupFile::Planned TBackupFile::ApplyPlan(std::string& name, std::string& why) const {
  std::string converted;
  const bool convertible = !plan_.Convert || plan_.Convert(name, converted, why);
  if (plan_.Convert && convertible) name = std::move(converted);
  if (plan_.Takes && !plan_.Takes(name)) return Planned::kNotTaken;
  if (!convertible) return Planned::kFailed;
  if (plan_.Place) {
    std::string placed;
    const NameVerdict verdict = plan_.Place(name, placed);
    name = std::move(placed);
    if (verdict != NameVerdict::kPlaceable) {
      why = VerdictMessage(verdict);
      return Planned::kFailed;
    }
  }
  return Planned::kTaken;
}

// Handles one file entry or the list entry, its header already read. A file
// whose data decodes whole becomes the pending file. Returns what ends the
// walk, kOk when it goes on.
Status TBackupFile::RestoreEntry(EntryCursor& cursor, const ArchiveEntry& entry,
                                 const std::string& dest) {
  // Stored names carry the source machine's "d:\" in front; what follows is
  // placed under the destination folder.
  std::string rest(StoredRemainder(entry.stored));
  FCurrentFile = dest + rest;
  if (entry.kind == ArchiveEntry::Kind::kList) {
    // Decoded by the walk as the files' witness. A list that is damaged or
    // does not parse is no witness, and nothing to fail a restore for.
    ec2Counts_ = false;
    const EntryVerdict v = cursor.Read(nullptr, FContinue, this);
    const bool noWitness = v.end == EntryEnd::kContradicted || v.end == EntryEnd::kDamaged;
    return noWitness ? Status::kOk : Settle(v, FCurrentFile);
  }
  // An entry that is not restored is not the file that progress is reported
  // for while its data is passed over.
  const auto refuse = [&](const std::string& path, const std::string& why) {
    EntryFailed(path, why);
    FCurrentFile = dest;
    return PassOver(cursor);
  };
  if (!HasDrivePrefix(entry.stored)) {
    // Its first three characters are part of the name, not a drive: placed
    // (or flattened by a handler) it would become another file. Never
    // offered, never written; but an entry the plan does not take, asked
    // with its whole name, is only passed over, as any other.
    std::string whole = entry.stored, why;
    if (ApplyPlan(whole, why) == Planned::kNotTaken) {
      ++counts_.untaken;
      FCurrentFile = dest;
      return PassOver(cursor);
    }
    return refuse(dest + entry.stored, std::string(VerdictMessage(NameVerdict::kUnsafe)));
  }
  std::string why;
  switch (ApplyPlan(rest, why)) {
    case Planned::kNotTaken:
      ++counts_.untaken;
      FCurrentFile = dest;
      return PassOver(cursor);
    case Planned::kFailed:
      return refuse(dest + rest, why);  // as stored, or as placed
    case Planned::kTaken:
      FCurrentFile = dest + rest;
      break;
  }

  // A name that would leave the destination is still offered to
  // OnRestoreFile, whose handler may place it safely; the disk is not
  // consulted for it, and what the handler leaves is judged below like any
  // other target.
  bool doRestore = true;
  if (FRestoreMode != rmAll && IsSafeRelativePath(rest)) {
    // Judged on what a file written there would reach: a path that crosses
    // a link in the destination fails, whatever stands beyond the link.
    std::uint32_t age = 0;
    const TTargetFolder::Found found = target_->FileDate(rest, age, why);
    if (found == TTargetFolder::Found::kBlocked) return refuse(FCurrentFile, why);
    doRestore = ModeAllows(FRestoreMode, found == TTargetFolder::Found::kFile, age, entry.stamp);
  }
  // A handler that raises fails its entry, as one whose file cannot be
  // made: the archive itself is still readable.
  try {
    if (OnRestoreFile) OnRestoreFile(this, FCurrentFile, entry.stamp, doRestore);
  } catch (const std::exception& e) {
    return refuse(FCurrentFile, e.what());
  }
  if (!doRestore) {
    ++counts_.skipped;
    return PassOver(cursor);
  }
  if (!IsInside(FCurrentFile, dest)) {
    // Never written: its data is passed over and the restore reports it.
    return refuse(FCurrentFile, std::string(VerdictMessage(NameVerdict::kUnsafe)));
  }

  const std::string_view relative = std::string_view(FCurrentFile).substr(dest.size());
  std::string failure;  // why the entry failed; empty while it has not
  bool started = false;
  EntryVerdict v;
  EntrySink sink(nullptr);
  try {
    if (auto file = transaction_ ? transaction_->Create(relative, failure)
                                 : target_->Create(relative, failure)) {
      pending_ = std::move(file);
      if (WrapTarget) pendingWrap_ = WrapTarget(FCurrentFile, *pending_);
      pendingPath_ = FCurrentFile;
      pendingStamp_ = entry.stamp;
      started = true;
      if (!writeRoom_) writeRoom_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteRoom);
      sink = EntrySink(PendingStream(), writeRoom_.get(), kWriteRoom);
      ec2Counts_ = true;
      v = cursor.Read(&sink, FContinue, this);
      pendingBytes_ = sink.written;
    }
  } catch (const std::exception& e) {
    // A continuation's failure ends the walk (below).
    if (cursor.Continued()) {
      DropPending();
      walkError_ = std::current_exception();
      return Status::kWriteError;
    }
    failure = e.what();  // the file could not be made, or a handler raised
  }
  if (v.end == EntryEnd::kWriteFailed) {
    if (cursor.Continued()) {
      // The volume before cannot be read on: the walk ends with the
      // stream's own failure.
      DropPending();
      walkError_ = sink.Error();
      return Status::kWriteError;
    }
    failure = sink.message;
  }
  if (failure.empty()) {
    // Only a file proven whole goes in place; anything else is dropped, and
    // whatever stood at its name stays as it was. Its last bytes, held for
    // a larger write, reach it first; the data was read to its end, so the
    // walk goes on after a write that fails here.
    if (v.ok()) {
      if (!sink.Flush()) {
        DropPending();
        EntryFailed(FCurrentFile, sink.message);
        return Status::kOk;
      }
      FinishPending();
      return Status::kOk;
    }
    DropPending();
    if (v.end == EntryEnd::kStopped) return Status::kOk;  // FContinue is false
    if (v.end == EntryEnd::kCut || v.end == EntryEnd::kUnreadable ||
        v.end == EntryEnd::kVolumeFailed) {
      // Nothing after it can be read. A continuation that cannot be found
      // or read ends the walk with its failure; otherwise the file fails,
      // never left half, and the walk ends with the error pending.
      if (cursor.Continued() && v.end != EntryEnd::kCut) return v.status;
      EntryFailed(FCurrentFile, VerdictMessage(v));
      // Cut where the record after its data should be: the walk's own end.
      if (v.dataEnded) return Status::kReadError;
      FContinue = false;
      return Status::kOk;
    }
    return Settle(v, FCurrentFile);
  }
  DropPending();
  EntryFailed(FCurrentFile, failure);
  FContinue = true;
  // Find the next record: from wherever the data stopped when the reader is
  // still in step; otherwise no record boundary can be found, and the walk
  // ends here with the error pending.
  if (!started || cursor.InStep()) return PassOver(cursor);
  FContinue = false;
  return Status::kOk;
}

void TBackupFile::EntryFailed(const std::string& path, const std::string& why) {
  FErrorCode = beCannotReadFile;
  ++counts_.failed;
  if (OnEntryError) OnEntryError(path, why);
}

// Puts the pending file, proven whole, in place, dated.
void TBackupFile::FinishPending() {
  if (!pending_) return;
  pendingWrap_.reset();
  std::string why;
  const bool placed = transaction_ ? transaction_->Hold(*pending_, pendingStamp_, why)
                                   : pending_->Commit(pendingStamp_, why);
  pending_.reset();
  if (placed) {
    ++counts_.restored;
    counts_.bytes += pendingBytes_;
  } else {
    EntryFailed(pendingPath_, why);
  }
}

// All or nothing, at the end of a restore: the held files go in place when
// every entry was restored and nothing stopped the walk, or none of them.
// Counted restored as they were held, none is when none is put in place.
void TBackupFile::SettleHeld() {
  std::string file, why;
  if (FErrorCode == 0 && FContinue && (!plan_.Settle || plan_.Settle(*transaction_, file, why)) &&
      transaction_->Place(file, why)) {
    return;
  }
  if (!why.empty()) EntryFailed(file, why);
  // Names a roll back could not put back or remove stay, named, for the
  // next run into the folder to finish.
  for (const std::string& left : transaction_->Rollback()) {
    if (OnEntryError) OnEntryError(left, "Left for the next run into this folder to finish");
  }
  counts_.restored = 0;
  counts_.bytes = 0;
}

// Lets the pending file go: a temporary is removed, and whatever stood at its
// name stays as it was.
void TBackupFile::DropPending() {
  pendingWrap_.reset();
  pending_.reset();
}

TStream* TBackupFile::PendingStream() const {
  if (pendingWrap_) return pendingWrap_.get();
  return pending_.get();
}

// --- entry data ---------------------------------------------------------------------

void TBackupFile::RestoreEntryData(TStream* source, TStream* target, bool restore) {
  if (!entryReader_) {
    entryReader_ = std::make_unique<ArchiveReader>(ArchiveReader::AtData(*source));
  } else {
    entryReader_->RestartAtData(*source);
  }
  restore = restore && target;
  EntrySink sink(target);
  ec2Counts_ = IsFileTarget(target);
  const Step st = entryReader_->ReadData(restore ? &sink : nullptr, FContinue, this);
  if (st.status == Status::kWriteError && sink.Failed()) sink.Raise();
  if (Failed(st)) Raise(st.status);
}

TPercentage TBackupFile::Percent() const {
  // A total of 0 (or a negative one from a damaged header) has no 100 % mark;
  // the closing event of the restore reports 100.
  if (FTotalSize <= 0) return 0;
  const std::int64_t p = FBytesDone * 100 / FTotalSize;
  return p > std::numeric_limits<TPercentage>::max() ? std::numeric_limits<TPercentage>::max()
                                                     : static_cast<TPercentage>(p);
}

void TBackupFile::ChunkDamaged() { FErrorCode = beCompressionError; }

// The progress step after every chunk: the window's messages first, then the
// event. EC2 data counts only when it goes into a file; ECS data always.
void TBackupFile::ChunkDone(Framing framing, std::int64_t produced, bool) {
  ProcessMessages();
  if (Stopping()) FContinue = false;
  if (framing == Framing::kEc2 && !ec2Counts_) return;
  FBytesDone += produced;
  if (OnProgress) OnProgress(this, FCurrentFile, Percent(), FContinue);
}

}  // namespace bv
