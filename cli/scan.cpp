#include "cli/scan.h"

namespace bv::cli {
namespace {

// Notes damage, and clears the reader's continue flag once `stop` is raised:
// the reader looks at that flag before every chunk.
class DamageWatch final : public DataObserver {
 public:
  DamageWatch(bool& proceed, const volatile std::sig_atomic_t* stop)
      : proceed_(proceed), stop_(stop) {}
  void ChunkDone(Framing, std::int64_t, bool) override {
    if (stop_ && *stop_ != 0) proceed_ = false;
  }
  void ChunkDamaged() override { damaged = true; }
  bool damaged = false;

 private:
  bool& proceed_;
  const volatile std::sig_atomic_t* stop_;
};

}  // namespace

Step DecodeInto(ArchiveReader& reader, DataSink& sink, bool& damaged,
                const volatile std::sig_atomic_t* stop) {
  bool proceed = !(stop && *stop != 0);
  DamageWatch watch(proceed, stop);
  const Step st = reader.ReadData(&sink, proceed, &watch);
  damaged = watch.damaged;
  if (damaged && st.ok()) return {Status::kStopped, true};  // the last chunk was the damaged one
  return st;
}

}  // namespace bv::cli
