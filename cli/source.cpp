#include "cli/source.h"

#include "backup/payload.h"
#include "cli/stdin_stream.h"
#include "platform/sysutils.h"

namespace bv::cli {

Source OpenSource(const std::string& path) {
  Source src;
  src.path = path;
  if (path == kStdinName) {
    src.stream = OpenStdin();
    src.fromStdin = true;
  } else {
    if (DirectoryExists(path)) throw Exception("\"" + path + "\" is a folder, not an archive");
    src.stream = std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShareDenyNone);
  }
  src.installer = LocateArchive(*src.stream, src.payload);
  return src;
}

bool LocateArchive(TStream& stream, Payload& payload) {
  // An installer by its PE structure, never by "MZ" alone: an archive's
  // first bytes are its title's length, which may spell it.
  if (!IsPeImage(stream)) {
    stream.SetPosition(0);
    return false;
  }
  switch (LocatePayload(stream, payload)) {
    case PayloadResult::kOk:
      break;
    case PayloadResult::kNoTrailer:
      throw Exception("Not a valid self extracting archive: the file is too short");
    case PayloadResult::kOutOfRange:
      throw Exception(
          "Not a valid self extracting archive: its trailer points outside the space between "
          "the program and the trailer");
  }
  stream.SetPosition(payload.offset);
  return true;
}

std::int64_t ArchiveEnd(Source& src) {
  if (src.installer) return src.payload.end;
  try {
    return src.stream->Size();
  } catch (const std::exception&) {
    return -1;  // looked for after the last record
  }
}

std::string Display(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  return NativePath(path);
#endif
}

}  // namespace bv::cli
