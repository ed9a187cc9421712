#include "cli/console.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/printable.h"
#include "cli/progress_line.h"
#include "cli/scan.h"
#include "platform/sysutils.h"
#include "writer/writer.h"

namespace bv::cli {

bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
  return _isatty(_fileno(f)) != 0;
#else
  return isatty(fileno(f)) != 0;
#endif
}

namespace {
// errno of the first failed write to stdout; 0 while none failed, or when
// the stream said nothing of why.
std::atomic<int> outputErrno{0};
}  // namespace

bool OutputFailed(std::FILE* out) {
  if (!std::ferror(out)) return false;
  // Asked right after the write that failed, errno still says why.
  int none = 0;
  outputErrno.compare_exchange_strong(none, errno != 0 ? errno : EIO);
  return true;
}

bool FlushOutput(std::FILE* out) {
  // errno is left as it is: when an earlier flush failed (std::endl in
  // CLI11's --version), this one has nothing to write and errno still holds
  // that failure's cause.
  std::fflush(out);
  return !OutputFailed(out);
}

int FinishOutput(std::FILE* out, std::FILE* err, int rc) {
  if (FlushOutput(out)) return rc;
  const int cause = outputErrno.load();
  if (cause != EPIPE) Report(err, std::string("write error: ") + std::strerror(cause), kFailed);
  return rc == kOk ? kFailed : rc;
}

int Report(std::FILE* err, const std::string& what, int code) {
  std::fprintf(err, "brimvault: %s\n", Printable(what).c_str());
  return code;
}

int Report(std::FILE* err, const std::exception& e, int code) {
  return Report(err, e.what(), code);
}

int ReportInterrupted(std::FILE* err) { return Report(err, "interrupted", kInterrupted); }

int ReportUnused(const Selection& selection, std::FILE* err) {
  int rc = kOk;
  for (const std::string& pattern : selection.Unused()) {
    rc = Report(err, Quote(pattern) + ": no file in the archive matches", kFailed);
  }
  return rc;
}

int OpenOrReport(const std::string& path, Source& src, std::FILE* err) {
  try {
    src = OpenSource(path);
    return kOk;
  } catch (const writer::Stopped&) {
    return ReportInterrupted(err);
  } catch (const std::exception& e) {
    return Report(err, e, kUnreadable);
  }
}

// --- progress ------------------------------------------------------------------------

ProgressBar::ProgressBar(std::FILE* err, bool quiet) : err_(err), on_(!quiet && IsTerminal(err)) {}

bool ProgressBar::Due() const {
  return on_ && (!drawn_ || Stopwatch::Clock::now() - last_ >= std::chrono::milliseconds(100));
}

void ProgressBar::Update(const std::string& file, std::int64_t done, std::int64_t total) {
  if (!Due()) return;
  last_ = Stopwatch::Clock::now();
  const std::string name = Printable(file);
  const std::string line =
      ProgressLine({done, total, watch_.Seconds(), name}, TerminalColumns(err_));
  std::fprintf(err_, "\r\033[K%s", line.c_str());
  std::fflush(err_);
  drawn_ = true;
}

void ProgressBar::Clear() {
  if (drawn_) {
    std::fprintf(err_, "\r\033[K");
    std::fflush(err_);
  }
  drawn_ = false;
}

void Summary(std::FILE* err, bool quiet, const std::string& what, const Stopwatch& watch) {
  if (!quiet) Report(err, what + " in " + Seconds(watch.Seconds()), kOk);
}

int WriteAndClose(std::FILE* err, bool quiet, ProgressBar& bar, const Stopwatch& watch,
                  const std::function<std::string()>& write) {
  try {
    const std::string what = write();
    bar.Clear();
    Summary(err, quiet, what, watch);
    return kOk;
  } catch (const writer::Stopped&) {
    bar.Clear();
    return ReportInterrupted(err);
  } catch (const std::exception& e) {
    bar.Clear();
    return Report(err, e, kFailed);
  }
}

std::string Count(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

int TerminalColumns(std::FILE* f) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info)) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
#else
  struct winsize ws {};
  if (ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
  return 80;
}

// --- the restore component on a console -----------------------------------------------

