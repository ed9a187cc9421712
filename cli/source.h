// Opening what the user names as SOURCE: an archive file (the first volume of
// a set), an installer, whose archive follows its program image, or "-" for
// either on standard input.
#pragma once

#include <memory>
#include <string>

#include "backup/payload.h"
#include "platform/classes.h"

namespace bv::cli {

// The SOURCE that stands for standard input.
inline constexpr const char* kStdinName = "-";

struct Source {
  std::string path;
  // Open on the file, positioned at the archive's header.
  std::unique_ptr<TStream> stream;
  bool installer = false;  // the archive is carried by an installer
  bool fromStdin = false;  // read from standard input: there are no later volumes
  Payload payload;         // an installer's: where its archive is
};

// Raises Exception with a message for the user when the source cannot be used
// (writer::Stopped when an interrupt came while standard input was read).
Source OpenSource(const std::string& path);

// Where the archive in `stream` starts, as OpenSource finds it: for an
// installer (true) `payload` says where and the stream is put there; any
// other file is taken as an archive from its first byte (false). Raises
// Exception when an installer's trailer cannot be used.
bool LocateArchive(TStream& stream, Payload& payload);

// Where the archive in `src` ends, for its seal (ArchiveReader::SetSealEnd):
// an installer's trailer, else the end of the file (standard input is read
// into a file or memory first, so it has one too).
std::int64_t ArchiveEnd(Source& src);

// Whether the archive must be read from `src.stream` rather than by name:
// an installer's, or one from standard input.
inline bool InStream(const Source& src) { return src.installer || src.fromStdin; }

// What to say when an archive from standard input goes on in another volume.
inline constexpr const char* kNoVolumesFromStdin =
    "the archive goes on in another volume, and a volume set cannot be read from standard "
    "input: name its first volume as SOURCE";

// A path as the user's system writes it (stored names use backslashes).
std::string Display(const std::string& path);

}  // namespace bv::cli
