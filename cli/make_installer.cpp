// `make-installer`: a stub with its fields stamped, the archive and the trailer.
//
// Everything is checked before the installer is written, since a bad
// installer fails only on its users' machines: the stub must be one of ours
// that no one stamped yet (or --force), the archive a single volume that
// decodes to its end with names the installer will restore, `--exe` a plain
// file name, and the output none of the inputs. Given files and folders
// instead of an archive, it packs them as `pack` does, with pack's checks,
// straight into the installer. The installer is written beside its name,
// read back as the tool's readers find and test an installer's archive, and
// put in place only then.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "app/install_record.h"
#include "app/installer_fields.h"
#include "app/tools/stamp.h"
#include "backup/installer_settings.h"
#include "backup/payload.h"
#include "backup/safepath.h"
#include "backup/seal.h"
#include "backup/seal_find.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/scan.h"
#include "cli/source.h"
#include "cli/stdin_stream.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace bv::cli {
namespace {

// The stub's bytes, checked to be a stub of ours.
std::vector<std::uint8_t> ReadStub(const std::string& stub, bool force) {
  const std::unique_ptr<TStream> file = OpenNamedFile(stub);
  TStream& in = *file;
  const std::int64_t size = in.Size();
  if (size > (64 << 20)) throw Exception(Quote(stub) + " is too large to be a stub");
  if (!IsPeImage(in)) throw Exception(Quote(stub) + " is not a program (no PE headers)");
  // Anything after the image is what an installer carries: its archive.
  if (ProgramImageEnd(in) < size && !force) {
    throw Exception(Quote(stub) +
                    " carries data after its program: it looks like an installer, not a stub "
                    "(--force to use it anyway)");
  }
  std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
  in.SetPosition(0);
  in.ReadBuffer(image.data(), static_cast<std::int32_t>(size));
  std::string name;
  bool untouched = false;
  try {
    untouched = installer::FieldsUntouched(image, name);
  } catch (const Exception& e) {
    throw Exception(Quote(stub) + ": " + e.Message());  // its field block is missing or cut
  }
  if (!untouched && !force) {
    throw Exception(Quote(stub) + " is already stamped (for " + Quote(name) +
                    "); --force stamps it again");
  }
  return image;
}

// The name the installer gives `stored`: the last part after its drive
// prefix, cut where the characters of the names' code page end.
InstalledName Installed(std::string_view stored, const NameCodec& names) {
  return JudgeInstalled(StoredRemainder(stored), names.Lead());
}

// The path an installer that keeps folders gives `stored`, below its folder,
// and its verdict.
NameVerdict InstalledPath(std::string_view stored, const NameCodec& names, std::string& placed) {
  return JudgeInstalledPath(StoredRemainder(stored), names.Lead(), placed);
}

// Why the installer would not install `stored` as written; empty when it
// would. It drops the first three characters of every name as the drive
// prefix and keeps the last part of what remains (every part, each judged
// alike, when it keeps folders), which must then be a name a Windows folder
// takes as it is, judged in the names' code page.
std::string Refusal(const std::string& stored, const NameCodec& names, bool keepFolders) {
  if (!HasDrivePrefix(stored)) {
    return Quote(stored) +
           " has no drive prefix (X:\\ or X:/); the installer would cut its first "
           "three characters";
  }
  if (JudgeStored(stored, StoredRemainder(stored)) != NameVerdict::kPlaceable) {
    return Quote(stored) + " is a name no restore takes";
  }
  InstalledName installed = Installed(stored, names);
  std::string path;
  if (keepFolders) {
    installed.verdict = InstalledPath(stored, names, path);
    installed.name = path;
  }
  std::string text, why;
  switch (installed.verdict) {
    case NameVerdict::kPlaceable:
      // Bytes that are no text in the code page would take another name on
      // the installer's system, or none.
      if (names.ToUtf8(installed.name, text, why)) return {};
      return Quote(stored) + ": " + why + " (--names-encoding names the code page of its names)";
    case NameVerdict::kTooLong:
      if (keepFolders) {
        return Quote(stored) + " has a part longer than the " + std::to_string(kMaxInstalledName) +
               " bytes a folder takes";
      }
      return Quote(stored) + " installs as a name of " +
             Count(static_cast<std::int64_t>(installed.name.size()), "byte", "bytes") +
             ", longer than the " + std::to_string(kMaxInstalledName) + " a folder takes";
    case NameVerdict::kNoFileName:
    case NameVerdict::kUnsafe:
      break;
  }
  if (keepFolders) {
    return Quote(stored) +
           " has a part the installer refuses (empty, reserved character, device or trailing "
           "dot)";
  }
  return Quote(stored) + " installs as " + Quote(std::string(installed.name)) +
         ", a name the installer refuses (reserved character, device or trailing dot)";
}

// What the installer carries, for the closing line.
// Names are compared as a Windows folder compares them, letter case aside
// in the names' code page (FoldedFileName): "ZÄHLER.EXE" is "Zähler.exe".
struct Carried {
  explicit Carried(const NameCodec& codec, std::string_view exe = {}, bool keep = false)
      : names(&codec),
        exeKey(exe.empty() ? std::u32string() : FoldedFileName(codec, exe)),
        keepFolders(keep) {}
  const NameCodec* names;
  std::u32string exeKey;  // --exe as stored, folded
  bool keepFolders = false;
  std::int64_t files = 0, bytes = 0;
  bool hasExe = false;  // a file is named as --exe says, directly in the folder
  // The installer puts every file directly in its folder (or at its path
  // below it), where Windows ignores letter case: a name taken twice keeps
  // only the last file.
  std::map<std::u32string, std::string> installedAs;  // folded name -> stored name
  std::vector<std::string> collisions;
  // The folders a flat install runs together, as stored (the remainder
  // before its last part), the first of each seen kept.
  std::map<std::string, std::string> folders;  // folder -> stored name

