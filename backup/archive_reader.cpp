// The archive reader: header, records, volume changes and both data framings.
//
// Reading is strictly front to back through one stream per volume. Every
// length read from the archive is checked against the fixed buffer it is
// about to fill before anything is read into it. `at_` always says where the
// reader stands, and is moved on only once the bytes it describes have been
// read, so a failure, or an exception from an observer, leaves it truthful.
#include "backup/archive_reader.h"

#include <algorithm>
#include <cstring>

#include "backup/safepath.h"
#include "backup/seal_find.h"
#include "backup/unit.h"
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
    case Status::kVolumeUnusable:
      return "Unusable volume";
  }
  return "Cannot read archive";
}

ArchiveReader::ArchiveReader(TStream& first, VolumeSource* volumes)
    : stream_(&first), volumes_(volumes), at_(At::kHeader) {}

ArchiveReader::ArchiveReader(std::unique_ptr<TStream> first, VolumeSource* volumes)
    : stream_(first.get()), owned_(std::move(first)), volumes_(volumes), at_(At::kHeader) {}

ArchiveReader::ArchiveReader(TStream& source, At at)
    : stream_(&source), volumes_(nullptr), at_(at), hashing_(at == At::kRecord) {}

ArchiveReader ArchiveReader::AtData(TStream& source) { return ArchiveReader(source, At::kData); }

void ArchiveReader::RestartAtData(TStream& source) {
  owned_.reset();
  stream_ = &source;
  at_ = At::kData;
  ecsLeft_ = 0;
  hashing_ = false;
}

ArchiveReader::ArchiveReader(ArchiveReader&&) noexcept = default;
ArchiveReader::~ArchiveReader() = default;

Step ArchiveReader::Fail(Status status) {
  at_ = At::kLost;
  return {status, false};
}

