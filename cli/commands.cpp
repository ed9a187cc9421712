/*
 * Lists, tests, extracts and packs archives for the command line, and joins a program image and an
 * archive into one installer. Reading starts at OpenSource, which tells a plain archive from an
 * installer. Testing and extraction then drive a TBackupFile through AttachConsole and RunRestore
 * and differ only in the handlers they set first, while listing walks the records itself with
 * Scanner. Packing gathers all its entries before the writer starts. Exceptions caught here become
 * a message on `err` and an exit code. The installer trailer is a layout shared by MakeInstaller,
 * which writes it, and OpenSource, which reads it.
 */
#include "cli/commands.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#ifdef _WIN32
#include <io.h>
// Asked of `err` to decide whether a bar is drawn, and of stdin to decide whether a missing volume
// can be prompted for.
#define BV_ISATTY(fd) _isatty(fd)
#define BV_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define BV_ISATTY(fd) isatty(fd)
#define BV_FILENO(f) fileno(f)
#endif

#include "app/tools/stamp.h"
#include "backup/safepath.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace bv::cli {
namespace {

// A record whose name starts with this is no file: the three characters after it are the extension
// of the volume where the data goes on.
constexpr std::string_view kNextDisk = "NEXT:DISK";

// --- sources -------------------------------------------------------------------------

// An archive file, or an installer whose archive follows its program image.
struct Source {
  // Kept for installers too, though their data comes from the stream; for plain archives the later
  // volumes' names are derived from it.
  std::string path;
  std::unique_ptr<TFileStream> installer;  // set for installers, positioned at the archive
};

// Throws Exception with a message for the user when the source cannot be used.
Source OpenSource(const std::string& path) {
  if (DirectoryExists(path)) throw Exception("\"" + path + "\" is a folder, not an archive");
  auto file = std::make_unique<TFileStream>(path, TFileMode::fmOpenReadShareDenyNone);
  char magic[2] = {};
  Source src{path, nullptr};
  // Without the two bytes "MZ" the file counts as a plain archive, even when shorter than two
  // bytes. The handle is dropped here and the file opened again by path, so a bad archive is
  // reported by whoever reads it.
  if (file->Read(magic, 2) != 2 || magic[0] != 'M' || magic[1] != 'Z') return src;
  const std::int64_t size = file->Size();
  // Six bytes are the two of the magic and the four of the trailer, so the seek below cannot go
  // before the start.
  if (size < 6) throw Exception("Not a valid self extracting archive: the file is too short");
  file->SetPosition(size - 4);
  const std::int32_t offset = ReadLE32(*file);
  // The archive must begin after the magic and no later than the trailer: in a file of 1000 bytes,
  // offsets 2 to 996 pass.
  if (offset < 2 || offset > size - 4) {
    throw Exception("Not a valid self extracting archive: its trailer points outside the file");
  }
  // The stream is handed over at this position and its readers start from there, so nothing may
  // move it in between.
  file->SetPosition(offset);
  src.installer = std::move(file);
  return src;
}

// OpenSource for the commands that restore: the reason goes to `err`.
bool OpenOrReport(const std::string& path, Source& src, std::FILE* err) {
  try {
    src = OpenSource(path);
    return true;
  } catch (const std::exception& e) {
    std::fprintf(err, "brimvault: %s\n", e.what());
    return false;
  }
}

// For messages only: the converted name must not be used to open or create a file.
std::string Display(const std::string& path) {
#ifdef _WIN32
  return path;
#else
  return NativePath(path);
#endif
}

// --- progress ------------------------------------------------------------------------

class ProgressBar {
 public:
  ProgressBar(std::FILE* err, bool quiet) : err_(err), on_(!quiet && BV_ISATTY(BV_FILENO(err))) {}
  ~ProgressBar() { Clear(); }

  // Does nothing when neither file nor percentage changed, so it can be called for each block
  // written. Clear does not reset the remembered values, so after a message the bar comes back
  // only with the next change.
  void Update(const std::string& file, TPercentage percent) {
    if (!on_ || (file == file_ && percent == percent_)) return;
    file_ = file;
    percent_ = percent;
    std::string shown = Display(file);
    // Keeps the end of a long name, which holds the file's own name: of 80 bytes the last 57 stay,
    // 60 with the dots.
    if (shown.size() > 60) shown = "..." + shown.substr(shown.size() - 57);
    // Twenty cells of 5% each, so 47% fills 9. The clamp bounds only the cells, because a negative
    // count cannot size a string; the number is printed as given.
    const int filled = std::clamp(percent, 0, 100) / 5;
    std::fprintf(err_, "\r\033[K[%-20s] %3d%% %s", std::string(filled, '#').c_str(), percent,
                 shown.c_str());
    std::fflush(err_);
    drawn_ = true;
  }
  void Clear() {
    // Writes the erase sequence only if a bar is on screen, so output redirected to a file gets no
    // escape codes.
    if (drawn_) std::fprintf(err_, "\r\033[K");
    drawn_ = false;
  }

