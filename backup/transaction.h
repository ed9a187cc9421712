// FileTransaction: files put in place in one destination folder together or
// not at all, surviving a killed process.
//
//   FileTransaction tx(dest);           nothing touched yet
//   tx.Begin(why)                       finishes what a killed run left here,
//                                       makes this run's own folder and journal
//   tx.Create(rel, why) ... tx.Hold()   each file written whole, then waiting
//   tx.Remove(rel, id, why)             a file judged to go, named
//   tx.Place(file, why)                 every removal taken and every file in
//                                       place, or none
//   tx.Commit()                         the placing stands
//   ~FileTransaction()                  anything not committed is rolled back
//
// Where things wait. Begin makes a folder of the run's own in the
// destination, ".bvtx-" and 16 hex digits, holding its journal
// (backup/journal.h) and the files, in numbered subfolders "d<k>" of a few
// dozen files each (a short folder to look a new name up in, which Wine does
// by reading the whole folder): each held file waits there as "h<n>", and
// each file it replaces is kept there as "a<n>" (on Windows a second name of
// the same file, so that the new one replaces the name in one step) until
// Commit deletes it or a roll back puts it back. A file removed waits there
// the same way, as "a<n>", moved (never a second name: its own name is to
// be free), so that it too is deleted at Commit or put back where its name
// is still free. Journals of runs that kept
// them in the run's folder itself are finished the same way. Only where that
// folder is on another volume than a file's own folder (a mount point
// below the destination) does the file wait beside its target instead, as
// ".bv<16 hex>.part", named in the journal before it is made.
//
// What a kill leaves. Every step is written to the journal before it is
// taken, and undoing a step looks at the disk, not at what was written
// after it: a file placed is known by its identity (FileId), not by
// whether its temporary is gone. So the next Begin in that folder (any
// installer, or `brimvault extract --all-or-nothing`) finds the journal and
//   - without a plan (killed while files were written): removes what waits;
//   - with a plan and no commit (killed while placing, or before Commit):
//     takes back, newest first, every file whose identity stands at its
//     target, puts what was kept aside back (a removed file too, where its
//     name is still free), and removes what waits;
//   - with a commit (killed while cleaning up): removes what was kept aside.
// Then the folder holds what it held before the killed run, or what that
// run installed, whole, and none of its names. A journal another live
// process holds (locked) is left alone.
//
// What it never does: remove or rename anything but the names above, enter
// a folder through a link, or replace a file it did not put in place. A
// removal moves only the file it was given (FileId): one that has changed
// identity at its name since, or took the name between the look and the
// move, stays (put back at once), and nothing at the name is deleted but
// through the aside, at Commit.
// Undo that cannot finish (a file in use on Windows refuses to be removed)
// keeps the journal and those names, and reports them; the next run
// finishes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup/journal.h"
#include "platform/target_folder.h"

namespace bv {

class FileTransaction {
 public:
  // `root` as TTargetFolder takes it.
  explicit FileTransaction(std::string root);
  ~FileTransaction();
  FileTransaction(const FileTransaction&) = delete;
  FileTransaction& operator=(const FileTransaction&) = delete;

  TTargetFolder& Folder() { return folder_; }

  // What Begin found of earlier runs that were killed here.
  struct Recovery {
    int journals = 0;               // transactions finished (rolled back or forward)
    int restored = 0;               // files put back as they were before such a run
    std::vector<std::string> left;  // names it could not remove or put back
  };

  // Finishes any killed transaction in the folder (Recovered says what it
  // did), then makes this run's folder and journal; the destination is made
  // when missing. False with `why` when they cannot be made. Once is
  // enough; Create begins when nobody did.
  bool Begin(std::string& why);
  const Recovery& Recovered() const { return recovered_; }

  // A new file that is to become `rel` (as TTargetFolder::Create).
  std::unique_ptr<TAtomicFile> Create(std::string_view rel, std::string& why);

