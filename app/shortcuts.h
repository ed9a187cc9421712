// The install's shortcuts, made together or not at all: the desktop one
// always, the Start-menu one when the publisher asked for it.
//
// Every shortcut is saved to a temporary beside its name first (the shell's
// Save opens a name as it finds it, so it would write through a symbolic
// link left at the shortcut's own name) and renamed over that name only
// when every one is saved. Each but the last keeps the shortcut it replaces
// aside, under a second name, until the install commits: a later one that
// cannot be put in place takes the earlier ones back and puts the old ones
// back. The last is renamed over its name in one step, as a single shortcut
// always was, so an install with the desktop shortcut alone does exactly
// what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bv {

// What every shortcut of an install holds (as CreateShortcut takes them).
struct LinkFields {
  std::string description, target, icon, workingDir, arguments;
  std::int32_t iconIndex = 0;
  std::int32_t showMode = 0;  // 0 normal, 1 minimised, 2 maximised, others the default
};

// Saves the shell link `fields` describe at `path` exactly (a temporary the
// caller made room for). Raises Exception "IShellLink initialization
// error!", "IPersistFile initialization error!", or `saveError` when the
// link cannot be saved.
void SaveShellLink(const std::string& path, const LinkFields& fields, const std::string& saveError);

class ShortcutSet {
 public:
  ShortcutSet() = default;
  ShortcutSet(const ShortcutSet&) = delete;
  ShortcutSet& operator=(const ShortcutSet&) = delete;
  // Anything put in place and not committed is taken back.
  ~ShortcutSet();

  // A shortcut to make at `linkPath` (its full name, ".lnk" included), in
  // the order made; the last is put in place last.
  void Add(std::string linkPath);

  // Saves every shortcut, then puts each in place. Raises the errors of
  // SaveShellLink (Save's naming the shortcut: "IPersistFile.Save - Link
  // creation error!\rFile Name \"<link path>\""), the same when one cannot
  // be put in place, and "Shortcut text longer than 1024 bytes". On a raise
  // nothing is left changed: what was put in place is taken back.
  void Make(const LinkFields& fields);

  // The shortcuts stand: the ones they replaced are deleted.
  void Commit();
  // Takes back every shortcut put in place and puts back what each
  // replaced; again is harmless.
  void Rollback();

 private:
  struct Link {
    std::string path, temp, aside;
    bool placed = false, kept = false;  // put in place; the old one kept aside
  };
  std::vector<Link> links_;
};

}  // namespace bv