 private:
  std::FILE* err_;
  bool on_;
  bool drawn_ = false;
  std::string file_;
  // No real percentage, so the first update draws even at 0%.
  TPercentage percent_ = -1;
};

// Swallows what it is given and counts it: the target of `test` and `list`.
class CountingSink : public TStream {
 public:
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void*, std::int32_t count) override {
    // Added before the callback runs, so a callback that looks at `written` sees this block
    // included.
    written += count;
    if (onWrite) onWrite(count);
    return count;
  }
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return 0; }
  std::int64_t written = 0;
  std::function<void(std::int32_t)> onWrite;
};

// --- running a restore --------------------------------------------------------------------

// Wires a component to the console: errors to stderr, later volumes from
// beside the first (asking on a terminal when one is missing).
void AttachConsole(TBackupFile& b, const Source& src, std::FILE* err, ProgressBar& bar,
                   std::string& currentVolume) {
  // The handlers keep references to `bar` and `currentVolume`, so the caller must keep both alive
  // until the restore has ended.
  currentVolume = src.path;
  b.OnError = [err, &bar](TObject*, const std::int32_t, const std::string& msg) {
    bar.Clear();
    std::fprintf(err, "brimvault: %s\n", msg.c_str());
  };
  b.OnEntryError = [err, &bar](const std::string& file, const std::string& reason) {
    bar.Clear();
    std::fprintf(err, "brimvault: %s: %s\n", Display(file).c_str(), reason.c_str());
  };
  b.OnNeedDisk = [err, &bar, &currentVolume, stream = src.installer != nullptr](
                     TObject*, std::uint16_t disk, bool& cont) {
    // Room for the largest disk number: a dot, five digits and the terminator make seven. Disk 2
    // of "set.001" gives "set.002".
    char ext[8];
    std::snprintf(ext, sizeof ext, ".%03u", static_cast<unsigned>(disk));
    const std::string next = ChangeFileExt(currentVolume, ext);
    // An installer's archive comes from its stream, so files beside it are not considered and the
    // user is asked.
    if (!stream && FileExists(next)) {
      currentVolume = next;
      cont = true;
      return;
    }
    bar.Clear();
    const std::string prompt =
        Format("Please insert disk %s and click OK to continue.", std::to_string(disk));
    // With stdin redirected there is nobody to answer, so the restore is cancelled instead of
    // taking piped input for a reply.
    if (!BV_ISATTY(BV_FILENO(stdin))) {
      std::fprintf(err, "brimvault: %s (no terminal to ask on: cancelled)\n", prompt.c_str());
      cont = false;
      return;
    }
    std::fprintf(err, "%s [Enter: OK, end of input: Cancel] ", prompt.c_str());
    std::fflush(err);
    // The whole line is consumed, so leftover characters cannot answer the next prompt. Whatever
    // was typed before Enter counts as OK.
    int c;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    cont = c != EOF;
  };
}

// Turns the three ways a restore can end into exit codes: true is kOk, false is kFailed, and an
// exception is kUnreadable. `src` keeps ownership of the installer stream and must outlive the
// call.
int RunRestore(TBackupFile& b, const Source& src, const std::string& dest, std::FILE* err,
               ProgressBar& bar) {
  try {
    bool ok;
    if (src.installer) {
      b.SetSourceStream(src.installer.get());
      ok = b.RestoreArchive(":STREAM", dest);
    } else {
      ok = b.RestoreArchive(src.path, dest);
    }
    bar.Clear();
    if (ok) return kOk;
    // With an error code the handlers from AttachConsole are expected to have spoken; code 0 means
    // a stop without an error, which would otherwise end silently.
    if (b.ErrorCode() == 0) std::fprintf(err, "brimvault: stopped before the end of the archive\n");
    return kFailed;
  } catch (const std::exception& e) {
    bar.Clear();
    std::fprintf(err, "brimvault: %s\n", e.what());
    return kUnreadable;
  }
}

// --- listing ---------------------------------------------------------------------------------

struct Listed {
  std::string name;
  std::int32_t stamp;
  std::int64_t size;
};

