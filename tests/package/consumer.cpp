// A program built against the installed library, as its users build one:
// the engine's objects on the heap, where a disagreement between the
// headers and the library about a class's layout shows under memcheck as a
// write past the end of the block. Restores ARCHIVE into FOLDER, then walks
// ARCHIVE's records with the reader; exit 0 when both went through.
#include <backup/archive_reader.h>
#include <backup/backup.h>
#include <platform/classes.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 3) return std::fprintf(stderr, "usage: consumer ARCHIVE FOLDER\n"), 2;
  auto backup = std::make_unique<bv::TBackupFile>(nullptr);
  backup->SetThreads(2);
  backup->OnError = [](bv::TObject*, std::int32_t, const std::string& message) {
    std::fprintf(stderr, "consumer: %s\n", message.c_str());
  };
  try {
    if (!backup->RestoreArchive(argv[1], argv[2])) return 1;
  } catch (const std::exception& e) {
    return std::fprintf(stderr, "consumer: %s\n", e.what()), 1;
  }
  auto reader = std::make_unique<bv::ArchiveReader>(
      std::make_unique<bv::TFileStream>(argv[1], bv::TFileMode::fmOpenReadShareDenyNone));
  bv::ArchiveHeader header;
  if (!reader->ReadHeader(header).ok()) return 1;
  reader->StartReadAhead(2);
  int entries = 0;
  for (bv::ArchiveRecord record; reader->Next(record).ok();) {
    if (record.kind == bv::ArchiveRecord::Kind::kEnd) {
      std::printf("%d records\n", entries);
      return 0;
    }
    ++entries;
  }
  return 1;
}
