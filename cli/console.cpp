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

#include "backup/safepath.h"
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

std::string UnreadableArchive(const Source& src) {
  const std::string head = src.fromStdin
                               ? std::string("Cannot read the archive on standard input: ")
                               : "Cannot read archive " + Quote(src.path) + ": ";
  const std::int64_t start = src.installer ? src.payload.offset : 0;
  const std::int64_t end = src.installer ? src.payload.end : src.stream->Size();
  if (src.installer && end <= start) return head + "it is an installer with no archive attached";
  if (end == 0) return head + "it is empty";
  // An archive starts with its title's length, then the title, the total
  // size and the file count. A title longer than any writer makes, or than
  // the file, says that this is no archive; a plausible one that does not
  // fit says it was cut.
  constexpr std::int32_t kLongestTitle = 1 << 20;
  std::int32_t title = -1;
  src.stream->SetPosition(start);
  const bool lengthRead = src.stream->Read(&title, 4) == 4;
  if (lengthRead && (title < 0 || title > kLongestTitle)) {
    return head + (src.installer ? "the archive its trailer points at is not one"
                                 : "it is not an archive or installer of this kind");
  }
  return head + "it is cut short in the archive's header";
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
  if (Interrupted() || !IsTerminal(stdin)) return false;
  const std::string missing = "volume " + disk + " not found: no file " + Quote(Display(file));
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

namespace {

// Volume characters as stored, every byte that is not plain printable ASCII
// written as "\xNN": they are at most three bytes of anything.
std::string EscapedChars(std::string_view chars) {
  std::string out;
  for (const char c : chars) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out;
}

}  // namespace

ConsoleVolumes::ConsoleVolumes(const Source& src, std::FILE* err, ProgressBar* ask)
    : src_(src),
      start_(src.stream ? src.stream->Position() : 0),
      err_(err),
      ask_(ask),
      files_(InStream(src) ? VolumeFiles::InStream(src.enginePath)
                           : VolumeFiles(src.enginePath,
                                         [this](std::string_view disk, const std::string& file) {
                                           return Ask(disk, file);
                                         })) {}

VolumeFiles::Answer ConsoleVolumes::Ask(std::string_view disk, const std::string& file) {
  if (Interrupted()) return VolumeFiles::Answer::kStop;
  if (!ask_) return VolumeFiles::Answer::kMissing;
  if (!IsTerminal(stdin)) {
    noTerminal_ = true;
    return VolumeFiles::Answer::kMissing;
  }
  if (AskForDisk(err_, *ask_, std::string(disk), file)) return VolumeFiles::Answer::kLookAgain;
  return Interrupted() ? VolumeFiles::Answer::kStop : VolumeFiles::Answer::kMissing;
}

bool ConsoleVolumes::RefusedChars(std::string& chars) const {
  // The walk that refused them keeps no record: the records are read again
  // from the start, data passed over and valid volume changes followed
  // without asking, up to the first volume change they could not follow.
  try {
    src_.stream->SetPosition(start_);
    VolumeFiles files =
        InStream(src_) ? VolumeFiles::InStream(src_.enginePath) : VolumeFiles(src_.enginePath);
    ArchiveReader reader(*src_.stream, &files);
    ArchiveHeader header;
    if (!reader.ReadHeader(header).ok()) return false;
    ArchiveRecord record;
    while (reader.Next(record).ok() && record.kind != ArchiveRecord::Kind::kEnd) {
      if (record.kind != ArchiveRecord::Kind::kVolumeChange) continue;
      const std::string_view stored =
          std::string_view(record.name).substr(format::kNextDisk.size(), format::kVolumeDigits);
      if (!IsSafeVolumeDigits(stored)) {
        chars = stored;
        return true;
      }
      if (!reader.ChangeVolume(record).ok()) return false;
    }
  } catch (const std::exception&) {
    // Not found again: the message goes without them.
  }
  return false;
}

std::string ConsoleVolumes::Explain(Status status) const {
  const std::string file = Quote(Display(files_.File()));
  switch (status) {
    case Status::kVolumeMissing:
      return "Missing volume " + file + (noTerminal_ ? ", and no terminal to ask for it on" : "");
    case Status::kReadError:
      return "the archive is cut short";
    case Status::kVolumeUnusable:
      return "Unusable volume " + file + ": " + files_.Why();
    case Status::kVolumeInStream:
      if (src_.fromStdin) return kNoVolumesFromStdin;
      if (src_.unspelled) {
        return "the archive goes on in another volume, and later volumes are not looked for "
               "beside a file whose name holds a backslash: rename it";
      }
      break;
    case Status::kInvalidVolumeName:
      if (std::string chars; src_.stream && RefusedChars(chars)) {
        return "Invalid volume name \"" + EscapedChars(chars) +
               "\": a volume is named by 1 to 3 digits, not 0";
      }
      break;
    default:
      break;
  }
  return std::string(StatusMessage(status));
}

std::string ConsoleVolumes::ExplainRestore(Status status, const std::string& message) const {
  switch (status) {
    case Status::kVolumeMissing:
    case Status::kVolumeUnusable:
    case Status::kVolumeInStream:
    case Status::kInvalidVolumeName:
      return Explain(status);
    default:
      return message;
  }
}

void AttachConsole(TBackupFile& b, const Source& src, ConsoleVolumes& volumes, std::FILE* err,
                   ProgressBar& bar) {
  b.OnError = [err, &bar](TObject*, const std::int32_t, const std::string& msg) {
    bar.Clear();
    Report(err, msg, kFailed);
  };
  b.OnEntryError = [err, &bar, path = src.path](const std::string& file,
                                                const std::string& reason) {
    bar.Clear();
    // An empty name is the archive as a whole.
    Report(err, (file.empty() ? path : Display(file)) + ": " + reason, kFailed);
  };
  // The engine's own asking (OnNeedDisk, the disk box) comes before every
  // look, and knows no terminal: the tool's volumes are asked instead.
  b.SetVolumes(&volumes.Files());
}

int RunRestore(TBackupFile& b, const Source& src, const std::string& dest, std::FILE* err,
               ProgressBar& bar, const ConsoleVolumes& volumes) {
  if (InStream(src)) {
    b.RestoreFromStream(src.stream.get(), dest);
  } else {
    try {
      b.RestoreArchive(src.enginePath, dest);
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
  if (outcome.message == BackupErrorMessage(beCannotReadArchive)) {
    return Report(err, UnreadableArchive(src), kUnreadable);
  }
  return Report(err, volumes.ExplainRestore(outcome.status, outcome.message),
                outcome.status == Status::kOk ? kUnreadable : ExitFor(outcome.status));
}

}  // namespace bv::cli