// Walks the records of an archive and decodes each entry into a counter, so
// sizes are what extraction would produce (no writer's word is taken for
// them). Volumes are taken from beside the first.
class Scanner : public TBackupFile {
 public:
  Scanner() : TBackupFile(nullptr) {}

  // Calls `emit` once per entry in archive order, as the walk goes on. When a later record is bad
  // it throws, and entries already emitted stay emitted.
  void Scan(const Source& src, const std::function<void(const Listed&)>& emit) {
    std::unique_ptr<TFileStream> volume;
    std::string volumeName = src.path;
    TStream* s = src.installer.get();
    try {
      if (!s) {
        volume = std::make_unique<TFileStream>(volumeName, TFileMode::fmOpenReadShareDenyNone);
        s = volume.get();
      }
      // The header is a text with its length in front, then two 32-bit values the listing has no
      // use for. Any failure up to here is reported as one "cannot read" message.
      const std::int32_t textLength = ReadLE32(*s);
      if (textLength < 0 || s->Seek(textLength, TSeekOrigin::soCurrent) < 0) throw EReadError();
      ReadLE32(*s);
      ReadLE32(*s);
    } catch (const std::exception&) {
      throw Exception(BackupErrorMessage(beCannotReadArchive));
    }
    // Decode tells success from failure by FContinue, so it must be true before the first entry.
    FContinue = true;
    FErrorCode = 0;
    // An entry is held back until the next file record or the end, since a volume change may still
    // add to it: 700 bytes in one volume and 300 in the next are emitted once, as 1000.
    std::optional<Listed> pending;
    std::string name;
    for (;;) {
      const std::int32_t length = ReadLE32(*s);
      if (length == 0) break;
      if (length < 0) continue;
      // Checked before the resize, so a damaged length cannot cause a huge allocation.
      if (length > kMaxNameLength) throw Exception("Invalid name length");
      name.resize(static_cast<std::size_t>(length));
      s->ReadBuffer(name.data(), length);
      if (name.starts_with(kNextDisk)) {
        const std::string digits = name.substr(kNextDisk.size(), 3);
        // `volume` is null when reading from an installer, which has no further volumes to switch
        // to.
        if (!volume) throw Exception("Volume change in an archive that is not a volume file");
        // The digits come from the archive and become part of a path, so they are checked before
        // the name is built.
        if (!IsSafeVolumeDigits(digits)) throw Exception("Invalid volume name");
        volumeName = ChangeFileExt(volumeName, "." + digits);
        if (!FileExists(volumeName)) throw Exception("Missing volume \"" + volumeName + "\"");
        volume = std::make_unique<TFileStream>(volumeName, TFileMode::fmOpenReadShareDenyNone);
        // The assignment above destroyed the old stream, so `s` must be pointed at the new one
        // before anything is read. The entry's data follows at once, with no header or stamp
        // before it.
        s = volume.get();
        const std::int64_t more = Decode(*s, pending ? pending->name : name);
        if (pending) pending->size += more;
        continue;
      }
      if (pending) emit(*pending);
      const std::int32_t stamp = ReadLE32(*s);
      pending = Listed{name, stamp, Decode(*s, name)};
    }
    if (pending) emit(*pending);
  }

 private:
  std::int64_t Decode(TStream& s, const std::string& name) {
    CountingSink sink;
    RestoreEntryData(&s, &sink, true);
    // A decoding failure shows up in FContinue; it becomes an exception here so that a partial
    // size is never listed.
    if (!FContinue) throw Exception(name + ": " + BackupErrorMessage(FErrorCode));
    return sink.written;
  }
};

}  // namespace

// From the top bit down the fields are 7 bits of years since 1980, 4 month, 5 day, 5 hour, 6
// minute and 5 of two-second units. 0x00210000 gives 1980-01-01 00:00:00. The shifts are done
// unsigned because years from 2044 on set the sign bit. Out-of-range fields are printed as they
// are.
std::string FormatStamp(std::int32_t stamp) {
  const auto u = static_cast<std::uint32_t>(stamp);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", (u >> 25) + 1980, (u >> 21) & 15,
                (u >> 16) & 31, (u >> 11) & 31, (u >> 5) & 63, (u & 31) * 2);
  return buf;
}

// Splits at path delimiters and keeps the usable components: "../src//a.txt" becomes
// "d:\src\a.txt". A path with none left gives just "d:".
std::string StoredNameFor(const std::string& path) {
  std::string name = "d:";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsPathDelimiter(path[end])) ++end;
    const std::string_view part(path.data() + start, end - start);
    // A drive ("C:") or a climbing component has no place in a stored name.
    if (!part.empty() && part != "." && part != ".." && part.find(':') == std::string_view::npos) {
      name += '\\';
      name += part;
    }
    start = end + 1;
  }
  return name;
}

