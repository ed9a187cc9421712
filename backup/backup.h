// TBackupFile: the archive restore engine, as a non-visual component.
//
// It restores an archive (the format: backup/archive_reader.h, which does all
// the reading) from a stream or from volume files by name into a folder,
// under a restore mode, raising events as it goes.
//
// Restores run on the caller's thread and call back into it: OnProgress after
// every chunk (with the dialogs front end's ProcessMessages just before), and
// OnRestoreFile, OnNeedDisk, OnError as described below. A component runs one
// restore at a time; starting a second one from a callback is not allowed.
//
// What the engine guarantees for any input, however malformed:
// - nothing is read or written outside its fixed buffers, nothing loops
//   without consuming input, and memory stays bounded (the reader's promise);
// - an entry whose stored name would leave the destination folder (a ".."
//   component, a rooted remainder, a drive, a colon, a device name, a
//   component ending in a dot or a blank) is never written: its data is
//   passed over and the restore ends with error code 1;
// - a failure is never reported as success: LastOutcome says how the last
//   restore ended, and the error codes below say which entries failed.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backup/archive_reader.h"
#include "backup/safepath.h"
#include "platform/classes.h"
#include "platform/target_folder.h"

namespace bv {

class EntryCursor;
class FileTransaction;
struct ArchiveEntry;
struct EntryVerdict;

enum TBackupMode : std::uint8_t { bmAll, bmIncremental };
enum TRestoreMode : std::uint8_t { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TCompressionLevel : std::uint8_t { clFastest, clNone, clDefault, clMax };

// A progress percentage: (bytes done * 100) / total, truncated, not clamped.
using TPercentage = std::int32_t;

using TProgressEvent = std::function<void(TObject* Sender, const std::string& Filename,
                                          TPercentage Percent, bool& Continue)>;
using TNeedDiskEvent = std::function<void(TObject* Sender, std::uint16_t DiskID, bool& Continue)>;
using TRestoreFileEvent =
    std::function<void(TObject* Sender, std::string& Filename, std::int32_t FA, bool& DoRestore)>;
using TBackupErrorEvent =
    std::function<void(TObject* Sender, const std::int32_t Error, const std::string& ErrString)>;

// Error codes kept in FErrorCode and reported once at the end of a restore.
enum TBackupError : std::int32_t {
  beCannotReadFile = 1,       // an entry's file could not be created or written
  beOverwriteFailed = 2,      // (kept for the code table; never set)
  beCannotReadArchive = 3,    // (raised as an exception, never set as a code)
  beCannotWriteArchive = 4,   // (never set)
  beInvalidArchiveType = 5,   // (raised as an exception, never set as a code)
  beCompressionError = 6,     // a chunk failed to decode
  beCannotCreateTempFile = 7  // (never set)
};

// The message of an error code; the empty text outside 1..7.
std::string BackupErrorMessage(std::int32_t code);

// How the last restore ended, for the front end that started it.
enum class TRestoreEnd : std::uint8_t {
  reSuccess,     // every entry restored, nothing stopped the walk
  reFailed,      // the walk ended with an error code, which was reported (OnError or a box)
  reStopped,     // stopped by a handler or a cancelled disk prompt, no error code pending
  reUnreadable,  // the archive could not be read on: nothing was reported to the user
};

struct TRestoreOutcome {
  TRestoreEnd end = TRestoreEnd::reSuccess;
  std::int32_t errorCode = 0;  // reFailed: the code reported
  std::string message;         // reFailed: the code's message; reUnreadable: why
  // File entries (the list entry not counted) by what became of them.
  std::int32_t restored = 0;  // written whole
  std::int32_t skipped = 0;   // passed over by the restore mode or OnRestoreFile
  std::int32_t failed = 0;    // refused or failed: each set error code 1 (or 6, damaged)
  std::int32_t untaken = 0;   // not taken by the restore plan (TRestorePlan::Takes)
  std::int64_t bytes = 0;     // decoded into the files written whole
  // reUnreadable after the walk began: the reader's status that ended it
  // (kReadError: the archive is cut short); kOk otherwise.
  Status status = Status::kOk;
};

// A tool's choices for a restore, given before it starts and applied by the
// engine once to each file entry, in this order, before the restore mode is
// judged and OnRestoreFile is raised:
//   1. Convert turns the stored name (what follows "d:\") into the name the
//      file is restored under, or says why it cannot (a name that does not
//      convert);
//   2. Takes says whether the entry is restored at all, asked with the
//      converted name (the stored one when it did not convert); an entry not
//      taken is passed over and counted as untaken, never as skipped;
//   3. an entry taken whose name did not convert fails (error code 1,
//      OnEntryError with Convert's reason);
//   4. Place gives the path below the destination the file goes to
//      (`placed`; a flat layout keeps only the last part of the name, as the
//      installer does: JudgeInstalled) and its verdict on it: any verdict
//      but kPlaceable fails the entry (error code 1, OnEntryError naming the
//      placed path, with VerdictMessage).
// The resulting name is judged like any stored name: one that would leave the
// destination is never written. Unset steps keep the name and take every
// entry. The list entry is never offered to the plan.
// With a transaction, Settle is called once every entry was restored and
// held, before any file is put in place: the tool may hold files of its own
// in the same transaction (an installer's uninstaller and its record), to be
// placed with the restored ones or not at all. False with `file` and `why`
// fails the restore as a file that cannot be put in place does.
struct TRestorePlan {
  std::function<bool(const std::string& stored, std::string& name, std::string& why)> Convert;
  std::function<bool(const std::string& name)> Takes;
  std::function<NameVerdict(const std::string& name, std::string& placed)> Place;
  std::function<bool(FileTransaction& transaction, std::string& file, std::string& why)> Settle;
};

class TBackupFile : public TComponent, private DataObserver {
 public:
  static constexpr std::int32_t kChunkSize = format::kChunkSize;
  static constexpr std::int32_t kBlockSize = format::kBlockSize;
  static constexpr std::int32_t kMaxNameLength = format::kMaxNameLength;

