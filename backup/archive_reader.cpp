// The archive reader: header, records, volume changes and both data framings.
//
// Reading is strictly front to back through one stream per volume. Every
// length read from the archive is checked against the fixed buffer it is
// about to fill before anything is read into it. `at_` always says where the
// reader stands, and is moved on only once the bytes it describes have been
// read, so a failure, or an exception from an observer, leaves it truthful.
#include "backup/archive_reader.h"

#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <algorithm>
#include <cstring>

#include "backup/safepath.h"
#include "backup/zlib_chunk.h"
#ifdef BV_READ_AHEAD
#include "backup/read_ahead.h"
#endif

namespace bv {

using format::kBlockSize;
using format::kChunkSize;

std::string_view StatusMessage(Status status) {
  switch (status) {
    case Status::kOk:
      return "OK";
    case Status::kStopped:
      return "Stopped";
    case Status::kReadError:
      return "Stream read error";
    case Status::kWriteError:
      return "Stream write error";
    case Status::kInvalidType:
      return "Invalid archive type";
    case Status::kInvalidChunkLength:
      return "Invalid chunk length";
    case Status::kInvalidDataTotal:
      return "Invalid data total";
    case Status::kInvalidNameLength:
      return "Invalid name length";
    case Status::kInvalidVolumeName:
      return "Invalid volume name";
    case Status::kVolumeInStream:
      return "Volume change in an archive that is not a volume file";
    case Status::kVolumeMissing:
      return "Missing volume";
    case Status::kVolumeRepeated:
      return "Volume already read: the archive's volumes go round in a loop";
    case Status::kPositionLost:
      return "Cannot read archive";
  }
  return "Cannot read archive";
}

// The working storage of decoding: one chunk in, one chunk out, and the
// inflate state, kept for the reader's life. Every chunk starts afresh, as
// a new zlib stream.
struct ArchiveReader::Decoder {
  static_assert(kChunkSize <= ZlibChunkInflater::kMaxCapacity);
  std::uint8_t in[kBlockSize];
  std::uint8_t out[kBlockSize];
  ZlibChunkInflater zlib;
#ifdef BV_HAVE_LIBDEFLATE
  libdeflate_decompressor* fast = libdeflate_alloc_decompressor();
#endif

  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
#ifdef BV_HAVE_LIBDEFLATE
    libdeflate_free_decompressor(fast);
#endif
  }

  // Inflates one deflate chunk of `length` bytes from `in` into `out`.
  // Returns the bytes produced; `damaged` tells whether the chunk is not one
  // complete zlib stream with at most a chunk's worth of output.
  std::int32_t Inflate(std::int32_t length, bool& damaged) {
#ifdef BV_HAVE_LIBDEFLATE
    // The fast path takes only chunks it decodes completely, with a valid
    // checksum, into the window: then zlib's one call would give the same
    // bytes and end the stream. Everything else (damage, short data, output
    // that does not fit) goes to zlib, whose partial output and result decide.
    std::size_t fastIn = 0, fastOut = 0;
    if (fast &&
        libdeflate_zlib_decompress_ex(fast, in, static_cast<std::size_t>(length), out, kChunkSize,
                                      &fastIn, &fastOut) == LIBDEFLATE_SUCCESS) {
      damaged = false;
      return static_cast<std::int32_t>(fastOut);
    }
#endif
    return zlib.Inflate(in, length, out, kChunkSize, damaged);
  }
};

ArchiveReader::ArchiveReader(TStream& first, VolumeSource* volumes)
    : stream_(&first), volumes_(volumes), at_(At::kHeader) {}

ArchiveReader::ArchiveReader(std::unique_ptr<TStream> first, VolumeSource* volumes)
    : stream_(first.get()), owned_(std::move(first)), volumes_(volumes), at_(At::kHeader) {}

ArchiveReader::ArchiveReader(TStream& source, At at)
    : stream_(&source), volumes_(nullptr), at_(at) {}