  // Dates and closes `file` (made by Create, complete) and keeps it waiting
  // for Place. False with `why` when it cannot be closed (it is then gone).
  bool Hold(TAtomicFile& file, std::int32_t stamp, std::string& why);
  std::size_t HeldCount() const { return held_.size(); }
  // The files held so far, in order: where each waits and the name it is
  // to take.
  const std::vector<journal::Item>& Held() const { return held_; }

  // Before Place: the file at `rel` (as Create takes it), which the caller
  // judged to go and found there as `id` (TTargetFolder::Describe), is to
  // be removed with the placing: kept aside in Place, before any file is
  // placed, deleted at Commit, put back by a roll back. A file that is not
  // `id` by then (gone, replaced) is left alone. The caller leaves out a
  // file Windows marks read-only (Describe): moved aside, it could not be
  // deleted at Commit. False with `why` when it
  // cannot be named: after Place, a name that is unsafe or the run's own,
  // its folder on another volume than the run's (no rename reaches it).
  bool Remove(std::string_view rel, const FileId& id, std::string& why);
  std::size_t RemovalCount() const { return removals_.size(); }

  // Takes every removal and puts every held file in place, in the order
  // held (a later file of the same name wins), or none: when one cannot be
  // moved or put in place (its name is a folder, or in use on Windows)
  // everything is rolled back and `file` (its native path) and `why` name
  // the one that failed.
  bool Place(std::string& file, std::string& why);
  // The last failed Place's `why`, for a front end that names the file in
  // use beside the engine's code; empty when none failed.
  const std::string& PlaceFailure() const { return placeFailure_; }

  // The placing stands: the files replaced are deleted and the journal
  // with them. True once the commit is recorded (the new files stay in place
  // whatever follows); what could not be deleted is named by Left() and is
  // removed by the next run in this folder.
  bool Commit();

  // Takes back every file placed, puts back what each replaced, and removes
  // everything waiting: the folder as it was before Begin. Returns the names
  // it could not put back or remove (kept, with the journal, for the next
  // run). Done by the destructor when nobody committed; again is harmless.
  std::vector<std::string> Rollback();

  // What the last Commit or Rollback could not finish.
  const std::vector<std::string>& Left() const { return left_; }

  // For tests that stop a process between two steps: called with the name
  // of the step about to be taken ("plan", "remove", "place", "commit",
  // "clean") and the removal's or file's index for "remove" and "place".
  void SetStepHook(std::function<void(std::string_view step, std::size_t index)> hook) {
    hook_ = std::move(hook);
  }

  // The prefix of a transaction's own folder, and its journal's name there.
  static constexpr std::string_view kFolderPrefix = ".bvtx-";
  static constexpr std::string_view kJournalName = "journal";

 private:
  bool Append(const std::string& record);
  // Where the next of the run's own names waits ("<home>/d<k>"), its
  // subfolder made when it is the first there; `seq` its number.
  bool Slot(std::string& wait, std::string& seq, std::string& why);
  int TakeAway(const journal::Item& removal, bool& aside);
  void Step(std::string_view step, std::size_t index = 0) {
    if (hook_) hook_(step, index);
  }

  TTargetFolder folder_;
  Spot home_;  // the run's own folder, once begun
  std::unique_ptr<TStream> journal_;
  bool begun_ = false, planned_ = false, committed_ = false, ended_ = false;
  std::size_t shards_ = 0;  // the run's subfolders made so far
  std::vector<journal::Item> held_;
  std::vector<journal::Item> removals_;
  std::vector<journal::Item> plan_;    // once planned: the removals, then the held files
  std::vector<std::uint8_t> asides_;   // whether each step of the plan kept one aside
  const TAtomicFile* open_ = nullptr;  // the file Create made last, until held
  journal::Item openItem_;
  std::vector<Spot> beside_;  // temporaries made beside their targets
  std::vector<std::string> left_;
  std::string placeFailure_;
  Recovery recovered_;
  std::function<void(std::string_view, std::size_t)> hook_;
};

}  // namespace bv
