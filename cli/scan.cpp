#include "cli/scan.h"

#include <charconv>

namespace bv::cli {
namespace {

// Notes damage, and clears the reader's continue flag once `stop` is raised:
// the reader looks at that flag before every chunk.
class DamageWatch final : public DataObserver {
 public:
  DamageWatch(bool& proceed, const volatile std::sig_atomic_t* stop, ChunkChecks* checks, bool goOn)
      : proceed_(proceed), stop_(stop), checks_(checks), goOn_(goOn) {}
  void ChunkDone(Framing framing, std::int64_t, bool) override {
    if (checks_) (framing == Framing::kEcs ? checks_->ecs : checks_->ec2) = true;
    if (stop_ && *stop_ != 0) proceed_ = false;
  }
  void ChunkChecked(bool checksum) override {
    if (checks_) ++(checksum ? checks_->checked : checks_->unchecked);
  }
  void ChunkDamaged() override {
    damaged = true;
    if (goOn_) proceed_ = true;  // the framing is intact: decode on to the next entry
  }
  bool damaged = false;

 private:
  bool& proceed_;
  const volatile std::sig_atomic_t* stop_;
  ChunkChecks* checks_;
  bool goOn_;
};

}  // namespace

Step DecodeInto(EntryCursor& cursor, DataSink& sink, bool& damaged,
                const volatile std::sig_atomic_t* stop, ChunkChecks* checks, bool goOn) {
  bool proceed = !(stop && *stop != 0);
  DamageWatch watch(proceed, stop, checks, goOn);
  const Step st = cursor.Read(&sink, proceed, &watch);
  damaged = watch.damaged;
  if (damaged && st.ok() && !goOn) return {Status::kStopped, true};  // the last chunk was damaged
  return st;
}

}  // namespace bv::cli
