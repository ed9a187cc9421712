#include "backup/volume_files.h"

#include <exception>
#include <utility>

namespace bv {

VolumeFiles::VolumeFiles(std::string first, Ask ask, When when)
    : VolumeFiles(std::move(first), std::move(ask), when, true) {}

VolumeFiles::VolumeFiles(std::string first, Ask ask, When when, bool files)
    : file_(std::move(first)), ask_(std::move(ask)), when_(when), files_(files) {}

VolumeFiles VolumeFiles::InStream(std::string name, Ask ask) {
  // Never looked for: a file that happens to be called ":STREAM.002" must
  // not stand in for a stream's continuation.
  return VolumeFiles(std::move(name), std::move(ask), When::kFirst, false);
}

Status VolumeFiles::Open(std::string_view chars, std::unique_ptr<TStream>& next) {
  why_.clear();
  // The name is the same for every ask: known before the first.
  file_ = VolumeFileName(file_, chars);
  if (!files_ && !ask_) return Ended(Status::kVolumeInStream);
  const std::string disk(DiskNumber(chars));
  for (bool looked = false;; looked = true) {
    if (when_ == When::kFirst || looked) {
      switch (ask_ ? ask_(disk, file_) : Answer::kMissing) {
        case Answer::kLookAgain:
          break;
        case Answer::kMissing:
          return Ended(Status::kVolumeMissing);
        case Answer::kStop:
          return Ended(Status::kStopped);
      }
    }
    if (!files_) continue;
    if (const Status st = Look(next); st != Status::kVolumeMissing) return Ended(st);
  }
}

Status VolumeFiles::Look(std::unique_ptr<TStream>& next) {
  TOpenVerdict verdict = TOpenVerdict::kFailed;
  try {
    std::unique_ptr<TFileStream> file = TFileStream::OpenRegular(file_, verdict, why_);
    if (verdict == TOpenVerdict::kOpened) {
      next = std::move(file);
      return Status::kOk;
    }
  } catch (const std::exception& e) {
    why_ = e.what();  // no memory for the stream's buffer
  }
  if (verdict == TOpenVerdict::kMissing) {
    why_.clear();
    return Status::kVolumeMissing;
  }
  return Status::kVolumeUnusable;
}

}  // namespace bv
