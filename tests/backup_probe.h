// Opens the restore component's fields to tests, benchmarks and fuzz targets,
// which set the continue flag and the total as a restore would and read what
// a call left behind. Front ends never use this: they read LastOutcome.
#pragma once

#include "backup/backup.h"

namespace bv {

struct TBackupFileProbe : TBackupFile {
  TBackupFileProbe() : TBackupFile(nullptr) {}
  std::int64_t& FBytesDone = TBackupFile::FBytesDone;
  bool& FContinue = TBackupFile::FContinue;
  std::string& FCurrentFile = TBackupFile::FCurrentFile;
  std::int32_t& FErrorCode = TBackupFile::FErrorCode;
  std::int32_t& FTotalSize = TBackupFile::FTotalSize;
};

}  // namespace bv
