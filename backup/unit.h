// The units an archive is read in, and their decoding: the reader's own
// vocabulary, shared by reading on the caller's thread and reading ahead on
// others (backup/read_ahead.h), so that a unit is read, framed and decoded
// by one piece of code whichever thread does it. Not installed.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/archive_reader.h"

namespace bv {

// One unit of an archive as the reader read it: a record, the opening of the
// volume a volume change names, a data stream's signature, or one chunk.
struct Unit {
  enum class Kind : std::uint8_t {
    kRecord,     // a record, or the end record
    kVolume,     // the next volume was opened (or not)
    kSignature,  // a data stream's signature (and ECS total)
    kChunk,      // one chunk, or an EC2 end mark (length 0)
  };
  Kind kind = Kind::kRecord;
  Step step;                // how reading it ended
  std::uint8_t after = 0;   // where the reader that read it stands after it
  bool last = false;        // nothing follows: the end record, or a failure
  bool volumeNext = false;  // what follows is the volume a volume change names
  ArchiveRecord record;     // kRecord
  // kRecord that failed: what was read shows it is no volume change
  // (ArchiveReader::NoVolumeChangeFollows).
  bool noVolumeChange = false;
  // kChunk: the length field as stored (EC2: > 0 deflate, < 0 stored, 0 the
  // end mark; ECS: the block's length), and whether its bytes wait to be
  // decoded.
  bool ecs = false;
  std::int32_t length = 0;
  bool raw = false;
  // A chunk whose length was read but not its bytes (the archive ends inside
  // them); passing over a chunk seeks past its bytes and fails only at the
  // next read, which is what a unit read ahead must say.
  bool bodyMissing = false;
  // Room for a block's bytes as read and as decoded, the filler's: a ring
  // slot's or the reader's own.
  std::uint8_t* in = nullptr;
  std::uint8_t* out = nullptr;
  // The chunk's bytes, once decoded (or stored), and whether decoding found
  // damage (the bytes before the fault are kept).
  const std::uint8_t* bytes = nullptr;
  std::int32_t count = 0;
  bool damaged = false;
  // kVolume: the new volume's seal, read before it (null when none), and how
  // it stands. kRecord that ends a volume: what its seal said, and the seal
  // itself when it came after the record (from a stream).
  std::shared_ptr<const seal::VolumeSeal> seal;
  std::uint8_t sealAt = 0;
  // kChunk in a sealed volume: the CRC-32 of its bytes once decoded (or
  // stored), made where it was decoded, so that checking an entry costs its
  // walk only joining them (DataSink::WriteChecked).
  bool wantCrc = false;
  bool haveCrc = false;
  std::uint32_t crc = 0;
  SealVerdict sealVerdict;
};

// Decodes raw chunks; one per thread, kept for its inflate state.
class UnitDecoder {
 public:
  UnitDecoder();
  ~UnitDecoder();
  UnitDecoder(const UnitDecoder&) = delete;
  UnitDecoder& operator=(const UnitDecoder&) = delete;
  // Fills `bytes`, `count` and `damaged` of a raw kChunk unit from its `in`
  // into its `out`; any other unit stays as it is.
  void Decode(Unit& unit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv
