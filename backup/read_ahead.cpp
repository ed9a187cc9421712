// The threads of reading ahead (the contract: backup/read_ahead.h). Waiters
// are woken only when they wait, and in batches: on these machines a wake-up
// costs about as much as decoding a chunk.
#include "backup/read_ahead.h"

#include <algorithm>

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
      slots_(static_cast<std::size_t>(std::clamp(32 * std::min(threads, kMaxThreads), 64, 128))),
      own_(std::make_unique<UnitDecoder>()) {
  for (Slot& s : slots_) {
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

std::size_t ReadAhead::FirstRaw() {
  std::size_t i = head_;
  while (i < tail_ && SlotAt(i).state != State::kRaw) ++i;
  return i;
}

void ReadAhead::WorkLoop() {
  UnitDecoder decoder;
  // Raw chunks kept waiting: enough that no thread runs dry while another
  // reads, and that the caller, decoding the front ones when it is idle,
  // seldom catches up with the reader; fewer, and a worker reads rather than
  // decodes.
  const std::size_t keepRaw = slots_.size() / 4;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    const bool canRead = !readerBusy_ && !finished_ && tail_ - head_ < slots_.size();
    if (canRead && raw_ < keepRaw) {
      ReadOne(lock);
    } else if (const std::size_t i = FirstRaw(); i < tail_) {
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
  Slot& slot = SlotAt(tail_++);
  slot.state = State::kFilling;
  lock.unlock();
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
  slot.state = u.raw ? State::kRaw : State::kReady;
  finished_ = u.last;
  if (u.raw) ++raw_;
  // Another worker may decode this one, or read the next.
  if (workersWaiting_ > 0 && (u.raw || u.last || tail_ - head_ < slots_.size())) {
    workerCv_.notify_one();
  }
  if (callerWaits_ && (!callerWaitsForReader_ || u.last || tail_ - head_ >= slots_.size() / 8)) {
    callerCv_.notify_one();
  }
}

void ReadAhead::DecodeOne(std::size_t index, UnitDecoder& decoder,
                          std::unique_lock<std::mutex>& lock) {
  Slot& s = SlotAt(index);
  s.state = State::kDecoding;
  --raw_;
  lock.unlock();
  decoder.Decode(s.unit);
  lock.lock();
  s.state = State::kReady;
  if (callerWaits_ && index == head_) callerCv_.notify_one();
}

Unit* ReadAhead::Front(bool decoded, std::string* chars) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (head_ == tail_) {
      if (finished_) return &lost_;
    } else {
      Slot& s = SlotAt(head_);
      if (s.state == State::kReady && !(decoded && s.unit.raw)) return &s.unit;
      if (s.state == State::kRaw || s.state == State::kReady) {
        if (s.state == State::kRaw) --raw_;
        if (!decoded) {
          s.state = State::kReady;  // passed over: no thread need decode it
          return &s.unit;
        }
        // No decoder has started it: decoding it here beats waiting.
        s.state = State::kDecoding;
        lock.unlock();
        own_->Decode(s.unit);
        lock.lock();
        s.state = State::kReady;
        return &s.unit;
      }
      if (s.state == State::kFilling && asking_ && !answered_ && chars) {
        *chars = askChars_;
        return nullptr;
      }
      if (s.state == State::kDecoding && decoded) {
        // A decoder has the front one: decode the next raw one meanwhile
        // rather than sleep.
        if (const std::size_t i = FirstRaw(); i < tail_) {
          DecodeOne(i, *own_, lock);
          continue;
        }
      }
    }
    if (!readerBusy_ && !finished_ && tail_ - head_ < slots_.size() && !volumeNext_) {
      // Nothing to take and no worker reading: the next unit is read here
      // rather than waited for. (Not a volume change: its volume is asked
      // for through the worker that reads it.)
      ReadOne(lock);
      continue;
    }
    // A worker that sleeps while there is work wakes before the caller
    // sleeps.
    if (workersWaiting_ > 0 && (!finished_ || raw_ > 0)) workerCv_.notify_one();
    callerWaits_ = true;
    callerWaitsForReader_ = head_ == tail_ || SlotAt(head_).state == State::kFilling;
    callerCv_.wait(lock);
    callerWaits_ = false;
  }
}

void ReadAhead::Pop() {
  std::lock_guard lock(mutex_);
  if (head_ == tail_) return;  // the unit past the end stays
  SlotAt(head_).state = State::kFree;
  ++head_;
  if (workersWaiting_ > 0 && !finished_ && tail_ - head_ <= slots_.size() / 2) {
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