  void Add(const std::string& stored) {
    std::string path;
    std::string_view name = Installed(stored, *names).name;
    const std::string_view remainder = StoredRemainder(stored);
    if (name.size() < remainder.size()) {
      folders.try_emplace(std::string(remainder.substr(0, remainder.size() - name.size() - 1)),
                          stored);
    }
    // The shortcut runs --exe from the folder itself: a file of that name
    // in a kept folder is not it.
    const bool direct = !keepFolders || name.size() == remainder.size();
    if (keepFolders) {
      InstalledPath(stored, *names, path);
      name = path;
    }
    std::u32string key = FoldedFileName(*names, name);
    if (direct && !exeKey.empty() && key == exeKey) hasExe = true;
    const auto [it, fresh] = installedAs.try_emplace(std::move(key), stored);
    if (!fresh) {
      // Shown as read, in the names' code page.
      const auto shown = [this](std::string_view s) {
        return Quote(StoredNameAsRead(s, ReadMemberName(*names, s)));
      };
      std::string installed(name), why;
      if (!names->ToUtf8(name, installed, why)) installed.assign(name);
      collisions.push_back(shown(it->second) + " and " + shown(stored) + " both install as " +
                           Quote(installed) + "; the installer keeps the last");
      it->second = stored;
    }
  }
};

// Decodes the whole archive in `in`, from its position, as `test` does;
// raises what `bad` makes of the reason when something is wrong.
// `carried` says how names are judged, and is filled.
Carried WalkArchive(TStream& in, Carried carried, ProgressBar& bar,
                    const std::function<Exception(const std::string&)>& bad) {
  ArchiveReader reader(in);  // no volume source: an installer holds one volume
  ArchiveHeader header;
  if (!reader.ReadHeader(header).ok()) throw bad(BackupErrorMessage(beCannotReadArchive));
  const NameCodec& names = *carried.names;
  std::int64_t decoded = 0;
  constexpr const char* kSet =
      "it is the first volume of a set; an installer carries a single volume";
  EntryCursor cursor(reader, &header);
  ArchiveEntry entry;
  for (;;) {
    if (Interrupted()) throw writer::Stopped();
    if (const Step st = cursor.Next(entry); !st.ok()) {
      throw bad(ExitFor(st.status) == kUnreadable ? kSet : std::string(StatusMessage(st.status)));
    }
    if (entry.kind == ArchiveEntry::Kind::kEnd) {
      if (cursor.ProblemCount() > 0) throw bad(cursor.Problems().front());
      break;
    }
    const bool isFile = entry.kind == ArchiveEntry::Kind::kFile;
    if (isFile) {
      if (const std::string why = Refusal(entry.stored, names, carried.keepFolders); !why.empty()) {
        throw bad(why);
      }
      carried.Add(entry.stored);
    }
    CountingSink sink;
    sink.onWrite = [&](std::int32_t n) {
      decoded += n;
      if (bar.Due()) bar.Update("", decoded, header.totalSize);
    };
    const EntryVerdict v = DecodeInto(cursor, sink, InterruptFlag());
    if (Interrupted()) throw writer::Stopped();
    if (v.end == EntryEnd::kVolumeFailed) throw bad(kSet);
    if (!v.ok()) throw bad(Quote(entry.stored) + ": " + VerdictMessage(v));
    if (isFile) {
      ++carried.files;
      carried.bytes += sink.written;
    }
  }
  bar.Clear();
  return carried;
}

// The archive file given with --archive, checked as the installer will read
// it.
Carried CheckArchive(const std::string& archive, const Carried& judged, ProgressBar& bar) {
  const std::unique_ptr<TStream> file = OpenNamedFile(archive);
  TStream& in = *file;
  if (IsPeImage(in)) {
    throw Exception(Quote(archive) + " is a program (an installer?), not an archive");
  }
  in.SetPosition(0);
  return WalkArchive(in, judged, bar, [&](const std::string& why) {
    return Exception(Quote(archive) + " cannot be carried: " + why);
  });
}

// Reads the installer being written in `o` back as `test`, `list` and `info`
// will: the archive found where the trailer says, right after the stub, and
// decoded whole to the same files. A stub whose headers claim more than its
// bytes hold (cut short, or sections past its end) moves where readers look
// for the archive, so the fault is the stub's.
// Returns the bytes it decoded.
std::int64_t ReadBack(TStream& o, const std::string& stub, std::int64_t stubSize,
                      const Carried& wrote, const InstallerSettings& settings, ProgressBar& bar) {
  auto bad = [&](const std::string& why) {
    return Exception(Quote(stub) + " makes an installer that cannot be read back (" + why +
                     "): is it a whole stub?");
  };
  Payload payload;
  bool installer = false;
  try {
    installer = LocateArchive(o, payload);
  } catch (const std::exception& e) {
    throw bad(e.what());
  }
  if (!installer) throw bad("no program headers");
  if (payload.offset != stubSize) {
    throw bad("its archive is found at byte " + std::to_string(payload.offset) +
              ", not after the stub's " + Count(stubSize, "byte", "bytes"));
  }
  // The settings as the installer finds them, from its end.
  InstallerSettings read;
  std::string why;
  const SettingsRead found = ReadInstallerSettings(o, payload, read, why);
  if ((found == SettingsRead::kOk) != settings.Any() ||
      (found != SettingsRead::kOk && found != SettingsRead::kNone) || !(read == settings)) {
    throw bad(why.empty() ? "its settings read back otherwise" : "its settings: " + why);
  }
  o.SetPosition(payload.offset);
  // Names judged as they were written: in the names' code page.
  const Carried walked = WalkArchive(o, Carried(*wrote.names, "", wrote.keepFolders), bar, bad);
  if (walked.files != wrote.files) {
    throw bad("it reads back as " + Count(walked.files, "file", "files") + ", not " +
              std::to_string(wrote.files));
  }
  return walked.bytes;
}

// The seal that ends the archive file `in` (its block, and where it starts),
// which an installer's settings join: an archive without one, or with one
// that does not hold together, cannot carry them.
std::vector<std::uint8_t> FinalSeal(const std::string& archive, TStream& in, std::int64_t& at) {
  const auto refuse = [&](const std::string& why) {
    return Exception(Quote(archive) + " cannot carry the installer's settings: " + why);
  };
  seal::Found found = seal::FindFromEnd(in, 0, in.Size());
  switch (found.read) {
    case seal::Read::kOk:
      break;
    case seal::Read::kNone:
      throw refuse(
          "it ends in no seal, where they are kept (an archive made before seals, or by another "
          "writer); give the files to pack instead");
    default:
      throw refuse(found.why);
  }
  at = found.start;
  return std::move(found.block);
}

// Copies the archive file to `o`, after the stub, its seal carrying
// `settings` when there are any. The archive is copied through, never held
// whole.
void CopyArchive(const std::string& archive, const std::vector<std::uint8_t>& settings,
                 TStream& o) {
  const std::unique_ptr<TStream> file = OpenNamedFile(archive);
  TStream& in = *file;
  std::int64_t left = in.Size();  // a file that grows meanwhile is not followed
  std::vector<std::uint8_t> block;
  if (!settings.empty()) {
    std::int64_t at = 0;
    const std::vector<std::uint8_t> old = FinalSeal(archive, in, at);
    block = seal::WithSettings(old.data(), old.size(), settings);
    left = at;
    in.SetPosition(0);
  }
  std::vector<std::uint8_t> buf(1 << 16);
  while (left > 0) {
    if (Interrupted()) throw writer::Stopped();
    const auto want = static_cast<std::int32_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(buf.size())));
    in.ReadBuffer(buf.data(), want);
    o.WriteBuffer(buf.data(), want);
    left -= want;
  }
  if (!block.empty()) o.WriteBuffer(block.data(), static_cast<std::int32_t>(block.size()));
}

