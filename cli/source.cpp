/*
 * Opens a named file or standard input as a stream, finds where its archive begins and ends, and
 * translates between the user's spelling of a path and the engine's. OpenSource must have the
 * stream open before LocateArchive fills the payload that ArchiveEnd later uses. On POSIX,
 * EnginePath records the folders it opens in a shared list, which Display searches to turn such
 * paths back.
 */
#include "cli/source.h"

#include <filesystem>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "backup/archive_reader.h"
#include "backup/payload.h"
#include "cli/stdin_stream.h"
#include "platform/sysutils.h"

namespace bv::cli {

Source OpenSource(const std::string& path) {
  Source src;
  src.path = path;
  src.enginePath = path;
  if (path == kStdinName) {
    src.stream = OpenStdin();
    src.fromStdin = true;
  } else {
    std::error_code ec;
    // With ec a failed check does not throw but gives false, and opening the file below then
    // reports the reason.
    if (std::filesystem::is_directory(path, ec)) {
      throw Exception("\"" + path + "\" is a folder, not an archive");
    }
    src.stream = OpenNamedFile(path);
    src.enginePath = EnginePath(path, false);
    // Read as it was opened, one volume, like standard input.
    src.unspelled = src.enginePath.empty();
  }
  try {
    src.installer = LocateArchive(*src.stream, src.payload);
  } catch (const Exception& e) {
    throw Exception("Cannot read archive \"" + path +
                    "\": it is a program with no archive attached, or an installer cut short (" +
                    e.Message() + ")");
  }
  return src;
}

bool LocateArchive(TStream& stream, Payload& payload) {
  switch (FindArchive(stream, payload)) {
    case PayloadResult::kOk:
      // Success covers plain archives too; the payload's flag tells them from installers.
      return payload.installer;
    case PayloadResult::kNoTrailer:
      throw Exception("Not a valid self extracting archive: the file is too short");
    case PayloadResult::kOutOfRange:
      break;
  }
  throw Exception(
      "Not a valid self extracting archive: its trailer points outside the space between "
      "the program and the trailer");
}

std::int64_t ArchiveEnd(Source& src) {
  if (src.installer) return src.payload.end;
  try {
    return src.stream->Size();
  } catch (const std::exception&) {
    return -1;  // looked for after the last record
  }
}

std::string NotReplaceable(const std::string& path) {
  std::error_code ec;
  // status follows symbolic links, so a link is judged by its target. A status that cannot be read
  // is not regular either, so the path is refused.
  const auto type = std::filesystem::status(path, ec).type();
  if (type == std::filesystem::file_type::not_found ||
      type == std::filesystem::file_type::directory) {
    return {};
  }
  if (type != std::filesystem::file_type::regular) return "is not a regular file";
  try {
    const std::unique_ptr<TStream> in = OpenNamedFile(path);
    Payload payload;
    // A program is ours only with an archive attached: a bare stub, or
    // anybody's program, is not an output of the tool.
    if (FindArchive(*in, payload) != PayloadResult::kOk) return "is a program, not an installer";
    ArchiveReader reader(*in);
    ArchiveHeader header;
    ArchiveRecord record;
    // The header has to be read before the first record. If either fails, control falls to the
    // refusal at the end, as it does after an exception.
    if (reader.ReadHeader(header).ok() && reader.Next(record).ok()) return {};
  } catch (const std::exception&) {
    // Unreadable: not known to be ours.
  }
  return "is not an archive or installer";
}

namespace {

#ifndef _WIN32
// The folders EnginePath opened: their engine spelling, and the user's.
std::vector<std::pair<std::string, std::string>>& Aliases() {
  // Entries stay for the life of the process, as do their descriptors: an alias names its folder
  // only while that descriptor is open.
  static std::vector<std::pair<std::string, std::string>> aliases;
  return aliases;
}
#endif

}  // namespace

std::string EnginePath(const std::string& path, bool folder) {
#ifdef _WIN32
  (void)folder;
  return path;
#else
  if (path.find('\\') == std::string::npos) return path;
  std::string dir = path, name;
  if (!folder) {
    const std::size_t cut = path.rfind('/');
    // With no slash the whole path is the file's name, and the backslash is in it.
    if (cut == std::string::npos) return {};
    dir = path.substr(0, cut == 0 ? 1 : cut);
    name = path.substr(cut + 1);
    if (name.find('\\') != std::string::npos) return {};
  }
  // For the file "a\b/x.bv" this opens "a\b"; if the descriptor is 5, the result is
  // "/proc/self/fd/5/x.bv". O_DIRECTORY makes the open fail on anything but a folder.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string alias = "/proc/self/fd/" + std::to_string(fd);
  Aliases().emplace_back(alias, dir);
  return name.empty() ? alias : alias + "/" + name;
#endif
}

std::string EngineOutput(const std::string& path) {
  std::string spelled = EnginePath(path, false);
  if (!spelled.empty()) return spelled;
  const std::size_t cut = path.rfind('/');
  // Searches after the last slash alone, so a backslash in a folder's name does not get the blame
  // meant for the file's name.
  if (path.find('\\', cut == std::string::npos ? 0 : cut + 1) != std::string::npos) {
    throw Exception("Cannot create file \"" + path +
                    "\": its name holds a backslash, which the tool writes only in folder names");
  }
  throw Exception("Cannot create file \"" + path + "\": its folder cannot be opened");
}

std::string Display(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  for (const auto& [alias, user] : Aliases()) {
    // The match must end at a delimiter or the end of the path, or the alias ending in 5 would
    // also claim "/proc/self/fd/51/x".
    if (path.starts_with(alias) &&
        (path.size() == alias.size() || IsPathDelimiter(path[alias.size()]))) {
      // Just the part after the alias is converted; passing the user's folder through NativePath
      // would turn its own backslashes into slashes.
      return user + NativePath(std::string_view(path).substr(alias.size()));
    }
  }
  return NativePath(path);
#endif
}

}  // namespace bv::cli
