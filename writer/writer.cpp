#include "writer/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "backup/format.h"
#include "backup/seal.h"
#include "lzrw1kh/lzrw1kh.h"
#include "platform/sysutils.h"
#include "platform/target_folder.h"
#include "writer/compressor.h"

namespace bv::writer {

using detail::Compressor;
using detail::PiecePipeline;

void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

namespace {

// The folder and the name of an output's path. A colon marks a drive only
// on Windows: on POSIX "c:p.arc" is a file in the current folder.
std::string OutputFolder(const std::string& p) {
#ifdef _WIN32
  return ExtractFileDir(p);
#else
  const std::size_t cut = p.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  return p.substr(0, cut == 0 ? 1 : cut);
#endif
}

std::string OutputName(const std::string& p) {
#ifdef _WIN32
  return ExtractFileName(p);
#else
  const std::size_t cut = p.find_last_of("\\/");
  return cut == std::string::npos ? p : p.substr(cut + 1);
#endif
}

}  // namespace

struct OutputFile::Impl {
  std::string path;
  TTargetFolder folder;
  std::unique_ptr<TAtomicFile> file;
  explicit Impl(const std::string& p) : path(p), folder(FolderOf(p)) {}
  static std::string FolderOf(const std::string& p) {
    const std::string dir = OutputFolder(p);
    // A missing folder is the user's mistake, not something to make.
    if (!dir.empty() && !DirectoryExists(dir)) {
      throw Exception("Cannot create file \"" + p + "\": its folder does not exist");
    }
    return dir;
  }
};

OutputFile::OutputFile(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
  std::string why;
  impl_->file = impl_->folder.Create(OutputName(path), why);
  if (!impl_->file) throw Exception(why);
}

OutputFile::~OutputFile() = default;

TStream& OutputFile::Stream() { return *impl_->file; }

void OutputFile::Flush() {
  if (!impl_->file->Flush()) throw Exception("Cannot write \"" + impl_->path + "\" to the disk");
}

void OutputFile::Commit() {
  std::string why;
  // An invalid stamp: the file keeps the time it was written.
  if (!impl_->file->Commit(0, why)) throw Exception(why);
}

namespace {

// What must still fit after the last chunk of a volume, besides its seal: a
// data stream's end mark and the volume-change record (its length,
// "NEXT:DISK" and the digits).
constexpr std::int64_t kVolumeReserve =
    4 + 4 + static_cast<std::int64_t>(format::kNextDisk.size() + format::kVolumeDigits);
// The volume may end with the end record instead, whose seal holds one check
// more (the entry it completes): room for both is in kVolumeReserve, as the
// volume-change record is at least as long as the end record and a check.
static_assert(kVolumeReserve >= 4 + 4 + 4);  // end mark, end record, one check

// The room a volume's seal takes with `checks` entries' checks, none without
// a seal. A seal past seal::kMaxBlock is left out, so the room never grows
// past it: the largest seal written is exactly kMaxBlock.
static_assert((seal::kMaxBlock - seal::kMinBlock) % 4 == 0);
std::size_t SettingsRoom(const Options& opt) {
  return opt.settings.empty() ? 0 : 8 + opt.settings.size();
}
// Every volume keeps room for the settings section, which only the last
// one carries: which volume is last is known only at the end.
std::int64_t SealRoom(const Options& opt, std::size_t checks) {
  if (!opt.seal) return 0;
  return std::min<std::int64_t>(static_cast<std::int64_t>(seal::kMinBlock + SettingsRoom(opt)) +
                                    4 * static_cast<std::int64_t>(checks),
                                seal::kMaxBlock);
}

// What a record needs before the volume may close: its name's length, the
// name and the date, and the start of its data stream (an ECS stream's
// signature and total; an EC2 stream's signature and end mark).
constexpr std::int64_t RecordRoom(std::size_t nameLength) {
  return 4 + static_cast<std::int64_t>(nameLength) + 4 + 8;
}

// What a volume opened for a record starts with: the empty continuation of
// the entry before it (an EC2 signature and end mark).
constexpr std::int64_t kEmptyContinuation = 8;

// The bytes a data stream starts with in each volume it reaches.
std::int64_t StreamStart(Method method) { return method == Method::Lzrw1kh ? 8 : 4; }

struct Le32 {
  std::uint8_t b[4];
  explicit Le32(std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  }
};

std::int32_t PieceSize(const Options& opt) {
  const std::int32_t limit =
      opt.method == Method::Lzrw1kh ? format::kEcsBlockData : format::kChunkSize;
  return opt.pieceSize > 0 ? std::min(opt.pieceSize, limit) : limit;
}

// The output side: one stream, or a set of volume files it moves through.
// Every byte of the archive is written here, so that each volume's digest
// is made as its bytes go out (the output is never read back), and each
// volume is closed with its seal.
class ArchiveOutput {
 public:
  ArchiveOutput(TStream& out, const Options& opt) : out_(&out), opt_(opt) {}
  ArchiveOutput(const std::string& path, const Options& opt) : path_(path), opt_(opt) {
    Open(path);
  }

