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
  std::string path;  // as the user typed it, for messages
  // The same file in the engine's spelling (EnginePath): what the engine
  // and later volumes are opened by.
  std::string enginePath;
  // Open on the file, positioned at the archive's header.
  std::unique_ptr<TStream> stream;
  bool installer = false;  // the archive is carried by an installer
  bool fromStdin = false;  // read from standard input: there are no later volumes
  bool unspelled = false;  // named as the engine cannot spell it: read from the stream alone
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
inline bool InStream(const Source& src) { return src.installer || src.fromStdin || src.unspelled; }

// What to say when an archive from standard input goes on in another volume.
inline constexpr const char* kNoVolumesFromStdin =
    "the archive goes on in another volume, and a volume set cannot be read from standard "
    "input: name its first volume as SOURCE";

// Whether `path` may be replaced by an output of the tool without asking:
// "" when nothing stands there, or a folder (which no output replaces), or an
// archive or installer the tool reads (its header and first record read);
// otherwise what stands there, for a message ("is not an archive or
// installer"). A user's file taken for the output by a slip is never
// overwritten on the strength of a name alone.
std::string NotReplaceable(const std::string& path);

// A path the user typed, in the spelling the engine and the platform layer
// take: on Windows the same, and on POSIX the same unless it holds a
// backslash, which they take for a separator (as stored names use it). Such
// a path is reached through a folder the tool opens, as the system spells
// it, and keeps open ("/proc/self/fd/N", followed as the user's own choice,
// like any folder named on the command line): for a folder, the folder
// itself; for a file, its folder, when only the folder's name holds one.
// "" when it cannot be spelled (the file's own name holds a backslash, or
// its folder cannot be opened): the caller then says so, or reads the file
// by its own means.
std::string EnginePath(const std::string& path, bool folder);

// EnginePath for a file to be written; raises Exception saying why when
// there is none.
std::string EngineOutput(const std::string& path);

// A path the engine gives back (a file it restores, a volume it looks for),
// as the user's system writes it: what EnginePath gave for a user's path
// reads as that path again, and the rest, which comes from stored names, has
// its backslashes made '/' on POSIX.
std::string Display(const std::string& path);

}  // namespace bv::cli
