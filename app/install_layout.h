// Where an install puts each file below its folder: every file directly in
// it under the last part of its stored name (what installers always did),
// or, when the publisher chose to keep folders, at the stored name's whole
// path, every part held to the same rule (JudgeInstalledPath,
// backup/safepath.h). The parts are outside input: a name that is empty, a
// device, or one Windows would refuse or rewrite fails its entry, and with
// it the install.
//
// The folders below the install's folder that a kept layout needs are made
// by the transaction as it writes each file; those that were not there
// before are noted, so that a failed install removes them again (when they
// are empty, never through a link) and leaves no new folders behind.
#pragma once

#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/safepath.h"
#include "platform/target_folder.h"

namespace bv {

class InstallLayout {
 public:
  // `folder` the install's folder as the user gave it (native, for looking
  // at what is there), `lead` the code page's lead bytes.
  InstallLayout(bool keepFolders, std::string folder, LeadBytes lead);
  InstallLayout(const InstallLayout&) = delete;
  InstallLayout& operator=(const InstallLayout&) = delete;

  // The restore's plan (TRestorePlan::Place); it refers to this object.
  TRestorePlan Plan();

  // Removes the folders below the root of `target` that the plan found
  // missing, deepest first, each only when empty.
  void RemoveMadeFolders(TTargetFolder& target) const;
  // The folders the plan found missing so far, in the order met.
  const std::vector<std::string>& MadeFolders() const { return made_; }

 private:
  void NoteFolders(const std::string& placed);

  bool keepFolders_;
  std::string folder_;
  LeadBytes lead_;
  std::string last_;               // the path placed before, in archive spelling
  std::vector<std::string> made_;  // the folders not there when met, in that order
};

}  // namespace bv
