// Restores an archive, or the archive an installer carries, into a folder
// with the installed engine, naming each file as it restores it:
//   restore ARCHIVE-OR-INSTALLER FOLDER
// Exit 0 when every file was restored.
//
// Stored names are bytes in the code page of the Windows system that made
// the archive (most often Windows-1252), with backslashes: "d:\app\café.txt".
// The restore plan reads each one into UTF-8 before the engine judges it and
// makes the file, so files are named as their maker saw them; what is
// printed has its control characters escaped, as names are the archive's to
// choose and a terminal acts on escape sequences.
#include <backup/backup.h>
#include <backup/payload.h>
#include <cli/names.h>
#include <cli/printable.h>
#include <platform/sysutils.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// A path the engine gives, as this system writes it, fit for a terminal.
std::string Shown(const std::string& path) {
#ifdef _WIN32
  return bv::cli::Printable(path);
#else
  return bv::cli::Printable(bv::NativePath(path));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: restore ARCHIVE-OR-INSTALLER FOLDER\n"), 2;
  const std::string source = argv[1], folder = argv[2];
  bv::cli::NameCodec names;
  if (std::string why; !bv::cli::NameCodec::Open(bv::cli::NameCodec::kDefault, names, why)) {
    return std::fprintf(stderr, "restore: %s\n", why.c_str()), 1;
  }

  bv::TBackupFile backup(nullptr);
  bv::TRestorePlan plan;
  plan.Convert = [&names](const std::string& stored, std::string& name, std::string& why) {
    return names.ToUtf8(stored, name, why);
  };
  backup.SetPlan(std::move(plan));
  backup.OnError = [](bv::TObject*, std::int32_t, const std::string& message) {
    std::fprintf(stderr, "restore: %s\n", bv::cli::Printable(message).c_str());
  };
  backup.OnEntryError = [](const std::string& file, const std::string& why) {
    std::fprintf(stderr, "restore: %s: %s\n", Shown(file).c_str(), bv::cli::Printable(why).c_str());
  };
  // Raised once for each file the engine starts to write; it only watches.
  backup.WrapTarget = [](const std::string& file, bv::TStream&) -> std::unique_ptr<bv::TStream> {
    std::printf("%s\n", Shown(file).c_str());
    return nullptr;
  };

  // An installer's archive is read from the installer, from where its
  // trailer says; an archive is read by its name, so that the engine finds
  // its later volumes beside it.
  std::unique_ptr<bv::TFileStream> file;
  bv::Payload payload;
  try {
    file = std::make_unique<bv::TFileStream>(source, bv::TFileMode::fmOpenReadShareDenyNone);
    if (bv::FindArchive(*file, payload) != bv::PayloadResult::kOk) {
      std::fprintf(stderr, "restore: %s is a program with no archive attached\n",
                   Shown(source).c_str());
      return 1;
    }
  } catch (const std::exception& e) {
    return std::fprintf(stderr, "restore: %s\n", bv::cli::Printable(e.what()).c_str()), 1;
  }
  try {
    if (payload.installer) {
      backup.SetArchiveEnd(payload.end);  // its seal is read first: each file judged before use
      backup.RestoreFromStream(file.get(), folder);
    } else {
      file.reset();
      backup.RestoreArchive(source, folder);
    }
  } catch (const std::exception&) {  // LastOutcome says why
  }
  const bv::TRestoreOutcome& done = backup.LastOutcome();
  if (done.end == bv::TRestoreEnd::reUnreadable) {
    std::fprintf(stderr, "restore: %s\n", bv::cli::Printable(done.message).c_str());
  }
  std::printf("%d restored, %d skipped, %d failed\n", done.restored, done.skipped, done.failed);
  return done.end == bv::TRestoreEnd::reSuccess ? 0 : 1;
}