  const std::vector<std::string>& Names() const { return names_; }
  std::int64_t Position() { return out_->Position(); }

  void Write(const void* data, std::size_t size) {
    out_->WriteBuffer(data, static_cast<std::int32_t>(size));
    crc_ = seal::Crc32(crc_, data, size);
    afterHole_ += static_cast<std::int64_t>(size);
  }
  void WriteI32(std::int32_t v) { Write(Le32(v).b, 4); }
  void WriteSignature(std::string_view signature) { Write(signature.data(), signature.size()); }
  void WriteText(std::string_view s) {
    WriteI32(static_cast<std::int32_t>(s.size()));
    Write(s.data(), s.size());
  }

  // A 32-bit field known only later (an ECS stream's total), written as
  // zeros now and filled in by Patch32 before anything else is. The digest
  // is kept in two parts around it, joined when it is filled in, so that it
  // is the CRC of the final bytes.
  void Hole32() {
    beforeHole_ = crc_;
    holeAt_ = out_->Position();
    out_->WriteBuffer(Le32(0).b, 4);
    crc_ = 0;
    afterHole_ = 0;
  }
  void Patch32(std::int32_t v) {
    const Le32 field(v);
    const std::int64_t end = out_->Position();
    out_->SetPosition(holeAt_);
    out_->WriteBuffer(field.b, 4);
    out_->SetPosition(end);
    crc_ = seal::Crc32Combine(seal::Crc32(beforeHole_, field.b, 4), crc_, afterHole_);
  }

  // Whether `bytes` more would push the current volume past its size, with
  // room kept to close it: the stream's end, the closing record and the
  // seal, which holds the checks of the entries completed here, a record
  // completing the open entry (kVolumeReserve covers the one more that the
  // end record would complete). The size is a hard maximum: LeastVolumeSize
  // made sure that what a fresh volume starts with fits, so a volume change
  // always makes progress.
  bool Full(std::int64_t bytes, bool record) {
    if (opt_.volumeSize <= 0 || files_.empty()) return false;
    const std::size_t checks = (completed_ - volumeFirst_) + (record && open_ ? 1 : 0);
    if (out_->Position() + bytes + kVolumeReserve + SealRoom(opt_, checks) <= opt_.volumeSize) {
      return false;
    }
    if (names_.size() >= format::kLastVolume) {
      throw Exception("The archive needs more than " + std::to_string(format::kLastVolume) +
                      " volumes of " + std::to_string(opt_.volumeSize) +
                      " bytes; choose a larger volume size");
    }
    return true;
  }

  // Every entry's check, in archive order, each added (by FeedEntry) before
  // the mark of the entry's end, so before a record can complete it.
  std::vector<std::uint32_t>& Checks() { return checks_; }

  // An entry's record was written: it completes the entry before it, in
  // this volume, and opens its own.
  void Recorded() {
    if (open_) ++completed_;
    open_ = true;
  }

  // Closes the current volume with a volume-change record and its seal, and
  // opens the next. The open entry goes on there, and is checked there.
  void NextVolume() {
    char digits[format::kVolumeDigits + 1];
    std::snprintf(digits, sizeof digits, "%0*u", static_cast<int>(format::kVolumeDigits),
                  static_cast<unsigned>(volume_ + 1));
    WriteText(std::string(format::kNextDisk) + digits);
    Seal(false);
    Open(ChangeFileExt(path_, std::string(".") + digits));
    ++volume_;
    volumeFirst_ = completed_;
    crc_ = 0;
  }

  // Writes the end record, which completes the open entry, and the last
  // volume's seal.
  void End() {
    WriteI32(0);
    if (open_) ++completed_;
    open_ = false;
    Seal(true);
  }