// Where the tool looks for a stub when none is named, in order: beside an
// installed tool (bin/../share/brimvault/stubs), in the build tree it was
// built in (stubs/ beside it), and in a MinGW preset's tree beside that
// (build/release/../mingw-i686/app).
std::vector<fs::path> StubCandidates(const std::string& arch) {
  const fs::path dir = fs::path(ParamStr0()).parent_path();
  const std::string file = "brimvault_stub-" + arch + ".exe";
  return {
      dir / ".." / "share" / "brimvault" / "stubs" / file, dir / "stubs" / file,
      dir / ".." / (arch == "x64" ? "mingw-x86_64" : "mingw-i686") / "app" / "brimvault_stub.exe"};
}

std::string FindStub(const std::string& arch) {
  std::string looked;
  std::error_code ec;
  for (const fs::path& p : StubCandidates(arch)) {
    const fs::path clean = p.lexically_normal();
    if (fs::is_regular_file(clean, ec)) return clean.string();
    looked += (looked.empty() ? "" : ", ") + Quote(clean.string());
  }
  throw Exception("no installer stub for " + arch + " was installed with this tool (looked for " +
                  looked + "); name one with --stub");
}

// What make-installer settles before it writes anything: the stub, the
// fields as they are stamped, and the files to pack with their title (none
// with --archive).
struct Prepared {
  std::string stub;
  installer::Fields stamped;
  InstallerSettings settings;  // the publisher's text in the names' code page
  std::vector<writer::EntrySource> entries;
  std::string title;
};

