#include "cli/source.h"

#include "backup/payload.h"
#include "platform/sysutils.h"

namespace bv::cli {

Source OpenSource(const std::string& path) {
  if (DirectoryExists(path)) throw Exception("\"" + path + "\" is a folder, not an archive");
  Source src{path, std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShareDenyNone), false};
  char magic[2] = {};
  if (src.stream->Read(magic, 2) != 2 || magic[0] != 'M' || magic[1] != 'Z') {
    src.stream->SetPosition(0);
    return src;
  }
  Payload payload;
  switch (LocatePayload(*src.stream, payload)) {
    case PayloadResult::kOk:
      break;
    case PayloadResult::kNoTrailer:
      throw Exception("Not a valid self extracting archive: the file is too short");
    case PayloadResult::kOutOfRange:
      throw Exception(
          "Not a valid self extracting archive: its trailer points outside the space between "
          "the program and the trailer");
  }
  src.stream->SetPosition(payload.offset);
  src.installer = true;
  return src;
}

std::string Display(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  return NativePath(path);
#endif
}

}  // namespace bv::cli