ArchiveReader ArchiveReader::AtData(TStream& source) { return ArchiveReader(source, At::kData); }

void ArchiveReader::RestartAtData(TStream& source) {
  owned_.reset();
  stream_ = &source;
  at_ = At::kData;
  ecsLeft_ = 0;
}

ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

Step ArchiveReader::Fail(Status status) {
  at_ = At::kLost;
  return {status, false};
}

Status ArchiveReader::ReadExact(void* buffer, std::int32_t count) {
  if (count == 0) return Status::kOk;
  try {
    return stream_->Read(buffer, count) == count ? Status::kOk : Status::kReadError;
  } catch (const std::exception&) {
    return Status::kReadError;  // an I/O error is an archive we cannot read
  }
}

Status ArchiveReader::ReadI32(std::int32_t& value) {
  std::uint8_t b[4];
  const Status st = ReadExact(b, 4);
  if (st != Status::kOk) return st;
  value = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
      static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  return Status::kOk;
}

// --- header and records -------------------------------------------------------------

bool ArchiveReader::FirstVisit(TStream& volume) {
  TFileStream* file = volume.AsFileStream();
  std::pair<std::uint64_t, std::uint64_t> id;
  if (!file || !file->Identity(id.first, id.second)) return true;
  for (const auto& seen : visited_) {
    if (seen == id) return false;
  }
  visited_.push_back(id);
  return true;
}

Step ArchiveReader::ReadHeader(ArchiveHeader& header, std::size_t keepTitle) {
  if (at_ != At::kHeader) return Fail(Status::kPositionLost);
  FirstVisit(*stream_);
  std::int32_t textLength = 0;
  Status st = ReadI32(textLength);
  if (st != Status::kOk) return Fail(st);
  if (textLength < 0) return Fail(Status::kReadError);
  header.titleLength = textLength;
  // The part of the text that is kept is read; the rest is passed over
  // without reading it.
  const auto kept = static_cast<std::int32_t>(
      std::min<std::size_t>(keepTitle, static_cast<std::size_t>(textLength)));
  header.title.resize(static_cast<std::size_t>(kept));
  if ((st = ReadExact(header.title.data(), kept)) != Status::kOk) return Fail(st);
  if (stream_->Seek(textLength - kept, TSeekOrigin::soCurrent) < 0) {
    return Fail(Status::kReadError);
  }
  if ((st = ReadI32(header.totalSize)) != Status::kOk) return Fail(st);
  if ((st = ReadI32(header.fileCount)) != Status::kOk) return Fail(st);
  at_ = At::kRecord;
  return {};
}

Step ArchiveReader::Next(ArchiveRecord& record) {
#ifdef BV_READ_AHEAD
  if (ahead_) return FedNext(record);
#endif
  if (at_ == At::kData || at_ == At::kEc2Chunk || at_ == At::kEcsChunk) {
    bool proceed = true;
    if (Step st = ReadData(nullptr, proceed); !st.ok()) return st;
  }
  if (at_ == At::kEnd) {
    record.kind = ArchiveRecord::Kind::kEnd;
    return {};
  }
  if (at_ != At::kRecord) return Fail(Status::kPositionLost);

  std::int32_t length = 0;
  do {  // a negative length is filler: four bytes and no record
    if (Status st = ReadI32(length); st != Status::kOk) return Fail(st);
  } while (length < 0);
  if (length == 0) {
    at_ = At::kEnd;
    record.kind = ArchiveRecord::Kind::kEnd;
    record.name.clear();
    return {};
  }
  if (length > format::kMaxNameLength) return Fail(Status::kInvalidNameLength);
  record.name.resize(static_cast<std::size_t>(length));
  if (Status st = ReadExact(record.name.data(), length); st != Status::kOk) return Fail(st);
  if (record.name.starts_with(format::kNextDisk)) {
    record.kind = ArchiveRecord::Kind::kVolumeChange;
    at_ = At::kVolume;
    return {};
  }
  if (Status st = ReadI32(record.stamp); st != Status::kOk) return Fail(st);
  record.kind =
      record.name == format::kFileList ? ArchiveRecord::Kind::kList : ArchiveRecord::Kind::kEntry;
  at_ = At::kData;
  return {};
}