  explicit TBackupFile(TComponent* owner);
  ~TBackupFile() override;

  // --- published properties ---
  std::string Version() const { return "3.00"; }
  void SetVersion(const std::string&) {}
  const std::string& BackupTitle() const { return FBackupTitle; }
  void SetBackupTitle(std::string v) { FBackupTitle = std::move(v); }
  TBackupMode BackupMode() const { return FBackupMode; }
  void SetBackupMode(TBackupMode v);
  TCompressionLevel CompressionLevel() const { return FCompressionLevel; }
  void SetCompressionLevel(TCompressionLevel v) { FCompressionLevel = v; }
  TRestoreMode RestoreMode() const { return FRestoreMode; }
  void SetRestoreMode(TRestoreMode v) { FRestoreMode = v; }
  std::int32_t MaxSize() const { return FMaxSize; }
  void SetMaxSize(std::int32_t v) { FMaxSize = v; }
  bool SetArchiveFlag() const { return FSetArchiveFlag; }
  void SetSetArchiveFlag(bool v) { FSetArchiveFlag = v; }
  bool RestoreFullPath() const { return FRestoreFullPath; }
  void SetRestoreFullPath(bool v) { FRestoreFullPath = v; }
  bool SaveFileID() const { return FSaveFileID; }
  void SetSaveFileID(bool v) { FSaveFileID = v; }

  // Events: raised only when assigned, with Sender = this component.
  TProgressEvent OnProgress;
  TNeedDiskEvent OnNeedDisk;
  TRestoreFileEvent OnRestoreFile;
  TBackupErrorEvent OnError;

  // --- operations ---

  // Restores the archive that begins at `stream`'s position into `destDir`.
  // Never throws; true when every entry was restored and nothing stopped the
  // walk. The stream is the caller's and stays open.
  bool RestoreFromStream(TStream* stream, const std::string& destDir);

  // Restores from the archive file `archiveName` (the first volume of a set),
  // or from the stream given to RestoreFromStream when the name is ":STREAM".
  // Returns false at once when the file does not exist. Raises Exception
  // "Cannot read archive" when the header cannot be read, and lets through
  // the errors that leave the walk (data ending early, a bad signature in a
  // passed-over entry, a next volume that cannot be opened, an exception of
  // OnProgress or OnNeedDisk); entries that fail to restore set an error
  // code instead, among them one whose OnRestoreFile or WrapTarget raised
  // (the exception's message names why).
  bool RestoreArchive(const std::string& archiveName, const std::string& destDir);

  // How the last RestoreFromStream or RestoreArchive ended.
  const TRestoreOutcome& LastOutcome() const { return outcome_; }

