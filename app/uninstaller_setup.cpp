// What an install that leaves an uninstaller does beside the restore
// (UninstallerSetup, app/uninstall.h).
#include <windows.h>

#include <algorithm>
#include <vector>

#include "app/sfxmain.h"
#include "app/uninstall.h"
#include "app/uninstall_key.h"
#include "backup/payload.h"
#include "backup/transaction.h"

namespace bv {

namespace {

bool IsLead(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

// The name below the folder in the one spelling the record keeps.
std::string RecordName(const Spot& at) {
  std::string name = at.folder.empty() ? at.name : at.folder + "\\" + at.name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

bool WriteAll(TAtomicFile& file, const void* data, std::size_t size) {
  return file.Write(data, static_cast<std::int32_t>(size)) == static_cast<std::int32_t>(size);
}

}  // namespace

UninstallerSetup::UninstallerSetup(std::string folder, TStream& program, std::string publisher)
    : folder_(std::move(folder)), program_(program), publisher_(std::move(publisher)) {
  // Spelt as the uninstaller will find its own folder (no closing
  // backslash), so that it knows the key for its own.
  const std::string exe = JoinPath(folder_, std::string(sfx::kUninstallerName));
  root_ = exe.substr(0, exe.size() - sfx::kUninstallerName.size() - 1);
}

bool UninstallerSetup::Settle(FileTransaction& tx, const std::vector<std::string>& shortcuts,
                              const std::vector<std::string>& madeFolders, std::string& file,
                              std::string& why) {
  // An earlier install here: what it made and this one no longer ships goes
  // with this one's files. A record that cannot be read names nothing.
  if (!ReadInstallRecord(JoinPath(folder_, std::string(sfx::kRecordName)), previous_))
    previous_ = {};

  next_ = {};
  next_.program = AppName();
  for (const journal::Item& item : tx.Held()) {
    sfx::RecordedFile f{RecordName(item.target), 0, 0};
    // Held under the names of the uninstaller or its record, an archive's
    // file is replaced by them below.
    if (sfx::SameName(f.name, sfx::kUninstallerName) || sfx::SameName(f.name, sfx::kRecordName)) {
      continue;
    }
    // As it will stand: placing renames it, size and time unchanged.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    const std::string waiting = tx.Folder().Display(item.held);
    if (!GetFileAttributesExA(waiting.c_str(), GetFileExInfoStandard, &data)) {
      file = waiting;
      why = "Cannot read file \"" + waiting + "\"";
      return false;
    }
    f.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    f.stamp = (std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
              data.ftLastWriteTime.dwLowDateTime;
    // A later file of the same name wins, in the record as on the disk.
    auto same =
        std::find_if(next_.files.begin(), next_.files.end(),
                     [&](const sfx::RecordedFile& r) { return sfx::SameName(r.name, f.name); });
    if (same != next_.files.end()) {
      *same = std::move(f);
    } else {
      next_.files.push_back(std::move(f));
    }
  }
  next_.shortcuts = shortcuts;
  for (std::string f : madeFolders) {
    std::replace(f.begin(), f.end(), '/', '\\');
    next_.folders.push_back(std::move(f));
  }
  next_ = sfx::CarryFolders(previous_, std::move(next_));

  // The previous install's files that this one no longer ships go in the
  // same transaction as this one's files, so that a run killed or failed
  // on the way leaves them, still named by the record that stays, and one
  // that stands has removed them. Each is judged here, just before the
  // plan is made: only the file recorded (its size and time) goes; a
  // changed one stays, the user's, as does one made read-only since (its
  // aside could not be deleted at the commit). One the transaction cannot
  // take (on another volume) stays too, named by the new record for the
  // uninstaller.
  for (const sfx::RecordedFile& f : sfx::NoLongerShipped(previous_, next_).files) {
    if (sfx::SameName(f.name, sfx::kUninstallerName) || sfx::SameName(f.name, sfx::kRecordName)) {
      continue;  // held anew below
    }
    // (A recorded name holds no two-byte character ending in a backslash.)
    const std::size_t cut = f.name.rfind('\\');
    const Spot at = cut == std::string::npos ? Spot{"", f.name}
                                             : Spot{f.name.substr(0, cut), f.name.substr(cut + 1)};
    TTargetFolder::Facts facts;
    if (!tx.Folder().Describe(at, facts) || facts.readOnly || facts.size != f.size ||
        facts.writeTime != f.stamp) {
      continue;
    }
    if (std::string refused; !tx.Remove(f.name, facts.id, refused)) next_.files.push_back(f);
  }

  // The uninstaller is this program's image alone: nothing after it, so
  // that it knows its role (IsUninstaller).
  const auto fail = [&](const std::string& name) {
    file = tx.Folder().Display(name);
    if (why.empty()) why = "Cannot create file \"" + file + "\"";
    return false;
  };
  auto exe = tx.Create(sfx::kUninstallerName, why);
  if (!exe) return fail(std::string(sfx::kUninstallerName));
  const std::int64_t image = ProgramImageEnd(program_);
  program_.SetPosition(0);
  std::vector<char> buffer(64 * 1024);
  for (std::int64_t left = image; left > 0;) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, buffer.size()));
    if (image <= 2 || program_.Read(buffer.data(), n) != n || !WriteAll(*exe, buffer.data(), n)) {
      return fail(std::string(sfx::kUninstallerName));
    }
    left -= n;
  }
  // Dated when written: the uninstaller and its record are no archive entries.
  if (!tx.Hold(*exe, -1, why)) return fail(std::string(sfx::kUninstallerName));
  auto record = tx.Create(sfx::kRecordName, why);
  const std::string bytes = sfx::SerializeRecord(next_, IsLead);
  if (!record || !WriteAll(*record, bytes.data(), bytes.size()) || !tx.Hold(*record, -1, why)) {
    return fail(std::string(sfx::kRecordName));
  }
  uninstallerBytes_ = static_cast<std::uint64_t>(image) + bytes.size();
  return true;
}

bool UninstallerSetup::Register(std::string& why) {
  UninstallEntry e;
  e.name = AppName();
  e.version = AppVersion();
  e.publisher = publisher_;
  e.uninstaller = JoinPath(folder_, std::string(sfx::kUninstallerName));
  e.folder = root_;
  e.icon = JoinPath(folder_, AppExe());
  e.bytes = uninstallerBytes_;
  for (const sfx::RecordedFile& f : next_.files) e.bytes += f.size;
  return WriteUninstallEntry(e, keyMade_, why);
}

void UninstallerSetup::Unregister() {
  if (!keyMade_) return;
  std::string why;
  RemoveUninstallEntry(AppName(), root_,
                       why);  // a key that stays names an uninstaller that is gone
  keyMade_ = false;
}

void UninstallerSetup::RemoveOldShortcuts() {
  sfx::InstallRecord gone = sfx::NoLongerShipped(previous_, next_);
  gone.files.clear();  // removed with the install's files, or kept named
  if (gone.shortcuts.empty()) return;
  RemoveRecordedItems(root_, JoinPath(folder_, AppExe()), gone);
}

}  // namespace bv
