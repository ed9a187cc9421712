#include "cli/scan.h"

namespace bv::cli {
namespace {

class DamageWatch final : public DataObserver {
 public:
  void ChunkDone(Framing, std::int64_t, bool) override {}
  void ChunkDamaged() override { damaged = true; }
  bool damaged = false;
};

}  // namespace

Step DecodeInto(ArchiveReader& reader, DataSink& sink, bool& damaged) {
  DamageWatch watch;
  bool proceed = true;
  const Step st = reader.ReadData(&sink, proceed, &watch);
  damaged = watch.damaged;
  if (damaged && st.ok()) return {Status::kStopped, true};  // the last chunk was the damaged one
  return st;
}

}  // namespace bv::cli