  // A flag that a signal handler sets: once it is non-zero, the restore stops
  // at the next chunk or record as if a handler had cleared the continue
  // flag (the outcome is reStopped unless an error code is pending). Null:
  // none.
  void SetStopSignal(const volatile std::sig_atomic_t* flag) { stopSignal_ = flag; }

  // Restores read and decode the archive on `threads` threads (the caller's
  // among them; 1, the default, reads on the caller's thread alone). The
  // events, their order, the files written and the outcome stay the same:
  // everything but the reading and decoding stays on the caller's thread
  // (ArchiveReader::StartReadAhead). Builds without threads (the installer)
  // read on one thread whatever is asked.
  void SetThreads(int threads) { threads_ = threads; }

  // Whether a damaged chunk ends the restore (false, the default, as the
  // installer has it) or only fails its entry: the file is dropped and named
  // through OnEntryError, error code 6 is still reported at the end, and the
  // restore goes on with the next entry, the damaged data's framing being
  // intact.
  void SetGoOnAfterDamage(bool goOn) { goOnAfterDamage_ = goOn; }

  // Where the archive given to RestoreFromStream ends in its stream, when
  // the caller knows (an installer's trailer): its seal is then read first
  // and each file judged before it is put in place. Unknown (-1, the
  // default), the seal is read after the last record, and what it finds
  // fails the restore at the end. Archives read by name are files, whose
  // end is known.
  void SetArchiveEnd(std::int64_t end) { archiveEnd_ = end; }

  // Where the next restores find the volumes after the first, when set (not
  // owned; null, the default, for the component's own): the source is asked
  // instead of OnNeedDisk or the disk prompt, which are then not raised, and
  // NextVolume stays empty. A source's kStopped stops the restore as a
  // cancelled prompt does; its other failures end the walk with their
  // Status's message (backup/volume_files.h is the tools' source).
  void SetVolumes(VolumeSource* volumes) { volumes_ = volumes; }

  // The plan the next restores follow (see TRestorePlan); the default plan
  // restores every entry under its stored name.
  void SetPlan(TRestorePlan plan) { plan_ = std::move(plan); }

  // Puts the files of the next restores in place through `transaction`
  // (not owned; null, the default, puts each file in place as soon as it
  // is whole): the restore begins it (finishing what a killed run left in
  // the folder), holds every whole file, and only a restore that read the
  // whole archive and restored every entry puts them in place, all at once
  // (FileTransaction::Place); any failure, stop or interrupt rolls it back,
  // and a failure while they are put in place (a file in use) fails with
  // error code 1, naming the file. The destination then holds what it held
  // before. Committing a restore that succeeded is the caller's, after any
  // step that must succeed with it (the installer's shortcut); a
  // transaction destroyed uncommitted rolls back. Its folder must be the
  // restore's destination.
  void SetTransaction(FileTransaction* transaction) { transaction_ = transaction; }

  // Decodes (restore = true, target set) or passes over (restore = false)
  // the data stream at `source`'s position, as a restore does for each entry
  // (progress events, the continue flag, error code 6). Raises "Invalid
  // archive type" for an unknown signature, "Invalid chunk length" /
  // "Invalid data total" for framing outside the format's limits and the
  // stream errors of reading and writing.
  void RestoreEntryData(TStream* source, TStream* target, bool restore);

  // Whether `mode` restores an entry stamped `stamp` to `path`, judged by the
  // file there now: a folder counts as no file, a file counts whatever its
  // date, and dates compare as dates (a file from before 1980 is older than
  // every entry, stamps compare as unsigned values).
  static bool ModeAllows(TRestoreMode mode, const std::string& path, std::int32_t stamp);
  static bool ModeAllows(TRestoreMode mode, bool exists, std::uint32_t age, std::int32_t stamp);

  // Reports `code` through OnError, or an error box when OnError is unset.
  void ReportError(std::int32_t code);

  // Raised for every entry that fails with error code 1, with its target
  // path and why (the failing operation's message, or the refusal of a name
  // that would leave the destination). The code itself is still reported
  // once at the end; this tells a tool which files it concerns.
  std::function<void(const std::string& file, const std::string& reason)> OnEntryError;

  // A stream put in front of each file the engine writes, when set: a tool
  // or a test may watch, limit or keep an entry's bytes on their way. The
  // engine still makes every file itself (its folders never through a link,
  // a temporary put in place only when whole, platform/target_folder.h):
  // `file` is that temporary, open at its start, and the returned stream may
  // pass the bytes on to it or keep them (the file is then put in place
  // empty). A failed write of the returned stream fails the entry. It is
  // destroyed before its file is put in place or dropped, and only ever
  // learns the path, never opens it. It may return null to only watch: it is
  // raised exactly once for each file the engine starts to write, after
  // every judgement of its name and mode.
  std::function<std::unique_ptr<TStream>(const std::string& path, TStream& file)> WrapTarget;

