/*
 * Builds the source, volumes and reader in the order they depend on each other, and returns the
 * failing step's exit code.
 */
#include "cli/archive_input.h"

#include "cli/commands.h"
#include "cli/interrupt.h"

namespace bv::cli {

int ArchiveInput::Open(const std::string& source, std::FILE* err, ProgressBar* ask,
                       std::size_t keepTitle) {
  CatchInterrupts();
  if (const int rc = OpenOrReport(source, src_, err); rc != kOk) return rc;
  volumes_.emplace(src_, err, ask);
  // Dereferences volumes_, so it must follow the emplace above.
  reader_.emplace(*src_.stream, &volumes_->Files());
  reader_->SetSealEnd(ArchiveEnd(src_));
  if (!reader_->ReadHeader(header_, keepTitle).ok()) {
    return Report(err, UnreadableArchive(src_), kUnreadable);
  }
  return kOk;
}

}  // namespace bv::cli
