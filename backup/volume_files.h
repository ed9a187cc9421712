// VolumeFiles: the volumes after the first, as files beside it. The one
// VolumeSource of the restore component and of the tools.
//
// A volume change names the next volume by the record's characters (already
// checked, IsSafeVolumeDigits): the file is the current one's name with them
// for extension (VolumeFileName). What stands there is classified once, when
// it is opened: missing, not a regular file (a folder, a named pipe, a
// socket, a device), there but not to be opened (the system's reason), or
// opened. Only a missing file is asked about; the other failures are final
// (kVolumeUnusable), since asking again would find the same thing. The open
// never waits on what stands at the name (TFileStream::OpenRegular).
//
// What happens when the file is missing is the owner's policy, given as a
// callback: look again (the user says the disk is in), give up (the volume
// is missing) or stop (the user cancelled the whole walk). The restore
// component also asks before every look, even when the file is there: its
// disk prompt comes first, as it always has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "backup/archive_reader.h"

namespace bv {

class VolumeFiles final : public VolumeSource {
 public:
  enum class Answer : std::uint8_t {
    kLookAgain,  // look for the file (again)
    kMissing,    // give up: kVolumeMissing
    kStop,       // the walk is to stop: kStopped
  };
  // Asked about volume `disk` (its number as the user knows it: "2" for
  // "002"), which is looked for as `file`.
  using Ask = std::function<Answer(std::string_view disk, const std::string& file)>;

  enum class When : std::uint8_t {
    kMissing,  // look first, and ask only while the file is missing
    kFirst,    // ask before every look, even when the file is there
  };

  // Later volumes of the archive in the file `first`. Without `ask` a
  // missing volume is kVolumeMissing at once.
  explicit VolumeFiles(std::string first, Ask ask = nullptr, When when = When::kMissing);

  // An archive that is no volume file (a stream, an installer's): there is
  // no file to look for, under any name. Without `ask` a volume change is
  // kVolumeInStream; with one, it is asked until it answers other than
  // kLookAgain (a disk prompt that nothing can satisfy).
  static VolumeFiles InStream(std::string name, Ask ask = nullptr);

  // Nothing is thrown of its own: every failure is a Status, and File and
  // Why say more. An exception from `ask` passes through.
  Status Open(std::string_view chars, std::unique_ptr<TStream>& next) override;

  // The file of the volume opened last, or of the one that failed: the
  // first volume's until a volume change.
  const std::string& File() const { return file_; }
  // Why the volume could not be used (kVolumeUnusable): the system's words,
  // or what stands at the name ("Is a named pipe"); empty otherwise.
  const std::string& Why() const { return why_; }
  // What the last Open returned (kOk before any).
  Status Last() const { return last_; }

 private:
  VolumeFiles(std::string first, Ask ask, When when, bool files);
  // Looks at the file once: kOk with `next`, kVolumeMissing, or
  // kVolumeUnusable with why_.
  Status Look(std::unique_ptr<TStream>& next);
  Status Ended(Status status) { return last_ = status; }

  std::string file_;
  Ask ask_;
  When when_;
  bool files_;  // whether volumes are files at all
  std::string why_;
  Status last_ = Status::kOk;
};

}  // namespace bv
