// The threads of reading ahead: one reads pieces into a ring of slots, the
// others decode raw chunks in them, the caller takes them in order.
//
// Everything shared is guarded by one mutex: slot states, the ring's
// indices, the volume request. A piece's contents belong to whoever moved its
// slot out of the last shared state (the reading thread while kFilling, a
// decoding thread while kDecoding, the caller from kReady until Pop), so they
// are used without the lock. Waiters are woken only when they wait, and the
// reading thread only once a quarter of the ring is free again, so that a
// full ring does not cost a wake-up per piece.
#include "backup/read_ahead.h"

#include <algorithm>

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
    o.readerWaits_ = true;
    o.readerCv_.wait(lock, [&] { return o.answered_ || o.stop_; });
    o.readerWaits_ = false;
    o.asking_ = false;
    if (!o.answered_) return Status::kStopped;
    o.answered_ = false;
    next = std::move(o.answerStream_);
    return o.answer_;
  }

 private:
  ReadAhead& owner_;
};

ReadAhead::ReadAhead(std::unique_ptr<ArchiveReader> reading, int threads)
    : relay_(std::make_unique<Relay>(*this)),
      reading_(std::move(reading)),
      decoders_(std::max(threads, 1) - 1),
      // A few pieces for each decoder to work on, and a bound whatever the
      // thread count: each slot holds two blocks (64 KiB).
      slots_(static_cast<std::size_t>(std::clamp(4 * threads + 8, 16, 96))),
      own_(std::make_unique<PieceDecoder>()) {
  if (reading_->volumes_) reading_->volumes_ = relay_.get();
  for (Slot& s : slots_) {
    s.piece.in = std::make_unique<std::uint8_t[]>(format::kBlockSize);
    s.piece.out = std::make_unique<std::uint8_t[]>(format::kBlockSize);
  }
  lost_.step = {Status::kPositionLost, false};
  lost_.after = static_cast<std::uint8_t>(ArchiveReader::At::kLost);
}

bool ReadAhead::Start() {
  try {
    threads_.emplace_back([this] { ReadLoop(); });
  } catch (const std::exception&) {
    return false;
  }
  for (int i = 0; i < decoders_; ++i) {
    try {
      threads_.emplace_back([this] { DecodeLoop(); });
    } catch (const std::exception&) {
      break;  // fewer decoders: the caller decodes what they leave
    }
  }
  return true;
}

std::unique_ptr<ArchiveReader> ReadAhead::TakeBack() {
  reading_->volumes_ = nullptr;
  return std::move(reading_);
}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  readerCv_.notify_all();
  decoderCv_.notify_all();
  callerCv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

std::size_t ReadAhead::FirstRaw() {
  std::size_t i = head_;
  while (i < tail_ && SlotAt(i).state != State::kRaw) ++i;
  return i;
}

void ReadAhead::ReadLoop() {
  using At = ArchiveReader::At;
  ArchiveRecord last;  // the record a volume change is made for
  const std::size_t size = slots_.size();
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock lock(mutex_);
      readerWaits_ = true;
      readerCv_.wait(lock, [&] { return stop_ || tail_ - head_ < size; });
      readerWaits_ = false;
      if (stop_) return;
      slot = &SlotAt(tail_++);
      slot->state = State::kFilling;
    }
    Piece& p = slot->piece;
    try {
      reading_->ReadPiece(p, last);
    } catch (const std::exception&) {
      p.kind = Piece::Kind::kRecord;
      p.step = {Status::kReadError, false};
      p.after = static_cast<std::uint8_t>(At::kLost);
    }
    if (p.kind == Piece::Kind::kRecord && p.record.kind == ArchiveRecord::Kind::kVolumeChange) {
      last = p.record;
    }
    const auto after = static_cast<At>(p.after);
    const bool done = after == At::kEnd || after == At::kLost;
    std::lock_guard lock(mutex_);
    slot->state = p.raw ? State::kRaw : State::kReady;
    finished_ = done;
    if (p.raw) ++raw_;
    // One raw chunk the caller will likely decode itself; a decoder is woken
    // for a second one.
    if (raw_ >= 2 && decodersWaiting_ > 0) decoderCv_.notify_one();
    if (callerWaits_) callerCv_.notify_one();
    if (done) return;
  }
}

void ReadAhead::DecodeLoop() {
  PieceDecoder decoder;
  std::unique_lock lock(mutex_);
  for (;;) {
    std::size_t i = tail_;
    ++decodersWaiting_;
    decoderCv_.wait(lock, [&] { return stop_ || (i = FirstRaw()) < tail_; });
    --decodersWaiting_;
    if (stop_) return;
    Slot& s = SlotAt(i);
    s.state = State::kDecoding;
    --raw_;
    lock.unlock();
    decoder.Decode(s.piece);
    lock.lock();
    s.state = State::kReady;
    if (callerWaits_ && i == head_) callerCv_.notify_one();
  }
}

Piece* ReadAhead::Front(bool decoded, std::string* chars) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (head_ == tail_) {
      if (finished_) return &lost_;
    } else {
      Slot& s = SlotAt(head_);
      if (s.state == State::kReady && !(decoded && s.piece.raw)) return &s.piece;
      if (s.state == State::kRaw || s.state == State::kReady) {
        if (s.state == State::kRaw) --raw_;
        if (!decoded) {
          s.state = State::kReady;  // passed over: no thread need decode it
          return &s.piece;
        }
        // No decoder has started it: decoding it here beats waiting.
        s.state = State::kDecoding;
        lock.unlock();
        own_->Decode(s.piece);
        lock.lock();
        s.state = State::kReady;
        return &s.piece;
      }
      if (s.state == State::kFilling && asking_ && !answered_ && chars) {
        *chars = askChars_;
        return nullptr;
      }
      if (s.state == State::kDecoding && decoded) {
        // A decoder has the front one: decode the next raw one meanwhile
        // rather than sleep.
        if (const std::size_t i = FirstRaw(); i < tail_) {
          Slot& next = SlotAt(i);
          next.state = State::kDecoding;
          --raw_;
          lock.unlock();
          own_->Decode(next.piece);
          lock.lock();
          next.state = State::kReady;
          continue;
        }
      }
    }
    callerWaits_ = true;
    callerCv_.wait(lock);
    callerWaits_ = false;
  }
}

void ReadAhead::Pop() {
  std::lock_guard lock(mutex_);
  if (head_ == tail_) return;  // the piece past the end stays
  SlotAt(head_).state = State::kFree;
  ++head_;
  if (readerWaits_ && !asking_ && tail_ - head_ <= slots_.size() - slots_.size() / 4) {
    readerCv_.notify_one();
  }
}

void ReadAhead::Answer(Status status, std::unique_ptr<TStream> next) {
  std::lock_guard lock(mutex_);
  answer_ = status;
  answerStream_ = std::move(next);
  answered_ = true;
  readerCv_.notify_one();
}

}  // namespace bv
