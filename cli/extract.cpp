// `extract`: restores the files under DEST through the restore component,
// or all directly into DEST with --flat, as the installer does. Which files
// and under which names is the engine's restore plan, given here as data:
// the names' code page, the PATTERNs and --exclude, --flat. The engine
// applies it once, then judges the resulting name and the mode.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "backup/safepath.h"
#include "backup/transaction.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/flat_names.h"
#include "cli/interrupt.h"
#include "cli/sizes.h"
#include "platform/sysutils.h"

namespace bv::cli {
namespace {

// Whether a file can be made in the existing folder `dir`: one is made and
// removed again. The folder's permission bits would not tell (an
// administrator, a read-only mount, Windows access lists); the answer is
// empty, or why not.
std::string CannotWriteIn(const std::string& dir) {
#ifdef _WIN32
  const std::string probe =
      IncludeTrailingBackslash(dir) + "brimvault-" + std::to_string(GetCurrentProcessId()) + ".tmp";
  const HANDLE h = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "no file can be created in it";
  CloseHandle(h);
  return {};
#else
  // As the user spelled it: a backslash is part of a name here.
  const std::string probe =
      (dir.empty() ? std::string() : dir + "/") + ".brimvault-" + std::to_string(getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
#endif
}

// `s` in double quotes, built in steps: GCC 12 warns falsely on "\"" + string.
std::string Quoted(std::string_view s) {
  std::string q(1, '"');
  q += s;
  q += '"';
  return q;
}

// Makes DEST (as the user spelled it; "" is the current folder) when it is
// missing; empty when it can take files, else why not.
std::string PrepareFolder(const std::string& dest) {
  const std::string shown = Quoted(dest);
#ifdef _WIN32
  if (!dest.empty() && !DirectoryExists(dest)) {
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dest, ec))) {
      return shown + " is not a folder";
    }
    if (!ForceDirectories(dest)) return "cannot create the folder " + shown;
  }
#else
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!dest.empty() && !fs::is_directory(dest, ec)) {
    if (fs::exists(fs::symlink_status(dest, ec))) return shown + " is not a folder";
    fs::create_directories(dest, ec);
    if (!fs::is_directory(dest, ec)) return "cannot create the folder " + shown;
  }
#endif
  if (std::string why = CannotWriteIn(dest); !why.empty()) {
    return "cannot write in the folder " + shown + ": " + why;
  }
  return {};
}

// Two names that give one file on this system.
std::string SameFileKey(std::string name) {
#ifdef _WIN32
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
#endif
  return name;
}

}  // namespace

// What the transaction of an all-or-nothing run found of a killed one, and
// what it left for the next run.
void ReportTransaction(const FileTransaction& t, const std::string& dest, std::FILE* err) {
  const FileTransaction::Recovery& r = t.Recovered();
  if (r.journals > 0) {
    Report(err,
           "note: finished an interrupted run into " + Quoted(dest.empty() ? "." : dest) + ": " +
               Count(r.restored, "file", "files") + " put back as they were",
           kOk);
  }
  for (const auto* names : {&r.left, &t.Left()}) {
    for (const std::string& name : *names) {
      Report(err, "warning: " + Display(name) + ": left for the next run into this folder", kOk);
    }
  }
}

namespace {

// One run of `extract`: the restore component set up with the options, its
// events said on the console, and the closing line.
class ExtractRun {
 public:
  ExtractRun(const ExtractOptions& opt, std::FILE* out, std::FILE* err)
      : opt_(opt),
        out_(out),
        err_(err),
        bar_(err, opt.quiet),
        selection_(opt.patterns, opt.excludes) {}

  int Run(const std::string& source, const std::string& dest) {
    CatchInterrupts();
    if (const int rc = OpenOrReport(source, src_, err_); rc != kOk) return rc;
    // Before any entry is read: a destination that cannot take files would
    // otherwise fail every entry one by one.
    if (const std::string why = PrepareFolder(dest); !why.empty()) {
      return Report(err_, why, kFailed);
    }
    // The engine's spelling of DEST ("" is the current folder for it too).
    target_ = EnginePath(dest, true);
    if (target_.empty() && !dest.empty()) {
      return Report(err_, "cannot open the folder " + Quoted(dest), kFailed);
    }
    SetUp();
    ConsoleVolumes volumes(src_, err_, &bar_);
    AttachConsole(b_, src_, volumes, err_, bar_);
    Watch();
    b_.SetPlan(Plan());
    const int rc = RunRestore(b_, src_, target_, err_, bar_, volumes);
    return Close(rc, dest);
  }

 private:
  void SetUp() {
    b_.SetRestoreMode(opt_.mode);
    b_.SetStopSignal(InterruptFlag());
    b_.SetThreads(opt_.threads);
    b_.SetGoOnAfterDamage(true);
    // All or nothing: the files wait in the transaction until the whole
    // archive restored; a run killed before that is finished by the next.
    if (opt_.allOrNothing) b_.SetTransaction(&transaction_.emplace(target_));
    // Judged before each file is placed: the seal is read from where the
    // archive ends.
    if (InStream(src_)) b_.SetArchiveEnd(ArchiveEnd(src_));
  }