Status ArchiveReader::ReadExact(void* buffer, std::int32_t count, std::int32_t* got) {
  if (got) *got = 0;
  if (count == 0) return Status::kOk;
  try {
    const std::int32_t n = stream_->Read(buffer, count);
    if (got) *got = n;
    if (hashing_ && n > 0) crc_ = seal::Crc32(crc_, buffer, static_cast<std::size_t>(n));
    return n == count ? Status::kOk : Status::kReadError;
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
  if (sealEnd_ >= 0) LookForSeal(sealEnd_);
  sealHere_ = sealAt_;
  seal_ = sealRead_;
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
  if ((st = Skip(textLength - kept)) != Status::kOk) return Fail(st);
  if ((st = ReadI32(header.totalSize)) != Status::kOk) return Fail(st);
  if ((st = ReadI32(header.fileCount)) != Status::kOk) return Fail(st);
  at_ = At::kRecord;
  return {};
}

// --- records and volumes, as read from the stream --------------------------------------

Step ArchiveReader::ReadRecord(ArchiveRecord& record) {
  // Until the record is known, what a failure leaves says whether it could
  // still have been a volume change (see NoVolumeChangeFollows): nothing
  // does until its length is read whole.
  noVolumeChange_ = false;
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
  // A volume change's name starts with "NEXT:DISK": a shorter one is none,
  // and so is one longer than any name this reader takes.
  noVolumeChange_ = static_cast<std::size_t>(length) < format::kNextDisk.size() ||
                    length > format::kMaxNameLength;
  if (length > format::kMaxNameLength) return Fail(Status::kInvalidNameLength);
  record.name.resize(static_cast<std::size_t>(length));
  std::int32_t got = 0;
  if (Status st = ReadExact(record.name.data(), length, &got); st != Status::kOk) {
    // Cut inside the name: the part read may already show another name.
    noVolumeChange_ = noVolumeChange_ ||
                      !format::kNextDisk.starts_with(std::string_view(
                          record.name.data(), std::min<std::size_t>(static_cast<std::size_t>(got),
                                                                    format::kNextDisk.size())));
    return Fail(st);
  }
  if (record.name.starts_with(format::kNextDisk)) {
    noVolumeChange_ = false;
    record.kind = ArchiveRecord::Kind::kVolumeChange;
    change_ = record.name;
    at_ = At::kVolume;
    return {};
  }
  noVolumeChange_ = true;  // a whole name, and no volume change's
  if (Status st = ReadI32(record.stamp); st != Status::kOk) return Fail(st);
  record.kind =
      record.name == format::kFileList ? ArchiveRecord::Kind::kList : ArchiveRecord::Kind::kEntry;
  at_ = At::kData;
  return {};
}

Step ArchiveReader::OpenVolume() {
  // Nothing after the record in this volume is read again.
  owned_.reset();
  stream_ = nullptr;
  at_ = At::kLost;
  const std::string_view chars =
      std::string_view(change_).substr(format::kNextDisk.size(), format::kVolumeDigits);
  if (!IsSafeVolumeDigits(chars)) return Fail(Status::kInvalidVolumeName);
  if (!volumes_) return Fail(Status::kVolumeInStream);
  std::unique_ptr<TStream> next;
  const Status st = volumes_->Open(chars, next);
  if (st != Status::kOk || !next) return Fail(st == Status::kOk ? Status::kVolumeMissing : st);
  if (!FirstVisit(*next)) return Fail(Status::kVolumeRepeated);
  owned_ = std::move(next);
  stream_ = owned_.get();
  ++readingVolume_;
  crc_ = 0;
  try {
    LookForSeal(stream_->Size());
  } catch (const std::exception&) {
    LookForSeal(-1);
  }
  at_ = At::kData;
  return {};
}

Status ArchiveReader::ReadSignature() {
  char sig[4];
  if (Status st = ReadExact(sig, 4); st != Status::kOk) return st;
  // The signature's text runs to its first NUL: "EC2" must be followed by one.
  const std::string_view text(sig, strnlen(sig, 4));
  if (text == format::kEcsSignature.substr(0, 3)) {
    if (Status st = ReadI32(ecsLeft_); st != Status::kOk) return st;
    at_ = ecsLeft_ > 0 ? At::kEcsChunk : At::kRecord;
  } else if (text == format::kEc2Signature.substr(0, 3)) {
    at_ = At::kEc2Chunk;
  } else {
    return Status::kInvalidType;
  }
  return Status::kOk;
}

// --- data streams, as read from the stream -----------------------------------------------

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
  } else {
    st = Skip(length);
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

// --- units: the one way from the stream to the calls above -------------------------------

void ArchiveReader::ReadUnit(Unit& u, bool wantBytes) {
  u.step = {};
  u.length = 0;
  u.raw = false;
  u.bodyMissing = false;
  u.damaged = false;
  u.bytes = nullptr;
  u.count = 0;
  u.seal.reset();
  u.sealVerdict = {};
  u.wantCrc = hashing_;
  u.haveCrc = false;
  switch (at_) {
    case At::kRecord:
      u.kind = Unit::Kind::kRecord;
      u.step = ReadRecord(u.record);
      u.noVolumeChange = noVolumeChange_;
      if (u.step.ok() && (u.record.kind == ArchiveRecord::Kind::kEnd ||
                          u.record.kind == ArchiveRecord::Kind::kVolumeChange)) {
        u.sealVerdict = CloseSeal(u.seal);
      }
      break;
    case At::kVolume:
      u.kind = Unit::Kind::kVolume;
      u.step = OpenVolume();
      u.seal = sealRead_;
      u.sealAt = static_cast<std::uint8_t>(sealAt_);
      break;
    case At::kData:
      u.kind = Unit::Kind::kSignature;
      if (Status st = ReadSignature(); st != Status::kOk) u.step = Fail(st);
      break;
    case At::kEc2Chunk: {
      u.kind = Unit::Kind::kChunk;
      u.ecs = false;
      std::int32_t c = 0;
      // A chunk passed over on this thread is sought past unread; one read
      // ahead is read whole, as nobody knows yet whether it will be wanted.
      if (Status st = Ec2Frame(wantBytes || hashing_ ? u.in : nullptr, c, u.bodyMissing);
          st != Status::kOk) {
        u.bodyMissing = u.bodyMissing && wantBytes;
        u.step = Fail(st);
        break;
      }
      u.length = c;
      u.raw = c > 0;
      if (c < 0) {
        u.bytes = u.in;
        u.count = -c;
        if (u.wantCrc && wantBytes) {
          u.crc = seal::Crc32(0, u.bytes, static_cast<std::size_t>(u.count));
          u.haveCrc = true;
        }
      }
      break;
    }
    case At::kEcsChunk: {
      u.kind = Unit::Kind::kChunk;
      u.ecs = true;
      std::int32_t n = 0;
      if (Status st = EcsFrame(u.in, n); st != Status::kOk) {
        u.step = Fail(st);
        break;
      }
      u.length = n;
      u.raw = true;
      break;
    }
    default:  // nothing follows the end or a failure
      u.kind = Unit::Kind::kRecord;
      u.step = Fail(Status::kPositionLost);
      break;
  }
  u.after = static_cast<std::uint8_t>(at_);
  u.last = at_ == At::kEnd || at_ == At::kLost;
  u.volumeNext = at_ == At::kVolume;
}

Unit* ArchiveReader::Take(bool decoded) {
#ifdef BV_READ_AHEAD
  if (ahead_) return ahead_->Front(decoded);
#endif
  if (!own_) {
    own_ = std::make_unique<Unit>();
    buffers_ = std::make_unique_for_overwrite<std::uint8_t[]>(2 * kBlockSize);
    own_->in = buffers_.get();
    own_->out = buffers_.get() + kBlockSize;
    decoder_ = std::make_unique<UnitDecoder>();
  }
  ReadUnit(*own_, decoded);
  if (decoded) decoder_->Decode(*own_);
  return own_.get();
}

void ArchiveReader::Release() {
#ifdef BV_READ_AHEAD
  if (ahead_) ahead_->Pop();
#endif
}

Step ArchiveReader::Failed(Status status) {
  Release();
  return Fail(status);
}

// --- the calls, answered from units ---------------------------------------------------------

Step ArchiveReader::Next(ArchiveRecord& record) {
  if (at_ == At::kData || at_ == At::kEc2Chunk || at_ == At::kEcsChunk) {
    bool proceed = true;
    if (Step st = ReadData(nullptr, proceed); !st.ok()) return st;
  }
  if (at_ == At::kEnd) {
    record.kind = ArchiveRecord::Kind::kEnd;
    return {};
  }
  if (at_ != At::kRecord) return Fail(Status::kPositionLost);
  Unit* u = Take(false);
  if (!u->step.ok()) {
    noVolumeChange_ = u->noVolumeChange;
    return Failed(u->step.status);
  }
  if (u->record.kind == ArchiveRecord::Kind::kEnd ||
      u->record.kind == ArchiveRecord::Kind::kVolumeChange) {
    seals_.push_back(std::move(u->sealVerdict));
    closedSeal_ = u->seal ? std::move(u->seal) : seal_;
  }
  // The fields a record sets, and only those.
  record.kind = u->record.kind;
  record.name.swap(u->record.name);
  if (record.kind == ArchiveRecord::Kind::kEntry || record.kind == ArchiveRecord::Kind::kList) {
    record.stamp = u->record.stamp;
  }
  at_ = static_cast<At>(u->after);
  Release();
  return {};
}

Step ArchiveReader::ChangeVolume(const ArchiveRecord& change) {
  if (at_ != At::kVolume) return Fail(Status::kPositionLost);
#ifdef BV_READ_AHEAD
  if (ahead_) {
    at_ = At::kLost;  // until the volume is there
    for (;;) {
      std::string chars;
      Unit* u = ahead_->Front(false, &chars);
      if (u) {
        if (!u->step.ok()) return Failed(u->step.status);
        at_ = static_cast<At>(u->after);
        seal_ = std::move(u->seal);
        sealHere_ = static_cast<SealAt>(u->sealAt);
        Release();
        return {};
      }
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
    }
  }
#endif
  change_ = change.name;
  Unit* u = Take(false);  // opens the volume
  if (!u->step.ok()) return Failed(u->step.status);
  at_ = static_cast<At>(u->after);
  seal_ = std::move(u->seal);
  sealHere_ = static_cast<SealAt>(u->sealAt);
  return {};
}

Step ArchiveReader::ReadData(DataSink* sink, bool& proceed, DataObserver* observer) {
  if (at_ == At::kData) {
    Unit* u = Take(false);
    if (!u->step.ok()) return Failed(u->step.status);
    at_ = static_cast<At>(u->after);
    Release();
  }
  if (at_ == At::kRecord) return {};  // an ECS stream without chunks
  if (at_ != At::kEc2Chunk && at_ != At::kEcsChunk) return Fail(Status::kPositionLost);
  while ((at_ == At::kEc2Chunk || at_ == At::kEcsChunk) && proceed) {
    const bool ecs = at_ == At::kEcsChunk;
    const auto framing = ecs ? DataObserver::Framing::kEcs : DataObserver::Framing::kEc2;
    Unit* u = Take(sink != nullptr);
    if (!u->step.ok()) {
      if (u->bodyMissing && !sink && !ecs) {
        // Read ahead, a chunk passed over is as if sought past: the read
        // after it fails.
        u->bodyMissing = false;
        if (observer) observer->ChunkDone(framing, kChunkSize, false);
        continue;
      }
      return Failed(u->step.status);
    }
    struct ReleaseOnExit {
      ArchiveReader& reader;
      ~ReleaseOnExit() { reader.Release(); }
    } release{*this};
    at_ = static_cast<At>(u->after);
    std::int64_t produced = 0;
    if (!ecs && u->length == 0) {
      // the end mark
    } else if (!sink) {
      produced = ecs ? 0 : kChunkSize;  // an EC2 chunk passed over counts whole, its size unknown
    } else {
      if (u->damaged) {
        proceed = false;
        if (observer) observer->ChunkDamaged();
      }
      if (!(u->haveCrc ? sink->WriteChecked(u->bytes, u->count, u->crc)
                       : sink->Write(u->bytes, u->count))) {
        return {Status::kWriteError, true};
      }
      if (observer) observer->ChunkChecked(!ecs && u->length > 0);
      produced = u->count;
    }
    if (observer) observer->ChunkDone(framing, produced, sink != nullptr);
  }
  if (at_ == At::kRecord) return {};
  return {Status::kStopped, true};
}

// --- reading ahead ------------------------------------------------------------------------------

#ifndef BV_READ_AHEAD
// Builds without threads: nothing reads ahead, so there is never anything to
// stop.
void ArchiveReader::StartReadAhead(int) {}
bool ArchiveReader::CanReadAhead() { return false; }
void ArchiveReader::StopReadAhead::operator()(ReadAhead*) const noexcept {}
#else
bool ArchiveReader::CanReadAhead() { return true; }
void ArchiveReader::StopReadAhead::operator()(ReadAhead* ahead) const noexcept { delete ahead; }

void ArchiveReader::StartReadAhead(int threads) {
  if (threads < 2 || ahead_ || at_ != At::kRecord || !stream_) return;
  // From here another reader, on the workers' threads, reads the stream;
  // this one takes its units in order.
  auto reading = std::unique_ptr<ArchiveReader>(new ArchiveReader(*stream_, At::kRecord));
  reading->owned_ = std::move(owned_);
  reading->visited_ = std::move(visited_);
  reading->sealAt_ = sealAt_;
  reading->sealStart_ = sealStart_;
  reading->sealLength_ = sealLength_;
  reading->sealRead_ = sealRead_;
  reading->sealBad_ = sealBad_;
  reading->hashing_ = hashing_;
  reading->crc_ = crc_;
  reading->readingVolume_ = readingVolume_;
  ArchiveReader* r = reading.get();
  auto ahead = std::make_unique<ReadAhead>([r](Unit& u) { r->ReadUnit(u, true); }, threads);
  if (volumes_) r->volumes_ = &ahead->Volumes();
  if (!ahead->Start()) {
    // No thread could be started: go on reading here.
    owned_ = std::move(r->owned_);
    visited_ = std::move(r->visited_);
    return;
  }
  reading_ = std::move(reading);
  ahead_.reset(ahead.release());
  stream_ = nullptr;
}
#endif  // BV_READ_AHEAD

// --- the seal ------------------------------------------------------------------------------

Status ArchiveReader::Skip(std::int64_t count) {
  if (count <= 0) return Status::kOk;
  if (!hashing_) {
    return stream_->Seek(count, TSeekOrigin::soCurrent) < 0 ? Status::kReadError : Status::kOk;
  }
  std::uint8_t buffer[4096];
  while (count > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, sizeof buffer));
    if (Status st = ReadExact(buffer, n); st != Status::kOk) return st;
    count -= n;
  }
  return Status::kOk;
}

