// Reading an archive ahead of its reader on other threads: builds with
// threads only (BV_READ_AHEAD, inside the library), never the installer's,
// which decodes on its one thread (backup/archive_reader.h).
//
// Worker threads do two jobs. One at a time reads the archive with an
// ArchiveReader of its own (ArchiveReader::ReadPiece), putting every piece it
// reads, a record, a data stream's signature, a chunk's raw bytes, a volume
// change, in order into a ring of slots; it never decodes while it reads.
// The others, and the reader between pieces, decode raw chunks in their
// slots, first things first. A worker reads while few raw chunks wait and
// decodes otherwise, so the chunk it has just read is mostly decoded by it,
// while still in its cache, and no piece waits for a thread to be woken.
// The caller's ArchiveReader takes the pieces from the front of the ring,
// in order, and does with them exactly what it would have done reading them
// itself; when the front chunk is still undecoded it decodes it itself, and
// when there is nothing to take and no worker reading it reads the next
// piece itself (waking a worker to read on), so the caller works too when it
// has nothing else to do (testing), and leaves reading and decoding to the
// workers when it is busy (writing files).
//
// Bounds: the ring has a fixed number of slots, each with fixed buffers of a
// block's size in and out, made when reading ahead starts; reading stops
// while all are taken. So memory does not depend on the archive.
//
// Volumes: a volume change is asked for on the caller's thread. The reading
// worker passes the request over (the slot it is filling waits) and goes on
// with the caller's answer; the request is answered only when the caller's
// reader gets to that change, after every piece before it.
//
// Ending: the destructor stops every thread and waits for them (a thread
// reads or decodes at most one piece on after that). Nothing here throws
// into the caller; a failure of the reading worker becomes a failed piece.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/archive_reader.h"

namespace bv {

// One piece of an archive, as the reading thread read it.
struct Piece {
  enum class Kind : std::uint8_t {
    kRecord,     // ArchiveReader::Next's record, and its step
    kVolume,     // ArchiveReader::ChangeVolume's step
    kSignature,  // a data stream's signature (and ECS total) was read
    kChunk,      // one chunk, or an EC2 end mark (length 0)
  };
  Kind kind = Kind::kRecord;
  Step step;               // how reading the piece ended
  std::uint8_t after = 0;  // the reader's position after it (ArchiveReader::At)
  ArchiveRecord record;    // kRecord
  // kChunk: the length field as stored (EC2: > 0 deflate, < 0 stored, 0 end;
  // ECS: the block's length); whether it needs decoding.
  bool ecs = false;
  std::int32_t length = 0;
  bool raw = false;
  // kChunk whose step failed: its length was read but not its bytes (passing
  // over an EC2 chunk seeks past them, and fails only at the next read).
  bool bodyMissing = false;
  // The chunk's bytes as read, and as decoded (by PieceDecoder).
  std::unique_ptr<std::uint8_t[]> in, out;
  const std::uint8_t* bytes = nullptr;
  std::int32_t count = 0;
  bool damaged = false;
};

// Decodes raw chunks; one per thread.
class PieceDecoder {
 public:
  PieceDecoder();
  ~PieceDecoder();
  PieceDecoder(const PieceDecoder&) = delete;
  PieceDecoder& operator=(const PieceDecoder&) = delete;
  // Fills `bytes`, `count` and `damaged` of a kChunk piece, exactly as the
  // reader decoding it itself would.
  void Decode(Piece& piece);

 private:
  std::unique_ptr<ArchiveReader::Decoder> decoder_;
};

class ReadAhead {
 public:
  // Takes over `reading` (the reader whose pieces are handed over; its
  // volumes are asked for through this object) for `threads` threads, the
  // caller's included (at most kMaxThreads, backup/threads.h).
  ReadAhead(std::unique_ptr<ArchiveReader> reading, int threads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the threads; false when not even one worker could start
  // (TakeBack then returns the reader untouched).
  bool Start();
  std::unique_ptr<ArchiveReader> TakeBack();

  // The first piece not yet taken, waiting for it; decoded when `decoded`
  // (by the caller when no thread has started it), else maybe not. When the
  // reading thread waits for a volume instead, returns null and sets `chars`
  // to the volume's characters (only when `chars` is given): answer with
  // Answer and call again. Past the archive's end comes one failed piece.
  Piece* Front(bool decoded, std::string* chars = nullptr);
  // Lets the front piece's slot go.
  void Pop();
  // The caller's answer to a volume request.
  void Answer(Status status, std::unique_ptr<TStream> next);

 private:
  class Relay;
  enum class State : std::uint8_t { kFree, kFilling, kRaw, kDecoding, kReady };
  struct Slot {
    Piece piece;
    State state = State::kFree;
  };

  void WorkLoop();
  // Under the lock, which both let go while they work: reads the next piece
  // into the ring; decodes the raw piece at `index`.
  void ReadOne(std::unique_lock<std::mutex>& lock);
  void DecodeOne(std::size_t index, PieceDecoder& decoder, std::unique_lock<std::mutex>& lock);
  Slot& SlotAt(std::size_t index) { return slots_[index % slots_.size()]; }
  // Under the lock: the index of the first raw slot, or tail_.
  std::size_t FirstRaw();

  std::unique_ptr<Relay> relay_;
  std::unique_ptr<ArchiveReader> reading_;
  ArchiveRecord last_;  // the record a volume change is made for (the reader's)
  int workers_;
  std::vector<Slot> slots_;
  std::unique_ptr<PieceDecoder> own_;  // the caller's
  std::mutex mutex_;
  // One condition for each kind of waiter, told only when one waits.
  std::condition_variable workerCv_, answerCv_, callerCv_;
  int workersWaiting_ = 0;
  bool callerWaits_ = false;
  bool callerWaitsForReader_ = false;  // rather than for a decoder
  bool readerBusy_ = false;            // a worker (or the caller) is reading a piece
  // Where the reading reader stands after the last piece read.
  std::uint8_t readAt_ = static_cast<std::uint8_t>(ArchiveReader::At::kRecord);
  std::size_t raw_ = 0;   // slots in State::kRaw
  std::size_t head_ = 0;  // pieces taken by the caller
  std::size_t tail_ = 0;  // pieces begun by the reading worker
  bool stop_ = false;
  bool finished_ = false;  // the last piece has been read
  // A volume request that waits for its answer.
  bool asking_ = false;
  bool answered_ = false;
  std::string askChars_;
  Status answer_ = Status::kOk;
  std::unique_ptr<TStream> answerStream_;
  Piece lost_;  // what Front gives past the end
  std::vector<std::thread> threads_;
};

}  // namespace bv