  // Which files, and under which names: the plan's first step sees every
  // entry before anything is said of it, and keeps its stored name.
  TRestorePlan Plan() {
    TRestorePlan plan;
    plan.Convert = [this](const std::string& name, std::string& utf8, std::string& why) {
      asStored_ = stored_ = name;
      if (!opt_.names.ToUtf8(name, utf8, why)) {
        why += " (--names-encoding raw keeps it as stored)";
        return false;
      }
      stored_ = utf8;
      return true;
    };
    plan.Takes = [this](const std::string& name) { return selection_.Takes(name); };
    if (opt_.flat) {
      // As the installer places it: the stored bytes judged in their code
      // page, cut where its characters end. The file takes the same last
      // part as converted: conversion keeps every separator and makes each
      // part whole characters, so a UTF-8 name cuts at the same place.
      plan.Place = [this](const std::string& name, std::string& placed) {
        const InstalledName judged = JudgeInstalled(asStored_, opt_.names.Lead());
        placed.assign(opt_.names.Raw() ? judged.name : JudgeInstalled(name, LeadBytes()).name);
        return judged.verdict;
      };
    }
    return plan;
  }

  // The engine's events on the console: progress, each failure once, and
  // each file as it starts (-v, and the names --flat gave).
  void Watch() {
    // The engine closes a failed restore with the last entry's error again;
    // said with the entry already, it is said only when no entry was named.
    b_.OnError = [this](TObject*, const std::int32_t, const std::string& msg) {
      if (entryNamed_) return;
      bar_.Clear();
      Report(err_, msg, kFailed);
    };
    b_.OnProgress = [this](TObject*, const std::string& file, TPercentage, bool&) {
      if (!file.empty() && bar_.Due()) bar_.Update(Display(file), b_.BytesDone(), b_.TotalSize());
    };
    b_.OnEntryError = [this](const std::string& file, const std::string& why) {
      bar_.Clear();
      entryNamed_ = true;
      if (file.empty()) {
        // The archive as a whole: its seal, its header, its file list.
        Report(err_, src_.path + ": " + why, kFailed);
        return;
      }
      std::string what = Display(file);
      if (opt_.flat) what += " (from " + stored_ + ")";
      Report(err_, what + ": " + why, kFailed);
      flat_.Failed(file);
    };
    // Raised for each file as it starts to be written, every judgement made.
    const std::size_t folderLength = IncludeTrailingBackslash(target_).size();
    b_.WrapTarget = [this, folderLength](const std::string& file,
                                         TStream&) -> std::unique_ptr<TStream> {
      if (opt_.verbose) {
        bar_.Clear();
        // The engine refuses C0 but takes DEL and C1: a terminal is shown
        // the name escaped, a pipe or file gets it as restored, like list.
        const std::string line =
            (IsTerminal(out_) ? Printable(Display(file)) : Display(file)) + "\n";
        std::fwrite(line.data(), 1, line.size(), out_);
        FlushOutput(out_);
      }
      if (opt_.flat) flat_.Start(SameFileKey(file.substr(folderLength)), file, stored_);
      return nullptr;
    };
  }

  // After the restore: the transaction committed or not, the names --flat
  // gave twice, the patterns that took nothing, the closing line; the exit
  // code from `rc`, the restore's.
  int Close(int rc, const std::string& dest) {
    const TRestoreOutcome& outcome = b_.LastOutcome();
    if (transaction_) {
      if (outcome.end == TRestoreEnd::reSuccess) transaction_->Commit();
      ReportTransaction(*transaction_, dest, err_);
    }
    // Said once the files are in place (all of them at the end, with
    // --all-or-nothing), of the files that were.
    flat_.End(outcome.restored);
    for (const FlatNames::Collision& c : flat_.Collisions()) {
      Report(err_,
             Display(c.path) + ": restored from " + std::to_string(c.entries) +
                 " entries; the last one, " + c.last + ", is kept",
             kFailed);
    }
    // Whether every record was read: only then is a pattern known to match
    // nothing.
    if ((rc == kOk || rc == kFailed) && b_.Continue() && ReportUnused(selection_, err_) != kOk) {
      rc = kFailed;
    }
    // The files no PATTERN took are in no count; the bytes are those of the
    // files written whole.
    Summary(err_, opt_.quiet,
            Count(outcome.restored, "file", "files") + " restored, " +
                std::to_string(outcome.skipped) + " skipped, " + std::to_string(outcome.failed) +
                " failed; " + ByteCount(outcome.bytes),
            watch_);
    if (rc == kInterrupted) return ReportInterrupted(err_);
    if (rc == kOk && !flat_.Collisions().empty()) rc = kFailed;
    return rc;
  }

  const ExtractOptions& opt_;
  std::FILE* out_;
  std::FILE* err_;
  const Stopwatch watch_;
  Source src_;
  std::string target_;  // DEST in the engine's spelling
  // Ended in this order: the transaction (undone unless committed) while
  // the restore component that wrote into it still stands.
  TBackupFile b_{nullptr};
  std::optional<FileTransaction> transaction_;  // --all-or-nothing
  ProgressBar bar_;
  Selection selection_;
  FlatNames flat_;  // --flat: the names the files took
  // The stored name (after "d:\") of the entry in hand, as stored and as
  // shown (converted when it converts).
  std::string asStored_, stored_;
  bool entryNamed_ = false;  // a failure was said with its entry
};

}  // namespace

int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* out, std::FILE* err) {
  return ExtractRun(opt, out, err).Run(source, dest);
}

}  // namespace bv::cli
