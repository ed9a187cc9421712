// A fixed ring of work items, begun in order, worked on by any thread and
// handed back in order: the bookkeeping shared by reading ahead
// (backup/read_ahead.h: units read, then decoded) and the writer's
// compression (writer/compressor.h: pieces given, then compressed). Who
// fills, who works and who waits for whom stays with each of them.
//
// An item goes kFree -> kFilling (its producer fills it) -> kQueued (work
// waits) or kDone (nothing to do) -> kWorking (one thread works on it) ->
// kDone -> kFree (the taker lets it go, in order). The ring holds no lock:
// every call is made under its owner's mutex (or on one thread), and an
// item's contents are touched only by the thread that moved it out of a
// shared state: kFilling its producer, kWorking its worker, kDone until Pop
// the taker. Not installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bv {

template <class Item>
class WorkRing {
 public:
  enum class State : std::uint8_t { kFree, kFilling, kQueued, kWorking, kDone };

  explicit WorkRing(std::size_t size) : slots_(size) {}

  std::size_t Size() const { return slots_.size(); }
  // Items begun and not yet let go.
  std::size_t InFlight() const { return tail_ - head_; }
  bool Full() const { return InFlight() == slots_.size(); }
  bool Empty() const { return head_ == tail_; }
  // Items waiting for work.
  std::size_t Queued() const { return queued_; }
  // The front item's index; indices count up for ever and wrap onto the slots.
  std::size_t Head() const { return head_; }

  Item& At(std::size_t index) { return Slot(index).item; }
  State StateAt(std::size_t index) const { return slots_[index % slots_.size()].state; }

  // The producer's next item, to fill; the ring must not be full.
  std::size_t Begin() {
    Slot(tail_).state = State::kFilling;
    return tail_++;
  }
  // A filled item: waiting for work (`work`), or done as it is.
  void Publish(std::size_t index, bool work) {
    Slot(index).state = work ? State::kQueued : State::kDone;
    if (work) ++queued_;
  }
  // The first item waiting for work at or after `from`, or none (false).
  bool FirstQueued(std::size_t from, std::size_t& index) const {
    for (index = from < head_ ? head_ : from; index < tail_; ++index) {
      if (StateAt(index) == State::kQueued) return true;
    }
    return false;
  }
  // A thread takes a waiting item's work, then says it is done.
  void StartWork(std::size_t index) {
    Slot(index).state = State::kWorking;
    --queued_;
  }
  void Finish(std::size_t index) { Slot(index).state = State::kDone; }
  // The taker lets the front item go.
  void Pop() {
    Slot(head_).state = State::kFree;
    ++head_;
  }

 private:
  struct Entry {
    Item item;
    State state = State::kFree;
  };
  Entry& Slot(std::size_t index) { return slots_[index % slots_.size()]; }

  std::vector<Entry> slots_;
  std::size_t head_ = 0;  // items let go by the taker
  std::size_t tail_ = 0;  // items begun by the producer
  std::size_t queued_ = 0;
};

}  // namespace bv
