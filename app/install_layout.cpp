#include "app/install_layout.h"

#include <windows.h>

#include "app/sfx_names.h"

namespace bv {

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
// time is as the user left it.
void InstallLayout::NoteFolders(const std::string& placed) {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (lead_(static_cast<unsigned char>(placed[i])) && i + 1 < placed.size()) {
      ++i;  // the second byte of a character is never a separator
      continue;
    }
    if (placed[i] != '\\') continue;
    std::string folder = placed.substr(0, i);
    if (seen_.count(folder) != 0) continue;
    const std::string native =
        sfx::JoinPath(folder_, folder, [](unsigned char c) { return IsDBCSLeadByte(c) != FALSE; });
    if (GetFileAttributesA(native.c_str()) == INVALID_FILE_ATTRIBUTES) made_.push_back(folder);
    seen_.insert(std::move(folder));
  }
}

void InstallLayout::RemoveMadeFolders(TTargetFolder& target) const {
  // A folder is met before any folder inside it, so the reverse order
  // empties each before its parent is tried.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    const std::string& folder = *it;
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < folder.size(); ++i) {
      if (lead_(static_cast<unsigned char>(folder[i])) && i + 1 < folder.size()) {
        ++i;
      } else if (folder[i] == '\\') {
        cut = i;
      }
    }
    const Spot at = cut == std::string::npos ? Spot{"", folder}
                                             : Spot{folder.substr(0, cut), folder.substr(cut + 1)};
    target.RemoveFolder(at);
  }
}

}  // namespace bv
