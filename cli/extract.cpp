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

int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  const Stopwatch watch;
  Source src;
  if (const int rc = OpenOrReport(source, src, err); rc != kOk) return rc;
  // Before any entry is read: a destination that cannot take files would
  // otherwise fail every entry one by one.
  if (const std::string why = PrepareFolder(dest); !why.empty()) return Report(err, why, kFailed);
  // The engine's spelling of DEST ("" is the current folder for it too).
  const std::string target = EnginePath(dest, true);
  if (target.empty() && !dest.empty()) {
    return Report(err, "cannot open the folder " + Quoted(dest), kFailed);
  }

  TBackupFile b(nullptr);
  b.SetRestoreMode(opt.mode);
  b.SetStopSignal(InterruptFlag());
  b.SetThreads(opt.threads);
  b.SetGoOnAfterDamage(true);
  // All or nothing: the files wait in the transaction until the whole
  // archive restored; a run killed before that is finished by the next.
  std::optional<FileTransaction> transaction;
  if (opt.allOrNothing) b.SetTransaction(&transaction.emplace(target));
  // Judged before each file is placed: the seal is read from where the
  // archive ends.
  if (InStream(src)) b.SetArchiveEnd(ArchiveEnd(src));
  ProgressBar bar(err, opt.quiet);
  ConsoleVolumes volumes(src, err, &bar);
  AttachConsole(b, src, volumes, err, bar);
  // The engine closes a failed restore with the last entry's error again;
  // said with the entry already, it is said only when no entry was named.
  bool entryNamed = false;
  b.OnError = [&](TObject*, const std::int32_t, const std::string& msg) {
    if (entryNamed) return;
    bar.Clear();
    Report(err, msg, kFailed);
  };
  b.OnProgress = [&](TObject*, const std::string& file, TPercentage, bool&) {
    if (!file.empty() && bar.Due()) bar.Update(Display(file), b.BytesDone(), b.TotalSize());
  };

  // The stored name (after "d:\") of the entry in hand, as stored and as
  // shown (converted when it converts): the plan's first step sees every
  // entry before anything is said of it.
  std::string asStored, stored;
  Selection selection(opt.patterns, opt.excludes);
  TRestorePlan plan;
  plan.Convert = [&](const std::string& name, std::string& utf8, std::string& why) {
    asStored = stored = name;
    if (!opt.names.ToUtf8(name, utf8, why)) {
      why += " (--names-encoding raw keeps it as stored)";
      return false;
    }
    stored = utf8;
    return true;
  };
  plan.Takes = [&](const std::string& name) { return selection.Takes(name); };
  if (opt.flat) {
    // As the installer places it: the stored bytes judged in their code
    // page, cut where its characters end. The file takes the same last part
    // as converted: conversion keeps every separator and makes each part
    // whole characters, so a UTF-8 name cuts at the same place.
    plan.Place = [&](const std::string& name, std::string& placed) {
      const InstalledName judged = JudgeInstalled(asStored, opt.names.Lead());
      placed.assign(opt.names.Raw() ? judged.name : JudgeInstalled(name, LeadBytes()).name);
      return judged.verdict;
    };
  }
  b.SetPlan(std::move(plan));

  FlatNames flat;  // --flat: the names the files took
  const std::size_t folderLength = IncludeTrailingBackslash(target).size();
  b.OnEntryError = [&](const std::string& file, const std::string& why) {
    bar.Clear();
    entryNamed = true;
    if (file.empty()) {
      // The archive as a whole: its seal, its header, its file list.
      Report(err, src.path + ": " + why, kFailed);
      return;
    }
    std::string what = Display(file);
    if (opt.flat) what += " (from " + stored + ")";
    Report(err, what + ": " + why, kFailed);
    flat.Failed(file);
  };
  // Raised for each file as it starts to be written, every judgement made.
  b.WrapTarget = [&](const std::string& file, TStream&) -> std::unique_ptr<TStream> {
    if (opt.verbose) {
      bar.Clear();
      // The engine refuses C0 but takes DEL and C1: a terminal is shown the
      // name escaped, a pipe or file gets it as restored, like list.
      const std::string line = (IsTerminal(out) ? Printable(Display(file)) : Display(file)) + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      FlushOutput(out);
    }
    if (opt.flat) flat.Start(SameFileKey(file.substr(folderLength)), file, stored);
    return nullptr;
  };

  int rc = RunRestore(b, src, target, err, bar, volumes);
  const TRestoreOutcome& outcome = b.LastOutcome();
  if (transaction) {
    if (outcome.end == TRestoreEnd::reSuccess) transaction->Commit();
    ReportTransaction(*transaction, dest, err);
  }
  // Said once the files are in place (all of them at the end, with
  // --all-or-nothing), of the files that were.
  flat.End(outcome.restored);
  for (const FlatNames::Collision& c : flat.Collisions()) {
    Report(err,
           Display(c.path) + ": restored from " + std::to_string(c.entries) +
               " entries; the last one, " + c.last + ", is kept",
           kFailed);
  }
  // Whether every record was read: only then is a pattern known to match
  // nothing.
  if ((rc == kOk || rc == kFailed) && b.Continue() && ReportUnused(selection, err) != kOk) {
    rc = kFailed;
  }
  // The files no PATTERN took are in no count; the bytes are those of the
  // files written whole.
  Summary(err, opt.quiet,
          Count(outcome.restored, "file", "files") + " restored, " +
              std::to_string(outcome.skipped) + " skipped, " + std::to_string(outcome.failed) +
              " failed; " + Count(outcome.bytes, "byte", "bytes"),
          watch);
  if (rc == kInterrupted) return ReportInterrupted(err);
  if (rc == kOk && !flat.Collisions().empty()) rc = kFailed;
  return rc;
}

}  // namespace bv::cli
