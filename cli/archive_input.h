// The start that list, test and info share: the source opened (an archive,
// an installer, or standard input), its later volumes found beside it
// (ConsoleVolumes), the reader set to check the seal where the archive
// ends, and the archive's header read. Each command then walks the entries
// with an EntryCursor over Reader().
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "backup/archive_reader.h"
#include "cli/console.h"

namespace bv::cli {

class ArchiveInput {
 public:
  ArchiveInput() = default;
  ArchiveInput(const ArchiveInput&) = delete;
  ArchiveInput& operator=(const ArchiveInput&) = delete;

  // Opens `source` and reads its archive's header, keeping `keepTitle`
  // bytes of the title. A missing volume is asked for on `ask` (test), or
  // is missing at once without it (list, info). Returns kOk, or the exit
  // code after saying on `err` why the source or its header cannot be read
  // (kInterrupted for an interrupt while standard input was read).
  int Open(const std::string& source, std::FILE* err, ProgressBar* ask = nullptr,
           std::size_t keepTitle = 0);

  // After Open gave kOk:
  const Source& Src() const { return src_; }
  Source& Src() { return src_; }
  ConsoleVolumes& Volumes() { return *volumes_; }
  ArchiveReader& Reader() { return *reader_; }
  const ArchiveHeader& Header() const { return header_; }

 private:
  Source src_;
  std::optional<ConsoleVolumes> volumes_;  // refers to src_
  std::optional<ArchiveReader> reader_;    // reads src_'s stream, and volumes_ after it
  ArchiveHeader header_;
};

}  // namespace bv::cli
