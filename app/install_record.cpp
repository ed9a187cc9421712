#include "app/install_record.h"

#include <algorithm>

#include "backup/safepath.h"
#include "backup/seal.h"

namespace bv::sfx {

namespace {

constexpr std::string_view kMagic = "BVUN";
constexpr std::uint16_t kVersion = 1;
// A path the shortcut code takes (it refuses longer texts); names below the
// folder get the same bound, far inside what Windows' long paths allow.
constexpr std::size_t kMaxPath = 1024;

// Every part between backslashes is a name the installer would give a file
// itself; JudgeInstalled takes the last part of what it gets, so a part is
// good only when it comes back whole.
bool PartsPlaceable(std::string_view path, LeadBytePredicate isLead) {
  const LeadBytes lead = isLead ? LeadBytes::Of(isLead) : LeadBytes{};
  while (true) {
    const std::size_t cut = path.find('\\');
    const std::string_view part = path.substr(0, cut);
    const InstalledName judged = JudgeInstalled(part, lead);
    if (judged.verdict != NameVerdict::kPlaceable || judged.name.size() != part.size())
      return false;
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

void PutU16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, std::string_view text) {
  PutU16(out, static_cast<std::uint16_t>(text.size()));
  out.append(text);
}

// "Give me n bytes or fail" over the record's body.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  bool Take(std::size_t n, std::string_view& out) {
    if (n > rest_.size()) return false;
    out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return true;
  }
  bool U(std::size_t n, std::uint64_t& v) {
    std::string_view b;
    if (!Take(n, b)) return false;
    v = 0;
    for (std::size_t i = n; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(b[i]);
    return true;
  }
  bool Text(std::string& out) {
    std::uint64_t n = 0;
    std::string_view b;
    if (!U(2, n) || !Take(static_cast<std::size_t>(n), b)) return false;
    out.assign(b);
    return true;
  }
  // A count no larger than the bytes left could hold at `least` bytes each.
  bool Count(std::size_t least, std::uint64_t& n) { return U(4, n) && n <= rest_.size() / least; }
  bool Done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace

bool IsRecordableName(std::string_view name, LeadBytePredicate isLead) {
  return !name.empty() && name.size() <= kMaxPath && PartsPlaceable(name, isLead);
}

bool IsRecordableShortcut(std::string_view path, LeadBytePredicate isLead) {
  if (path.size() > kMaxPath || path.size() < 4) return false;
  std::string ext(path.substr(path.size() - 4));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  if (ext != ".lnk") return false;
  std::string_view rest;
  const char d = path[0];
  if (path.size() > 3 && ((d >= 'A' && d <= 'Z') || (d >= 'a' && d <= 'z')) && path[1] == ':' &&
      path[2] == '\\') {
    rest = path.substr(3);
  } else if (path.substr(0, 2) == "\\\\") {
    rest = path.substr(2);  // server and share are judged as parts too
  } else {
    return false;
  }
  return PartsPlaceable(rest, isLead);
}

std::string SerializeRecord(const InstallRecord& record, LeadBytePredicate isLead) {
  std::vector<const RecordedFile*> files;
  std::vector<const std::string*> shortcuts, folders;
  for (const RecordedFile& f : record.files) {
    if (IsRecordableName(f.name, isLead)) files.push_back(&f);
  }
  for (const std::string& s : record.shortcuts) {
    if (IsRecordableShortcut(s, isLead)) shortcuts.push_back(&s);
  }
  for (const std::string& f : record.folders) {
    if (IsRecordableName(f, isLead)) folders.push_back(&f);
  }
  std::string out(kMagic);
  PutU16(out, kVersion);
  PutU16(out, 0);
  PutText(out, record.program.substr(0, 0xFFFF));
  PutU32(out, static_cast<std::uint32_t>(files.size()));
  PutU32(out, static_cast<std::uint32_t>(shortcuts.size()));
  PutU32(out, static_cast<std::uint32_t>(folders.size()));
  for (const RecordedFile* f : files) {
    PutText(out, f->name);
    PutU64(out, f->size);
    PutU64(out, f->stamp);
  }
  for (const std::string* s : shortcuts) PutText(out, *s);
  for (const std::string* f : folders) PutText(out, *f);
  PutU32(out, seal::Crc32(0, out.data(), out.size()));
  return out;
}

bool ParseRecord(std::string_view bytes, InstallRecord& record, LeadBytePredicate isLead) {
  record = {};
  if (bytes.size() > kMaxRecordBytes || bytes.size() < kMagic.size() + 22) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader crcField(bytes.substr(body.size()));
  std::uint64_t crc = 0;
  if (!crcField.U(4, crc) || crc != seal::Crc32(0, body.data(), body.size())) return false;
  Reader in(body);
  std::string_view magic;
  std::uint64_t version = 0, reserved = 0, nFiles = 0, nShortcuts = 0, nFolders = 0;
  if (!in.Take(4, magic) || magic != kMagic || !in.U(2, version) || version != kVersion ||
      !in.U(2, reserved) || reserved != 0) {
    return false;
  }
  // Each entry takes at least its two length bytes and one byte of name.
  InstallRecord r;
  bool ok = in.Text(r.program) && in.Count(19, nFiles);
  ok = ok && in.Count(3, nShortcuts) && in.Count(3, nFolders);
  if (ok) r.files.resize(static_cast<std::size_t>(nFiles));
  for (RecordedFile& f : r.files) {
    ok = ok && in.Text(f.name) && IsRecordableName(f.name, isLead) && in.U(8, f.size) &&
         in.U(8, f.stamp);
  }
  if (ok) r.shortcuts.resize(static_cast<std::size_t>(nShortcuts));
  for (std::string& s : r.shortcuts) ok = ok && in.Text(s) && IsRecordableShortcut(s, isLead);
  if (ok) r.folders.resize(static_cast<std::size_t>(nFolders));
  for (std::string& f : r.folders) ok = ok && in.Text(f) && IsRecordableName(f, isLead);
  if (!ok || !in.Done()) return false;
  record = std::move(r);
  return true;
}

}  // namespace bv::sfx
