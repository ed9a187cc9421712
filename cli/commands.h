// The commands of the `brimvault` tool, one file each. main.cpp parses the
// arguments; these functions do the rest and return the process exit code.
//
// Exit codes: 0 success; 1 the restore ended with an error code or was
// stopped; 2 usage; 3 the archive could not be read; 130 interrupted (SIGINT,
// SIGTERM, Ctrl+C). Results go to `out`, messages to `err`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "writer/writer.h"

namespace bv::cli {

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kUnreadable = 3, kInterrupted = 130 };

struct ExtractOptions {
  TRestoreMode mode = rmAll;
  bool flat = false;
  bool quiet = false;
  int threads = 1;  // decoding threads (--threads), the caller's included
};

struct PackOptions {
  writer::Method method = writer::Method::Deflate;
  std::int64_t volumeSize = 0;
  std::string title;
  bool quiet = false;
  bool skipUnsafeNames = false;       // skip, with a note, files whose names cannot be stored
  int level = writer::kDefaultLevel;  // deflate level, 1 to 12 (--level)
  int threads = 1;                    // compressing threads (--threads)
};

struct InstallerFields {
  std::string name, version, exe;
  bool force = false;  // take a stub that is stamped already, or carries data
};

int List(const std::string& source, std::FILE* out, std::FILE* err);
int Test(const std::string& source, bool quiet, std::FILE* out, std::FILE* err, int threads = 1);
int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* err);
int Pack(const std::string& archive, const std::vector<std::string>& inputs, const PackOptions& opt,
         std::FILE* err);
int MakeInstaller(const std::string& stub, const std::string& archive, const InstallerFields& f,
                  const std::string& out, std::FILE* err);

// The stored name for a path as given on the command line: "d:\" and the
// path's components joined with backslashes, with a drive, a root and empty,
// "." and ".." components dropped so that the name always restores below a
// destination. `why` says why the name cannot be stored so that the restore
// gives back the same path ("" when it can): a component holds a backslash,
// a colon or a control character, or is one the restore refuses, or the name
// is longer than readers accept.
std::string StoredNameFor(const std::filesystem::path& path, std::string& why);
std::string StoredNameFor(const std::string& path);

// The threads --threads means when it is not given: one per core (at most
// 64); 1 in a build without threads (the Windows tool).
int DefaultThreads();

// "YYYY-MM-DD HH:MM:SS" for a DOS stamp, read field by field.
std::string FormatStamp(std::int32_t stamp);

}  // namespace bv::cli
