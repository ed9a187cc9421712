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
#include <cstring>
#include <optional>

#include "app/installer_fields.h"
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
// The most disagreements with the list entry that are named.
constexpr std::size_t kProblemsKept = 100;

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
  ArchiveHeader header;
  std::int32_t volumes = 1;
  std::int64_t files = 0, bytes = 0;
  std::int64_t listSize = 0;  // the list entry's decoded size
  std::int64_t deflate = 0, store = 0, lzrw1kh = 0;
  std::int64_t archiveEnd = 0;  // in the first volume, after the end record
  bool listPresent = false;
  std::vector<std::string> problems;  // the first kProblemsKept
  std::int64_t problemCount = 0;
};

}  // namespace

int Info(const std::string& source, const InfoOptions& opt, std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  Source src;
  if (const int rc = OpenOrReport(source, src, err); rc != kOk) return rc;
  Fields fields;
  if (src.installer) {
    fields = ReadFields(*src.stream, src.payload.offset);
    src.stream->SetPosition(src.payload.offset);
  }
  ConsoleVolumes volumes(src, err, nullptr);
  ArchiveReader reader(*src.stream, &volumes.Files());
  reader.SetSealEnd(ArchiveEnd(src));
  Facts facts;
  if (!reader.ReadHeader(facts.header, kTitleKept).ok()) {
    return Report(err, UnreadableArchive(src), kUnreadable);
  }

  auto problem = [&](const std::string& what) {
    if (facts.problems.size() < kProblemsKept) facts.problems.push_back(what);
    ++facts.problemCount;
  };
  int rc = kOk;
  // A file the archive itself shows to be damaged: named, and info fails as
  // test would, after saying all it can.
  auto damaged = [&](const std::string& what, int code) {
    rc = std::max(rc, Report(err, what, code));
  };

  EntryCursor cursor(reader, &facts.header);
  cursor.SetGoOnAfterDamage(true);
  ArchiveEntry entry;
  bool told = false;
  for (;;) {
    if (Interrupted()) return ReportInterrupted(err);
    if (const Step st = cursor.Next(entry); !st.ok()) {
      if (Interrupted()) return ReportInterrupted(err);
      if (!told) damaged(volumes.Explain(st.status), ExitFor(st.status));
      return rc;
    }
    facts.volumes = cursor.Volume();
    if (entry.kind == ArchiveEntry::Kind::kEnd) break;
    const bool isList = entry.kind == ArchiveEntry::Kind::kList;
    CountingSink counted;
    ChunkChecks checks;
    const EntryVerdict v = DecodeInto(cursor, counted, InterruptFlag(), &checks);
    facts.volumes = cursor.Volume();
    if (Interrupted()) return ReportInterrupted(err);
    if (v.end == EntryEnd::kContradicted) {
      problem(isList ? v.why : entry.stored + ": " + v.why);
    } else if (!v.ok()) {
      damaged(v.end == EntryEnd::kVolumeFailed ? volumes.Explain(v.status)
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
  // The archive ends after its seal, when it has one.
  if (facts.volumes == 1) {
    facts.archiveEnd = src.stream->Position();
    if (!reader.Seals().empty()) facts.archiveEnd += reader.Seals().front().length;
  }
  // The walk's own findings at the end; the header's are shown beside its
  // fields below.
  for (const std::string& p : cursor.Problems()) {
    if (!p.starts_with("the header says")) problem(p);
  }
  // What the archive's own witnesses contradict fails info as it fails
  // test.
  if (facts.problemCount > 0 || cursor.ProblemCount() > 0)
    rc = std::max(rc, static_cast<int>(kFailed));
  const EntryCursor::Sealing sealing = cursor.Sealed();
  const bool sealPresent = sealing != EntryCursor::Sealing::kNone;
  const bool sealSound = sealing == EntryCursor::Sealing::kSound;
  std::string sealText;
  switch (sealing) {
    case EntryCursor::Sealing::kNone:
      sealText = "none (an archive made before seals, or by another writer)";
      break;
    case EntryCursor::Sealing::kSound:
      sealText = "present, and every byte matches it";
      break;
    case EntryCursor::Sealing::kBroken:
      sealText = "present, and the archive does not match it";
      rc = std::max(rc, static_cast<int>(kFailed));
      break;
    case EntryCursor::Sealing::kNewer:
      sealText = "of a later version: not checked";
      break;
    case EntryCursor::Sealing::kPartial:
      sealText = "present on some volumes only";
      break;
  }
  const bool headerAgrees = facts.header.fileCount == facts.files &&
                            facts.header.totalSize == facts.bytes + facts.listSize;
  const std::string title = AsRead(opt.names, facts.header.title);
  const bool titleCut =
      facts.header.title.size() < static_cast<std::size_t>(facts.header.titleLength);
  const std::int64_t archiveSize = src.installer ? facts.archiveEnd - src.payload.offset : 0;

  if (opt.json) {
    JsonObject o;
    o.Text("source", src.path);
    if (src.installer) {
      JsonObject inst;
      if (fields.found) {
        inst.Text("name", AsRead(opt.names, fields.name))
            .Text("version", AsRead(opt.names, fields.version))
            .Text("exe", AsRead(opt.names, fields.exe));
      } else {
        inst.Null("name").Null("version").Null("exe").Text("fields_problem", fields.why);
      }
      inst.Int("archive_offset", src.payload.offset)
          .Int("archive_size", archiveSize)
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
    JsonObject header;
    header.Int("files", facts.header.fileCount)
        .Int("size", facts.header.totalSize)
        .Bool("agrees", headerAgrees);
    JsonObject archive;
    archive.Text("title", title)
        .Int("title_length", facts.header.titleLength)
        .Int("volumes", facts.volumes)
        .Int("files", facts.files)
        .Int("size", facts.bytes)
        .Raw("methods", methods.Str())
        .Raw("file_list", fileList.Str())
        .Raw("header", header.Str());
    JsonObject sealJson;
    sealJson.Bool("present", sealPresent).Bool("sound", sealSound);
    archive.Raw("seal", sealJson.Str());
    o.Raw("archive", archive.Str());
    const std::string text = o.Str() + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
    return rc;
  }

  // Every text from the archive is escaped: this output is for people.
  auto line = [&](const char* key, const std::string& value) {
    const std::string text =
        std::string(key) + std::string(12 - std::strlen(key), ' ') + Printable(value) + "\n";
    std::fwrite(text.data(), 1, text.size(), out);
  };
  const std::string shownSource = src.fromStdin ? "standard input" : src.path;
  line("source:", shownSource + (src.installer ? " (installer)" : " (archive)"));
  if (src.installer) {
    if (fields.found) {
      line("name:", AsRead(opt.names, fields.name));
      line("version:", AsRead(opt.names, fields.version));
      line("exe:", AsRead(opt.names, fields.exe));
    } else {
      line("fields:", fields.why);
    }
    line("archive:",
         std::to_string(archiveSize) + " bytes at offset " + std::to_string(src.payload.offset));
    line("signature:",
         src.payload.signedFile ? "attached (a certificate table follows the trailer)" : "none");
  }
  if (facts.header.titleLength == 0) {
    line("title:", "(none)");
  } else if (titleCut) {
    line("title:", title + "... (" + std::to_string(facts.header.titleLength) + " bytes)");
  } else {
    line("title:", title);
  }
  line("volumes:", std::to_string(facts.volumes));
  line("seal:", sealText);
  std::string files = std::to_string(facts.files);
  std::string size = std::to_string(facts.bytes) + " bytes";
  if (facts.header.fileCount != facts.files) {
    files += " (the header says " + std::to_string(facts.header.fileCount) + ")";
  }
  if (facts.header.totalSize != facts.bytes + facts.listSize) {
    size += " (the header says " + std::to_string(facts.header.totalSize - facts.listSize) + ")";
  }
  line("files:", files);
  line("size:", size);
  std::string methods;
  for (const auto& [name, count] : {std::pair<const char*, std::int64_t>{"deflate", facts.deflate},
                                    {"store", facts.store},
                                    {"lzrw1kh", facts.lzrw1kh}}) {
    if (count == 0) continue;
    if (!methods.empty()) methods += ", ";
    methods += std::string(name) + " " + std::to_string(count);
  }
  line("methods:", methods.empty() ? "none (no files)" : methods);
  if (!facts.listPresent) {
    line("file list:", "none");
  } else if (facts.problemCount == 0) {
    line("file list:", "agrees with the files");
  } else {
    line("file list:", "disagrees with the files in " + std::to_string(facts.problemCount) +
                           (facts.problemCount == 1 ? " place" : " places"));
    for (const std::string& p : facts.problems) line("", "- " + p);
    if (facts.problemCount > static_cast<std::int64_t>(facts.problems.size())) {
      line("", "- ... and " +
                   std::to_string(facts.problemCount -
                                  static_cast<std::int64_t>(facts.problems.size())) +
                   " more");
    }
  }
  return rc;
}

}  // namespace bv::cli
