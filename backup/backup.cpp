// The restore engine: the record walk, volume changes and entry decoding.
//
// Reading is strictly front to back through one source stream per volume.
// Every length read from the archive is checked against the fixed buffer it
// is about to fill before anything is read into it; the walk never allocates
// per chunk (the zlib state is kept for the component's life and reset for
// each chunk, which starts every chunk afresh exactly as a new stream would).
#include "backup/backup.h"

#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <cstring>
#include <limits>

#include "backup/safepath.h"
#include "lzrw1kh/lzrw1kh.h"
#include "platform/dialogs.h"

namespace bv {

namespace {

constexpr std::string_view kStreamName = ":STREAM";
constexpr std::string_view kNextDisk = "NEXT:DISK";
constexpr std::string_view kFileList = "FILE:LIST";

// Dates the target (when it is a file) and closes it. Used on every path out
// of an entry, failures included, so a partly written file still carries its
// stored date.
void DateAndClose(std::unique_ptr<TStream>& target, std::int32_t stamp) {
  if (!target) return;
  if (auto* file = dynamic_cast<TFileStream*>(target.get())) file->SetFileDate(stamp);
  target.reset();
}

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

struct TBackupFile::Buffers {
  std::uint8_t in[kBlockSize];
  std::uint8_t out[kBlockSize];
  z_stream zs{};
  bool zsReady = false;
#ifdef BV_HAVE_LIBDEFLATE
  libdeflate_decompressor* fast = libdeflate_alloc_decompressor();
#endif
  ~Buffers() {
    if (zsReady) inflateEnd(&zs);
#ifdef BV_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(fast);
#endif
  }
};

struct TBackupFile::Volume {
  std::string name;  // the archive file's name; a volume change replaces it
  bool streamMode;
  std::unique_ptr<TFileStream> file;  // the open volume file (file mode)
  TStream* stream = nullptr;          // what the walk reads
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
  if (!stream) return false;
  FSourceStream = stream;
  try {
    return RestoreArchive(std::string(kStreamName), destDir);
  } catch (...) {
    return false;
  }
}

bool TBackupFile::RestoreArchive(const std::string& archiveName, const std::string& destDir) {
  std::string dest = destDir;
  if (!dest.empty() && !IsPathDelimiter(dest.back())) dest += '\\';
  Volume vol{archiveName, archiveName == kStreamName, nullptr, nullptr};
  FErrorCode = 0;
  FContinue = true;
  lastFolder_.clear();
  if (!buffers_) buffers_ = std::make_unique<Buffers>();

  try {
    if (vol.streamMode) {
      if (!FSourceStream) throw EReadError();
      vol.stream = FSourceStream;
    } else {
      if (!FileExists(archiveName)) return false;
      vol.file = std::make_unique<TFileStream>(archiveName, TFileMode::fmOpenReadShareDenyNone);
      vol.stream = vol.file.get();
    }
    const std::int32_t textLength = ReadLE32(*vol.stream);
    if (textLength < 0 || vol.stream->Seek(textLength, TSeekOrigin::soCurrent) < 0) {
      throw EReadError();
    }
    FTotalSize = ReadLE32(*vol.stream);
    ReadLE32(*vol.stream);  // file count: informative only
    FBytesDone = 0;
  } catch (const std::exception&) {
    throw Exception(BackupErrorMessage(beCannotReadArchive));
  }

  // The decision for the entry whose data a volume change continues: false
  // until an entry has been read, so a malformed archive that changes volume
  // first cannot append to a file from an earlier restore.
  bool continueInto = false;
  std::int32_t stamp = 0;
  std::int32_t length = 0;
  std::string name;
  do {
    length = ReadLE32(*vol.stream);
    if (length <= 0) continue;  // 0 ends the archive; negative is filler
    if (length > kMaxNameLength) throw Exception("Invalid name length");
    name.resize(static_cast<std::size_t>(length));
    vol.stream->ReadBuffer(name.data(), length);
    if (name.starts_with(kNextDisk)) {
      ChangeVolume(vol, name, continueInto, stamp);
      continue;
    }
    stamp = ReadLE32(*vol.stream);
    continueInto = RestoreEntry(vol.stream, name, dest, stamp);
  } while (length != 0 && FContinue);

  vol.file.reset();
  const bool result = FErrorCode == 0 && FContinue;
  if (OnProgress) OnProgress(this, std::string(), 100, FContinue);
  if (FErrorCode != 0) ReportError(FErrorCode);
  return result;
}

std::unique_ptr<TStream> TBackupFile::OpenTarget(bool append) {
  if (CreateTarget) return CreateTarget(FCurrentFile, append);
  if (!append) return std::make_unique<TFileStream>(FCurrentFile, TFileMode::fmCreate);
  auto file = std::make_unique<TFileStream>(FCurrentFile, TFileMode::fmOpenWriteShareExclusive);
  file->Seek(0, TSeekOrigin::soEnd);
  return file;
}

bool TBackupFile::ModeAllows(TRestoreMode mode, const std::string& path, std::int32_t stamp) {
  if (mode == rmAll) return true;  // no need to look at the disk
  const std::int32_t age = FileAge(path);
  const bool exists = age != -1;
  switch (mode) {
    case rmNoOverwrite:
      return !exists;
    case rmNewer:
      return !exists || age < stamp;
    case rmExisting:
      return exists;
    case rmExistingNewer:
      return exists && age < stamp;
    case rmAll:
    default:
      return true;
  }
}

// Handles one file entry or the list entry, its header already read. Returns
// whether its data went into a file that a continuation may extend.
bool TBackupFile::RestoreEntry(TStream* source, const std::string& name, const std::string& dest,
                               std::int32_t stamp) {
  // Stored names carry the source machine's "d:\" in front; what follows is
  // placed under the destination folder.
  const std::string_view rest =
      name.size() > 3 ? std::string_view(name).substr(3) : std::string_view();
  const bool isList = name == kFileList;
  if (!isList && !IsSafeRelativePath(rest)) {
    // A name that would climb out of the destination is never offered to
    // anyone, not even as the file progress is reported for: its data is
    // passed over and the restore reports the failure.
    FCurrentFile = dest;
    FErrorCode = beCannotReadFile;
    if (OnEntryError) OnEntryError(name, "Unsafe file name, not restored");
    RestoreEntryData(source, nullptr, false);
    return false;
  }
  FCurrentFile = dest;
  FCurrentFile += rest;

  bool doRestore = ModeAllows(FRestoreMode, FCurrentFile, stamp);
  if (isList) {
    doRestore = false;
  } else if (OnRestoreFile) {
    OnRestoreFile(this, FCurrentFile, stamp, doRestore);
  }
  if (doRestore) {
    // Archives list the files of a folder together: a folder just made or
    // found needs no second look for the next file.
    std::string folder = ExtractFileDir(FCurrentFile);
    if (folder != lastFolder_) {
      ForceDirectories(folder);
      doRestore = DirectoryExists(folder);
      lastFolder_ = doRestore ? std::move(folder) : std::string();
    }
  }
  if (!doRestore) {
    RestoreEntryData(source, nullptr, false);
    return false;
  }

  std::unique_ptr<TStream> target;
  framing_ = Framing::Unknown;
  try {
    target = OpenTarget(false);
    target->SetPosition(0);
    RestoreEntryData(source, target.get(), true);
  } catch (const std::exception& e) {
    FErrorCode = beCannotReadFile;
    FContinue = true;
    if (OnEntryError) OnEntryError(FCurrentFile, e.what());
    const bool created = target != nullptr;
    DateAndClose(target, stamp);
    // Find the next record: nothing of the data was read when the file could
    // not be created; otherwise the decoder knows where it stopped.
    if (!created) {
      RestoreEntryData(source, nullptr, false);
    } else {
      SkipRestOfEntry(source);
    }
    return false;
  }
  DateAndClose(target, stamp);
  return true;
}

void TBackupFile::ChangeVolume(Volume& vol, const std::string& name, bool doRestore,
                               std::int32_t stamp) {
  vol.file.reset();
  vol.stream = nullptr;

  const std::string digits = name.substr(kNextDisk.size(), 3);
  if (!IsSafeVolumeDigits(digits)) throw Exception("Invalid volume name");
  std::string_view disk = digits;
  while (disk.starts_with('0')) disk.remove_prefix(1);

  bool found = false;
  do {
    if (OnNeedDisk) {
      const auto id = static_cast<std::uint16_t>(StrToInt(disk));
      OnNeedDisk(this, id, FContinue);
    } else {
      FContinue = MessageDlg(Format("Please insert disk %s and click OK to continue.", disk),
                             TMsgDlgType::mtInformation, mbOK | mbCancel, 0) == mrOk;
    }
    vol.name = ChangeFileExt(vol.name, "." + digits);
    // A stream holds one volume; never let a file that happens to be called
    // ":STREAM.002" stand in for its continuation.
    found = !vol.streamMode && FileExists(vol.name);
  } while (!found && FContinue);
  if (!FContinue) return;

  vol.file = std::make_unique<TFileStream>(vol.name, TFileMode::fmOpenReadShareDenyNone);
  vol.stream = vol.file.get();
  std::unique_ptr<TStream> target;
  try {
    if (doRestore) target = OpenTarget(true);
    RestoreEntryData(vol.stream, target.get(), doRestore);
  } catch (...) {
    DateAndClose(target, stamp);
    throw;
  }
  DateAndClose(target, stamp);
}

// --- entry data ---------------------------------------------------------------------

TPercentage TBackupFile::Percent() const {
  // A total of 0 (or a negative one from a damaged header) has no 100 % mark;
  // the closing event of the restore reports 100.
  if (FTotalSize <= 0) return 0;
  const std::int64_t p = FBytesDone * 100 / FTotalSize;
  return p > std::numeric_limits<TPercentage>::max() ? std::numeric_limits<TPercentage>::max()
                                                     : static_cast<TPercentage>(p);
}

void TBackupFile::ProgressStep(std::int64_t produced) {
  FBytesDone += produced;
  if (OnProgress) OnProgress(this, FCurrentFile, Percent(), FContinue);
}

void TBackupFile::RestoreEntryData(TStream* source, TStream* target, bool restore) {
  if (!buffers_) buffers_ = std::make_unique<Buffers>();
  framing_ = Framing::Unknown;
  char sig[4];
  source->ReadBuffer(sig, 4);
  const std::string_view text(sig, strnlen(sig, 4));
  restore = restore && target;
  if (text == "ECS") {
    RestoreLzrwData(source, target, restore);
    return;
  }
  if (text != "EC2") throw Exception(BackupErrorMessage(beInvalidArchiveType));
  Ec2Chunks(source, target, restore);
}

void TBackupFile::RestoreLzrwData(TStream* source, TStream* target, bool restore) {
  if (!buffers_) buffers_ = std::make_unique<Buffers>();
  framing_ = Framing::Unknown;
  const std::int32_t remaining = ReadLE32(*source);
  EcsChunks(source, target, restore && target, remaining);
}

void TBackupFile::Ec2Chunks(TStream* source, TStream* target, bool restore) {
  // Only writes into files count towards progress: a tool writing elsewhere
  // reports nothing, as the installer's window expects.
  const bool counts = dynamic_cast<TFileStream*>(target) != nullptr;
  std::int32_t c = -1;
  while (c != 0 && FContinue) {
    framing_ = Framing::Unknown;
    c = ReadLE32(*source);
    std::int32_t produced = 0;
    if (c != 0) {
      if (c < -kChunkSize || c > kChunkSize) throw Exception("Invalid chunk length");
      const bool deflate = c > 0;
      const std::int32_t length = deflate ? c : -c;
      if (!restore) {
        if (source->Seek(length, TSeekOrigin::soCurrent) < 0) throw EReadError();
        produced = kChunkSize;
      } else {
        source->ReadBuffer(buffers_->in, length);
        framing_ = Framing::EC2Chunk;  // the next chunk starts here, whatever the write does
        if (deflate) {
          produced = InflateChunk(length, target);
        } else {
          target->WriteBuffer(buffers_->in, length);
          produced = length;
        }
      }
    }
    framing_ = c == 0 ? Framing::Done : Framing::EC2Chunk;
    ProcessMessages();
    if (counts) ProgressStep(produced);
  }
}

std::int32_t TBackupFile::InflateChunk(std::int32_t length, TStream* target) {
#ifdef BV_HAVE_LIBDEFLATE
  // The fast path takes only chunks it decodes completely, with a valid
  // checksum, into the window: then zlib's one call would give the same
  // bytes and end the stream. Everything else (damage, short data, output
  // that does not fit) goes to zlib, whose partial output and result decide.
  std::size_t fastIn = 0, fastOut = 0;
  if (buffers_->fast && libdeflate_zlib_decompress_ex(
                            buffers_->fast, buffers_->in, static_cast<std::size_t>(length),
                            buffers_->out, kChunkSize, &fastIn, &fastOut) == LIBDEFLATE_SUCCESS) {
    target->WriteBuffer(buffers_->out, static_cast<std::int32_t>(fastOut));
    return static_cast<std::int32_t>(fastOut);
  }
#endif
  z_stream& zs = buffers_->zs;
  int rc;
  if (!buffers_->zsReady) {
    zs = z_stream{};
    rc = inflateInit(&zs);
    buffers_->zsReady = rc == Z_OK;
  } else {
    rc = inflateReset(&zs);
  }
  if (rc != Z_OK) {
    FErrorCode = beCompressionError;
    FContinue = false;
    return 0;
  }
  zs.next_in = buffers_->in;
  zs.avail_in = static_cast<uInt>(length);
  zs.next_out = buffers_->out;
  zs.avail_out = kChunkSize;
  rc = inflate(&zs, Z_NO_FLUSH);
  const auto produced = static_cast<std::int32_t>(kChunkSize - zs.avail_out);
  // One call must finish the stream: a chunk that stops short (truncated) or
  // that has more than a window's worth of output is damaged, not complete.
  if (rc != Z_STREAM_END) {
    FErrorCode = beCompressionError;
    FContinue = false;
  }
  target->WriteBuffer(buffers_->out, produced);
  return produced;
}

void TBackupFile::EcsChunks(TStream* source, TStream* target, bool restore,
                            std::int32_t remaining) {
  framing_ = remaining > 0 ? Framing::ECSChunk : Framing::Done;
  ecsRemaining_ = remaining;
  while (remaining > 0 && FContinue) {
    framing_ = Framing::Unknown;
    const std::int32_t n = ReadLE32(*source);
    if (n <= 0 || n > kBlockSize) throw Exception("Invalid chunk length");
    // The total counts each chunk and its length field exactly; a chunk that
    // overshoots it means the framing is off, and the next record would be
    // read from the middle of data.
    if (n > remaining - 4) throw Exception("Invalid data total");
    source->ReadBuffer(buffers_->in, n);
    remaining -= n + 4;
    ecsRemaining_ = remaining;
    framing_ = remaining > 0 ? Framing::ECSChunk : Framing::Done;
    std::uint16_t produced = 0;
    if (restore) {
      if (lzrw1kh::DecodeBlock(buffers_->in, static_cast<std::uint16_t>(n), buffers_->out,
                               kBlockSize, &produced) != lzrw1kh::DecodeResult::Ok) {
        FErrorCode = beCompressionError;
        FContinue = false;
      }
      target->WriteBuffer(buffers_->out, produced);
    }
    ProcessMessages();
    ProgressStep(produced);
  }
}

void TBackupFile::SkipRestOfEntry(TStream* source) {
  switch (framing_) {
    case Framing::EC2Chunk:
      Ec2Chunks(source, nullptr, false);
      break;
    case Framing::ECSChunk:
      EcsChunks(source, nullptr, false, ecsRemaining_);
      break;
    case Framing::Done:
      break;
    case Framing::Unknown:
      // The decoder stopped inside a length or a payload: no record boundary
      // can be found, so the walk ends here with the error pending.
      FContinue = false;
      break;
  }
}

}  // namespace bv