int List(const std::string& source, std::FILE* out, std::FILE* err) {
  std::int64_t files = 0, bytes = 0;
  try {
    const Source src = OpenSource(source);
    Scanner scanner;
    scanner.Scan(src, [&](const Listed& e) {
      // This record is decoded like the others but is not a file of the user's, so it is neither
      // shown nor counted.
      if (e.name == "FILE:LIST") return;
      std::fprintf(out, "%lld\t%s\t%s\n", static_cast<long long>(e.size),
                   FormatStamp(e.stamp).c_str(), e.name.c_str());
      ++files;
      bytes += e.size;
    });
  } catch (const std::exception& e) {
    // Lines already printed go out first, so the error appears after them when both streams share
    // a terminal.
    std::fflush(out);
    std::fprintf(err, "brimvault: %s\n", e.what());
    return kUnreadable;
  }
  std::fprintf(out, "%lld files, %lld bytes\n", static_cast<long long>(files),
               static_cast<long long>(bytes));
  return kOk;
}

// Runs a real restore with its output diverted: OnRestoreFile accepts each file and CreateTarget
// supplies a counter instead of a file on disk.
int Test(const std::string& source, bool quiet, std::FILE* err) {
  Source src;
  if (!OpenOrReport(source, src, err)) return kUnreadable;
  TBackupFile b(nullptr);
  ProgressBar bar(err, quiet);
  std::string volume;
  AttachConsole(b, src, err, bar, volume);
  std::string current;
  std::int64_t files = 0, done = 0;
  b.OnRestoreFile = [&](TObject*, std::string& file, std::int32_t, bool& doRestore) {
    // Decode into a sink: point the target at a folder that exists so the
    // walk creates none.
    current = file;
    file = ".\\entry";
    doRestore = true;
    ++files;
  };
  b.CreateTarget = [&](const std::string&, bool) {
    auto sink = std::make_unique<CountingSink>();
    sink->onWrite = [&](std::int32_t n) {
      done += n;
      // A total of zero shows 0% instead of dividing by it. `done` is 64-bit so that the
      // multiplication by 100 holds for large archives.
      const std::int32_t total = b.TotalSize();
      bar.Update(current, total > 0 ? static_cast<TPercentage>(done * 100 / total) : 0);
    };
    return std::unique_ptr<TStream>(std::move(sink));
  };
  const int rc = RunRestore(b, src, "", err, bar);
  if (rc == kOk) {
    std::printf("%lld files, %lld bytes: no errors\n", static_cast<long long>(files),
                static_cast<long long>(done));
  }
  return rc;
}

int Extract(const std::string& source, const std::string& dest, const ExtractOptions& opt,
            std::FILE* err) {
  Source src;
  if (!OpenOrReport(source, src, err)) return kUnreadable;
  TBackupFile b(nullptr);
  b.SetRestoreMode(opt.mode);
  ProgressBar bar(err, opt.quiet);
  std::string volume;
  AttachConsole(b, src, err, bar, volume);
  b.OnProgress = [&](TObject*, const std::string& file, TPercentage p, bool&) {
    if (!file.empty()) bar.Update(file, p);
  };
  bool refused = false;
  if (opt.flat) {
    // Copied into the handler below, because this local is gone by the time RunRestore calls it.
    const std::string folder = IncludeTrailingBackslash(dest);
    b.OnRestoreFile = [&, folder](TObject*, std::string& file, std::int32_t stamp,
                                  bool& doRestore) {
      // Only the last component is kept, so "a\x.txt" and "b\x.txt" are both aimed at the same
      // path, and the mode judges each against it.
      const std::string name = ExtractFileName(file);
      if (!IsSafeFileName(name)) {
        bar.Clear();
        std::fprintf(err, "brimvault: %s: no file name to restore under\n", Display(file).c_str());
        refused = true;
        doRestore = false;
        return;
      }
      file = folder + name;
      // The mode judged the path before it was moved; judge the new one.
      doRestore = TBackupFile::ModeAllows(opt.mode, file, stamp);
    };
  }
  const int rc = RunRestore(b, src, dest, err, bar);
  // A refused name does not stop the other files, but turns success into kFailed. A worse result
  // from the restore itself is kept.
  return rc == kOk && refused ? kFailed : rc;
}

