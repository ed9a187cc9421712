// `info`: what a source is. For an installer, the three fields stamped into
// it, where its archive lies and whether a signature is attached; for every
// archive its title, volumes, files, decoded size, the data methods used and
// whether its list entry is there and agrees with the files. Human text, or
// one JSON object with --json.
//
// The archive is decoded to its end, as `list` does: only decoding gives the
// files' sizes and shows whether the list entry agrees with them. Like `list`,
// `info` reports; `test` is the verdict.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/installer_fields.h"
#include "cli/archive_input.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/json.h"
#include "cli/printable.h"
#include "cli/scan.h"

namespace bv::cli {
namespace {

// The most of a title that is shown; a writer keeps titles far shorter.
constexpr std::size_t kTitleKept = 64 * 1024;

struct Fields {
  bool found = false;
  std::string why;  // when not found
  std::string name, version, exe;
};

// The installer fields in the program image, [0, `end`) of `file`: the
// block after the one occurrence of the marker, each field's text up to its
// first NUL. Read block by block; moves the stream's position.
Fields ReadFields(TStream& file, std::int64_t end) {
  using namespace installer;
  Fields f;
  const std::string_view marker(kMarker, sizeof kMarker);
  constexpr std::int32_t kBlock = 64 * 1024;
  std::string window;  // the last bytes of the block before, then this block
  std::vector<std::int64_t> found;
  std::int64_t at = 0;  // the file offset of window[0]
  file.SetPosition(0);
  std::vector<char> block(kBlock);
  for (std::int64_t pos = 0; pos < end && found.size() < 2;) {
    const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(kBlock, end - pos));
    const std::int32_t n = file.Read(block.data(), want);
    if (n <= 0) break;
    window.append(block.data(), static_cast<std::size_t>(n));
    pos += n;
    for (std::size_t i = window.find(marker); i != std::string::npos && found.size() < 2;
         i = window.find(marker, i + 1)) {
      found.push_back(at + static_cast<std::int64_t>(i));
    }
    // Keep what could start a marker that the next block completes.
    const std::size_t keep = std::min(window.size(), marker.size() - 1);
    at += static_cast<std::int64_t>(window.size() - keep);
    window.erase(0, window.size() - keep);
  }
  if (found.size() != 1) {
    f.why = found.empty() ? "no installer fields in its program (not made from our stub)"
                          : "its program holds the fields' marker more than once";
    return f;
  }
  std::array<char, sizeof(FieldBlock)> bytes{};
  file.SetPosition(found[0]);
  if (found[0] + static_cast<std::int64_t>(bytes.size()) > end ||
      file.Read(bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
          static_cast<std::int32_t>(bytes.size())) {
    f.why = "its installer fields are cut off";
    return f;
  }
  auto text = [&](std::size_t offset, std::size_t width) {
    const char* p = bytes.data() + offset;
    return std::string(p, std::find(p, p + width, '\0'));
  };
  f.found = true;
  f.name = text(kNameOffset, kNameWidth);
  f.version = text(kVersionOffset, kVersionWidth);
  f.exe = text(kExeOffset, kExeWidth);
  return f;
}

// Text from the archive's system, as this one shows it: read through the
// names' code page, or as it is when it does not convert.
std::string AsRead(const NameCodec& names, const std::string& bytes) {
  std::string text, why;
  return names.ToUtf8(bytes, text, why) ? text : bytes;
}

struct Facts {
  Fields fields;  // an installer's
  // An installer's settings, from its seal (none when it has no seal).
  SettingsRead settingsRead = SettingsRead::kNone;
  InstallerSettings settings;
  std::string settingsWhy;  // when damaged
  std::int32_t volumes = 1;
  std::int64_t files = 0, bytes = 0;
  std::int64_t listSize = 0;  // the list entry's decoded size
  std::int64_t deflate = 0, store = 0, lzrw1kh = 0;
  std::int64_t archiveSize = 0;  // an installer's archive, its seal included
  bool listPresent = false;
  // What disagrees with the file list, as lines to say (of each kind the
  // first EntryCursor::kShownPerKind, then a count of the rest), and how
  // many disagreements there were.
  std::vector<std::string> problems;
  std::int64_t problemCount = 0;
  EntryCursor::Sealing sealing = EntryCursor::Sealing::kNone;
};

// Decodes every entry to its end, counting files, bytes and methods, and
// noting what the file list contradicts; a damaged file is said on `err`
// and raises `rc`. False when info ends here with `rc`, describing nothing:
// interrupted, or the walk could not go on.
bool ScanEntries(ArchiveInput& in, EntryCursor& cursor, std::FILE* err, Facts& facts, int& rc) {
  std::int64_t contradicted = 0;
  auto interrupted = [&] {
    rc = ReportInterrupted(err);
    return false;
  };
  auto damaged = [&](const std::string& what, int code) {
    rc = std::max(rc, Report(err, what, code));
  };
  ArchiveEntry entry;
  bool told = false;  // the failure that ends the walk was named with its entry
  for (;;) {
    if (Interrupted()) return interrupted();
    if (const Step st = cursor.Next(entry); !st.ok()) {
      if (Interrupted()) return interrupted();
      if (!told) damaged(in.Volumes().Explain(st.status), ExitFor(st.status));
      return false;
    }
    facts.volumes = cursor.Volume();
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    const bool isList = entry.kind == ArchiveEntry::Kind::kList;
    CountingSink counted;
    ChunkChecks checks;
    const EntryVerdict v = DecodeInto(cursor, counted, InterruptFlag(), &checks);
    facts.volumes = cursor.Volume();
    if (Interrupted()) return interrupted();
    if (v.end == EntryEnd::kContradicted) {
      if (contradicted++ < static_cast<std::int64_t>(EntryCursor::kShownPerKind)) {
        facts.problems.push_back(isList ? v.why : entry.stored + ": " + v.why);
      }
    } else if (!v.ok()) {
      // A file the archive itself shows to be damaged: named, and info
      // fails as test would, after saying all it can.
      damaged(v.end == EntryEnd::kVolumeFailed ? in.Volumes().Explain(v.status)
                                               : entry.stored + ": " + VerdictMessage(v),
              ExitFor(v.end));
      told = !cursor.InStep();
      continue;
    }
    if (isList) {
      facts.listPresent = true;
      facts.listSize = v.size;
      continue;
    }
    ++facts.files;
    facts.bytes += v.size;
    const std::string_view method = checks.Method();
    ++(method == "deflate" ? facts.deflate : method == "store" ? facts.store : facts.lzrw1kh);
  }
  const auto shown = static_cast<std::int64_t>(EntryCursor::kShownPerKind);
  if (contradicted > shown) {
    facts.problems.push_back(std::to_string(contradicted - shown) +
                             " more disagree with the archive's file list");
  }
  facts.problemCount = contradicted;
  return true;
}

// Scans the archive (ScanEntries), then takes what the walk found at its
// end and where the archive ends. False as ScanEntries.
bool Scan(ArchiveInput& in, std::FILE* err, Facts& facts, int& rc) {
  EntryCursor cursor(in.Reader(), &in.Header());
  cursor.SetGoOnAfterDamage(true);
  if (!ScanEntries(in, cursor, err, facts, rc)) return false;
  Source& src = in.Src();
  // The archive ends after its seal, when it has one.
  if (src.installer && facts.volumes == 1) {
    facts.archiveSize = src.stream->Position() - src.payload.offset;
    if (!in.Reader().Seals().empty()) facts.archiveSize += in.Reader().Seals().front().length;
  }
  // The walk's own findings at the end; the header's are shown beside its
  // fields instead.
  std::int64_t aboutHeader = 0;
  for (const std::string& p : cursor.Problems()) {
    if (p.starts_with("the header says")) {
      ++aboutHeader;
    } else {
      facts.problems.push_back(p);
    }
  }
  facts.problemCount += cursor.ProblemCount() - aboutHeader;
  facts.sealing = cursor.Sealed();
  // What the archive's own witnesses contradict fails info as it fails
  // test, and so does a broken seal.
  if (facts.problemCount > 0 || cursor.ProblemCount() > 0 ||
      facts.sealing == EntryCursor::Sealing::kBroken) {
    rc = std::max(rc, static_cast<int>(kFailed));
  }
  if (src.installer) {
    facts.fields = ReadFields(*src.stream, src.payload.offset);
    facts.settingsRead =
        ReadInstallerSettings(*src.stream, src.payload, facts.settings, facts.settingsWhy);
    // The installer would refuse to install; info says why, and fails as
    // for any damage.
    if (facts.settingsRead == SettingsRead::kDamaged) rc = std::max(rc, static_cast<int>(kFailed));
  }
  return true;
}

const char* SealText(EntryCursor::Sealing sealing) {
  switch (sealing) {
    case EntryCursor::Sealing::kSound:
      return "present, and every byte matches it";
    case EntryCursor::Sealing::kBroken:
      return "present, and the archive does not match it";
    case EntryCursor::Sealing::kNewer:
      return "of a later version: not checked";
    case EntryCursor::Sealing::kPartial:
      return "present on some volumes only";
    case EntryCursor::Sealing::kNone:
      break;
  }
  return "none (an archive made before seals, or by another writer)";
}

// Whether the header's file count and total agree with what decoding found.
bool HeaderAgrees(const ArchiveHeader& header, const Facts& facts) {
  return header.fileCount == facts.files && header.totalSize == facts.bytes + facts.listSize;
}

void WriteJson(const ArchiveInput& in, const Facts& facts, const InfoOptions& opt, std::FILE* out) {
  const Source& src = in.Src();
  const ArchiveHeader& header = in.Header();
  JsonObject o;
  o.Text("source", src.path);
  if (src.installer) {
    JsonObject inst;
    if (facts.fields.found) {
      inst.Text("name", AsRead(opt.names, facts.fields.name))
          .Text("version", AsRead(opt.names, facts.fields.version))
          .Text("exe", AsRead(opt.names, facts.fields.exe));
    } else {
      inst.Null("name").Null("version").Null("exe").Text("fields_problem", facts.fields.why);
    }
    if (facts.settingsRead == SettingsRead::kDamaged) {
      inst.Null("settings").Text("settings_problem", facts.settingsWhy);
    } else {
      const InstallerSettings& chosen = facts.settings;
      JsonObject settings;
      settings.Bool("keep_folders", chosen.keepFolders)
          .Bool("start_menu", chosen.startMenu)
          .Bool("per_user", chosen.perUser)
          .Bool("uninstall", chosen.uninstall);
      if (chosen.publisher.empty()) {
        settings.Null("publisher");
      } else {
        settings.Text("publisher", AsRead(opt.names, chosen.publisher));
      }
      settings.Int("unknown_flags", chosen.unknownFlags);
      inst.Raw("settings", settings.Str());
    }
    inst.Int("archive_offset", src.payload.offset)
        .Int("archive_size", facts.archiveSize)
        .Bool("signed", src.payload.signedFile);
    o.Raw("installer", inst.Str());
  } else {
    o.Null("installer");
  }
  JsonObject methods;
  if (facts.deflate) methods.Int("deflate", facts.deflate);
  if (facts.store) methods.Int("store", facts.store);
  if (facts.lzrw1kh) methods.Int("lzrw1kh", facts.lzrw1kh);
  JsonArray problems;
  for (const std::string& p : facts.problems) problems.Add(JsonString(p));
  JsonObject fileList;
  fileList.Bool("present", facts.listPresent)
      .Bool("agrees", facts.listPresent && facts.problemCount == 0)
      .Int("problem_count", facts.problemCount)
      .Raw("problems", problems.Str());
  JsonObject headerJson;
  headerJson.Int("files", header.fileCount)
      .Int("total_bytes", header.totalSize)
      .Bool("agrees", HeaderAgrees(header, facts));
  JsonObject seal;
  seal.Bool("present", facts.sealing != EntryCursor::Sealing::kNone)
      .Bool("sound", facts.sealing == EntryCursor::Sealing::kSound);
  JsonObject archive;
  archive.Text("title", AsRead(opt.names, header.title))
      .Int("title_length", header.titleLength)
      .Int("volumes", facts.volumes)
      .Int("files", facts.files)
      .Int("decoded_bytes", facts.bytes)
      .Raw("methods", methods.Str())
      .Raw("file_list", fileList.Str())
      .Raw("header", headerJson.Str())
      .Raw("seal", seal.Str());
  o.Raw("archive", archive.Str());
  const std::string text = o.Str() + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

// One line of the text: the key in a column of 12, and the value escaped,
// as is every text from the archive: this output is for people.
void Line(std::FILE* out, const char* key, const std::string& value) {
  const std::string text =
      std::string(key) + std::string(12 - std::strlen(key), ' ') + Printable(value) + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

// What the publisher chose, or what every installer does by default.
std::string SettingsText(const Facts& facts) {
  if (facts.settingsRead == SettingsRead::kDamaged) return "unreadable: " + facts.settingsWhy;
  const InstallerSettings& s = facts.settings;
  std::string text;
  for (const auto& [on, what] : {std::pair<bool, const char*>{s.keepFolders, "keeps folders"},
                                 {s.startMenu, "Start-menu shortcut"},
                                 {s.perUser, "per-user folder"},
                                 {s.uninstall, "uninstaller"}}) {
    if (!on) continue;
    if (!text.empty()) text += ", ";
    text += what;
  }
  if (s.unknownFlags != 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(s.unknownFlags));
    if (!text.empty()) text += ", ";
    text += std::string("unknown flags ") + hex + " (the installer refuses to install)";
  }
  if (text.empty()) {
    return "none (every file directly in its folder, a desktop shortcut, no uninstaller)";
  }
  return text;
}

// The installer's lines: its fields, where its archive lies, its signature.
void WriteInstallerText(const Source& src, const Facts& facts, const InfoOptions& opt,
                        std::FILE* out) {
  if (facts.fields.found) {
    Line(out, "name:", AsRead(opt.names, facts.fields.name));
    Line(out, "version:", AsRead(opt.names, facts.fields.version));
    Line(out, "exe:", AsRead(opt.names, facts.fields.exe));
  } else {
    Line(out, "fields:", facts.fields.why);
  }
  Line(out, "settings:", SettingsText(facts));
  if (!facts.settings.publisher.empty()) {
    Line(out, "publisher:", AsRead(opt.names, facts.settings.publisher));
  }
  Line(
      out, "archive:",
      std::to_string(facts.archiveSize) + " bytes at offset " + std::to_string(src.payload.offset));
  Line(out, "signature:",
       src.payload.signedFile ? "attached (a certificate table follows the trailer)" : "none");
}

void WriteText(const ArchiveInput& in, const Facts& facts, const InfoOptions& opt, std::FILE* out) {
  const Source& src = in.Src();
  const ArchiveHeader& header = in.Header();
  Line(out, "source:",
       (src.fromStdin ? "standard input" : src.path) +
           (src.installer ? " (installer)" : " (archive)"));
  if (src.installer) WriteInstallerText(src, facts, opt, out);
  const std::string title = AsRead(opt.names, header.title);
  if (header.titleLength == 0) {
    Line(out, "title:", "(none)");
  } else if (header.title.size() < static_cast<std::size_t>(header.titleLength)) {
    Line(out, "title:", title + "... (" + std::to_string(header.titleLength) + " bytes)");
  } else {
    Line(out, "title:", title);
  }
  Line(out, "volumes:", std::to_string(facts.volumes));
  Line(out, "seal:", SealText(facts.sealing));
  std::string files = std::to_string(facts.files);
  std::string size = std::to_string(facts.bytes) + " bytes";
  if (header.fileCount != facts.files) {
    files += " (the header says " + std::to_string(header.fileCount) + ")";
  }
  if (header.totalSize != facts.bytes + facts.listSize) {
    size += " (the header says " + std::to_string(header.totalSize - facts.listSize) + ")";
  }
  Line(out, "files:", files);
  Line(out, "size:", size);
  std::string methods;
  for (const auto& [name, count] : {std::pair<const char*, std::int64_t>{"deflate", facts.deflate},
                                    {"store", facts.store},
                                    {"lzrw1kh", facts.lzrw1kh}}) {
    if (count == 0) continue;
    if (!methods.empty()) methods += ", ";
    methods += std::string(name) + " " + std::to_string(count);
  }
  Line(out, "methods:", methods.empty() ? "none (no files)" : methods);
  if (!facts.listPresent) {
    Line(out, "file list:", "none");
  } else if (facts.problemCount == 0) {
    Line(out, "file list:", "agrees with the files");
  } else {
    Line(out, "file list:",
         "disagrees with the files in " + Count(facts.problemCount, "place", "places"));
    for (const std::string& p : facts.problems) Line(out, "", "- " + p);
  }
}

}  // namespace

int Info(const std::string& source, const InfoOptions& opt, std::FILE* out, std::FILE* err) {
  ArchiveInput in;
  if (const int rc = in.Open(source, err, nullptr, kTitleKept); rc != kOk) return rc;
  Facts facts;
  int rc = kOk;
  if (!Scan(in, err, facts, rc)) return rc;
  (opt.json ? WriteJson : WriteText)(in, facts, opt, out);
  return rc;
}

}  // namespace bv::cli
