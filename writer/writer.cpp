#include "writer/writer.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "lzrw1kh/lzrw1kh.h"
#include "platform/sysutils.h"

namespace bv::writer {

void PutI32(std::vector<std::uint8_t>& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

void PutBytes(std::vector<std::uint8_t>& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

namespace {

constexpr std::int32_t kEc2Piece = 16384;
constexpr std::int32_t kEcsPiece = 32768;
// What must still fit after the last chunk of a volume: a data stream's end
// mark and the volume-change record ("NEXT:DISK" and three digits).
constexpr std::int64_t kVolumeReserve = 4 + 4 + 12;

void WriteI32(TStream& out, std::int32_t v) {
  std::uint8_t b[4];
  const auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(u >> (8 * i));
  out.WriteBuffer(b, 4);
}

void WriteText(TStream& out, std::string_view s) {
  WriteI32(out, static_cast<std::int32_t>(s.size()));
  out.WriteBuffer(s.data(), static_cast<std::int32_t>(s.size()));
}

std::int32_t PieceSize(const Options& opt) {
  const std::int32_t limit = opt.method == Method::Lzrw1kh ? kEcsPiece : kEc2Piece;
  return opt.pieceSize > 0 ? std::min(opt.pieceSize, limit) : limit;
}

// The output side: one stream, or a set of volume files it moves through.
class Sink {
 public:
  Sink(TStream& out, const Options& opt) : out_(&out), opt_(opt) {}
  Sink(const std::string& path, const Options& opt) : path_(path), opt_(opt) {
    file_ = std::make_unique<TFileStream>(path, TFileMode::fmCreate);
    out_ = file_.get();
    names_.push_back(path);
  }

  TStream& Out() { return *out_; }
  const std::vector<std::string>& Names() const { return names_; }

  // Whether `bytes` more would push the current volume past its size. A
  // volume always takes at least one chunk, so tiny sizes still progress.
  bool Full(std::int64_t bytes) {
    if (opt_.volumeSize <= 0 || !file_ || names_.size() >= 999) return false;
    const std::int64_t pos = out_->Position();
    return pos > kVolumeReserve + 16 && pos + bytes + kVolumeReserve > opt_.volumeSize;
  }

  // Closes the current volume with a volume-change record and opens the next.
  void NextVolume() {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(names_.size() + 1));
    WriteText(*out_, std::string("NEXT:DISK") + digits);
    const std::string next = ChangeFileExt(path_, std::string(".") + digits);
    file_ = std::make_unique<TFileStream>(next, TFileMode::fmCreate);
    out_ = file_.get();
    names_.push_back(next);
  }

 private:
  TStream* out_;
  std::string path_;
  Options opt_;
  std::unique_ptr<TFileStream> file_;
  std::vector<std::string> names_;
};

// Writes one entry's data stream, piece by piece as `next` hands them over,
// splitting into the next volume between chunks when the sink is full.
class DataStreamWriter {
 public:
  DataStreamWriter(Sink& sink, const Options& opt) : sink_(sink), opt_(opt) {
    if (opt_.method == Method::Lzrw1kh) work_ = std::make_unique<lzrw1kh::EncoderWork>();
    Begin();
  }

  void Piece(const std::uint8_t* data, std::int32_t size) {
    const std::uint8_t* chunk = data;
    std::int32_t chunkSize = size;
    bool stored = true;
    if (opt_.method == Method::Deflate) {
      uLongf n = sizeof out_;
      if (compress2(out_, &n, data, static_cast<uLong>(size), opt_.level) == Z_OK &&
          n < static_cast<uLongf>(size)) {
        chunk = out_;
        chunkSize = static_cast<std::int32_t>(n);
        stored = false;
      }
    } else if (opt_.method == Method::Lzrw1kh) {
      chunkSize = static_cast<std::int32_t>(
          lzrw1kh::CompressBlock(data, static_cast<std::size_t>(size), out_, *work_));
      chunk = out_;
    }
    if (sink_.Full(4 + chunkSize)) {
      End();
      sink_.NextVolume();
      Begin();
    }
    TStream& out = sink_.Out();
    if (opt_.method == Method::Lzrw1kh) {
      WriteI32(out, chunkSize);
      ecsTotal_ += 4 + chunkSize;
    } else {
      WriteI32(out, stored ? -chunkSize : chunkSize);
    }
    out.WriteBuffer(chunk, chunkSize);
  }

  void End() {
    TStream& out = sink_.Out();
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
    TStream& out = sink_.Out();
    if (opt_.method == Method::Lzrw1kh) {
      out.WriteBuffer("ECS", 4);
      ecsTotalAt_ = out.Position();
      ecsTotal_ = 0;
      WriteI32(out, 0);
    } else {
      out.WriteBuffer("EC2", 4);
    }
  }

  Sink& sink_;
  const Options& opt_;
  std::unique_ptr<lzrw1kh::EncoderWork> work_;
  std::uint8_t out_[std::max<std::size_t>(lzrw1kh::CompressBound(kEcsPiece), 20000)];
  std::int64_t ecsTotalAt_ = 0;
  std::int32_t ecsTotal_ = 0;
};

void WriteEntryData(Sink& sink, const EntrySource& e, const Options& opt) {
  DataStreamWriter w(sink, opt);
  const std::int32_t piece = PieceSize(opt);
  if (e.filePath.empty()) {
    for (std::size_t at = 0; at < e.bytes.size(); at += static_cast<std::size_t>(piece)) {
      const auto n = static_cast<std::int32_t>(
          std::min<std::size_t>(static_cast<std::size_t>(piece), e.bytes.size() - at));
      w.Piece(e.bytes.data() + at, n);
    }
  } else {
    TFileStream in(e.filePath, TFileMode::fmOpenReadShareDenyNone);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(piece));
    std::int64_t total = 0;
    for (;;) {
      const std::int32_t n = in.Read(buf.data(), piece);
      if (n <= 0) break;
      w.Piece(buf.data(), n);
      total += n;
    }
    if (total != e.size) throw Exception("File changed while it was read: " + e.filePath);
  }
  w.End();
}

void WriteRecords(Sink& sink, std::vector<EntrySource>& entries, const Options& opt) {
  std::int64_t total = 0;
  for (EntrySource& e : entries) {
    if (!e.filePath.empty()) {
      TFileStream in(e.filePath, TFileMode::fmOpenReadShareDenyNone);
      e.size = in.Size();
    } else {
      e.size = static_cast<std::int64_t>(e.bytes.size());
    }
    total += e.size;
  }
  EntrySource list;
  if (opt.writeFileList) {
    list.storedName = "FILE:LIST";
    const std::string text = FileListText(entries);
    list.bytes.assign(text.begin(), text.end());
    list.size = static_cast<std::int64_t>(text.size());
    list.stamp = 0x00210000;  // 1 January 1980 when there are no files
    for (const EntrySource& e : entries) list.stamp = std::max(list.stamp, e.stamp);
    total += list.size;
  }

  TStream& out = sink.Out();
  WriteText(out, opt.title);
  // Sizes are 32-bit fields; past 2 GiB they wrap, and readers only use the
  // total for progress.
  WriteI32(out, static_cast<std::int32_t>(static_cast<std::uint32_t>(total)));
  WriteI32(out, static_cast<std::int32_t>(entries.size()));

  auto writeEntry = [&](const EntrySource& e) {
    if (sink.Full(4 + static_cast<std::int64_t>(e.storedName.size()) + 8 + 4)) {
      sink.NextVolume();
      // A new volume starts with the continuation of the entry before the
      // record; here there is none, so it is empty.
      sink.Out().WriteBuffer("EC2\0\0\0\0", 8);
    }
    WriteText(sink.Out(), e.storedName);
    WriteI32(sink.Out(), e.stamp);
    WriteEntryData(sink, e, opt);
  };
  if (opt.writeFileList) writeEntry(list);
  for (const EntrySource& e : entries) writeEntry(e);
  WriteI32(sink.Out(), 0);
}

}  // namespace

void WriteDataStream(TStream& out, const std::uint8_t* data, std::size_t size, const Options& opt) {
  Options single = opt;
  single.volumeSize = 0;
  Sink sink(out, single);
  EntrySource e;
  e.bytes.assign(data, data + size);
  WriteEntryData(sink, e, single);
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
  Sink sink(path, opt);
  WriteRecords(sink, entries, opt);
  return sink.Names();
}

void WriteArchive(TStream& out, std::vector<EntrySource> entries, const Options& opt) {
  Options single = opt;
  single.volumeSize = 0;
  Sink sink(out, single);
  WriteRecords(sink, entries, single);
}

std::vector<std::uint8_t> MakeInstallerImage(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& archive) {
  std::vector<std::uint8_t> image(stub);
  image.insert(image.end(), archive.begin(), archive.end());
  PutI32(image, static_cast<std::int32_t>(stub.size()));
  return image;
}

}  // namespace bv::writer
