#include "backup/transaction.h"

#include "backup/safepath.h"

namespace bv {
namespace {

std::string Hex16(std::uint64_t v) {
  std::string out;
  for (int shift = 60; shift >= 0; shift -= 4) out += "0123456789abcdef"[(v >> shift) & 15];
  return out;
}

bool IsHex16(std::string_view s) {
  if (s.size() != 16) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// "h12", "a7": a letter and a decimal number, the names of a transaction's
// own folder.
bool IsNumbered(std::string_view s, char letter) {
  if (s.size() < 2 || s.size() > 11 || s[0] != letter) return false;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ".bv<16 hex>.part": a temporary made beside its target.
bool IsBesideName(std::string_view s) {
  return s.size() == 24 && s.substr(0, 3) == ".bv" && IsHex16(s.substr(3, 16)) &&
         s.substr(19) == ".part";
}

// Held files and the files they replace wait in numbered subfolders of the
// run's folder, "d1", "d2" and so on, kPerShard of each to a subfolder.
// Making a file is a look-up of a name that is not there yet, and Wine makes
// one by reading the whole folder, since Windows names ignore case and the
// Unix folder's do not: in one folder of thousands that pass, once for each
// file held and again for each file put aside, cost more than the install
// itself. A subfolder's few entries keep it short. Runs before these
// subfolders kept everything in the run's folder itself; their journals
// are still finished.
constexpr std::size_t kPerShard = 64;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsHomeName(std::string_view s) {
  const std::string_view prefix = FileTransaction::kFolderPrefix;
  return s.size() == prefix.size() + 16 && s.substr(0, prefix.size()) == prefix &&
         IsHex16(s.substr(prefix.size()));
}

Spot SplitSpot(std::string_view rel) {
  std::size_t i = rel.size();
  while (i > 0 && rel[i - 1] != '\\' && rel[i - 1] != '/') --i;
  return {std::string(rel.substr(0, i > 0 ? i - 1 : 0)), std::string(rel.substr(i))};
}

bool Gone(TTargetFolder& folder, const Spot& at) {
  FileId ignored;
  return !folder.Identify(at, ignored);
}

// Undoing a transaction in a folder, from its plan or its held files: shared
// by a run rolling itself back and by the next run finishing a killed one.
class Undo {
 public:
  Undo(TTargetFolder& folder, const Spot& home, std::vector<std::string>& left)
      : f_(folder), home_(home), left_(left) {}

  // Whether `item` names only what the transaction that wrote it makes: its
  // waiting file in its own folder (or beside its target) and its aside in
  // its own folder. A journal found on the disk is trusted no further.
  bool Own(const journal::Item& item) const {
    const bool asideHome = InHome(item.aside.folder) && IsNumbered(item.aside.name, 'a');
    if (item.Removal()) return asideHome;
    const bool heldHome = InHome(item.held.folder) && IsNumbered(item.held.name, 'h');
    const bool heldBeside = item.held.folder == item.target.folder && IsBesideName(item.held.name);
    return (heldHome || heldBeside) && InHome(item.aside.folder) &&
           IsNumbered(item.aside.name, 'a');
  }

  // The run's folder itself, or one of its numbered subfolders.
  bool InHome(std::string_view folder) const {
    const std::string_view home = home_.name;
    if (folder == home) return true;
    return folder.size() > home.size() + 1 && folder.substr(0, home.size()) == home &&
           IsSeparator(folder[home.size()]) && IsNumbered(folder.substr(home.size() + 1), 'd');
  }

  // Takes one planned file back: the file it put at its target goes, and
  // what stood there comes back. Looks at the disk only, so it is right
  // whichever step a kill interrupted, and harmless when repeated.
  void Item(const journal::Item& item) {
    if (!Own(item)) {
      left_.push_back(f_.Display(item.target));
      return;
    }
    if (item.Removal()) return Unremove(item);
    FileId at{}, kept{};
    const bool standing = f_.Identify(item.target, at);
    const bool aside = f_.Identify(item.aside, kept);
    if (standing && at == item.id) {
      const int err = aside ? f_.Rename(item.aside, item.target, true) : f_.Remove(item.target);
      if (err != 0) return Keep(item.target);
      restored_ += aside ? 1 : 0;
    } else if (aside && !standing) {
      // Moved aside, and killed before the new file took the name.
      if (f_.Rename(item.aside, item.target, false) != 0) return Keep(item.aside);
      ++restored_;
    } else if (aside && at == kept) {
      // A second name of the file that still stands there (Windows).
      if (f_.Remove(item.aside) != 0) return Keep(item.aside);
    } else if (aside) {
      // Another file came to stand at the name since: both stay.
      return Keep(item.aside);
    }
    Waiting(item.held);
  }

  // Removes a file that waits under one of the transaction's names.
  void Waiting(const Spot& held) {
    if (f_.Remove(held) != 0 && !Gone(f_, held)) Keep(held);
  }

  // Removes what is left of the transaction's own folder, journal last, and
  // the folder itself; only its own kinds of names.
  void Home(std::unique_ptr<TStream>& journal, bool asides) {
    if (!left_.empty()) return;  // the journal still says what is left
    for (const std::string& name : f_.List(home_.name, "d", kMaxList)) {
      if (!IsNumbered(name, 'd')) continue;
      const Spot shard{home_.name, name};
      const std::string folder = home_.name + "/" + name;
      Clear(folder, asides);
      if (!left_.empty()) return;
      f_.RemoveFolder(shard);  // not empty only where another's names are
    }
    Clear(home_.name, asides);
    if (!left_.empty()) return;
    journal.reset();  // closed first: Windows removes no open file
    const Spot j{home_.name, std::string(FileTransaction::kJournalName)};
    if (f_.Remove(j) != 0 && !Gone(f_, j)) return Keep(j);
    f_.RemoveFolder(home_);
  }

  int Restored() const { return restored_; }

 private:
  // A removal taken back: what was moved aside returns, but never over a
  // name that another file took since (both then stay, named). Nothing
  // aside: it was never moved, or is back already.
  void Unremove(const journal::Item& item) {
    FileId kept{};
    if (!f_.Identify(item.aside, kept)) return;
    if (f_.Rename(item.aside, item.target, false) != 0) return Keep(item.aside);
    ++restored_;
  }

  static constexpr std::size_t kMaxList = 1u << 20;

  // Removes the held files (and, once no longer needed, the asides) in one
  // folder of the run's own.
  void Clear(const std::string& folder, bool asides) {
    for (const char letter : {'h', 'a'}) {
      if (letter == 'a' && !asides) continue;
      for (const std::string& name : f_.List(folder, std::string(1, letter), kMaxList)) {
        if (IsNumbered(name, letter)) Waiting({folder, name});
      }
    }
  }

  void Keep(const Spot& at) { left_.push_back(f_.Display(at)); }

  TTargetFolder& f_;
  const Spot& home_;
  std::vector<std::string>& left_;
  int restored_ = 0;
};

// Reads a whole journal, bounded.
std::string ReadAll(TStream& s) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < journal::kMaxSize + 8) {
    const std::int32_t n = s.Read(buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

}  // namespace

FileTransaction::FileTransaction(std::string root) : folder_(std::move(root)) {}

FileTransaction::~FileTransaction() {
  if (!committed_) Rollback();
}

bool FileTransaction::Begin(std::string& why) {
  if (ended_) {
    why = "Cannot create folder \"" + folder_.Display("") + "\". The transaction has ended";
    return false;
  }
  if (begun_) return true;
  if (!folder_.MakeFolders("", why)) return false;
  // What killed runs left, before anything of this one is made.
  for (const std::string& name : folder_.List("", kFolderPrefix, 64)) {
    if (!IsHomeName(name)) continue;
    const Spot home{"", name};
    int error = 0;
    std::unique_ptr<TStream> j =
        folder_.OpenLocked({name, std::string(kJournalName)}, false, error);
    if (!j && TTargetFolder::IsBusy(error)) continue;  // a live run's
    journal::Contents c;
    const bool read = j && journal::Parse(ReadAll(*j), c);
    Undo undo(folder_, home, recovered_.left);
    const std::size_t before = recovered_.left.size();
    if (read && c.planned && !c.committed) {
      for (std::size_t i = c.plan.size(); i-- > 0;) undo.Item(c.plan[i]);
    }
    if (read) {
      for (const Spot& t : c.temps) {
        if (IsBesideName(t.name)) undo.Waiting(t);
      }
    }
    // Kept aside are the replaced files: removed only once they are no
    // longer needed (committed), or once every one was put back.
    if (recovered_.left.size() == before) undo.Home(j, read && c.planned);
    ++recovered_.journals;
    recovered_.restored += undo.Restored();
  }
  int error = 0;
  for (int attempt = 0; attempt < 16 && home_.name.empty(); ++attempt) {
    const Spot home{"", std::string(kFolderPrefix) + Hex16(folder_.Random())};
    error = folder_.MakeFolder(home);
    if (error == 0) home_ = home;
  }
  if (!home_.name.empty()) {
    journal_ = folder_.OpenLocked({home_.name, std::string(kJournalName)}, true, error);
  }
  if (!journal_ || !Append(journal::Head())) {
    why =
        "Cannot create folder \"" + folder_.Display(home_.name) + "\". " +
        (journal_ ? std::string("The journal cannot be written") : TTargetFolder::ErrorText(error));
    if (!home_.name.empty()) {
      journal_.reset();
      folder_.Remove({home_.name, std::string(kJournalName)});
      folder_.RemoveFolder(home_);
    }
    home_ = {};
    return false;
  }
  begun_ = true;
  return true;
}

bool FileTransaction::Append(const std::string& record) {
  return journal_ && journal_->Write(record.data(), static_cast<std::int32_t>(record.size())) ==
                         static_cast<std::int32_t>(record.size());
}

bool FileTransaction::Slot(std::string& wait, std::string& seq, std::string& why) {
  const std::size_t n = held_.size() + beside_.size() + removals_.size() + 1;
  seq = std::to_string(n);
  const std::size_t shard = (n - 1) / kPerShard + 1;
  std::string shardName(1, 'd');
  shardName += std::to_string(shard);
  wait = home_.name + "/" + shardName;
  if (shard > shards_) {
    // Removed with the run's folder, by this run or the next.
    const int error = folder_.MakeFolder({home_.name, shardName});
    if (error != 0) {
      why = "Cannot create folder \"" + folder_.Display(wait) + "\". " +
            TTargetFolder::ErrorText(error);
      return false;
    }
    shards_ = shard;
  }
  return true;
}

std::unique_ptr<TAtomicFile> FileTransaction::Create(std::string_view rel, std::string& why) {
  if (!Begin(why)) return nullptr;
  std::string wait, seq;
  if (!Slot(wait, seq, why)) return nullptr;
  journal::Item item{{wait, "h" + seq}, SplitSpot(rel), {wait, "a" + seq}, {}};
  if (!folder_.MakeFolders(item.target.folder, why)) return nullptr;
  if (!folder_.SameVolume(home_.name, item.target.folder)) {
    // No rename reaches it from the transaction's folder: the file waits
    // beside its target, named in the journal before it is made.
    item.held = {item.target.folder, ".bv" + Hex16(folder_.Random()) + ".part"};
    if (!Append(journal::TempRecord(item.held))) {
      why = "Cannot create file \"" + folder_.Display(rel) + "\". The journal cannot be written";
      return nullptr;
    }
    beside_.push_back(item.held);
  }
  auto file = folder_.CreateAt(rel, item.held, why);
  open_ = file.get();
  openItem_ = std::move(item);
  return file;
}

bool FileTransaction::Hold(TAtomicFile& file, std::int32_t stamp, std::string& why) {
  FileId id;
  if (&file != open_) {
    why = "Cannot create file. It was not made by this transaction";
    return false;
  }
  open_ = nullptr;
  if (!folder_.Close(file, stamp, id, why)) return false;
  openItem_.id = id;
  held_.push_back(std::move(openItem_));
  return true;
}

bool FileTransaction::Remove(std::string_view rel, const FileId& id, std::string& why) {
  const Spot target = SplitSpot(rel);
  if (planned_ || ended_) {
    why = "Cannot remove file \"" + folder_.Display(rel) + "\". The transaction has ended";
    return false;
  }
  // The caller's names are judged already; a journal that names anything
  // else, or one of the run's own names, would not be read back.
  bool safe = IsSafeRelativePath(rel) && IsSafeFileName(target.name);
  for (std::size_t i = 0, start = 0; safe && i <= rel.size(); ++i) {
    if (i == rel.size() || IsSeparator(rel[i])) {
      safe = !IsWorkingName(rel.substr(start, i - start));
      start = i + 1;
    }
  }
  if (!safe) {
    why = "Cannot remove file \"" + folder_.Display(rel) + "\". Unsafe file name";
    return false;
  }
  if (!Begin(why)) return false;
  if (!folder_.SameVolume(home_.name, target.folder)) {
    why = "Cannot remove file \"" + folder_.Display(rel) +
          "\". It is on another volume than the folder";
    return false;
  }
  std::string wait, seq;
  if (!Slot(wait, seq, why)) return false;
  removals_.push_back({{}, target, {wait, "a" + seq}, id});
  return true;
}

// Moves the file to go aside: only while the file at its name is still the
// one judged, and checked again once moved, since another could have taken
// the name between the look and the move; that one goes straight back.
int FileTransaction::TakeAway(const journal::Item& removal, bool& aside) {
  aside = false;
  FileId at{};
  if (!folder_.Identify(removal.target, at) || !(at == removal.id)) return 0;
  const int err = folder_.Rename(removal.target, removal.aside, false);
  if (err != 0) return err;
  aside = true;
  FileId kept{};
  if (folder_.Identify(removal.aside, kept) && kept == removal.id) return 0;
  const int back = folder_.Rename(removal.aside, removal.target, false);
  if (back == 0) aside = false;
  return back;
}

bool FileTransaction::Place(std::string& file, std::string& why) {
  if (!begun_ || (held_.empty() && removals_.empty())) return true;
  plan_ = removals_;
  plan_.insert(plan_.end(), held_.begin(), held_.end());
  Step("plan");
  if (!Append(journal::PlanRecord(plan_))) {
    file = folder_.Display(home_.name);
    why = "Cannot create file \"" + file + "\". The journal cannot be written";
    Rollback();
    return false;
  }
  planned_ = true;
  asides_.assign(plan_.size(), 0);
  // Removals first: a file placed under a name removed then finds it free.
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    const journal::Item& item = plan_[i];
    const bool removal = i < removals_.size();
    Step(removal ? "remove" : "place", removal ? i : i - removals_.size());
    bool aside = false;
    const int err =
        removal ? TakeAway(item, aside) : folder_.Place(item.held, item.target, item.aside, aside);
    asides_[i] = aside ? 1 : 0;
    if (err != 0) {
      file = folder_.Display(item.target);
      why = std::string(removal ? "Cannot remove file \"" : "Cannot create file \"") + file +
            "\". " + TTargetFolder::ErrorText(err);
      placeFailure_ = why;
      Rollback();
      return false;
    }
  }
  return true;
}

bool FileTransaction::Commit() {
  if (committed_) return true;
  committed_ = true;
  left_.clear();
  if (!begun_ || ended_) return true;
  Step("commit");
  // Not recorded (a full disk), the placing still stands for this run; only
  // a kill before the clean-up below would then take it back.
  Append(journal::CommitRecord());
  Step("clean");
  for (std::size_t i = 0; i < asides_.size(); ++i) {
    if (asides_[i] != 0 && folder_.Remove(plan_[i].aside) != 0 && !Gone(folder_, plan_[i].aside)) {
      left_.push_back(folder_.Display(plan_[i].aside));
    }
  }
  Undo(folder_, home_, left_).Home(journal_, true);
  ended_ = true;
  return true;
}

std::vector<std::string> FileTransaction::Rollback() {
  if (committed_ || ended_ || !begun_) return {};
  left_.clear();
  Undo undo(folder_, home_, left_);
  if (planned_) {
    for (std::size_t i = plan_.size(); i-- > 0;) undo.Item(plan_[i]);
  } else {
    for (const journal::Item& item : held_) undo.Waiting(item.held);
  }
  for (const Spot& t : beside_) undo.Waiting(t);
  undo.Home(journal_, planned_);
  held_.clear();
  removals_.clear();
  plan_.clear();
  asides_.clear();
  planned_ = false;
  ended_ = true;
  return left_;
}

}  // namespace bv
