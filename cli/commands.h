// The commands of the `brimvault` tool, one file each. main.cpp parses the
// arguments; these functions do the rest and return the process exit code.
//
// Exit codes: 0 success; 1 the restore ended with an error code or was
// stopped, or a PATTERN took no file; 2 usage; 3 the archive could not be
// read; 130 interrupted (SIGINT, SIGTERM, Ctrl+C). Results go to `out`,
// messages to `err`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/installer_settings.h"
#include "backup/threads.h"
#include "cli/names.h"
#include "writer/writer.h"

namespace bv::cli {

class ProgressBar;

enum ExitCode { kOk = 0, kFailed = 1, kUsage = 2, kUnreadable = 3, kInterrupted = 130 };

// What every command that reads names shares: the code page of stored
// names, and which files it takes (cli/pattern.h).
struct NameOptions {
  NameCodec names;
  std::vector<std::string> patterns;  // PATTERN arguments: none takes every file
  std::vector<std::string> excludes;  // --exclude
};

struct ListOptions : NameOptions {
  bool json = false;
};

struct TestOptions : NameOptions {
  bool quiet = false;
  bool verbose = false;  // one line per file on stdout as it is tested
  int threads = 1;       // decoding threads (--threads), the caller's included
};

struct ExtractOptions : NameOptions {
  TRestoreMode mode = rmAll;
  bool flat = false;
  bool allOrNothing = false;  // no file in place unless the whole archive proved sound
  bool quiet = false;
  bool verbose = false;  // one line per file on stdout as it is restored
  int threads = 1;       // decoding threads (--threads), the caller's included
};

struct PackOptions {
  writer::Method method = writer::Method::Deflate;
  std::int64_t volumeSize = 0;
  std::string title;
  bool quiet = false;
  bool verbose = false;          // one line per file on stdout as it is packed
  bool skipUnsafeNames = false;  // skip, with a note, files whose names cannot be stored
  // Each input stands for the archive's top: a folder's files are stored by
  // their path below it, a file by its name alone (make-installer
  // --keep-folders, whose installer puts that layout into its folder).
  bool inputsAsTop = false;
  int level = writer::kDefaultLevel;  // deflate level, 1 to 12 (--level)
  int threads = 1;                    // compressing threads (--threads)
  std::string filesFrom;              // a file naming one input per line ("-": standard input)
  bool replaceAny = false;            // -f: replace the output whatever stands there
  std::vector<std::string> excludes;
  NameCodec names;  // the code page names are stored in
};

struct InfoOptions {
  bool json = false;
  NameCodec names;  // for the title and the installer's fields
};

struct InstallerFields {
  std::string name, version, exe;
  bool force = false;  // take a stub that is stamped already, or carries data
  // What the publisher chose (--keep-folders, --start-menu, --per-user,
  // --uninstall, --publisher, its text in UTF-8 as typed).
  InstallerSettings settings;
};

int List(const std::string& source, const ListOptions& opt, std::FILE* out, std::FILE* err);
int Test(const std::string& source, const TestOptions& opt, std::FILE* out, std::FILE* err);
int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* out, std::FILE* err);
int Pack(const std::string& archive, const std::vector<std::string>& inputs, const PackOptions& opt,
         std::FILE* out, std::FILE* err);
// What make-installer is given besides the fields: a stub (or the bundled one
// for `arch`), and an archive or the files and folders to pack into it.
struct InstallerOptions {
  std::string stub;          // "": the stub installed with the tool for `arch`
  std::string arch = "x86";  // x86 (the release target) or x64
  std::string archive;       // "": pack `inputs` in the same step
  std::vector<std::string> inputs;
  PackOptions pack;  // for `inputs` (volumeSize unused: one volume)
  bool quiet = false;
  bool outputNamed = false;  // -o named the output, so it is replaced whatever it is
};

int MakeInstaller(const InstallerOptions& opt, const InstallerFields& f, const std::string& out,
                  std::FILE* err);
int Info(const std::string& source, const InfoOptions& opt, std::FILE* out, std::FILE* err);

// Pack's inputs as entries: files, and folders recursively (sorted), each
// with its stored name (StoredNameFor, in opt.names) and date, less what
// opt.excludes leaves out (an excluded folder is not walked). A name that
// cannot be stored is refused, or skipped with a note under
// opt.skipUnsafeNames; an input that is one of `outputs` (by identity) is
// refused. Returns kOk, or the exit code
// after saying why on `err` (nothing is written either way).
int CollectEntries(const std::vector<std::string>& inputs, const PackOptions& opt,
                   const std::vector<std::filesystem::path>& outputs, std::FILE* err,
                   std::vector<writer::EntrySource>& entries);

// opt.title in the code page of opt.names: kOk, or kFailed after saying why.
int StoredTitle(const PackOptions& opt, std::string& title, std::FILE* err);

// The writer's options for pack's: method, level, threads, volume size,
// title (as given: see StoredTitle), and the interrupt flag.
writer::Options WriterOptions(const PackOptions& opt);

// writer::Options::progress for `entries` (measured by writer::CheckLimits):
// the bytes taken in of all, and the file they come from, on `bar`.
std::function<void(std::int64_t)> PackingProgress(const std::vector<writer::EntrySource>& entries,
                                                  const writer::Options& opt, ProgressBar& bar);

// The bytes of the entries' data, once writer::CheckLimits measured them.
std::int64_t InputBytes(const std::vector<writer::EntrySource>& entries);

// The stored name for a path as given on the command line: "d:\" and the
// path's components joined with backslashes, with a drive, a root and empty,
// "." and ".." components dropped so that the name always restores below a
// destination, each component in the code page of `names`. `why` says why
// the name cannot be stored so that the restore gives back the same path (""
// when it can): a component does not convert, holds a backslash, a colon or
// a control character, or is one the restore refuses, or the name is longer
// than readers accept.
std::string StoredNameFor(const std::filesystem::path& path, std::string& why,
                          const NameCodec& names = NameCodec());
std::string StoredNameFor(const std::string& path);

// The threads --threads means when it is not given: one per core (at most
// kMaxThreads); 1 in a build without threads (the Windows tool).
int DefaultThreads();

// "YYYY-MM-DD HH:MM:SS" for a DOS stamp, read field by field.
std::string FormatStamp(std::int32_t stamp);

}  // namespace bv::cli
