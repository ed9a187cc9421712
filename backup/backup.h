// TBackupFile: the archive restore engine, as a non-visual component.
//
// An archive is a header (text length + text, total decoded size, file
// count) and records, each led by a 32-bit name length L: 0 ends the archive,
// a negative L is four bytes of filler, a positive L is followed by a name.
// A name starting "NEXT:DISK" moves to the next volume file; any other name
// is an entry (the exact name "FILE:LIST" is the list entry, never written)
// followed by a DOS date stamp and a data stream. A data stream is "EC2"
// (chunks of stored or zlib data, each at most 16,384 bytes in and out, closed
// by a zero length) or "ECS" (a byte total, then LZRW1KH blocks of at most
// 32,783 bytes each). All integers are 32-bit little-endian.
//
// Restores run on the caller's thread and call back into it: OnProgress after
// every chunk (with the dialogs front end's ProcessMessages just before), and
// OnRestoreFile, OnNeedDisk, OnError as described below. A component runs one
// restore at a time; starting a second one from a callback is not allowed.
//
// What the engine guarantees for any input, however malformed:
// - nothing is read or written outside its fixed buffers, nothing loops
//   without consuming input, and memory stays bounded (names are capped at
//   kMaxNameLength; no other allocation depends on the input);
// - an entry whose stored name would leave the destination folder (a ".."
//   component, a rooted remainder, a drive, a colon, a device name, a
//   component ending in a dot or a blank) is never written: its data is
//   passed over and the restore ends with error code 1;
// - a failure is never reported as success: see the error codes below.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/classes.h"

namespace bv {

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

class TBackupFile : public TComponent {
 public:
  static constexpr std::int32_t kChunkSize = 16384;       // EC2 in and out
  static constexpr std::int32_t kBlockSize = 32768 + 15;  // ECS in and out
  static constexpr std::int32_t kMaxNameLength = 32767;   // longest stored name accepted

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

  // The stream that the archive name ":STREAM" reads (RestoreFromStream sets
  // it too). A tool that wants RestoreArchive's error messages for a stream
  // sets it and calls RestoreArchive(":STREAM", ...) itself.
  void SetSourceStream(TStream* stream) { FSourceStream = stream; }

  // Restores from the archive file `archiveName` (the first volume of a set),
  // or from the stream given to RestoreFromStream when the name is ":STREAM".
  // Returns false at once when the file does not exist. Raises Exception
  // "Cannot read archive" when the header cannot be read, and lets through
  // the errors that leave the walk (data ending early, a bad signature in a
  // passed-over entry, a next volume that cannot be opened, a handler's
  // exception); entries that fail to restore set an error code instead.
  bool RestoreArchive(const std::string& archiveName, const std::string& destDir);

  // Decodes (restore = true, target set) or passes over (restore = false)
  // the data stream at `source`'s position. Raises "Invalid archive type" for
  // an unknown signature and "Invalid chunk length" / "Invalid data total"
  // for framing outside the format's limits; sets FErrorCode 6 and clears
  // FContinue when a chunk fails to decode (the bytes it produced are still
  // written).
  void RestoreEntryData(TStream* source, TStream* target, bool restore);
  void RestoreLzrwData(TStream* source, TStream* target, bool restore);

  // Whether `mode` restores an entry stamped `stamp` to `path`, judged by the
  // file there now (a folder counts as no file; stamps compare as signed).
  static bool ModeAllows(TRestoreMode mode, const std::string& path, std::int32_t stamp);

  // Reports `code` through OnError, or an error box when OnError is unset.
  void ReportError(std::int32_t code);

  // Raised for every entry that fails with error code 1, with its target
  // path and why (the failing operation's message, or the refusal of a name
  // that would leave the destination). The code itself is still reported
  // once at the end; this tells a tool which files it concerns.
  std::function<void(const std::string& file, const std::string& reason)> OnEntryError;

  // Where the engine writes an entry's file: `append` false creates the file
  // (replacing one), true opens it for writing at its end (the continuation
  // of an entry in the next volume). Unset: a TFileStream on the path. A tool
  // that only checks archives returns a sink instead; deflate progress is
  // reported only for targets derived from TFileStream.
  std::function<std::unique_ptr<TStream>(const std::string& path, bool append)> CreateTarget;

  // --- state of the last restore (read by front ends and tests) ---
  std::int32_t ErrorCode() const { return FErrorCode; }
  const std::string& CurrentFile() const { return FCurrentFile; }
  std::int32_t TotalSize() const { return FTotalSize; }
  std::int64_t BytesDone() const { return FBytesDone; }

 protected:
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

 private:
  // Where a decode that was interrupted by an exception left its data stream,
  // so that the walk can pass over the rest and read the next record at a
  // record boundary.
  enum class Framing { Unknown, EC2Chunk, ECSChunk, Done };
  struct Buffers;
  struct Volume;

  void ProgressStep(std::int64_t produced);
  TPercentage Percent() const;
  std::int32_t InflateChunk(std::int32_t length, TStream* target);
  void Ec2Chunks(TStream* source, TStream* target, bool restore);
  void EcsChunks(TStream* source, TStream* target, bool restore, std::int32_t remaining);
  void SkipRestOfEntry(TStream* source);
  bool RestoreEntry(TStream* source, const std::string& name, const std::string& dest,
                    std::int32_t stamp);
  void ChangeVolume(Volume& vol, const std::string& name, bool doRestore, std::int32_t stamp);
  std::unique_ptr<TStream> OpenTarget(bool append);

  std::unique_ptr<Buffers> buffers_;
  std::string lastFolder_;  // the target folder last made or found, this restore
  Framing framing_ = Framing::Done;
  std::int32_t ecsRemaining_ = 0;
};

}  // namespace bv