Step ArchiveReader::ChangeVolume(const ArchiveRecord& change) {
#ifdef BV_READ_AHEAD
  if (ahead_) return FedChangeVolume();
#endif
  if (at_ != At::kVolume) return Fail(Status::kPositionLost);
  // Nothing after the record in this volume is read again.
  owned_.reset();
  stream_ = nullptr;
  at_ = At::kLost;
  const std::string_view chars =
      std::string_view(change.name).substr(format::kNextDisk.size(), format::kVolumeDigits);
  if (!IsSafeVolumeDigits(chars)) return Fail(Status::kInvalidVolumeName);
  if (!volumes_) return Fail(Status::kVolumeInStream);
  std::unique_ptr<TStream> next;
  const Status st = volumes_->Open(chars, next);
  if (st != Status::kOk || !next) return Fail(st == Status::kOk ? Status::kVolumeMissing : st);
  if (!FirstVisit(*next)) return Fail(Status::kVolumeRepeated);
  owned_ = std::move(next);
  stream_ = owned_.get();
  at_ = At::kData;
  return {};
}

// --- data streams ---------------------------------------------------------------------

Step ArchiveReader::ReadData(DataSink* sink, bool& proceed, DataObserver* observer) {
#ifdef BV_READ_AHEAD
  if (ahead_) return FedReadData(sink, proceed, observer);
#endif
  if (at_ == At::kData) {
    if (!decoder_) decoder_ = std::make_unique<Decoder>();
    char sig[4];
    if (Status st = ReadExact(sig, 4); st != Status::kOk) return Fail(st);
    // The signature's text runs to its first NUL: "EC2" must be followed by one.
    const std::string_view text(sig, strnlen(sig, 4));
    if (text == "ECS") {
      if (Status st = ReadI32(ecsLeft_); st != Status::kOk) return Fail(st);
      at_ = ecsLeft_ > 0 ? At::kEcsChunk : At::kRecord;
    } else if (text == "EC2") {
      at_ = At::kEc2Chunk;
    } else {
      return Fail(Status::kInvalidType);
    }
  }
  switch (at_) {
    case At::kEc2Chunk:
      return Ec2Chunks(sink, proceed, observer);
    case At::kEcsChunk:
      return EcsChunks(sink, proceed, observer);
    case At::kRecord:
      return {};  // an ECS stream without chunks
    default:
      return Fail(Status::kPositionLost);
  }
}

Status ArchiveReader::Ec2Frame(std::uint8_t* in, std::int32_t& c, bool& bodyFailed) {
  bodyFailed = false;
  if (Status st = ReadI32(c); st != Status::kOk) return st;
  if (c == 0) {
    at_ = At::kRecord;
    return Status::kOk;
  }
  if (c < -kChunkSize || c > kChunkSize) return Status::kInvalidChunkLength;
  const std::int32_t length = c > 0 ? c : -c;
  Status st = Status::kOk;
  if (in) {
    st = ReadExact(in, length);
  } else if (stream_->Seek(length, TSeekOrigin::soCurrent) < 0) {
    st = Status::kReadError;
  }
  bodyFailed = st != Status::kOk;
  return st;
}

Status ArchiveReader::EcsFrame(std::uint8_t* in, std::int32_t& n) {
  if (Status st = ReadI32(n); st != Status::kOk) return st;
  if (n <= 0 || n > kBlockSize) return Status::kInvalidChunkLength;
  // The total counts each chunk and its length field exactly; a chunk that
  // overshoots it means the framing is off, and the next record would be
  // read from the middle of data.
  if (n > ecsLeft_ - 4) return Status::kInvalidDataTotal;
  if (Status st = ReadExact(in, n); st != Status::kOk) return st;
  ecsLeft_ -= n + 4;
  if (ecsLeft_ <= 0) at_ = At::kRecord;
  return Status::kOk;
}

