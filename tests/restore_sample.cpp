// A small demonstration of the engine and the writer, used by the README's
// main job until the command-line tool takes over:
//   bv_restore_sample pack ARCHIVE FILE...   writes an archive of the files
//   bv_restore_sample restore ARCHIVE DEST   restores it into DEST
#include <cstdio>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "platform/sysutils.h"
#include "writer/writer.h"

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (argc < 4 || (cmd != "pack" && cmd != "restore")) {
    std::fprintf(stderr, "usage: %s pack ARCHIVE FILE... | restore ARCHIVE DEST\n", argv[0]);
    return 2;
  }
  try {
    if (cmd == "pack") {
      std::vector<bv::writer::EntrySource> entries;
      for (int i = 3; i < argc; ++i) {
        bv::writer::EntrySource e;
        e.filePath = argv[i];
        e.storedName = "d:\\sample\\" + bv::ExtractFileName(argv[i]);
        e.stamp = bv::FileAge(argv[i]);
        entries.push_back(std::move(e));
      }
      bv::writer::WriteArchiveFile(argv[2], std::move(entries), {});
      return 0;
    }
    bv::TBackupFile backup(nullptr);
    backup.OnRestoreFile = [](bv::TObject*, std::string& file, std::int32_t, bool& doRestore) {
      if (doRestore) std::printf("restoring %s\n", file.c_str());
    };
    return backup.RestoreArchive(argv[2], argv[3]) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 3;
  }
}
