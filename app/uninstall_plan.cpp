#include "app/uninstall_plan.h"

#include <algorithm>

namespace bv::sfx {

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::size_t Depth(const std::string& name) {
  return static_cast<std::size_t>(std::count(name.begin(), name.end(), '\\'));
}

// `name` lies in `folder` or below it.
bool Below(std::string_view name, std::string_view folder) {
  return name.size() > folder.size() && name[folder.size()] == '\\' &&
         SameName(name.substr(0, folder.size()), folder);
}

template <typename List, typename Name>
bool Names(const List& list, std::string_view name, Name nameOf) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& item) { return SameName(nameOf(item), name); });
}

// One folder of the record: removed when empty, else kept in the record
// while it holds what the install left.
void RemoveFolder(const std::string& f, RemovalSite& site, RemovalOutcome& out) {
  std::string why;
  const Removal r = site.RemoveFolder(f, why);
  if (r == Removal::kGone || r == Removal::kRemoved) return;
  // A folder kept by what the install left stays the install's; one kept
  // only by the user's own files is theirs from now on.
  const bool holdsOurs =
      std::any_of(out.remaining.files.begin(), out.remaining.files.end(),
                  [&](const RecordedFile& file) { return Below(file.name, f); }) ||
      std::any_of(out.remaining.folders.begin(), out.remaining.folders.end(),
                  [&](const std::string& sub) { return Below(sub, f); });
  if (r == Removal::kFailed) out.failed.push_back(f + ": " + why);
  if (holdsOurs || r == Removal::kFailed) out.remaining.folders.push_back(f);
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

RemovalOutcome RemoveRecorded(const InstallRecord& record, RemovalSite& site) {
  RemovalOutcome out;
  std::string why;
  for (const RecordedFile& f : record.files) {
    why.clear();
    switch (site.RemoveFile(f, why)) {
      case Removal::kGone:
      case Removal::kRemoved:
        break;
      case Removal::kKept:
        out.changed.push_back(f.name);
        out.remaining.files.push_back(f);
        break;
      case Removal::kFailed:
        out.failed.push_back(f.name + ": " + why);
        out.remaining.files.push_back(f);
        break;
    }
  }
  for (const std::string& s : record.shortcuts) {
    why.clear();
    if (site.RemoveShortcut(s, why) == Removal::kFailed) {
      out.failed.push_back(s + ": " + why);
      out.remaining.shortcuts.push_back(s);
    }
  }
  // Deepest first, so that a folder emptied of its subfolders goes too; a
  // walk per depth rather than a sort keeps the stub small.
  std::size_t deepest = 0;
  for (const std::string& f : record.folders) deepest = std::max(deepest, Depth(f));
  for (std::size_t depth = deepest + 1; depth-- > 0;) {
    for (const std::string& f : record.folders) {
      if (Depth(f) == depth) RemoveFolder(f, site, out);
    }
  }
  return out;
}

InstallRecord NoLongerShipped(const InstallRecord& previous, const InstallRecord& next) {
  InstallRecord gone;
  if (!SameName(previous.program, next.program)) return gone;
  for (const RecordedFile& f : previous.files) {
    if (!Names(next.files, f.name,
               [](const RecordedFile& n) -> std::string_view { return n.name; })) {
      gone.files.push_back(f);
    }
  }
  for (const std::string& s : previous.shortcuts) {
    if (!Names(next.shortcuts, s, [](const std::string& n) -> std::string_view { return n; })) {
      gone.shortcuts.push_back(s);
    }
  }
  return gone;
}

InstallRecord CarryFolders(const InstallRecord& previous, InstallRecord next) {
  if (!SameName(previous.program, next.program)) return next;
  for (const std::string& f : previous.folders) {
    if (!Names(next.folders, f, [](const std::string& n) -> std::string_view { return n; })) {
      next.folders.push_back(f);
    }
  }
  return next;
}

}  // namespace bv::sfx