// The stub (--stub, or the bundled one for --arch), and an output that is
// neither an input nor, without -o, a file the user meant to pack: kOk, or
// the exit code after saying why.
int ChooseStub(const InstallerOptions& opt, const InstallerFields& f, const std::string& out,
               std::FILE* err, std::string& stub) {
  stub = opt.stub;
  if (stub.empty()) {
    try {
      stub = FindStub(opt.arch);
    } catch (const std::exception& e) {
      return Report(err, e, kFailed);
    }
  }
  std::error_code ec;
  for (const std::string& input : {stub, opt.archive}) {
    if (!input.empty() && fs::equivalent(out, input, ec)) {
      return Report(err, Quote(out) + " is also an input; write the installer elsewhere", kFailed);
    }
  }
  // Without -o the first FILE is the output, and a forgotten -o would
  // replace the program meant to be packed.
  if (const std::string what = NotReplaceable(out); !what.empty() && !opt.outputNamed && !f.force) {
    return Report(err,
                  Quote(out) + " " + what +
                      ", so it is not replaced: without -o the first FILE is the installer to "
                      "write; name the installer with -o, or give --force to replace it",
                  kUsage);
  }
  return kOk;
}

// The fields as the installer reads them, into `stamped`: kOk, or kFailed
// after saying why one cannot be stamped.
int StampedFields(const InstallerOptions& opt, const InstallerFields& f, std::FILE* err,
                  installer::Fields& stamped) {
  // The installer reads its fields as ANSI bytes, as it reads stored names:
  // they are stored in the names' code page, and must fit their fields as
  // converted. `--exe` is then compared with the stored names byte for byte.
  for (const auto& [option, value, width, into] :
       {std::tuple<const char*, const std::string&, std::size_t, std::string&>{
            "--name", f.name, installer::kNameWidth, stamped.name},
        {"--version", f.version, installer::kVersionWidth, stamped.version},
        {"--exe", f.exe, installer::kExeWidth, stamped.exe}}) {
    std::string why;
    if (!opt.pack.names.FromUtf8(value, into, why)) {
      return Report(err, std::string(option) + ": " + why, kFailed);
    }
    if (into.size() > width) {
      return Report(err,
                    std::string(option) + " " + Quote(value) + " is " +
                        Count(static_cast<std::int64_t>(into.size()), "byte", "bytes") + " in " +
                        opt.pack.names.Name() + "; the field holds " + std::to_string(width),
                    kFailed);
    }
  }
  // The installer runs it from the folder it fills: a path, a device or a
  // name Windows changes would run something else, or nothing. The name
  // names both the shortcut on the desktop and the default folder, so it is
  // held to the same rule. Both as stored: "COM¹" is a device once in
  // windows-1252.
  for (const auto& [option, value, stored] :
       {std::tuple<const char*, const std::string&, const std::string&>{"--exe", f.exe,
                                                                        stamped.exe},
        {"--name", f.name, stamped.name}}) {
    const InstalledName judged = JudgeInstalled(stored, opt.pack.names.Lead());
    if (judged.verdict != NameVerdict::kPlaceable || judged.name.size() != stored.size()) {
      return Report(err,
                    std::string(option) + " " + Quote(value) +
                        " must be a plain file name (no folder, colon, device name, reserved "
                        "character <>:\"/\\|?* or trailing dot or blank)",
                    kFailed);
    }
  }
  return kOk;
}