int Pack(const std::string& archive, const std::vector<std::string>& inputs, const PackOptions& opt,
         std::FILE* err) {
  std::vector<writer::EntrySource> entries;
  std::error_code ec;
  // Resolves the output even if it does not exist yet, so that `add` can recognise an older copy
  // of it inside an input folder and leave it out.
  const fs::path outPath = fs::weakly_canonical(archive, ec);
  auto add = [&](const fs::path& file, const std::string& given) {
    if (!outPath.empty() && fs::weakly_canonical(file, ec) == outPath) return;
    writer::EntrySource e;
    e.filePath = file.string();
    // The stored name follows the path as the user gave it, folder included: packing "src" stores
    // "d:\src\main.c".
    e.storedName = StoredNameFor(given);
    e.stamp = FileAge(e.filePath);
    if (e.stamp == -1) e.stamp = 0x00210000;  // no DOS date before 1980
    entries.push_back(std::move(e));
  };
  for (const std::string& input : inputs) {
    const fs::path p(input);
    if (fs::is_regular_file(p, ec)) {
      add(p, input);
    } else if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        if (it->is_regular_file(ec)) {
          found.push_back(it->path());
        } else if (!opt.quiet && (it->is_symlink(ec) || !it->is_directory(ec))) {
          // Links to folders are not followed (they can loop), and devices,
          // sockets and pipes have no contents to keep.
          std::fprintf(err, "brimvault: skipping %s (not a regular file)\n",
                       it->path().string().c_str());
        }
      }
      // A walk that fails midway ends the loop with `ec` set. Packing stops here, before anything
      // is written, so no archive silently lacks part of a folder.
      if (ec) {
        std::fprintf(err, "brimvault: %s: %s\n", input.c_str(), ec.message().c_str());
        return kFailed;
      }
      // Directory order is unspecified; sorting makes the same folder give the same order of
      // entries each time.
      std::sort(found.begin(), found.end());
      for (const fs::path& f : found) add(f, f.generic_string());
    } else {
      std::fprintf(err, "brimvault: %s: no such file or folder\n", input.c_str());
      return kFailed;
    }
  }
  writer::Options wopt;
  wopt.method = opt.method;
  wopt.volumeSize = opt.volumeSize;
  wopt.title = opt.title;
  try {
    const auto volumes = writer::WriteArchiveFile(archive, std::move(entries), wopt);
    if (!opt.quiet) {
      std::int64_t size = 0;
      for (const auto& v : volumes) size += static_cast<std::int64_t>(fs::file_size(v, ec));
      std::fprintf(err, "brimvault: wrote %s (%zu volume%s, %lld bytes)\n", archive.c_str(),
                   volumes.size(), volumes.size() == 1 ? "" : "s", static_cast<long long>(size));
    }
  } catch (const std::exception& e) {
    std::fprintf(err, "brimvault: %s\n", e.what());
    return kFailed;
  }
  return kOk;
}

}  // namespace bv::cli

namespace bv::cli {

int MakeInstaller(const std::string& stub, const std::string& archive, const InstallerFields& f,
                  const std::string& out, std::FILE* err) {
  try {
    std::vector<std::uint8_t> image;
    {
      TFileStream in(stub, TFileMode::fmOpenReadShareDenyNone);
      const std::int64_t size = in.Size();
      // The 64 MiB limit also keeps the size within the 32-bit count that ReadBuffer takes.
      if (size > (64 << 20)) throw Exception("\"" + stub + "\" is too large to be a stub");
      image.resize(static_cast<std::size_t>(size));
      in.ReadBuffer(image.data(), static_cast<std::int32_t>(size));
    }
    installer::StampFields(image, {f.name, f.version, f.exe});
    // The archive is copied through, never held whole.
    TFileStream in(archive, TFileMode::fmOpenReadShareDenyNone);
    // Created only after the stub was read and stamped and the archive opened, so a missing input
    // does not cost an existing output file.
    TFileStream o(out, TFileMode::fmCreate);
    o.WriteBuffer(image.data(), static_cast<std::int32_t>(image.size()));
    std::vector<std::uint8_t> buf(1 << 16);
    for (std::int32_t n; (n = in.Read(buf.data(), static_cast<std::int32_t>(buf.size()))) > 0;) {
      o.WriteBuffer(buf.data(), n);
    }
    std::vector<std::uint8_t> trailer;
    // The image's size is the offset at which the archive starts, which OpenSource reads back from
    // the last four bytes: a 40960-byte image with a 10000-byte archive ends in 40960, in a file
    // of 50964 bytes.
    writer::PutI32(trailer, static_cast<std::int32_t>(image.size()));
    o.WriteBuffer(trailer.data(), 4);
  } catch (const std::exception& e) {
    std::fprintf(err, "brimvault: %s\n", e.what());
    return kFailed;
  }
  return kOk;
}

}  // namespace bv::cli