void ArchiveReader::LookForSeal(std::int64_t end) {
  sealAt_ = SealAt::kAfter;
  sealRead_.reset();
  sealBad_ = {};
  sealBad_.volume = readingVolume_;
  hashing_ = true;
  if (end < 0) return;  // from a stream: after the last record
  sealAt_ = SealAt::kNone;
  hashing_ = false;
  const auto bad = [&](SealVerdict::Kind kind, std::string why) {
    sealAt_ = SealAt::kBad;
    sealBad_.kind = kind;
    sealBad_.why = std::move(why);
  };
  try {
    seal::Found found = seal::FindFromEnd(*stream_, stream_->Position(), end);
    switch (found.read) {
      case seal::Read::kNone:
        return;  // no seal: an archive made before them, or by another writer
      case seal::Read::kOk:
        sealAt_ = SealAt::kKnown;
        sealStart_ = found.start;
        sealLength_ = static_cast<std::int64_t>(found.block.size());
        sealRead_ = std::make_shared<seal::VolumeSeal>(std::move(found.seal));
        hashing_ = true;
        return;
      case seal::Read::kNewer:
        return bad(SealVerdict::Kind::kNewer, std::move(found.why));
      default:
        return bad(SealVerdict::Kind::kDamaged, std::move(found.why));
    }
  } catch (const std::exception&) {
    // A volume that cannot be read at its end is judged by what its records
    // read; no seal is taken from it.
    sealAt_ = SealAt::kNone;
    hashing_ = false;
  }
}