  // Puts every volume in place, once all are complete. Each is flushed
  // before any is renamed, so a failure on the way leaves every name as it
  // was; only a failing rename after others succeeded can mix sets.
  void Commit() {
    for (auto& f : files_) f->Flush();
    for (auto& f : files_) f->Commit();
  }

 private:
  void Open(const std::string& name) {
    files_.push_back(std::make_unique<OutputFile>(name));
    out_ = &files_.back()->Stream();
    names_.push_back(name);
  }

  // The current volume's seal, after its closing record: outside the
  // digest, which it holds. The last volume's carries the settings.
  void Seal(bool last) {
    if (!opt_.seal) return;
    seal::VolumeSeal s;
    s.volume = volume_;
    s.firstEntry = static_cast<std::uint32_t>(volumeFirst_);
    s.checks.assign(checks_.begin() + static_cast<std::ptrdiff_t>(volumeFirst_),
                    checks_.begin() + static_cast<std::ptrdiff_t>(completed_));
    s.digest = crc_;
    if (last && !opt_.settings.empty()) {
      s.hasSettings = true;
      s.settings = opt_.settings;
    }
    // Some 16 million entries in one volume: readers would not take it.
    if (seal::kMinBlock + SettingsRoom(opt_) + 4 * s.checks.size() > seal::kMaxBlock) {
      // The settings go with the seal: an installer would install without
      // what its publisher chose.
      if (s.hasSettings) throw Exception("Too many files for the installer's seal");
      return;
    }
    const std::vector<std::uint8_t> block = seal::Serialize(s);
    out_->WriteBuffer(block.data(), static_cast<std::int32_t>(block.size()));
  }

  TStream* out_ = nullptr;
  std::string path_;
  Options opt_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<std::string> names_;

  std::uint32_t volume_ = 1;
  // The current volume's digest: of its bytes so far, or while a field is
  // open (Hole32), of those after it.
  std::uint32_t crc_ = 0;
  std::uint32_t beforeHole_ = 0;  // of the bytes before the open field
  std::int64_t holeAt_ = 0;
  std::int64_t afterHole_ = 0;  // bytes written since the open field
  std::vector<std::uint32_t> checks_;
  std::size_t completed_ = 0;    // entries completed, in this volume or before
  std::size_t volumeFirst_ = 0;  // entries completed before this volume
  bool open_ = false;            // an entry recorded and not yet completed
};

// Writes one entry's data stream, chunk by chunk as they are handed over,
// splitting into the next volume between chunks when the output is full.
class DataStreamWriter {
 public:
  DataStreamWriter(ArchiveOutput& output, const Options& opt) : output_(output), opt_(opt) {
    Begin();
  }

  void Chunk(const Compressor::Chunk& chunk) {
    if (output_.Full(4 + chunk.size, false)) {
      End();
      output_.NextVolume();
      Begin();
    }
    if (opt_.method == Method::Lzrw1kh) {
      output_.WriteI32(chunk.size);
      ecsTotal_ += 4 + chunk.size;
    } else {
      output_.WriteI32(chunk.stored ? -chunk.size : chunk.size);
    }
    output_.Write(chunk.bytes, static_cast<std::size_t>(chunk.size));
  }

  void End() {
    if (opt_.method != Method::Lzrw1kh) {
      output_.WriteI32(0);
      return;
    }
    // The total leads the chunks; patch it now that they are written.
    output_.Patch32(ecsTotal_);
  }

 private:
  void Begin() {
    if (opt_.method == Method::Lzrw1kh) {
      output_.WriteSignature(format::kEcsSignature);
      ecsTotal_ = 0;
      output_.Hole32();
    } else {
      output_.WriteSignature(format::kEc2Signature);
    }
  }

