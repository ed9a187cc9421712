// What the commands share on the console: whether a stream is a terminal, the
// progress line, reporting an exception, and wiring a restore component to
// stderr and the terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "backup/backup.h"
#include "backup/volume_files.h"
#include "cli/pattern.h"
#include "cli/printable.h"
#include "cli/source.h"

namespace bv::cli {

bool IsTerminal(std::FILE* f);

// Results on stdout are what scripts act on, so a result that could not be
// written must not end in success. The commands flush through FlushOutput and
// stop producing once OutputFailed says so; main ends with FinishOutput,
// which says why on stderr once, whichever command wrote.
//
// Whether a write to `out` failed; the first failure's cause is kept.
bool OutputFailed(std::FILE* out);
// fflush, keeping the cause of a failure; returns !OutputFailed(out).
bool FlushOutput(std::FILE* out);
// Flushes `out` at the end of the command: when any write to it failed, says
// "write error: <cause>" on `err` and returns kFailed (unless `rc` already
// says failure); a reader that went away (EPIPE) ends it without a word, as
// SIGPIPE does where it is not ignored. Otherwise returns `rc`.
int FinishOutput(std::FILE* out, std::FILE* err, int rc);

// "brimvault: <what>" on `err`, control characters escaped (Printable: a
// message may quote a stored name); returns `code`, for `return Report(...)`.
int Report(std::FILE* err, const std::string& what, int code);
int Report(std::FILE* err, const std::exception& e, int code);
// "brimvault: interrupted", and the exit code that goes with it.
int ReportInterrupted(std::FILE* err);

// Times a command, for its closing line.
class Stopwatch {
 public:
  using Clock = std::chrono::steady_clock;
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  Clock::time_point start_ = Clock::now();
};

// The closing line of a command, "brimvault: <what> in 0.42 s", unless
// `quiet`. `what` says what was done: files and bytes.
void Summary(std::FILE* err, bool quiet, const std::string& what, const Stopwatch& watch);

// "1 file", "2 files".
std::string Count(std::int64_t n, const char* one, const char* many);

// The terminal's width in columns for `f`, or 80 when it does not say.
int TerminalColumns(std::FILE* f);

// Says, for each PATTERN that took no file, that nothing in the archive
// matches it; returns kFailed when there was one, kOk otherwise.
int ReportUnused(const Selection& selection, std::FILE* err);

// OpenSource for the commands that read a source: kOk, or the exit code with
// the reason on `err` when it cannot be used (kInterrupted when an interrupt
// came while standard input was read).
int OpenOrReport(const std::string& path, Source& src, std::FILE* err);

// "Cannot read archive "SOURCE": <why>", for a source whose archive header
// could not be read: what stands there instead (a file of another kind, an
// archive cut short in its header, an installer with nothing attached).
// Moves the stream's position.
std::string UnreadableArchive(const Source& src);

// One line on stderr, redrawn in place: percentage, bytes done of the total,
// speed, time left, a bar and the file (cli/progress_line.h), cut to the
// terminal's width, which is asked at every redraw so that a resize is
// followed. Drawn only when stderr is a terminal and the command is not quiet,
// and at most ten times a second: Update may be called for every chunk.
class ProgressBar {
 public:
  ProgressBar(std::FILE* err, bool quiet);
  ~ProgressBar() { Clear(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Whether Update would draw now: a caller that calls for every chunk asks
  // first, and makes the file's name only then.
  bool Due() const;
  // `done` of `total` bytes (total 0: unknown), working on `file` (a path as
  // the user's system writes it, or "").
  void Update(const std::string& file, std::int64_t done, std::int64_t total);
  // Removes the line, so that a message can take its place.
  void Clear();

 private:
  std::FILE* err_;
  bool on_;
  bool drawn_ = false;
  Stopwatch::Clock::time_point last_{};
  Stopwatch watch_;
};

// Runs the part of pack or make-installer that writes, and closes the
// command: `write` returns what it wrote, for the closing line (Summary); an
// interrupt (writer::Stopped) gives kInterrupted and any other exception
// kFailed, each said on `err`. The progress line is cleared first, whichever
// way it ends.
int WriteAndClose(std::FILE* err, bool quiet, ProgressBar& bar, const Stopwatch& watch,
                  const std::function<std::string()>& write);

// Says that volume `disk` was not found at `file`, and asks on the terminal
// for it: Enter is OK (true); end of input, an interrupt or no terminal to
// ask on is Cancel (false), the last without a word.
bool AskForDisk(std::FILE* err, ProgressBar& bar, const std::string& disk, const std::string& file);

// Later volumes for the commands, found by one VolumeFiles: the file that a
// volume-change record names, beside the volume before it. When it is
// missing, with a progress bar given, the user is asked on the terminal
// (again until it is there); a cancelled prompt, no terminal to ask on, or
// no progress bar (list, info) make it a missing volume. Standard input and
// an installer hold one volume. Explain words every volume failure, the one
// place that does.
class ConsoleVolumes {
 public:
  ConsoleVolumes(const Source& src, std::FILE* err, ProgressBar* ask);
  ConsoleVolumes(const ConsoleVolumes&) = delete;
  ConsoleVolumes& operator=(const ConsoleVolumes&) = delete;

  // For the reader (list, test, info) or the engine (extract, SetVolumes).
  VolumeFiles& Files() { return files_; }
  // What to tell the user when reading ended with `status`.
  std::string Explain(Status status) const;
  // The same for a restore that could not read on, its outcome's status and
  // message being `status` and `message`.
  std::string ExplainRestore(Status status, const std::string& message) const;

 private:
  VolumeFiles::Answer Ask(std::string_view disk, const std::string& file);
  // The characters of the volume change that IsSafeVolumeDigits refused.
  bool RefusedChars(std::string& chars) const;

  const Source& src_;
  std::int64_t start_;  // where the archive starts in src_.stream
  std::FILE* err_;
  ProgressBar* ask_;
  bool noTerminal_ = false;  // a missing volume was not asked for: nowhere to ask
  VolumeFiles files_;
};

// Errors to stderr, and the volumes after the first from `volumes`.
void AttachConsole(TBackupFile& b, const Source& src, ConsoleVolumes& volumes, std::FILE* err,
                   ProgressBar& bar);

// Runs a restore of `src` into `dest` and maps how it ended to an exit code,
// saying on `err` what the engine did not report itself (a volume's failure
// as `volumes` words it). An interrupt gives kInterrupted, unsaid: the
// caller closes with it.
int RunRestore(TBackupFile& b, const Source& src, const std::string& dest, std::FILE* err,
               ProgressBar& bar, const ConsoleVolumes& volumes);

}  // namespace bv::cli
