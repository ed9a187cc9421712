// `make-installer`: a stub with its fields stamped, the archive and the trailer.
//
// Everything is checked before the installer is written, since a bad
// installer fails only on its users' machines: the stub must be one of ours
// that no one stamped yet (or --force), the archive a single volume that
// decodes to its end with names the installer will restore, `--exe` a plain
// file name, and the output none of the inputs. The installer is written
// beside its name and put in place when complete.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "app/tools/stamp.h"
#include "backup/payload.h"
#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace bv::cli {
namespace {

// The stub's bytes, checked to be a stub of ours.
std::vector<std::uint8_t> ReadStub(const std::string& stub, bool force) {
  TFileStream in(stub, TFileMode::fmOpenReadShareDenyNone);
  const std::int64_t size = in.Size();
  if (size > (64 << 20)) throw Exception(Quote(stub) + " is too large to be a stub");
  if (!IsPeImage(in)) throw Exception(Quote(stub) + " is not a program (no PE headers)");
  // Anything after the image is what an installer carries: its archive.
  if (ProgramImageEnd(in) < size && !force) {
    throw Exception(Quote(stub) +
                    " carries data after its program: it looks like an installer, not a stub "
                    "(--force to use it anyway)");
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
  in.SetPosition(0);
  in.ReadBuffer(image.data(), static_cast<std::int32_t>(size));
  std::string name;
  if (!installer::FieldsUntouched(image, name) && !force) {
    throw Exception(Quote(stub) + " is already stamped (for " + Quote(name) +
                    "); --force stamps it again");
  }
  return image;
}

bool SameFileName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Decodes the whole archive as `test` does; raises Exception saying what is
// wrong. Returns whether a file named `exe` is in it (the installer puts
// every file directly in its folder).
bool CheckArchive(const std::string& archive, const std::string& exe) {
  TFileStream in(archive, TFileMode::fmOpenReadShareDenyNone);
  if (IsPeImage(in)) {
    throw Exception(Quote(archive) + " is a program (an installer?), not an archive");
  }
  in.SetPosition(0);
  ArchiveReader reader(in);  // no volume source: an installer holds one volume
  ArchiveHeader header;
  auto bad = [&](const std::string& why) {
    return Exception(Quote(archive) + " cannot be carried: " + why);
  };
  if (!reader.ReadHeader(header).ok()) throw bad(BackupErrorMessage(beCannotReadArchive));
  bool hasExe = false;
  ArchiveRecord record;
  for (;;) {
    if (Interrupted()) throw writer::Stopped();
    if (const Step st = reader.Next(record); !st.ok()) {
      throw bad(std::string(StatusMessage(st.status)));
    }
    if (record.kind == ArchiveRecord::Kind::kEnd) break;
    if (record.kind == ArchiveRecord::Kind::kVolumeChange) {
      throw bad("it is the first volume of a set; an installer carries a single volume");
    }
    if (record.kind == ArchiveRecord::Kind::kEntry) {
      const std::string_view rest =
          record.name.size() > 3 ? std::string_view(record.name).substr(3) : std::string_view();
      if (!IsSafeRelativePath(rest)) throw bad(Quote(record.name) + " is a name no restore takes");
      const std::size_t cut = rest.find_last_of("\\/");
      if (SameFileName(cut == std::string_view::npos ? rest : rest.substr(cut + 1), exe)) {
        hasExe = true;
      }
    }
    CountingSink sink;
    bool damaged = false;
    const Step st = DecodeInto(reader, sink, damaged, InterruptFlag());
    if (Interrupted()) throw writer::Stopped();
    if (damaged) throw bad(Quote(record.name) + ": " + BackupErrorMessage(beCompressionError));
    if (!st.ok()) throw bad(Quote(record.name) + ": " + std::string(StatusMessage(st.status)));
  }
  return hasExe;
}

}  // namespace

int MakeInstaller(const std::string& stub, const std::string& archive, const InstallerFields& f,
                  const std::string& out, std::FILE* err) {
  CatchInterrupts();
  std::error_code ec;
  for (const std::string& input : {stub, archive}) {
    if (fs::equivalent(out, input, ec)) {
      return Report(err, Quote(out) + " is also an input; write the installer elsewhere", kFailed);
    }
  }
  // The installer runs it from the folder it fills: a path, a device or a
  // name Windows changes would run something else, or nothing.
  if (!IsSafeFileName(f.exe)) {
    return Report(err,
                  "--exe " + Quote(f.exe) +
                      " must be a plain file name (no folder, colon, device name or trailing dot)",
                  kFailed);
  }
  try {
    std::vector<std::uint8_t> image = ReadStub(stub, f.force);
    installer::StampFields(image, {f.name, f.version, f.exe});
    if (!CheckArchive(archive, f.exe)) {
      Report(err, "warning: the archive holds no file named " + Quote(f.exe), kOk);
    }
    // The archive is copied through, never held whole.
    TFileStream in(archive, TFileMode::fmOpenReadShareDenyNone);
    const std::int64_t archiveSize = in.Size();  // a file that grows meanwhile is not followed
    std::int64_t left = archiveSize;
    writer::OutputFile o(out);
    o.Stream().WriteBuffer(image.data(), static_cast<std::int32_t>(image.size()));
    std::vector<std::uint8_t> buf(1 << 16);
    while (left > 0) {
      if (Interrupted()) throw writer::Stopped();
      const auto want = static_cast<std::int32_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
      in.ReadBuffer(buf.data(), want);
      o.Stream().WriteBuffer(buf.data(), want);
      left -= want;
    }
    // Zeros after the archive (never read: the restore stops at its end
    // record) so that the trailer ends on an 8-byte boundary. A signer
    // aligns the certificate table it appends to 8 bytes; aligned already,
    // it adds no padding after the trailer.
    std::vector<std::uint8_t> trailer(
        static_cast<std::size_t>(
            (8 - (archiveSize + static_cast<std::int64_t>(image.size()) + 4) % 8) % 8),
        0);
    writer::PutI32(trailer, static_cast<std::int32_t>(image.size()));
    o.Stream().WriteBuffer(trailer.data(), static_cast<std::int32_t>(trailer.size()));
    o.Flush();
    o.Commit();
  } catch (const writer::Stopped&) {
    return ReportInterrupted(err);
  } catch (const std::exception& e) {
    return Report(err, e, kFailed);
  }
  return kOk;
}

}  // namespace bv::cli