  ArchiveOutput& output_;
  const Options& opt_;
  std::int32_t ecsTotal_ = 0;
};

void CheckStop(const Options& opt) {
  if (opt.stop && *opt.stop != 0) throw Stopped();
}

// What the pipeline's marks stand for: an entry's end, or (any other tag) the
// start of the entry the tag points to.
constexpr std::intptr_t kEntryEnd = 0;

// Reads one entry's data, piece by piece on the caller's thread, into the
// pipeline; its marks frame the pieces. `consumed` counts the bytes taken in,
// for Options::progress (called here, on the caller's thread, in order).
// When `checks` is given, the entry's check is added to it before the mark
// of its end: made here, over the pieces in order, it is the same for any
// number of threads.
void FeedEntry(PiecePipeline& pipe, const EntrySource& e, const Options& opt,
               std::int64_t& consumed, std::vector<std::uint32_t>* checks) {
  pipe.Mark(reinterpret_cast<std::intptr_t>(&e));
  std::uint32_t check = checks ? seal::BeginEntryCheck(e.storedName, e.stamp) : 0;
  auto checked = [&](const std::uint8_t* data, std::int32_t n) {
    if (checks) check = seal::Crc32(check, data, static_cast<std::size_t>(n));
  };
  const std::int32_t piece = PieceSize(opt);
  auto tookIn = [&](std::int32_t n) {
    consumed += n;
    if (opt.progress) opt.progress(consumed);
  };
  if (e.filePath.empty()) {
    for (std::size_t at = 0; at < e.bytes.size(); at += static_cast<std::size_t>(piece)) {
      CheckStop(opt);
      const auto n = static_cast<std::int32_t>(
          std::min<std::size_t>(static_cast<std::size_t>(piece), e.bytes.size() - at));
      std::memcpy(pipe.Buffer(), e.bytes.data() + at, static_cast<std::size_t>(n));
      checked(e.bytes.data() + at, n);
      pipe.Submit(n);
      tookIn(n);
    }
  } else {
    TFileStream in(e.filePath, TFileMode::fmOpenReadShareDenyNone);
    // Exactly the measured size is read (the list and the header already
    // hold it); a file that grows is caught by one byte more, and never read
    // on without end.
    std::int64_t total = 0;
    while (total < e.size) {
      CheckStop(opt);
      const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(piece, e.size - total));
      std::uint8_t* buffer = pipe.Buffer();
      const std::int32_t n = in.Read(buffer, want);
      if (n <= 0) break;
      // Before Submit: the piece is then the compressing threads'.
      checked(buffer, n);
      pipe.Submit(n);
      tookIn(n);
      total += n;
    }
    std::uint8_t more = 0;
    if (total != e.size || in.Read(&more, 1) != 0) {
      throw Exception("File changed while it was read: " + e.filePath);
    }
  }
  if (checks) checks->push_back(check);
  pipe.Mark(kEntryEnd);
}

// Writes what the pipeline hands back, in order: for an entry's start mark
// its record (after `record`, when given) and its data stream's start, its
// chunks, and at its end mark the stream's end.
class EntryWriter {
 public:
  EntryWriter(ArchiveOutput& output, const Options& opt, bool records)
      : output_(output), opt_(opt), records_(records) {}
  void operator()(std::intptr_t tag, const Compressor::Chunk* chunk) {
    if (chunk) {
      stream_->Chunk(*chunk);
    } else if (tag == kEntryEnd) {
      stream_->End();
      stream_.reset();
    } else {
      if (records_) {
        WriteRecord(*reinterpret_cast<const EntrySource*>(tag));
        output_.Recorded();
      }
      stream_.emplace(output_, opt_);
    }
  }

 private:
  void WriteRecord(const EntrySource& e) {
    if (output_.Full(RecordRoom(e.storedName.size()), true)) {
      output_.NextVolume();
      // A new volume starts with the continuation of the entry before the
      // record; here there is none, so it is empty (kEmptyContinuation).
      output_.WriteSignature(format::kEc2Signature);
      output_.WriteI32(0);
    }
    output_.WriteText(e.storedName);
    output_.WriteI32(e.stamp);
  }