  // --- state of the last restore (read by front ends and tests) ---
  std::int32_t ErrorCode() const { return FErrorCode; }
  const std::string& CurrentFile() const { return FCurrentFile; }
  std::int32_t TotalSize() const { return FTotalSize; }
  std::int64_t BytesDone() const { return FBytesDone; }
  bool Continue() const { return FContinue; }
  // During OnNeedDisk: the file name the restore will look for next (the
  // archive's name with the volume-change record's characters, as stored,
  // for extension; from a stream, a name that no file is read by).
  const std::string& NextVolume() const { return nextVolume_; }

 private:
  friend struct TBackupFileProbe;  // tests reach the fields through it
  class EntrySink;
  class PromptedVolumes;

  // DataObserver: the progress step after every chunk.
  void ChunkDone(Framing framing, std::int64_t produced, bool decoded) override;
  void ChunkDamaged() override;

  TPercentage Percent() const;
  bool Stopping() const { return stopSignal_ && *stopSignal_ != 0; }
  Status Walk(EntryCursor& cursor, const std::string& dest);
  Status RestoreEntry(EntryCursor& cursor, const ArchiveEntry& entry, const std::string& dest);
  enum class Planned : std::uint8_t { kTaken, kNotTaken, kFailed };
  Planned ApplyPlan(std::string& name, std::string& why) const;
  void EntryFailed(const std::string& path, const std::string& why);
  void FinishPending();
  void DropPending();
  void SettleHeld();
  TStream* PendingStream() const;  // where the pending file's bytes go
  Status PassOver(EntryCursor& cursor);
  Status Settle(const EntryVerdict& verdict, const std::string& path);

  std::string FBackupTitle;
  std::int32_t FMaxSize = 0;
  TBackupMode FBackupMode = bmAll;
  TRestoreMode FRestoreMode = rmAll;
  TCompressionLevel FCompressionLevel = clFastest;
  bool FSetArchiveFlag = false;
  std::int32_t FTotalSize = 0;
  // 64-bit so that archives past 2 GiB cannot overflow it.
  std::int64_t FBytesDone = 0;
  std::string FCurrentFile;
  bool FContinue = false;
  std::int32_t FErrorCode = 0;
  TStream* FSourceStream = nullptr;
  bool FRestoreFullPath = false;
  bool FSaveFileID = false;

  // Whether the data being decoded counts towards progress (EC2 data only
  // when it goes into a file, as the installer's window expects).
  bool ec2Counts_ = false;
  std::unique_ptr<ArchiveReader> entryReader_;  // RestoreEntryData's, kept for its buffers
  std::string nextVolume_;                      // see NextVolume
  // The destination of the restore that runs: the transaction's folder, or
  // one of its own.
  TTargetFolder* target_ = nullptr;
  std::unique_ptr<TTargetFolder> ownTarget_;
  // The file whose data is being written. It stays open after its data ends,
  // until the next record shows that no volume change continues it; then it
  // is dated and put in place, or dropped when anything went wrong. The
  // data goes through WrapTarget's stream when there is one.
  std::unique_ptr<TAtomicFile> pending_;
  std::unique_ptr<TStream> pendingWrap_;
  // Where its decoded chunks gather into larger writes (made on first use).
  std::unique_ptr<std::uint8_t[]> writeRoom_;
  std::string pendingPath_;
  std::int32_t pendingStamp_ = 0;
  TRestoreOutcome outcome_;
  TRestoreOutcome counts_;  // the file counts of the restore that runs
  const volatile std::sig_atomic_t* stopSignal_ = nullptr;
  int threads_ = 1;
  bool goOnAfterDamage_ = false;
  TRestorePlan plan_;
  // The exception of the stream whose failure ended the walk, raised again
  // by RestoreArchive in place of the walk's status.
  std::exception_ptr walkError_;
  FileTransaction* transaction_ = nullptr;  // SetTransaction
  std::int64_t archiveEnd_ = -1;
  std::int64_t pendingBytes_ = 0;
  VolumeSource* volumes_ = nullptr;  // SetVolumes
};

}  // namespace bv
