// Reading an archive ahead of its caller on other threads: builds with
// threads only (BV_READ_AHEAD, inside the library); the installer reads on
// its one thread.
//
// A work ring (backup/work_ring.h) of slots, each holding one Unit
// (backup/unit.h) and its buffers. Units are read in order by one thread at
// a time through `read` (a reader of their own), decoded by any thread, and
// taken in order by the caller: in the ring's terms, reading fills an item,
// a raw chunk is queued for work, and decoding is the work.
//
// Who does what:
// - A worker reads the next unit while fewer than a quarter of the slots hold
//   raw chunks, decodes the first raw chunk otherwise, and sleeps when there
//   is neither (reading stops while every slot is taken).
// - The caller takes the front unit (Front, then Pop). Wanting it decoded
//   and finding it raw, it decodes it itself; finding it being decoded, it
//   decodes the next raw one meanwhile; finding nothing and no worker
//   reading, it reads the next unit itself, except a volume change's volume,
//   which a worker asks for.
//
// What each may touch: the ring and the volume request only under the one
// mutex; a unit's contents only by the thread that moved its slot out of a
// shared state (filling: its reader, working: its decoder, done until Pop:
// the caller).
//
// Who wakes whom: a worker wakes a sleeping worker when it leaves a raw
// chunk or room to read; Pop wakes one once half the ring is free. The
// caller is woken when its front unit is ready, when a volume is asked for,
// and, when it waits for reading, once an eighth of the ring is read or
// reading has ended. A volume request waits for Answer, or for the end.
//
// Bounds: a fixed number of slots with a block's room in and out, touched
// only when used; memory does not depend on the archive.
//
// Volumes: a volume is asked for on the caller's thread: the reading worker
// hands the request over (the slot it fills waits) and goes on with the
// caller's answer, given when the caller's reader gets to that change.
//
// Ending: the destructor stops every thread and waits for them. Nothing here
// throws into the caller; a failure of the reading side becomes a failed
// unit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backup/archive_reader.h"
#include "backup/unit.h"
#include "backup/work_ring.h"

namespace bv {

class ReadAhead {
 public:
  // Units come from `read`, called on one thread at a time (a reader whose
  // volumes are asked for through Volumes()), for `threads` threads, the
  // caller's included (at most kMaxThreads, backup/threads.h).
  ReadAhead(std::function<void(Unit&)> read, int threads);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the threads; false when not even one worker could start (then
  // nothing has been read).
  bool Start();

  // The volume source for the reading side: each request waits for the
  // caller's Answer.
  VolumeSource& Volumes();

  // The first unit not yet taken, waiting for it; decoded when `decoded`
  // (by the caller when no thread has started it), else maybe not. When the
  // reading thread waits for a volume instead, returns null and sets `chars`
  // to the volume's characters (only when `chars` is given): answer with
  // Answer and call again. Past the archive's end comes one failed unit.
  Unit* Front(bool decoded, std::string* chars = nullptr);
  // Lets the front unit's slot go.
  void Pop();
  // The caller's answer to a volume request.
  void Answer(Status status, std::unique_ptr<TStream> next);

 private:
  class Relay;
  struct Slot {
    Unit unit;
    std::unique_ptr<std::uint8_t[]> buffers;  // the unit's in and out
    bool written = false;                     // whether `out` was ever written to
  };
  using Ring = WorkRing<Slot>;
  using State = Ring::State;

  void WorkLoop();
  // Under the lock, which both let go while they work: reads the next unit
  // into the ring; decodes the raw unit at `index`.
  void ReadOne(std::unique_lock<std::mutex>& lock);
  void DecodeOne(std::size_t index, UnitDecoder& decoder, std::unique_lock<std::mutex>& lock);

  std::unique_ptr<Relay> relay_;
  std::function<void(Unit&)> read_;
  int workers_;
  Ring ring_;
  std::unique_ptr<UnitDecoder> own_;  // the caller's
  std::mutex mutex_;
  // One condition for each kind of waiter, told only when one waits.
  std::condition_variable workerCv_, answerCv_, callerCv_;
  int workersWaiting_ = 0;
  bool callerWaits_ = false;
  bool callerWaitsForReader_ = false;  // rather than for a decoder
  bool readerBusy_ = false;            // a worker (or the caller) is reading a unit
  // The last unit read is a volume change, whose volume is read next.
  bool volumeNext_ = false;
  bool stop_ = false;
  bool finished_ = false;  // the last unit has been read
  // A volume request that waits for its answer.
  bool asking_ = false;
  bool answered_ = false;
  std::string askChars_;
  Status answer_ = Status::kOk;
  std::unique_ptr<TStream> answerStream_;
  Unit lost_;  // what Front gives past the end
  std::vector<std::thread> threads_;
};

}  // namespace bv
