#include "app/install_layout.h"

#include <windows.h>

#include "app/sfx_names.h"

namespace bv {
namespace {

bool IsLead(unsigned char c) { return IsDBCSLeadByte(c) != FALSE; }

}  // namespace

InstallLayout::InstallLayout(bool keepFolders, std::string folder, LeadBytes lead)
    : keepFolders_(keepFolders), folder_(std::move(folder)), lead_(lead) {}

TRestorePlan InstallLayout::Plan() {
  TRestorePlan plan;
  plan.Place = [this](const std::string& name, std::string& placed) {
    if (!keepFolders_) {
      const InstalledName installed = JudgeInstalled(name, lead_);
      placed.assign(installed.name);
      return installed.verdict;
    }
    const NameVerdict verdict = JudgeInstalledPath(name, lead_, placed);
    if (verdict == NameVerdict::kPlaceable) NoteFolders(placed);
    return verdict;
  };
  return plan;
}

// Called before the entry's file is made, so a folder met for the first
// time is as the user left it; met again, it is there (the transaction made
// it for the file before), and not noted twice. The folders of the entry
// before are not looked at again: entries come folder by folder.
void InstallLayout::NoteFolders(const std::string& placed) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (lead_(static_cast<unsigned char>(placed[i])) && i + 1 < placed.size()) {
      ++i;  // the second byte of a character is never a separator
      continue;
    }
    if (placed[i] != '\\') continue;
    if (i < last_.size() && last_[i] == '\\' && last_.compare(0, i, placed, 0, i) == 0) continue;
    std::string folder = placed.substr(0, i);
    const std::string native = sfx::JoinPath(folder_, folder, IsLead);
    if (GetFileAttributesA(native.c_str()) == INVALID_FILE_ATTRIBUTES) {
      made_.push_back(std::move(folder));
    }
  }
  last_ = placed;
}

void InstallLayout::RemoveMadeFolders(TTargetFolder& target) const {
  // A folder is noted before any folder inside it, so the reverse order
  // empties each before its parent is tried.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    const std::string& folder = *it;
    const std::size_t cut = sfx::LastBackslash(folder, IsLead);
    const Spot at = cut == std::string::npos ? Spot{"", folder}
                                             : Spot{folder.substr(0, cut), folder.substr(cut + 1)};
    target.RemoveFolder(at);
  }
}

}  // namespace bv