  ArchiveOutput& output_;
  const Options& opt_;
  bool records_;
  std::optional<DataStreamWriter> stream_;
};

// The worst an ECS stream of `size` bytes can take: every block at its bound
// and its length field. The stream's total is a 32-bit field.
std::int64_t EcsWorstCase(std::int64_t size, std::int32_t piece) {
  const std::int64_t blocks = (size + piece - 1) / piece;
  return blocks *
         (4 + static_cast<std::int64_t>(lzrw1kh::CompressBound(static_cast<std::size_t>(piece))));
}

// The list entry for `entries` (sizes measured), and the header's total.
EntrySource ListEntry(const std::vector<EntrySource>& entries) {
  EntrySource list;
  list.storedName = std::string(format::kFileList);
  const std::string text = FileListText(entries);
  list.bytes.assign(text.begin(), text.end());
  list.size = static_cast<std::int64_t>(text.size());
  list.stamp = kEarliestStamp;  // when there are no files
  for (const EntrySource& e : entries) list.stamp = std::max(list.stamp, e.stamp);
  return list;
}

// `entries` have passed CheckLimits, which measured them.
void WriteRecords(ArchiveOutput& output, std::vector<EntrySource>& entries, const Options& opt) {
  std::int64_t total = 0;
  for (const EntrySource& e : entries) total += e.size;
  EntrySource list;
  if (opt.writeFileList) {
    list = ListEntry(entries);
    total += list.size;
  }

  output.WriteText(opt.title);
  output.WriteI32(static_cast<std::int32_t>(total));  // CheckLimits kept it in range
  output.WriteI32(static_cast<std::int32_t>(entries.size()));

  // Files are read here in order while other threads compress their pieces;
  // everything is written here, in order, so the bytes are the same for
  // any number of threads.
  PiecePipeline pipe(opt, EntryWriter(output, opt, true));
  std::int64_t consumed = 0;
  std::vector<std::uint32_t>* checks = opt.seal ? &output.Checks() : nullptr;
  if (opt.writeFileList) FeedEntry(pipe, list, opt, consumed, checks);
  for (const EntrySource& e : entries) {
    if (opt.onEntry) opt.onEntry(e);
    FeedEntry(pipe, e, opt, consumed, checks);
  }
  pipe.Finish();
  output.End();
}

}  // namespace

void CheckLimits(std::vector<EntrySource>& entries, const Options& opt) {
  if (opt.title.size() > kMaxTitleLength) {
    throw Exception("The title is " + std::to_string(opt.title.size()) +
                    " bytes long; an archive's title holds at most " +
                    std::to_string(kMaxTitleLength));
  }
  if (!opt.settings.empty() && !opt.seal) {
    throw Exception("An installer's settings are kept in the seal, which is turned off");
  }
  const std::int32_t piece = PieceSize(opt);
  std::int64_t total = 0;
  for (EntrySource& e : entries) {
    const std::string& n = e.storedName;
    if (n.empty() || n.size() > static_cast<std::size_t>(format::kMaxNameLength)) {
      throw Exception("The stored name \"" + n + "\" is " + std::to_string(n.size()) +
                      " bytes long; readers accept 1 to " + std::to_string(format::kMaxNameLength));
    }
    if (n == format::kFileList || n.starts_with(format::kNextDisk)) {
      throw Exception("\"" + n + "\" cannot be stored: readers take it for a record of their own");
    }
    if (!e.filePath.empty()) {
      TFileStream in(e.filePath, TFileMode::fmOpenReadShareDenyNone);
      e.size = in.Size();
    } else {
      e.size = static_cast<std::int64_t>(e.bytes.size());
    }
    if (e.size > kMaxFileSize) {
      throw Exception("\"" + (e.filePath.empty() ? n : e.filePath) + "\" is " +
                      std::to_string(e.size) +
                      " bytes; the archive format holds files of less than 2 GiB");
    }
    if (opt.method == Method::Lzrw1kh && EcsWorstCase(e.size, piece) > kMaxFileSize) {
      throw Exception("\"" + (e.filePath.empty() ? n : e.filePath) +
                      "\" is too large for the lzrw1kh method; use deflate or store");
    }
    total += e.size;
  }
  if (opt.writeFileList) total += ListEntry(entries).size;
  if (total > kMaxFileSize || entries.size() > static_cast<std::size_t>(kMaxFileSize)) {
    throw Exception("The files come to " + std::to_string(total) +
                    " bytes; an archive holds less than 2 GiB in all");
  }
  if (opt.volumeSize > 0) {
    if (const std::int64_t least = LeastVolumeSize(entries, opt); opt.volumeSize < least) {
      throw Exception("Volumes of " + std::to_string(opt.volumeSize) +
                      " bytes cannot hold these files: the least size is " + std::to_string(least) +
                      " bytes");
    }
  }
}