Step ArchiveReader::Ec2Chunks(DataSink* sink, bool& proceed, DataObserver* observer) {
  Decoder& d = *decoder_;
  while (at_ == At::kEc2Chunk && proceed) {
    std::int32_t c = 0;
    bool bodyFailed = false;
    // Passed over, a chunk's bytes are sought past unread.
    if (Status st = Ec2Frame(sink ? d.in : nullptr, c, bodyFailed); st != Status::kOk) {
      return Fail(st);
    }
    std::int64_t produced = 0;
    if (c != 0 && !sink) {
      produced = kChunkSize;  // counted as a full chunk, its size being unknown
    } else if (c != 0) {
      // The next chunk starts here, whatever happens to these bytes.
      const bool deflate = c > 0;
      const std::uint8_t* bytes = d.in;
      std::int32_t count = deflate ? c : -c;
      if (deflate) {
        bool damaged = false;
        count = d.Inflate(c, damaged);
        bytes = d.out;
        if (damaged) {
          proceed = false;
          if (observer) observer->ChunkDamaged();
        }
      }
      if (!sink->Write(bytes, count)) return {Status::kWriteError, true};
      if (observer) observer->ChunkChecked(deflate);
      produced = count;
    }
    if (observer) observer->ChunkDone(DataObserver::Framing::kEc2, produced, sink != nullptr);
  }
  if (at_ == At::kRecord) return {};
  return {Status::kStopped, true};
}

Step ArchiveReader::EcsChunks(DataSink* sink, bool& proceed, DataObserver* observer) {
  Decoder& d = *decoder_;
  while (at_ == At::kEcsChunk && proceed) {
    std::int32_t n = 0;
    if (Status st = EcsFrame(d.in, n); st != Status::kOk) return Fail(st);
    std::uint16_t produced = 0;
    if (sink) {
      if (lzrw1kh::DecodeBlock(d.in, static_cast<std::uint16_t>(n), d.out, kBlockSize, &produced) !=
          lzrw1kh::DecodeResult::Ok) {
        proceed = false;
        if (observer) observer->ChunkDamaged();
      }
      if (!sink->Write(d.out, produced)) return {Status::kWriteError, true};
      if (observer) observer->ChunkChecked(false);
    }
    if (observer) observer->ChunkDone(DataObserver::Framing::kEcs, produced, sink != nullptr);
  }
  if (at_ == At::kRecord) return {};
  return {Status::kStopped, true};
}

#ifndef BV_READ_AHEAD
// Builds without threads: nothing reads ahead, so there is never anything to
// stop.
void ArchiveReader::StartReadAhead(int) {}
bool ArchiveReader::CanReadAhead() { return false; }
void ArchiveReader::StopReadAhead::operator()(ReadAhead*) const noexcept {}
#else
// --- reading ahead: the reading thread's pieces, and the caller's reader fed by them ---

bool ArchiveReader::CanReadAhead() { return true; }
void ArchiveReader::StopReadAhead::operator()(ReadAhead* ahead) const noexcept { delete ahead; }

void ArchiveReader::StartReadAhead(int threads) {
  if (threads < 2 || ahead_ || at_ != At::kRecord || !stream_) return;
  auto reading = std::unique_ptr<ArchiveReader>(new ArchiveReader(*stream_, At::kRecord));
  reading->owned_ = std::move(owned_);
  reading->visited_ = std::move(visited_);
  reading->volumes_ = volumes_;
  auto ahead = std::make_unique<ReadAhead>(std::move(reading), threads);
  if (!ahead->Start()) {
    // No thread could be started: go on reading here.
    reading = ahead->TakeBack();
    owned_ = std::move(reading->owned_);
    visited_ = std::move(reading->visited_);
    return;
  }
  ahead_.reset(ahead.release());
  stream_ = nullptr;
}

