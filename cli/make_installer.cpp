// `make-installer`: a stub with its fields stamped, the archive and the trailer.
#include "app/tools/stamp.h"
#include "cli/commands.h"
#include "cli/console.h"

namespace bv::cli {

int MakeInstaller(const std::string& stub, const std::string& archive, const InstallerFields& f,
                  const std::string& out, std::FILE* err) {
  try {
    std::vector<std::uint8_t> image;
    {
      TFileStream in(stub, TFileMode::fmOpenReadShareDenyNone);
      const std::int64_t size = in.Size();
      if (size > (64 << 20)) throw Exception("\"" + stub + "\" is too large to be a stub");
      image.resize(static_cast<std::size_t>(size));
      in.ReadBuffer(image.data(), static_cast<std::int32_t>(size));
    }
    installer::StampFields(image, {f.name, f.version, f.exe});
    // The archive is copied through, never held whole.
    TFileStream in(archive, TFileMode::fmOpenReadShareDenyNone);
    TFileStream o(out, TFileMode::fmCreate);
    o.WriteBuffer(image.data(), static_cast<std::int32_t>(image.size()));
    std::vector<std::uint8_t> buf(1 << 16);
    for (std::int32_t n; (n = in.Read(buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;) {
      o.WriteBuffer(buf.data(), n);
    }
    std::vector<std::uint8_t> trailer;
    writer::PutI32(trailer, static_cast<std::int32_t>(image.size()));
    o.WriteBuffer(trailer.data(), 4);
  } catch (const std::exception& e) {
    return Report(err, e, kFailed);
  }
  return kOk;
}

}  // namespace bv::cli