std::int64_t LeastVolumeSize(const std::vector<EntrySource>& entries, const Options& opt) {
  // The largest piece a chunk holds, and the largest chunk it makes: a
  // deflated piece is stored when deflating does not make it smaller.
  std::int64_t largest = 0;
  std::size_t longest = 0;
  std::string_view first;
  if (opt.writeFileList) {
    largest = static_cast<std::int64_t>(FileListText(entries).size());
    longest = format::kFileList.size();
    first = format::kFileList;
  }
  for (const EntrySource& e : entries) {
    largest = std::max(largest, e.size);
    longest = std::max(longest, e.storedName.size());
    if (first.empty()) first = e.storedName;
  }
  const auto piece = static_cast<std::size_t>(std::min<std::int64_t>(PieceSize(opt), largest));
  const auto chunk = static_cast<std::int64_t>(
      opt.method == Method::Lzrw1kh && piece > 0 ? lzrw1kh::CompressBound(piece) : piece);
  const std::int64_t header = 4 + static_cast<std::int64_t>(opt.title.size()) + 4 + 4;
  // The first volume holds the header and the first record; a volume opened
  // for a record holds that record; one opened inside a data stream holds
  // the stream's start and its next chunk. Each keeps room to close it, its
  // seal included: in a volume opened for a record, with the check of the
  // entry the record completes.
  return std::max({header + RecordRoom(first.size()) + SealRoom(opt, 0),
                   kEmptyContinuation + RecordRoom(longest) + SealRoom(opt, 1),
                   StreamStart(opt.method) + 4 + chunk + SealRoom(opt, 0)}) +
         kVolumeReserve;
}

void WriteDataStream(TStream& out, const std::uint8_t* data, std::size_t size, const Options& opt) {
  Options single = opt;
  single.volumeSize = 0;
  ArchiveOutput output(out, single);
  EntrySource e;
  e.bytes.assign(data, data + size);
  PiecePipeline pipe(single, EntryWriter(output, single, false));
  std::int64_t consumed = 0;
  FeedEntry(pipe, e, single, consumed, nullptr);
  pipe.Finish();
}

std::string FileListText(const std::vector<EntrySource>& entries) {
  std::string text;
  for (const EntrySource& e : entries) {
    text += e.storedName;
    text += '\t';
    text += std::to_string(e.stamp);
    text += '=';
    text += std::to_string(e.filePath.empty() ? static_cast<std::int64_t>(e.bytes.size()) : e.size);
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> WriteArchiveFile(const std::string& path, std::vector<EntrySource> entries,
                                          const Options& opt) {
  // Refused before any temporary is made.
  CheckLimits(entries, opt);
  const std::string name = OutputName(path);
  const std::string ext = name.substr(std::min(name.rfind('.'), name.size()));
  if (opt.volumeSize > 0 && ext.size() == 4 &&
      std::all_of(ext.begin() + 1, ext.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    throw Exception("\"" + path + "\" ends in " + ext +
                    ", a name its later volumes take; choose another extension");
  }
  ArchiveOutput output(path, opt);
  try {
    WriteRecords(output, entries, opt);
  } catch (const EWriteError& e) {
    // The volume that could not be written, and the system's reason.
    throw EWriteError(output.Names().back() + ": " + e.Message());
  }
  output.Commit();
  return output.Names();
}

void WriteArchive(TStream& out, std::vector<EntrySource> entries, const Options& opt) {
  Options single = opt;
  single.volumeSize = 0;
  CheckLimits(entries, single);
  ArchiveOutput output(out, single);
  WriteRecords(output, entries, single);
}

void WriteInstaller(TStream& out, const std::vector<std::uint8_t>& stub,
                    const std::function<void(TStream&)>& writeArchive) {
  const std::int64_t start = out.Position();
  out.WriteBuffer(stub.data(), static_cast<std::int32_t>(stub.size()));
  writeArchive(out);
  // Zeros after the archive and its seal, which the restore never reads (it
  // stops at the end record, and the seal's reader passes over them).
  const std::int64_t end = out.Position() - start;
  std::vector<std::uint8_t> trailer(static_cast<std::size_t>((8 - (end + 4) % 8) % 8), 0);
  PutI32(trailer, static_cast<std::int32_t>(stub.size()));
  out.WriteBuffer(trailer.data(), static_cast<std::int32_t>(trailer.size()));
}

std::vector<std::uint8_t> MakeInstallerImage(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& archive) {
  TMemoryStream image;
  WriteInstaller(image, stub, [&archive](TStream& out) {
    out.WriteBuffer(archive.data(), static_cast<std::int32_t>(archive.size()));
  });
  return image.Data();
}

}  // namespace bv::writer