// A data stream's signature, as ReadData reads it (which keeps its own copy,
// so that the installer's reader is not changed by the read-ahead).
Status ArchiveReader::ReadSignature() {
  char sig[4];
  if (Status st = ReadExact(sig, 4); st != Status::kOk) return st;
  // The signature's text runs to its first NUL: "EC2" must be followed by one.
  const std::string_view text(sig, strnlen(sig, 4));
  if (text == "ECS") {
    if (Status st = ReadI32(ecsLeft_); st != Status::kOk) return st;
    at_ = ecsLeft_ > 0 ? At::kEcsChunk : At::kRecord;
  } else if (text == "EC2") {
    at_ = At::kEc2Chunk;
  } else {
    return Status::kInvalidType;
  }
  return Status::kOk;
}

void ArchiveReader::ReadPiece(Piece& p, const ArchiveRecord& last) {
  p.step = {};
  p.length = 0;
  p.raw = false;
  p.bodyMissing = false;
  p.damaged = false;
  p.bytes = nullptr;
  p.count = 0;
  switch (at_) {
    case At::kRecord:
      p.kind = Piece::Kind::kRecord;
      p.step = Next(p.record);
      break;
    case At::kVolume:
      p.kind = Piece::Kind::kVolume;
      p.step = ChangeVolume(last);
      break;
    case At::kData:
      p.kind = Piece::Kind::kSignature;
      if (Status st = ReadSignature(); st != Status::kOk) p.step = Fail(st);
      break;
    case At::kEc2Chunk: {
      p.kind = Piece::Kind::kChunk;
      p.ecs = false;
      std::int32_t c = 0;
      if (Status st = Ec2Frame(p.in.get(), c, p.bodyMissing); st != Status::kOk) {
        p.step = Fail(st);
        break;
      }
      p.length = c;
      p.raw = c > 0;
      if (c < 0) {
        p.bytes = p.in.get();
        p.count = -c;
      }
      break;
    }
    case At::kEcsChunk: {
      p.kind = Piece::Kind::kChunk;
      p.ecs = true;
      std::int32_t n = 0;
      if (Status st = EcsFrame(p.in.get(), n); st != Status::kOk) {
        p.step = Fail(st);
        break;
      }
      p.length = n;
      p.raw = true;
      break;
    }
    default:  // nothing follows the end or a failure
      p.kind = Piece::Kind::kRecord;
      p.step = Fail(Status::kPositionLost);
      break;
  }
  p.after = static_cast<std::uint8_t>(at_);
}

PieceDecoder::PieceDecoder() : decoder_(std::make_unique<ArchiveReader::Decoder>()) {}
PieceDecoder::~PieceDecoder() = default;

void PieceDecoder::Decode(Piece& p) {
  if (!p.raw) return;
  p.bytes = p.out.get();
  if (p.ecs) {
    std::uint16_t produced = 0;
    p.damaged = lzrw1kh::DecodeBlock(p.in.get(), static_cast<std::uint16_t>(p.length), p.out.get(),
                                     kBlockSize, &produced) != lzrw1kh::DecodeResult::Ok;
    p.count = produced;
  } else {
    // Through the decoder's own buffers: the installer's decoder stays as
    // it is, and two copies of 16 KiB cost little beside inflating.
    bool damaged = false;
    std::memcpy(decoder_->in, p.in.get(), static_cast<std::size_t>(p.length));
    p.count = decoder_->Inflate(p.length, damaged);
    std::memcpy(p.out.get(), decoder_->out, static_cast<std::size_t>(p.count));
    p.damaged = damaged;
  }
  p.raw = false;
}

Step ArchiveReader::FedFail(const Piece& piece) {
  const Status status = piece.step.status;
  ahead_->Pop();
  return Fail(status);
}

