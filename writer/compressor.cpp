// Piece compression, and the ordered pipeline that spreads it over threads.
#include "writer/compressor.h"

#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <vector>
#ifdef BV_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "backup/work_ring.h"

namespace bv::writer::detail {

struct Compressor::Impl {
  Method method;
  int level;
  std::unique_ptr<lzrw1kh::EncoderWork> work;
#ifdef BV_HAVE_LIBDEFLATE
  libdeflate_compressor* deflate = nullptr;
#endif
  Impl(Method m, int l) : method(m), level(std::clamp(l, 1, 12)) {
    if (method == Method::Lzrw1kh) work = std::make_unique<lzrw1kh::EncoderWork>();
#ifdef BV_HAVE_LIBDEFLATE
    if (method == Method::Deflate) {
      deflate = libdeflate_alloc_compressor(level);
      if (!deflate) throw std::bad_alloc();
    }
#endif
  }
  ~Impl() {
#ifdef BV_HAVE_LIBDEFLATE
    libdeflate_free_compressor(deflate);
#endif
  }
};

Compressor::Compressor(Method method, int level) : impl_(std::make_unique<Impl>(method, level)) {}
Compressor::~Compressor() = default;

Compressor::Chunk Compressor::Compress(const std::uint8_t* data, std::int32_t size,
                                       std::uint8_t* out) {
  const Chunk stored{data, size, true};
  switch (impl_->method) {
    case Method::Store:
      return stored;
    case Method::Lzrw1kh:
      return {out,
              static_cast<std::int32_t>(
                  lzrw1kh::CompressBlock(data, static_cast<std::size_t>(size), out, *impl_->work)),
              false};
    case Method::Deflate:
      break;
  }
#ifdef BV_HAVE_LIBDEFLATE
  // Room for one byte less than the piece: libdeflate gives 0 when the
  // stream does not fit, which is exactly when the piece is kept stored.
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(size) - 1, kOutCapacity);
  const std::size_t n = size > 1
                            ? libdeflate_zlib_compress(impl_->deflate, data,
                                                       static_cast<std::size_t>(size), out, room)
                            : 0;
  if (n == 0) return stored;
  return {out, static_cast<std::int32_t>(n), false};
#else
  uLongf n = kOutCapacity;
  if (compress2(out, &n, data, static_cast<uLong>(size), std::min(impl_->level, 9)) == Z_OK &&
      n < static_cast<uLongf>(size)) {
    return {out, static_cast<std::int32_t>(n), false};
  }
  return stored;
#endif
}

// --- the pipeline ------------------------------------------------------------------

// A work ring (backup/work_ring.h): the caller fills each piece and takes
// its chunk back in order; compressing is the work, a mark has none.
struct PiecePipeline::Impl {
  struct Slot {
    // Pages are touched only once a piece uses them.
    std::unique_ptr<std::uint8_t[]> in = std::make_unique_for_overwrite<std::uint8_t[]>(kMaxPiece);
    std::unique_ptr<std::uint8_t[]> out =
        std::make_unique_for_overwrite<std::uint8_t[]>(kOutCapacity);
    std::int32_t size = 0;
    bool mark = false;
    std::intptr_t tag = 0;
    Compressor::Chunk chunk{};
  };
  using Ring = WorkRing<Slot>;
  using State = Ring::State;

  Options opt;
  Done done;
  Compressor own;  // the caller's
  Ring ring;
  std::size_t filling = 0;  // the index of the slot being filled
  bool isFilling = false;

  Impl(const Options& o, Done d)
      : opt(o),
        done(std::move(d)),
        own(o.method, o.level),
        // Pieces in flight for each thread, so that none waits for the
        // caller to read the next file (marks take slots too), bounded
        // whatever the count: each slot holds about 64 KiB, so at most 8 MiB.
        ring(static_cast<std::size_t>(Threads() <= 1 ? 1 : std::clamp(16 * Threads(), 32, 128))) {}

