// Restores an archive (or an installer's) into a folder with the installed
// engine: restore ARCHIVE FOLDER. Exit 0 when every file was restored.
#include <backup/backup.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: restore ARCHIVE FOLDER\n"), 2;
  bv::TBackupFile backup(nullptr);
  backup.OnError = [](bv::TObject*, std::int32_t, const std::string& message) {
    std::fprintf(stderr, "restore: %s\n", message.c_str());
  };
  try {
    backup.RestoreArchive(argv[1], argv[2]);
  } catch (const std::exception&) {  // LastOutcome says why
  }
  const bv::TRestoreOutcome& done = backup.LastOutcome();
  if (done.end == bv::TRestoreEnd::reUnreadable)
    std::fprintf(stderr, "restore: %s\n", done.message.c_str());
  std::printf("%d restored, %d skipped, %d failed\n", done.restored, done.skipped, done.failed);
  return done.end == bv::TRestoreEnd::reSuccess ? 0 : 1;
}