Step ArchiveReader::FedNext(ArchiveRecord& record) {
  if (at_ == At::kData || at_ == At::kEc2Chunk || at_ == At::kEcsChunk) {
    bool proceed = true;
    if (Step st = FedReadData(nullptr, proceed, nullptr); !st.ok()) return st;
  }
  if (at_ == At::kEnd) {
    record.kind = ArchiveRecord::Kind::kEnd;
    return {};
  }
  if (at_ != At::kRecord) return Fail(Status::kPositionLost);
  Piece* p = ahead_->Front(false);
  if (!p->step.ok()) return FedFail(*p);
  // The fields Next sets, and only those.
  record.kind = p->record.kind;
  record.name.swap(p->record.name);
  if (record.kind == ArchiveRecord::Kind::kEntry || record.kind == ArchiveRecord::Kind::kList) {
    record.stamp = p->record.stamp;
  }
  at_ = static_cast<At>(p->after);
  ahead_->Pop();
  return {};
}

Step ArchiveReader::FedChangeVolume() {
  if (at_ != At::kVolume) return Fail(Status::kPositionLost);
  at_ = At::kLost;
  for (;;) {
    std::string chars;
    Piece* p = ahead_->Front(false, &chars);
    if (!p) {
      // The reading thread asks for the next volume: the caller's source
      // answers here, on the caller's thread.
      std::unique_ptr<TStream> next;
      Status st = Status::kVolumeMissing;
      try {
        st = volumes_->Open(chars, next);
      } catch (...) {
        ahead_->Answer(Status::kStopped, nullptr);
        throw;
      }
      ahead_->Answer(st, std::move(next));
      continue;
    }
    if (!p->step.ok()) return FedFail(*p);
    at_ = static_cast<At>(p->after);
    ahead_->Pop();
    return {};
  }
}

Step ArchiveReader::FedReadData(DataSink* sink, bool& proceed, DataObserver* observer) {
  if (at_ == At::kData) {
    Piece* p = ahead_->Front(false);
    if (!p->step.ok()) return FedFail(*p);
    at_ = static_cast<At>(p->after);
    ahead_->Pop();
  }
  if (at_ == At::kRecord) return {};  // an ECS stream without chunks
  if (at_ != At::kEc2Chunk && at_ != At::kEcsChunk) return Fail(Status::kPositionLost);
  // What Ec2Chunks and EcsChunks do with each chunk, in the same order.
  while ((at_ == At::kEc2Chunk || at_ == At::kEcsChunk) && proceed) {
    const bool ecs = at_ == At::kEcsChunk;
    const auto framing = ecs ? DataObserver::Framing::kEcs : DataObserver::Framing::kEc2;
    Piece* p = ahead_->Front(sink != nullptr);
    if (!p->step.ok()) {
      if (p->bodyMissing && !sink && !ecs) {
        // Passed over, a chunk is sought past, and the read after it fails.
        p->bodyMissing = false;
        if (observer) observer->ChunkDone(framing, kChunkSize, false);
        continue;
      }
      return FedFail(*p);
    }
    struct PopOnExit {
      ReadAhead& ahead;
      ~PopOnExit() { ahead.Pop(); }
    } pop{*ahead_};
    at_ = static_cast<At>(p->after);
    std::int64_t produced = 0;
    if (!ecs && p->length == 0) {
      // the end mark
    } else if (!sink) {
      produced = ecs ? 0 : kChunkSize;  // an EC2 chunk passed over counts whole
    } else {
      if (p->damaged) {
        proceed = false;
        if (observer) observer->ChunkDamaged();
      }
      if (!sink->Write(p->bytes, p->count)) return {Status::kWriteError, true};
      if (observer) observer->ChunkChecked(!ecs && p->length > 0);
      produced = p->count;
    }
    if (observer) observer->ChunkDone(framing, produced, sink != nullptr);
  }
  if (at_ == At::kRecord) return {};
  return {Status::kStopped, true};
}
#endif  // BV_READ_AHEAD

}  // namespace bv