// The settings as the installer reads them, into `chosen`: kOk, or kFailed
// after saying why the publisher cannot be stored. The publisher is shown
// by Windows beside the program's name, in the ANSI code page.
int ChosenSettings(const InstallerOptions& opt, const InstallerFields& f, std::FILE* err,
                   InstallerSettings& chosen) {
  chosen = f.settings;
  std::string why;
  if (!opt.pack.names.FromUtf8(f.settings.publisher, chosen.publisher, why)) {
    return Report(err, "--publisher: " + why, kFailed);
  }
  if (chosen.publisher.size() > kMaxPublisher) {
    return Report(err,
                  "--publisher " + Quote(f.settings.publisher) + " is " +
                      Count(static_cast<std::int64_t>(chosen.publisher.size()), "byte", "bytes") +
                      " in " + opt.pack.names.Name() + "; an installer holds " +
                      std::to_string(kMaxPublisher),
                  kFailed);
  }
  if (std::any_of(chosen.publisher.begin(), chosen.publisher.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return Report(err, "--publisher " + Quote(f.settings.publisher) + " holds a control character",
                  kFailed);
  }
  if (!chosen.publisher.empty() && !chosen.uninstall) {
    Report(err, "warning: --publisher is shown only with --uninstall, which registers the program",
           kOk);
  }
  return kOk;
}

// What the installer will carry, checked as the installer will install it:
// the entries to pack (measured against the format's limits first), or the
// archive of --archive, read through. Warns of a missing --exe and of two
// files that install as one. Raises Exception for what cannot be carried.
Carried CheckCarried(const InstallerOptions& opt, const InstallerFields& f, Prepared& p,
                     writer::Options& wopt, ProgressBar& bar, std::FILE* err) {
  Carried carried(opt.pack.names, p.stamped.exe, f.settings.keepFolders);
  if (opt.archive.empty()) {
    writer::CheckLimits(p.entries, wopt);  // before anything is created
    carried.files = static_cast<std::int64_t>(p.entries.size());
    carried.bytes = InputBytes(p.entries);
    for (const writer::EntrySource& e : p.entries) {
      if (const std::string why = Refusal(e.storedName, opt.pack.names, carried.keepFolders);
          !why.empty()) {
        throw Exception("cannot carry " + why);
      }
      carried.Add(e.storedName);
    }
    wopt.progress = PackingProgress(p.entries, wopt, bar);
  } else {
    if (!wopt.settings.empty()) {
      const std::unique_ptr<TStream> file = OpenNamedFile(opt.archive);
      std::int64_t at = 0;
      FinalSeal(opt.archive, *file, at);
    }
    carried = CheckArchive(opt.archive, carried, bar);
    bar.Clear();
  }
  if (!carried.hasExe) {
    // With folders kept, the shortcut runs the file of that name at the top.
    Report(err,
           "warning: the archive holds no file named " + Quote(f.exe) +
               (carried.keepFolders ? " outside its folders, where the shortcut looks for it" : ""),
           kOk);
  }
  for (const std::string& c : carried.collisions) Report(err, "warning: " + c, kOk);
  // The uninstaller and its record go directly in the install folder, in
  // the same transaction as the files: a file of either name would be
  // replaced by them, or they by it.
  if (f.settings.uninstall) {
    for (const std::string_view own : {sfx::kUninstallerName, sfx::kRecordName}) {
      const auto it = carried.installedAs.find(FoldedFileName(*carried.names, own));
      if (it == carried.installedAs.end()) continue;
      throw Exception(
          "cannot carry " +
          Quote(StoredNameAsRead(it->second, ReadMemberName(*carried.names, it->second))) +
          " with --uninstall: it installs as " + Quote(std::string(own)) +
          ", the uninstaller's own name");
    }
  }
  // A layout the installer would lose without a word: the top folder alone
  // is what a packed folder always has, two or more are a layout.
  if (!carried.keepFolders && carried.folders.size() >= 2) {
    const std::string& folder = std::next(carried.folders.begin())->first;
    std::string shown, why;
    if (!carried.names->ToUtf8(folder, shown, why)) shown = folder;
    Report(err,
           "warning: the installer puts every file directly in its folder, flattening " +
               std::to_string(carried.folders.size()) + " folders (such as " + Quote(shown) +
               "); --keep-folders keeps them",
           kOk);
  }
  return carried;
}

// Writes the installer to `out` beside its name, reads it back, and puts it
// in place; returns what was written, for the closing line.
std::string WriteInstallerFile(const InstallerOptions& opt, const InstallerFields& f,
                               const std::string& out, Prepared& p, ProgressBar& bar,
                               std::FILE* err) {
  std::vector<std::uint8_t> image = ReadStub(p.stub, f.force);
  installer::StampFields(image, p.stamped);
  writer::Options wopt = WriterOptions(opt.pack);
  wopt.title = p.title;
  wopt.volumeSize = 0;  // an installer carries one volume
  wopt.settings = SerializeSettings(p.settings);
  Carried carried = CheckCarried(opt, f, p, wopt, bar, err);
  writer::OutputFile o(EngineOutput(out));
  try {
    writer::WriteInstaller(o.Stream(), image, [&](TStream& archive) {
      if (opt.archive.empty()) {
        // Streamed into the installer: no archive on the disk in between.
        writer::WriteArchive(archive, std::move(p.entries), wopt);
        bar.Clear();
      } else {
        CopyArchive(opt.archive, wopt.settings, archive);
      }
    });
  } catch (const EWriteError& e) {
    // Named with the system's reason: a full disk says so.
    throw EWriteError(out + ": " + e.Message());
  }
  const std::int64_t size = o.Stream().Position();
  o.Flush();
  carried.bytes = ReadBack(o.Stream(), p.stub, static_cast<std::int64_t>(image.size()), carried,
                           p.settings, bar);
  o.Commit();
  return "installer " + out + " (" + Count(size, "byte", "bytes") + ", stub " + p.stub + ") with " +
         Count(carried.files, "file", "files") + ", " + Count(carried.bytes, "byte", "bytes");
}

}  // namespace

int MakeInstaller(const InstallerOptions& opt, const InstallerFields& f, const std::string& out,
                  std::FILE* err) {
  CatchInterrupts();
  const Stopwatch watch;
  Prepared p;
  if (const int rc = ChooseStub(opt, f, out, err, p.stub); rc != kOk) return rc;
  if (const int rc = StampedFields(opt, f, err, p.stamped); rc != kOk) return rc;
  if (const int rc = ChosenSettings(opt, f, err, p.settings); rc != kOk) return rc;
  // Packed in the same step: the files are checked as pack checks them, and
  // neither the stub nor an existing output may be among them.
  if (opt.archive.empty()) {
    if (const int rc = StoredTitle(opt.pack, p.title, err); rc != kOk) return rc;
    std::vector<fs::path> outputs{p.stub};
    if (std::error_code ec; fs::exists(out, ec)) outputs.emplace_back(out);
    if (const int rc = CollectEntries(opt.inputs, opt.pack, outputs, err, p.entries); rc != kOk) {
      return rc;
    }
  }
  ProgressBar bar(err, opt.quiet);
  return WriteAndClose(err, opt.quiet, bar, watch,
                       [&] { return WriteInstallerFile(opt, f, out, p, bar, err); });
}

}  // namespace bv::cli