  int Threads() const {
#ifdef BV_THREADS
    return std::clamp(opt.threads, 1, kMaxThreads);
#else
    return 1;
#endif
  }

#ifdef BV_THREADS
  std::mutex mutex;
  std::condition_variable workerCv, callerCv;
  int workersWaiting = 0;
  bool callerWaits = false;
  bool stop = false;
  std::vector<std::thread> workers;

  void Start() {
    for (int i = 1; i < Threads(); ++i) {
      try {
        workers.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // fewer threads: the caller compresses what they leave
      }
    }
  }
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    workerCv.notify_all();
    for (std::thread& t : workers) t.join();
  }
  void Work() {
    Compressor mine(opt.method, opt.level);
    std::unique_lock lock(mutex);
    for (;;) {
      std::size_t i = 0;
      ++workersWaiting;
      workerCv.wait(lock, [&] { return stop || ring.FirstQueued(ring.Head(), i); });
      --workersWaiting;
      if (stop) return;
      ring.StartWork(i);
      Slot& s = ring.At(i);
      lock.unlock();
      s.chunk = mine.Compress(s.in.get(), s.size, s.out.get());
      lock.lock();
      ring.Finish(i);
      if (callerWaits && i == ring.Head()) callerCv.notify_one();
    }
  }
#else
  void Start() {}
#endif

  // Hands the oldest back, compressing it here when no thread has begun it.
  void RetireOne() {
    const std::size_t head = ring.Head();
    Slot& s = ring.At(head);
    bool compress = false;
    {
#ifdef BV_THREADS
      std::unique_lock lock(mutex);
      std::size_t i = 0;
      while (ring.StateAt(head) == State::kWorking) {
        // A thread has the oldest: compress a later one meanwhile rather
        // than sleep.
        if (!ring.FirstQueued(head + 1, i)) {
          callerWaits = true;
          callerCv.wait(lock, [&] { return ring.StateAt(head) != State::kWorking; });
          callerWaits = false;
          break;
        }
        ring.StartWork(i);
        Slot& later = ring.At(i);
        lock.unlock();
        later.chunk = own.Compress(later.in.get(), later.size, later.out.get());
        lock.lock();
        ring.Finish(i);
      }
#endif
      if (ring.StateAt(head) == State::kQueued) {
        ring.StartWork(head);
        compress = true;
      }
    }
    if (compress) {
      s.chunk = own.Compress(s.in.get(), s.size, s.out.get());
    }
    done(s.tag, s.mark ? nullptr : &s.chunk);
#ifdef BV_THREADS
    std::lock_guard lock(mutex);
#endif
    ring.Pop();
  }

  // The next slot, free for filling.
  Slot& Next() {
    if (!isFilling) {
      while (ring.Full()) RetireOne();
#ifdef BV_THREADS
      std::lock_guard lock(mutex);
#endif
      filling = ring.Begin();
      isFilling = true;
    }
    return ring.At(filling);
  }

  // The slot filled: a piece to compress (`work`), or a mark.
  void Publish(bool work) {
    {
#ifdef BV_THREADS
      std::lock_guard lock(mutex);
#endif
      ring.Publish(filling, work);
      isFilling = false;
#ifdef BV_THREADS
      if (work && workersWaiting > 0) workerCv.notify_one();
#endif
    }
    // One thread: each piece is made and handed back at once, as it comes.
    if (ring.Size() == 1) RetireOne();
  }
};

PiecePipeline::PiecePipeline(const Options& opt, Done done)
    : impl_(std::make_unique<Impl>(opt, std::move(done))) {
  impl_->Start();
}

PiecePipeline::~PiecePipeline() = default;

void PiecePipeline::Mark(std::intptr_t tag) {
  Impl::Slot& s = impl_->Next();
  s.mark = true;
  s.tag = tag;
  impl_->Publish(false);
}

std::uint8_t* PiecePipeline::Buffer() { return impl_->Next().in.get(); }

void PiecePipeline::Submit(std::int32_t size) {
  Impl::Slot& s = impl_->Next();
  s.mark = false;
  s.tag = 0;
  s.size = size;
  impl_->Publish(true);
}

void PiecePipeline::Finish() {
  while (!impl_->ring.Empty()) impl_->RetireOne();
}

}  // namespace bv::writer::detail