std::int64_t ArchiveReader::PositionOrNone() noexcept {
  try {
    return stream_->Position();
  } catch (const std::exception&) {
    return -1;
  }
}

void ArchiveReader::ReturnTo(std::int64_t position) noexcept {
  try {
    if (position >= 0) stream_->SetPosition(position);
  } catch (const std::exception&) {
    // A stream that cannot go back stays where it is: nothing reads it on.
  }
}

SealVerdict ArchiveReader::CloseSeal(std::shared_ptr<const seal::VolumeSeal>& after) {
  const std::uint32_t digest = crc_;
  const bool hashed = hashing_;
  hashing_ = false;  // nothing after the last record is part of the digest
  SealVerdict v;
  v.volume = readingVolume_;
  const auto judge = [&](const seal::VolumeSeal& s) {
    if (!hashed || s.digest != digest) {
      v.kind = SealVerdict::Kind::kMismatch;
      v.why = "its bytes differ from what its seal says was written";
    } else if (s.volume != static_cast<std::uint32_t>(readingVolume_)) {
      v.kind = SealVerdict::Kind::kMismatch;
      v.why = "it is volume " + std::to_string(s.volume) + " of its set, read as volume " +
              std::to_string(readingVolume_);
    } else {
      v.kind = SealVerdict::Kind::kSound;
    }
  };
  switch (sealAt_) {
    case SealAt::kNone: {
      // No foot at the volume's end; a seal's head right after the last
      // record means the seal was there and is cut short.
      const std::int64_t end = PositionOrNone();
      char tag[4];
      if (ReadExact(tag, 4) == Status::kOk && std::memcmp(tag, seal::kTag.data(), 4) == 0) {
        v.kind = SealVerdict::Kind::kDamaged;
        v.why = "its seal is cut short";
      }
      ReturnTo(end);
      break;
    }
    case SealAt::kBad:
      v = sealBad_;
      break;
    case SealAt::kKnown: {
      if (PositionOrNone() != sealStart_) {
        v.kind = SealVerdict::Kind::kMismatch;
        v.why = "its last record does not end where its seal begins";
      } else {
        judge(*sealRead_);
        v.length = sealLength_;
      }
      break;
    }
    case SealAt::kAfter: {
      // What follows the last record is not ours unless it is a seal: a
      // stream that can go back is left where the archive ended.
      const std::int64_t end = PositionOrNone();
      std::uint8_t head[seal::kHeadSize];
      std::int32_t got = 0;
      if (ReadExact(head, sizeof head, &got) != Status::kOk) {
        if (got >= 4 && std::memcmp(head, seal::kTag.data(), 4) == 0) {
          v.kind = SealVerdict::Kind::kDamaged;
          v.why = "its seal is cut short";
        } else {
          ReturnTo(end);
        }
        break;  // the stream ends after its last record: no seal
      }
      std::uint32_t length = 0;
      const seal::Read found = seal::HeadLength(head, length);
      if (found == seal::Read::kNone) {
        ReturnTo(end);
        break;
      }
      if (found != seal::Read::kOk) {
        v.kind = SealVerdict::Kind::kDamaged;
        v.why = "its seal's length cannot be right";
        break;
      }
      std::vector<std::uint8_t> block(length);
      std::memcpy(block.data(), head, sizeof head);
      if (ReadExact(block.data() + sizeof head, static_cast<std::int32_t>(length - sizeof head)) !=
          Status::kOk) {
        v.kind = SealVerdict::Kind::kDamaged;
        v.why = "its seal is cut short";
        break;
      }
      auto parsed = std::make_shared<seal::VolumeSeal>();
      switch (seal::Parse(block.data(), block.size(), *parsed, v.why)) {
        case seal::Read::kOk:
          judge(*parsed);
          v.length = length;
          after = std::move(parsed);
          break;
        case seal::Read::kNewer:
          v.kind = SealVerdict::Kind::kNewer;
          break;
        default:
          v.kind = SealVerdict::Kind::kDamaged;
          break;
      }
      break;
    }
  }
  return v;
}

CheckAt ArchiveReader::EntryCheck(std::uint32_t ordinal, std::uint32_t& check) const {
  switch (sealHere_) {
    case SealAt::kAfter:
      return CheckAt::kLater;
    case SealAt::kKnown:
      break;
    default:
      return CheckAt::kNone;
  }
  if (!seal_) return CheckAt::kNone;
  if (ordinal < seal_->firstEntry || ordinal - seal_->firstEntry >= seal_->checks.size()) {
    return CheckAt::kMissing;
  }
  check = seal_->checks[ordinal - seal_->firstEntry];
  return CheckAt::kKnown;
}

std::string VolumeFileName(const std::string& current, std::string_view chars) {
  std::string ext(1, '.');  // built in steps: GCC 12 warns falsely on "." + string
  ext += chars;
  return ChangeFileExt(current, ext);
}

std::string_view DiskNumber(std::string_view chars) {
  while (chars.starts_with('0')) chars.remove_prefix(1);
  return chars;
}

}  // namespace bv
