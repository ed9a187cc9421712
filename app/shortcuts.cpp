#include "app/shortcuts.h"

#include <objidl.h>
#include <shlobj.h>

#include <initializer_list>

#include "platform/sysutils.h"
#include "platform/win32/scoped.h"

namespace bv {
namespace {

// The shell link's class and interfaces by their published identifiers. Defined
// here: the import library that also has them is one object of every GUID
// Windows knows, over 100 KB of it in the stub.
constexpr CLSID kClsidShellLink = {0x00021401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidShellLinkA = {0x000214EE, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID kIidPersistFile = {0x0000010B, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

Exception SaveError(const std::string& linkPath) {
  return Exception(Format("IPersistFile.Save - Link creation error!\rFile Name \"%s\"", linkPath));
}

}  // namespace

void SaveShellLink(const std::string& path, const LinkFields& f, const std::string& saveError) {
  // Declared before the interface pointers, so that they are released before
  // COM is uninitialised.
  const win::ScopedComInit com;
  win::ComPtr<IShellLinkA> link;
  if (!com.Usable() || FAILED(CoCreateInstance(kClsidShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                               kIidShellLinkA, link.PutVoid()))) {
    throw Exception("IShellLink initialization error!");
  }
  win::ComPtr<IPersistFile> file;
  if (FAILED(link->QueryInterface(kIidPersistFile, file.PutVoid()))) {
    throw Exception("IPersistFile initialization error!");
  }
  // The setters' results are not examined: a field the shell refuses keeps its
  // default and the link is saved all the same.
  link->SetDescription(f.description.c_str());
  link->SetPath(f.target.c_str());
  link->SetIconLocation(f.icon.c_str(), f.iconIndex);
  link->SetWorkingDirectory(f.workingDir.c_str());
  link->SetArguments(f.arguments.c_str());
  switch (f.showMode) {
    case 0:
      link->SetShowCmd(SW_SHOWNORMAL);
      break;
    case 1:
      link->SetShowCmd(SW_SHOWMINNOACTIVE);
      break;
    case 2:
      link->SetShowCmd(SW_SHOWMAXIMIZED);
      break;
    default:
      break;
  }
  // At most 511 UTF-16 units and the NUL; a path that does not fit becomes the
  // empty name, which Save refuses.
  wchar_t wide[512];
  if (MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, 512) == 0) wide[0] = L'\0';
  if (FAILED(file->Save(wide, TRUE))) throw Exception(saveError);
  // Released in reverse order of creation: IPersistFile first, then the link,
  // then COM.
}

ShortcutSet::~ShortcutSet() { Rollback(); }

void ShortcutSet::Add(std::string linkPath) {
  Link link;
  const std::string pid = std::to_string(GetCurrentProcessId());
  link.temp = linkPath + "." + pid + ".tmp";
  link.aside = linkPath + "." + pid + ".old";
  link.path = std::move(linkPath);
  links_.push_back(std::move(link));
}

void ShortcutSet::Make(const LinkFields& f) {
  // Every text passes through one 1,025-byte buffer on its way to the shell;
  // a longer one is refused rather than cut.
  constexpr std::size_t kMaxText = 1024;
  for (const Link& link : links_) {
    for (const std::string* s : std::initializer_list<const std::string*>{
             &link.path, &f.description, &f.target, &f.icon, &f.workingDir, &f.arguments}) {
      if (s->size() > kMaxText) throw Exception("Shortcut text longer than 1024 bytes");
    }
  }
  try {
    // Any leftover at a temporary's name (a link as well) is removed first:
    // Save would open it as it finds it.
    for (const Link& link : links_) {
      DeleteFileA(link.temp.c_str());
      SaveShellLink(link.temp, f, SaveError(link.path).Message());
    }
    for (std::size_t i = 0; i < links_.size(); ++i) {
      Link& link = links_[i];
      // MoveFileEx moves and replaces a link standing at the name itself,
      // never what it points at.
      if (i + 1 < links_.size()) {
        const DWORD attrs = GetFileAttributesA(link.path.c_str());
        if (attrs != INVALID_FILE_ATTRIBUTES &&
            (!(attrs & FILE_ATTRIBUTE_DIRECTORY) || (attrs & FILE_ATTRIBUTE_REPARSE_POINT))) {
          DeleteFileA(link.aside.c_str());
          if (!MoveFileExA(link.path.c_str(), link.aside.c_str(), 0)) throw SaveError(link.path);
          link.kept = true;
        }
      }
      if (!MoveFileExA(link.temp.c_str(), link.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw SaveError(link.path);
      }
      link.placed = true;
    }
  } catch (...) {
    Rollback();
    throw;
  }
}

void ShortcutSet::Commit() {
  for (Link& link : links_) {
    if (link.kept) DeleteFileA(link.aside.c_str());
    link.kept = link.placed = false;
  }
  links_.clear();
}

void ShortcutSet::Rollback() {
  for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
    Link& link = *it;
    if (link.placed) {
      DeleteFileA(link.path.c_str());
    } else {
      DeleteFileA(link.temp.c_str());
    }
    if (link.kept) MoveFileExA(link.aside.c_str(), link.path.c_str(), 0);
    link.placed = link.kept = false;
  }
  links_.clear();
}

}  // namespace bv