bool AskForDisk(std::FILE* err, ProgressBar& bar, const std::string& disk,
                const std::string& file) {
  bar.Clear();
  if (Interrupted()) return false;
  const std::string missing = "volume " + disk + " not found: no file " + Quote(Display(file));
  if (!IsTerminal(stdin)) {
    Report(err, missing + ", and no terminal to ask for it on", kFailed);
    return false;
  }
  std::fprintf(err, "brimvault: %s. Please insert disk %s [Enter: OK, end of input: Cancel] ",
               Printable(missing).c_str(), disk.c_str());
  std::fflush(err);
  // A signal ends the wait: the read returns with EOF (no SA_RESTART).
  int c;
  while ((c = std::getchar()) != EOF && c != '\n' && !Interrupted()) {
  }
  const bool ok = c != EOF && !Interrupted();
  // Enter ended the line on the terminal; end of input or a signal did not,
  // and what comes next starts a line of its own.
  if (!ok) std::fputc('\n', err);
  return ok;
}

Status ConsoleVolumes::Open(std::string_view chars, std::unique_ptr<TStream>& next) {
  if (stream_) return Status::kVolumeInStream;
  current_ = VolumeFileName(current_, chars);
  while (!FileExists(current_)) {
    if (!ask_) return Status::kVolumeMissing;
    if (!AskForDisk(err_, *ask_, std::string(DiskNumber(chars)), current_)) {
      return Status::kStopped;
    }
  }
  next = std::make_unique<TFileStream>(current_, TFileMode::fmOpenReadShareDenyNone);
  return Status::kOk;
}

std::string ConsoleVolumes::Explain(Status status) const {
  if (status == Status::kVolumeMissing) return "Missing volume " + Quote(current_);
  if (status == Status::kReadError) return "the archive is cut short";
  if (status == Status::kVolumeInStream && stdin_) return kNoVolumesFromStdin;
  return std::string(StatusMessage(status));
}

void AttachConsole(TBackupFile& b, const Source& src, std::FILE* err, ProgressBar& bar) {
  b.OnError = [err, &bar](TObject*, const std::int32_t, const std::string& msg) {
    bar.Clear();
    Report(err, msg, kFailed);
  };
  b.OnEntryError = [err, &bar, path = src.path](const std::string& file,
                                                const std::string& reason) {
    bar.Clear();
    // An empty name is the archive as a whole.
    Report(err, Display(file.empty() ? path : file) + ": " + reason, kFailed);
  };
  // The engine looks for the name it knows (the record's characters as
  // stored: "NEXT:DISK2" is x.2, not x.002); asking for any other would have
  // it ask again for ever.
  b.OnNeedDisk = [err, &bar, &b, stream = src.installer, fromStdin = src.fromStdin](
                     TObject*, std::uint16_t disk, bool& cont) {
    // The engine asks again while the file is missing: an interrupt must end
    // that too.
    if (Interrupted()) {
      cont = false;
    } else if (fromStdin) {
      // Standard input holds the archive: there is nothing to ask on.
      bar.Clear();
      Report(err, kNoVolumesFromStdin, kFailed);
      cont = false;
    } else if (!stream && FileExists(b.NextVolume())) {
      cont = true;
    } else {
      cont = AskForDisk(err, bar, std::to_string(disk), b.NextVolume());
    }
  };
}

int RunRestore(TBackupFile& b, const Source& src, const std::string& dest, std::FILE* err,
               ProgressBar& bar) {
  if (InStream(src)) {
    b.RestoreFromStream(src.stream.get(), dest);
  } else {
    try {
      b.RestoreArchive(src.path, dest);
    } catch (const std::exception&) {
      // LastOutcome holds the message.
    }
  }
  bar.Clear();
  if (Interrupted()) return kInterrupted;
  const TRestoreOutcome& outcome = b.LastOutcome();
  switch (outcome.end) {
    case TRestoreEnd::reSuccess:
      return kOk;
    case TRestoreEnd::reFailed:
      return kFailed;  // OnError has said it
    case TRestoreEnd::reStopped:
      return Report(err, "stopped before the end of the archive", kFailed);
    case TRestoreEnd::reUnreadable:
      break;
  }
  // The walk's end, in the table every command shares; a header that cannot
  // be read is an archive that cannot be read.
  if (outcome.status == Status::kReadError) {
    return Report(err, "the archive is cut short", kFailed);
  }
  return Report(err, outcome.message,
                outcome.status == Status::kOk ? kUnreadable : ExitFor(outcome.status));
}

}  // namespace bv::cli
