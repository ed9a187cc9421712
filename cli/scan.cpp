/*
 * Decodes an entry under a stop flag while tallying its chunks, and turns the way reading ended
 * into an exit code. DecodeInto gives the cursor a local flag and an observer that holds a
 * reference to it; as chunks finish, the observer updates the caller's tallies and may lower the
 * flag.
 */
#include "cli/scan.h"

#include <charconv>

#include "cli/commands.h"

namespace bv::cli {
namespace {

// Notes damage, and clears the reader's continue flag once `stop` is raised:
// the reader looks at that flag before every chunk.
class DamageWatch final : public DataObserver {
 public:
  DamageWatch(bool& proceed, const volatile std::sig_atomic_t* stop, ChunkChecks* checks)
      : proceed_(proceed), stop_(stop), checks_(checks) {}
  void ChunkDone(Framing framing, std::int64_t, bool) override {
    if (checks_) (framing == Framing::kEcs ? checks_->ecs : checks_->ec2) = true;
    if (stop_ && *stop_ != 0) proceed_ = false;
  }
  void ChunkChecked(bool checksum) override {
    if (checks_) ++(checksum ? checks_->checked : checks_->unchecked);
  }

 private:
  bool& proceed_;
  const volatile std::sig_atomic_t* stop_;
  ChunkChecks* checks_;
};

}  // namespace

EntryVerdict DecodeInto(EntryCursor& cursor, DataSink& sink, const volatile std::sig_atomic_t* stop,
                        ChunkChecks* checks) {
  // Starts false when the stop is already raised, so a request made before the first chunk counts
  // too.
  bool proceed = !(stop && *stop != 0);
  DamageWatch watch(proceed, stop, checks);
  return cursor.Read(&sink, proceed, &watch);
}

int ExitFor(EntryEnd end) {
  switch (end) {
    case EntryEnd::kWhole:
      return kOk;
    case EntryEnd::kVolumeFailed:
      return kUnreadable;
    default:
      return kFailed;
  }
}

int ExitFor(Status walkEnded) {
  switch (walkEnded) {
    case Status::kOk:
      return kOk;
    case Status::kVolumeInStream:
    case Status::kVolumeMissing:
    case Status::kVolumeUnusable:
    case Status::kVolumeRepeated:
    case Status::kInvalidVolumeName:
      return kUnreadable;
    // A status with no case falls here, so a new one that means an unreadable archive has to be
    // listed above.
    default:
      return kFailed;
  }
}

}  // namespace bv::cli
