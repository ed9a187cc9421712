// The threads of reading ahead (the contract: backup/read_ahead.h). Waiters
// are woken only when they wait, and in batches: on these machines a wake-up
// costs about as much as decoding a chunk.
#include "backup/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "backup/threads.h"

namespace bv {

// The reading thread's volume source: passes each request to the caller's
// reader and waits for its answer.
class ReadAhead::Relay final : public VolumeSource {
 public:
  explicit Relay(ReadAhead& owner) : owner_(owner) {}
  Status Open(std::string_view chars, std::unique_ptr<TStream>& next) override {
    ReadAhead& o = owner_;
    std::unique_lock lock(o.mutex_);
    o.askChars_.assign(chars);
    o.asking_ = true;
    o.answered_ = false;
    if (o.callerWaits_) o.callerCv_.notify_one();
    o.answerCv_.wait(lock, [&] { return o.answered_ || o.stop_; });
    o.asking_ = false;
    if (!o.answered_) return Status::kStopped;
    o.answered_ = false;
    next = std::move(o.answerStream_);
    return o.answer_;
  }

 private:
  ReadAhead& owner_;
};

ReadAhead::ReadAhead(std::function<void(Unit&)> read, int threads)
    : relay_(std::make_unique<Relay>(*this)),
      read_(std::move(read)),
      workers_(std::clamp(threads, 2, kMaxThreads) - 1),
      // Room enough that the threads seldom wait for one another: most
      // units are small (records, signatures, end marks), and a wake-up
      // costs about as much as decoding a chunk. Bounded whatever the thread
      // count: each slot holds two blocks (64 KiB), and a buffer's pages are
      // touched only once a unit uses them, so at most 8 MiB.
      ring_(static_cast<std::size_t>(std::clamp(32 * std::min(threads, kMaxThreads), 64, 128))),
      own_(std::make_unique<UnitDecoder>()) {
  for (std::size_t i = 0; i < ring_.Size(); ++i) {
    Slot& s = ring_.At(i);
    s.buffers = std::make_unique_for_overwrite<std::uint8_t[]>(2 * format::kBlockSize);
    s.unit.in = s.buffers.get();
    s.unit.out = s.buffers.get() + format::kBlockSize;
  }
  lost_.step = {Status::kPositionLost, false};
  lost_.last = true;
}

VolumeSource& ReadAhead::Volumes() { return *relay_; }

bool ReadAhead::Start() {
  for (int i = 0; i < workers_; ++i) {
    try {
      threads_.emplace_back([this] { WorkLoop(); });
    } catch (const std::exception&) {
      break;  // fewer workers: the caller decodes what they leave
    }
  }
  return !threads_.empty();
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workerCv_.notify_all();
  answerCv_.notify_all();
  callerCv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ReadAhead::WorkLoop() {
  UnitDecoder decoder;
  // Raw chunks kept waiting: enough that no thread runs dry while another
  // reads, and that the caller, decoding the front ones when it is idle,
  // seldom catches up with the reader; fewer, and a worker reads rather than
  // decodes.
  const std::size_t keepRaw = ring_.Size() / 4;
  std::unique_lock lock(mutex_);
  std::size_t i = 0;
  while (!stop_) {
    const bool canRead = !readerBusy_ && !finished_ && !ring_.Full();
    if (canRead && ring_.Queued() < keepRaw) {
      ReadOne(lock);
    } else if (ring_.FirstQueued(ring_.Head(), i)) {
      DecodeOne(i, decoder, lock);
    } else if (canRead) {
      ReadOne(lock);
    } else {
      ++workersWaiting_;
      workerCv_.wait(lock);
      --workersWaiting_;
    }
  }
}

void ReadAhead::ReadOne(std::unique_lock<std::mutex>& lock) {
  readerBusy_ = true;
  const std::size_t index = ring_.Begin();
  lock.unlock();
  Slot& slot = ring_.At(index);
  if (!slot.written) {
    // A decoder may read the room it decodes into before writing it (the
    // lzrw1kh decoder keeps what its wide moves overwrite): a page first
    // read is the system's shared page of zeros, and writing it then makes
    // the system stop every core of the process to drop that mapping.
    // Written here first, once, each page is simply the slot's own.
    std::memset(slot.unit.out, 0, format::kBlockSize);
    slot.written = true;
  }
  Unit& u = slot.unit;
  try {
    read_(u);
  } catch (const std::exception&) {
    u.kind = Unit::Kind::kRecord;
    u.step = {Status::kReadError, false};
    u.last = true;
    u.volumeNext = false;
  }
  lock.lock();
  readerBusy_ = false;
  volumeNext_ = u.volumeNext;
  ring_.Publish(index, u.raw);
  finished_ = u.last;
  // Another worker may decode this one, or read the next.
  if (workersWaiting_ > 0 && (u.raw || u.last || !ring_.Full())) {
    workerCv_.notify_one();
  }
  if (callerWaits_ && (!callerWaitsForReader_ || u.last || ring_.InFlight() >= ring_.Size() / 8)) {
    callerCv_.notify_one();
  }
}

void ReadAhead::DecodeOne(std::size_t index, UnitDecoder& decoder,
                          std::unique_lock<std::mutex>& lock) {
  ring_.StartWork(index);
  lock.unlock();
  decoder.Decode(ring_.At(index).unit);
  lock.lock();
  ring_.Finish(index);
  if (callerWaits_ && index == ring_.Head()) callerCv_.notify_one();
}

Unit* ReadAhead::Front(bool decoded, std::string* chars) {
  std::unique_lock lock(mutex_);
  std::size_t i = 0;
  for (;;) {
    if (ring_.Empty()) {
      if (finished_) return &lost_;
    } else {
      const std::size_t head = ring_.Head();
      const State state = ring_.StateAt(head);
      Unit& u = ring_.At(head).unit;
      if (state == State::kDone && !(decoded && u.raw)) return &u;
      if (state == State::kQueued || state == State::kDone) {
        // A raw chunk no decoder has started, or one passed over before: the
        // caller's now. Passed over, no thread need decode it; wanted, it is
        // decoded here, which beats waiting.
        if (state == State::kQueued) ring_.StartWork(head);
        if (decoded) {
          lock.unlock();
          own_->Decode(u);
          lock.lock();
        }
        ring_.Finish(head);
        return &u;
      }
      if (state == State::kFilling && asking_ && !answered_ && chars) {
        *chars = askChars_;
        return nullptr;
      }
      if (state == State::kWorking && decoded) {
        // A decoder has the front one: decode the next raw one meanwhile
        // rather than sleep.
        if (ring_.FirstQueued(head, i)) {
          DecodeOne(i, *own_, lock);
          continue;
        }
      }
    }
    if (!readerBusy_ && !finished_ && !ring_.Full() && !volumeNext_) {
      // Nothing to take and no worker reading: the next unit is read here
      // rather than waited for. (Not a volume change: its volume is asked
      // for through the worker that reads it.)
      ReadOne(lock);
      continue;
    }
    // A worker that sleeps while there is work wakes before the caller
    // sleeps.
    if (workersWaiting_ > 0 && (!finished_ || ring_.Queued() > 0)) workerCv_.notify_one();
    callerWaits_ = true;
    callerWaitsForReader_ = ring_.Empty() || ring_.StateAt(ring_.Head()) == State::kFilling;
    callerCv_.wait(lock);
    callerWaits_ = false;
  }
}

void ReadAhead::Pop() {
  std::lock_guard lock(mutex_);
  if (ring_.Empty()) return;  // the unit past the end stays
  ring_.Pop();
  if (workersWaiting_ > 0 && !finished_ && ring_.InFlight() <= ring_.Size() / 2) {
    workerCv_.notify_one();
  }
}

void ReadAhead::Answer(Status status, std::unique_ptr<TStream> next) {
  std::lock_guard lock(mutex_);
  answer_ = status;
  answerStream_ = std::move(next);
  answered_ = true;
  answerCv_.notify_one();
}

}  // namespace bv
