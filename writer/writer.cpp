#include "writer/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>

#include "backup/format.h"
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

struct OutputFile::Impl {
  std::string path;
  TTargetFolder folder;
  std::unique_ptr<TAtomicFile> file;
  explicit Impl(const std::string& p) : path(p), folder(FolderOf(p)) {}
  static std::string FolderOf(const std::string& p) {
    const std::string dir = ExtractFileDir(p);
    // A missing folder is the user's mistake, not something to make.
    if (!dir.empty() && !DirectoryExists(dir)) {
      throw Exception("Cannot create file \"" + p + "\": its folder does not exist");
    }
    return dir;
  }
};

OutputFile::OutputFile(const std::string& path) : impl_(std::make_unique<Impl>(path)) {
  std::string why;
  impl_->file = impl_->folder.Create(ExtractFileName(path), why);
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

// What must still fit after the last chunk of a volume: a data stream's end
// mark and the volume-change record (its length, "NEXT:DISK" and the digits).
constexpr std::int64_t kVolumeReserve =
    4 + 4 + static_cast<std::int64_t>(format::kNextDisk.size() + format::kVolumeDigits);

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

void WriteI32(TStream& out, std::int32_t v) {
  std::uint8_t b[4];
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  out.WriteBuffer(b, 4);
}

void WriteSignature(TStream& out, std::string_view signature) {
  out.WriteBuffer(signature.data(), static_cast<std::int32_t>(signature.size()));
}

void WriteText(TStream& out, std::string_view s) {
  WriteI32(out, static_cast<std::int32_t>(s.size()));
  out.WriteBuffer(s.data(), static_cast<std::int32_t>(s.size()));
}

std::int32_t PieceSize(const Options& opt) {
  const std::int32_t limit =
      opt.method == Method::Lzrw1kh ? format::kEcsBlockData : format::kChunkSize;
  return opt.pieceSize > 0 ? std::min(opt.pieceSize, limit) : limit;
}

// The output side: one stream, or a set of volume files it moves through.
class ArchiveOutput {
 public:
  ArchiveOutput(TStream& out, const Options& opt) : out_(&out), opt_(opt) {}
  ArchiveOutput(const std::string& path, const Options& opt) : path_(path), opt_(opt) {
    Open(path);
  }

  TStream& Out() { return *out_; }
  const std::vector<std::string>& Names() const { return names_; }

  // Whether `bytes` more would push the current volume past its size, with
  // room kept to close it. The size is a hard maximum: LeastVolumeSize made
  // sure that what a fresh volume starts with fits, so a volume change
  // always makes progress.
  bool Full(std::int64_t bytes) {
    if (opt_.volumeSize <= 0 || files_.empty()) return false;
    if (out_->Position() + bytes + kVolumeReserve <= opt_.volumeSize) return false;
    if (names_.size() >= format::kLastVolume) {
      throw Exception("The archive needs more than " + std::to_string(format::kLastVolume) +
                      " volumes of " + std::to_string(opt_.volumeSize) +
                      " bytes; choose a larger volume size");
    }
    return true;
  }

  // Closes the current volume with a volume-change record and opens the next.
  void NextVolume() {
    char digits[format::kVolumeDigits + 1];
    std::snprintf(digits, sizeof digits, "%0*u", static_cast<int>(format::kVolumeDigits),
                  static_cast<unsigned>(names_.size() + 1));
    WriteText(*out_, std::string(format::kNextDisk) + digits);
    Open(ChangeFileExt(path_, std::string(".") + digits));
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

  TStream* out_ = nullptr;
  std::string path_;
  Options opt_;
  std::vector<std::unique_ptr<OutputFile>> files_;
  std::vector<std::string> names_;
};

// Writes one entry's data stream, chunk by chunk as they are handed over,
// splitting into the next volume between chunks when the output is full.
class DataStreamWriter {
 public:
  DataStreamWriter(ArchiveOutput& output, const Options& opt) : output_(output), opt_(opt) {
    Begin();
  }

  void Chunk(const Compressor::Chunk& chunk) {
    if (output_.Full(4 + chunk.size)) {
      End();
      output_.NextVolume();
      Begin();
    }
    TStream& out = output_.Out();
    if (opt_.method == Method::Lzrw1kh) {
      WriteI32(out, chunk.size);
      ecsTotal_ += 4 + chunk.size;
    } else {
      WriteI32(out, chunk.stored ? -chunk.size : chunk.size);
    }
    out.WriteBuffer(chunk.bytes, chunk.size);
  }

  void End() {
    TStream& out = output_.Out();
    if (opt_.method != Method::Lzrw1kh) {
      WriteI32(out, 0);
      return;
    }
    // The total leads the chunks; patch it now that they are written.
    const std::int64_t end = out.Position();
    out.SetPosition(ecsTotalAt_);
    WriteI32(out, ecsTotal_);
    out.SetPosition(end);
  }

 private:
  void Begin() {
    TStream& out = output_.Out();
    if (opt_.method == Method::Lzrw1kh) {
      WriteSignature(out, format::kEcsSignature);
      ecsTotalAt_ = out.Position();
      ecsTotal_ = 0;
      WriteI32(out, 0);
    } else {
      WriteSignature(out, format::kEc2Signature);
    }
  }

  ArchiveOutput& output_;
  const Options& opt_;
  std::int64_t ecsTotalAt_ = 0;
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
void FeedEntry(PiecePipeline& pipe, const EntrySource& e, const Options& opt,
               std::int64_t& consumed) {
  pipe.Mark(reinterpret_cast<std::intptr_t>(&e));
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
      const std::int32_t n = in.Read(pipe.Buffer(), want);
      if (n <= 0) break;
      pipe.Submit(n);
      tookIn(n);
      total += n;
    }
    std::uint8_t more = 0;
    if (total != e.size || in.Read(&more, 1) != 0) {
      throw Exception("File changed while it was read: " + e.filePath);
    }
  }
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
      if (records_) WriteRecord(*reinterpret_cast<const EntrySource*>(tag));
      stream_.emplace(output_, opt_);
    }
  }

 private:
  void WriteRecord(const EntrySource& e) {
    if (output_.Full(RecordRoom(e.storedName.size()))) {
      output_.NextVolume();
      // A new volume starts with the continuation of the entry before the
      // record; here there is none, so it is empty (kEmptyContinuation).
      WriteSignature(output_.Out(), format::kEc2Signature);
      WriteI32(output_.Out(), 0);
    }
    WriteText(output_.Out(), e.storedName);
    WriteI32(output_.Out(), e.stamp);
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
  list.stamp = 0x00210000;  // 1 January 1980 when there are no files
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

  TStream& out = output.Out();
  WriteText(out, opt.title);
  WriteI32(out, static_cast<std::int32_t>(total));  // CheckLimits kept it in range
  WriteI32(out, static_cast<std::int32_t>(entries.size()));

  // Files are read here in order while other threads compress their pieces;
  // everything is written here, in order, so the bytes are the same for
  // any number of threads.
  PiecePipeline pipe(opt, EntryWriter(output, opt, true));
  std::int64_t consumed = 0;
  if (opt.writeFileList) FeedEntry(pipe, list, opt, consumed);
  for (const EntrySource& e : entries) {
    if (opt.onEntry) opt.onEntry(e);
    FeedEntry(pipe, e, opt, consumed);
  }
  pipe.Finish();
  WriteI32(output.Out(), 0);
}

}  // namespace

void CheckLimits(std::vector<EntrySource>& entries, const Options& opt) {
  if (opt.title.size() > kMaxTitleLength) {
    throw Exception("The title is " + std::to_string(opt.title.size()) +
                    " bytes long; an archive's title holds at most " +
                    std::to_string(kMaxTitleLength));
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
  // the stream's start and its next chunk. Each keeps room to close it.
  return std::max({header + RecordRoom(first.size()), kEmptyContinuation + RecordRoom(longest),
                   StreamStart(opt.method) + 4 + chunk}) +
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
  FeedEntry(pipe, e, single, consumed);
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
  const std::string name = ExtractFileName(path);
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

std::vector<std::uint8_t> MakeInstallerImage(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& archive) {
  std::vector<std::uint8_t> image(stub);
  image.insert(image.end(), archive.begin(), archive.end());
  PutI32(image, static_cast<std::int32_t>(stub.size()));
  return image;
}

}  // namespace bv::writer
