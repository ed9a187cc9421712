// `pack`: writes an archive of files and folders (folders recursively).
//
// Everything is decided before anything is written: every name is checked to
// be one the restore gives back exactly, every size against the format's
// limits, and no input may be the output. The archive is then written beside
// its name and put in place only when complete (writer::WriteArchiveFile), so
// a refusal, a failure or Ctrl+C leaves an existing archive as it was.
//
// Names are stored in the code page of --names-encoding, each component
// converted and then checked as it will be stored; --exclude patterns are
// matched against the name before conversion, as the user typed it.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <unordered_map>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "backup/safepath.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interrupt.h"
#include "cli/sizes.h"
#include "platform/sysutils.h"

namespace fs = std::filesystem;

namespace bv::cli {
namespace {

// Why a component of a path cannot be stored as it is, or "".
std::string ComponentProblem(const std::string& c) {
  // A backslash is part of a name on POSIX; the restore splits on it.
  if (c.find('\\') != std::string::npos) return "holds a backslash, which restores as a separator";
  if (c.find(':') != std::string::npos) return "holds a colon, which no restore keeps";
  for (const char ch : c) {
    if (static_cast<unsigned char>(ch) < 0x20) return "holds a control character";
  }
  if (!IsSafeFileName(c)) {
    return "is a name Windows refuses (a device name, or a trailing dot or blank)";
  }
  return {};
}

// The identities of the files the archive would be written to, where they
// exist already.
std::vector<fs::path> ExistingOutputs(const std::string& archive, const PackOptions& opt) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (fs::exists(archive, ec)) out.emplace_back(archive);
  if (opt.volumeSize > 0) {
    for (int i = 2; i <= 999; ++i) {
      char ext[8];
      std::snprintf(ext, sizeof ext, ".%03d", i);
      const std::string v = ChangeFileExt(archive, ext);
      if (fs::exists(v, ec)) out.emplace_back(v);
    }
  }
  return out;
}

}  // namespace

// The path a file is stored under, before conversion: its components
// joined with backslashes, with a drive, a root and empty, "." and ".."
// components dropped (relative_path() leaves out the first two) so that the
// name restores below a destination.
std::string MemberPath(const fs::path& path) {
  std::string joined;
  for (const fs::path& part : path.relative_path()) {
    const std::string c = part.string();
    if (c.empty() || c == "." || c == "..") continue;
    if (!joined.empty()) joined.push_back('\\');
    joined.append(c);
  }
  return joined;
}

// The lines of a --files-from list: one input each; empty lines and a
// line's final CR (a list written on Windows) are left out. A list is read
// in blocks and bounded, so that a device or a runaway pipe ends in a
// message rather than in all the memory there is: a character or block
// device is refused before it is read (a terminal is not: a list may be
// typed), and a list over kMaxListBytes or a line over kMaxListLine bytes
// ends the read. A pipe, as from `<(find ...)`, is read like a file.
constexpr std::int64_t kMaxListBytes = std::int64_t{32} << 20;
constexpr std::size_t kMaxListLine = 4096;  // no system takes a longer path

int ReadFileList(const std::string& from, std::vector<std::string>& inputs, std::FILE* err) {
  const bool fromStdin = from == "-";
  const std::string shown = fromStdin ? std::string("standard input") : Quote(from);
  bool device = false;
#ifndef _WIN32
  struct stat st {};
  if (fromStdin) {
    device = ::fstat(0, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) && !::isatty(0);
  } else {
    device = ::stat(from.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode));
  }
#endif
  if (device) {
    return Report(err,
                  "--files-from: " + shown +
                      " is a device, not a list of files: name a file, or pipe the list in",
                  kUsage);
  }
  std::FILE* in = fromStdin ? stdin : std::fopen(from.c_str(), "rb");
  if (!in) {
    return Report(err, "cannot read the list of files " + Quote(from) + ": " + std::strerror(errno),
                  kFailed);
  }
  struct Closer {
    std::FILE* f;
    bool owned;
    ~Closer() {
      if (owned) std::fclose(f);
    }
  } closer{in, !fromStdin};
  std::vector<char> block(64 * 1024);
  std::string line;
  std::int64_t total = 0;
  std::int64_t lineNumber = 1;
  const auto take = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) inputs.push_back(line);
    line.clear();
    ++lineNumber;
  };
  for (;;) {
    if (Interrupted()) return ReportInterrupted(err);
    const std::size_t n = std::fread(block.data(), 1, block.size(), in);
    if (n == 0) break;
    total += static_cast<std::int64_t>(n);
    if (total > kMaxListBytes) {
      return Report(err,
                    "--files-from: " + shown + " holds more than " +
                        std::to_string(kMaxListBytes >> 20) +
                        " MiB; name folders rather than every file in them",
                    kFailed);
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (block[i] == '\n') {
        take();
      } else if (line.size() == kMaxListLine) {
        return Report(err,
                      "--files-from: line " + std::to_string(lineNumber) + " of " + shown +
                          " is longer than " + std::to_string(kMaxListLine) +
                          " bytes, which no path is; is it a list of files, one per line?",
                      kFailed);
      } else {
        line.push_back(block[i]);
      }
    }
  }
  if (std::ferror(in)) {
    return Report(err, "cannot read the list of files " + Quote(from) + ": " + std::strerror(errno),
                  kFailed);
  }
  take();
  return kOk;
}

std::string StoredNameFor(const std::string& path) {
  std::string why;
  return StoredNameFor(fs::path(path), why);
}

std::string StoredNameFor(const fs::path& path, std::string& why, const NameCodec& names) {
  std::string name("d:");
  why.clear();
  for (const fs::path& part : path.relative_path()) {
    const std::string c = part.string();
    if (c.empty() || c == "." || c == "..") continue;
    std::string stored, cwhy;
    if (!names.FromUtf8(c, stored, cwhy)) {
      if (why.empty()) why = cwhy;
      stored = c;
    } else if (why.empty()) {
      // Judged as it will be stored.
      if (const std::string p = ComponentProblem(stored); !p.empty()) why = Quote(c) + " " + p;
    }
    name.push_back('\\');
    name.append(stored);
  }
  if (why.empty() && name.size() > writer::kMaxNameLength) {
    why = "its stored name is " + std::to_string(name.size()) + " bytes; the restore accepts " +
          std::to_string(writer::kMaxNameLength);
  }
  // The restore's own rule has the last word, so that pack and restore agree.
  if (why.empty()) {
    const NameVerdict verdict = JudgeRemainder(StoredRemainder(name));
    if (verdict == NameVerdict::kNoFileName) why = "it has no name to store";
    if (verdict == NameVerdict::kUnsafe) why = "the restore would refuse its name";
  }
  return name;
}

namespace {

// The stamp for a file whose last-write time has no DOS form (FileAge -1):
// the nearest date the format holds, 1980-01-01 00:00:00 or 2107-12-31
// 23:59:58, with a note naming the file, for its date is not kept.
std::int32_t NearestStamp(const fs::path& file, std::FILE* err) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  // A file whose date cannot be read (a path longer than the system takes,
  // a file gone) cannot be read either: the writer says why when it opens
  // it, and nothing is said of a date that is not known.
  if (ec) return EncodeDosStamp({1980, 1, 1, 0, 0, 0});
  // Any moment inside the range tells the two sides apart: 2000-01-01 UTC.
  const bool late = std::chrono::file_clock::to_sys(written) >
                    std::chrono::system_clock::from_time_t(static_cast<std::time_t>(946684800));
  const std::string stored = late ? "2107-12-31 23:59:58" : "1980-01-01 00:00:00";
  Report(err,
         "note: " + Quote(file.string()) + " was last written " +
             (late ? "after 2107" : "before 1980") + "; stored as " + stored +
             ", the nearest date an archive holds",
         kOk);
  return late ? EncodeDosStamp({2107, 12, 31, 23, 59, 58}) : EncodeDosStamp({1980, 1, 1, 0, 0, 0});
}

// What stands at `p` when it is neither a regular file nor a folder, for a
// message ("a FIFO"); empty when nothing is there.
std::string_view NotAFileKind(const fs::path& p) {
  std::error_code ec;
  switch (fs::status(p, ec).type()) {
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::not_found:
    case fs::file_type::none:
    case fs::file_type::regular:
    case fs::file_type::directory:
      return {};
    default:
      return "an unknown kind of file";
  }
}

}  // namespace

namespace {

// Pack's inputs as entries, one input at a time (CollectEntries).
class Collector {
 public:
  Collector(const PackOptions& opt, const std::vector<fs::path>& outputs, std::FILE* err,
            std::vector<writer::EntrySource>& entries)
      : opt_(opt), outputs_(outputs), err_(err), entries_(entries), excluded_({}, opt.excludes) {}

  // A file, a folder (walked), or what cannot be packed: kOk, or the exit
  // code after saying why.
  int AddInput(const std::string& input) {
    const fs::path p(input);
    std::error_code ec;
    const fs::file_status status = fs::status(p, ec);
    if (fs::is_regular_file(status)) {
      Add(p, opt_.inputsAsTop ? p.filename() : p);
      return kOk;
    }
    if (fs::is_directory(status)) return AddFolder(input);
    // A pipe or a device has no size to record before its bytes, and
    // /dev/zero would never end.
    if (const std::string_view kind = NotAFileKind(p); !kind.empty()) {
      return Report(err_, input + ": not a regular file or folder (" + std::string(kind) + ")",
                    kFailed);
    }
    // Something there that cannot be looked at (a path longer than the
    // system takes, a folder without search permission) is not missing.
    if (ec && status.type() != fs::file_type::not_found) {
      return Report(err_, input + ": " + ec.message(), kFailed);
    }
    return Report(err_, input + ": no such file or folder", kFailed);
  }

  // The notes, and whether anything refused keeps the archive from being
  // written.
  int Finish() {
    if (repeated_ > 0) {
      Report(err_,
             "note: " + Count(repeated_, "file was", "files were") + " named more than once (" +
                 Quote(firstRepeated_) + (repeated_ > 1 ? ", ..." : "") + "); each is packed once",
             kOk);
    }
    if (isOutput_) return Report(err_, "nothing written", kFailed);
    if (refused_ > 0) {
      return Report(err_,
                    "nothing written: " + std::to_string(refused_) +
                        (refused_ == 1 ? " file has" : " files have") +
                        " a name the archive cannot keep (rename, or use --skip-unsafe-names)",
                    kFailed);
    }
    return kOk;
  }

 private:
  // The files below `input`, sorted, so that the same tree gives the same
  // archive on any machine.
  int AddFolder(const std::string& input) {
    std::error_code ec;
    std::vector<fs::path> found;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!excluded_.WouldTake(MemberPath(it->path()))) {
        // Nothing below an excluded folder is taken either.
        if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
        continue;
      }
      if (it->is_regular_file(ec)) {
        found.push_back(it->path());
      } else if (!opt_.quiet && (it->is_symlink(ec) || !it->is_directory(ec))) {
        // Links to folders are not followed (they can loop), and devices,
        // sockets and pipes have no contents to keep.
        Report(err_, "skipping " + it->path().string() + " (not a regular file)", kOk);
      }
    }
    if (ec) return Report(err_, input + ": " + ec.message(), kFailed);
    std::sort(found.begin(), found.end());
    for (const fs::path& f : found) Add(f, opt_.inputsAsTop ? f.lexically_relative(input) : f);
    return kOk;
  }

  // One file, stored as `named` says, unless --exclude leaves it out, it is
  // the output, or its name cannot be stored or is stored already.
  void Add(const fs::path& file, const fs::path& named) {
    if (!excluded_.WouldTake(MemberPath(file))) return;
    std::error_code ec;
    for (const fs::path& o : outputs_) {
      if (fs::equivalent(file, o, ec)) {
        Report(err_, Quote(file.string()) + " is the archive being written; it cannot be packed",
               kFailed);
        isOutput_ = true;
        return;
      }
    }
    std::string why;
    writer::EntrySource e;
    e.storedName = StoredNameFor(named, why, opt_.names);
    if (!why.empty()) return Refuse(file, why);
    if (const auto seen = storedAt_.find(e.storedName); seen != storedAt_.end()) {
      return Again(file, entries_[seen->second].filePath, e.storedName);
    }
    storedAt_.emplace(e.storedName, entries_.size());
    e.filePath = file.string();
    e.stamp = FileAge(e.filePath);
    if (e.stamp == -1) e.stamp = NearestStamp(file, err_);
    entries_.push_back(std::move(e));
  }

  // A name the archive cannot keep: refused, or skipped with a note.
  void Refuse(const fs::path& file, const std::string& why) {
    if (opt_.skipUnsafeNames) {
      Report(err_, "skipping " + Quote(file.string()) + ": " + why, kOk);
    } else {
      Report(err_, "cannot store " + Quote(file.string()) + " as it is named: " + why, kFailed);
      ++refused_;
    }
  }

  // A stored name met again: the same file reached twice (`d d/a`) is
  // packed once; two files that would restore to one name are refused like
  // any name the archive cannot keep.
  void Again(const fs::path& file, const std::string& before, const std::string& stored) {
    std::error_code ec;
    if (fs::equivalent(file, before, ec)) {
      if (repeated_++ == 0) firstRepeated_ = file.string();
    } else if (opt_.skipUnsafeNames) {
      Report(err_,
             "skipping " + Quote(file.string()) + ": " + Quote(before) +
                 " is stored under the same name",
             kOk);
    } else {
      Report(err_,
             "cannot store " + Quote(file.string()) + ": " + Quote(before) +
                 " is stored under the same name, " + Quote(stored),
             kFailed);
      ++refused_;
    }
  }

  const PackOptions& opt_;
  const std::vector<fs::path>& outputs_;
  std::FILE* err_;
  std::vector<writer::EntrySource>& entries_;
  const Selection excluded_;
  std::unordered_map<std::string, std::size_t> storedAt_;  // stored name -> entries_ index
  int refused_ = 0;
  bool isOutput_ = false;
  std::int64_t repeated_ = 0;
  std::string firstRepeated_;
};

}  // namespace

int CollectEntries(const std::vector<std::string>& inputs, const PackOptions& opt,
                   const std::vector<fs::path>& outputs, std::FILE* err,
                   std::vector<writer::EntrySource>& entries) {
  Collector collector(opt, outputs, err, entries);
  for (const std::string& input : inputs) {
    if (const int rc = collector.AddInput(input); rc != kOk) return rc;
    if (Interrupted()) return ReportInterrupted(err);
  }
  return collector.Finish();
}

int StoredTitle(const PackOptions& opt, std::string& title, std::FILE* err) {
  if (std::string why; !opt.names.FromUtf8(opt.title, title, why)) {
    return Report(err, "the title cannot be stored: " + why, kFailed);
  }
  return kOk;
}

writer::Options WriterOptions(const PackOptions& opt) {
  writer::Options wopt;
  wopt.method = opt.method;
  wopt.volumeSize = opt.volumeSize;
  wopt.title = opt.title;
  wopt.level = opt.level;
  wopt.threads = opt.threads;
  wopt.stop = InterruptFlag();
  return wopt;
}

std::int64_t InputBytes(const std::vector<writer::EntrySource>& entries) {
  std::int64_t n = 0;
  for (const writer::EntrySource& e : entries) n += e.size;
  return n;
}

std::function<void(std::int64_t)> PackingProgress(const std::vector<writer::EntrySource>& entries,
                                                  const writer::Options& opt, ProgressBar& bar) {
  // Where each file's data ends in the writer's count, which takes the
  // entries in order, the list entry first.
  struct Files {
    std::vector<std::int64_t> ends;
    std::vector<std::string> names;
    std::size_t at = 0;  // the file being read
  };
  auto files = std::make_shared<Files>();
  std::int64_t end =
      opt.writeFileList ? static_cast<std::int64_t>(writer::FileListText(entries).size()) : 0;
  for (const writer::EntrySource& e : entries) {
    end += e.size;
    files->ends.push_back(end);
    files->names.push_back(e.filePath);
  }
  return [files, total = end, &bar](std::int64_t consumed) {
    if (!bar.Due()) return;
    while (files->at + 1 < files->ends.size() && consumed >= files->ends[files->at]) ++files->at;
    bar.Update(files->names.empty() ? std::string() : files->names[files->at], consumed, total);
  };
}

int Pack(const std::string& archive, const std::vector<std::string>& given, const PackOptions& opt,
         std::FILE* out, std::FILE* err) {
  CatchInterrupts();
  const Stopwatch watch;
  // OUT-ARCHIVE comes first, so a slip (`pack notes.txt new.txt`) would
  // otherwise end a file's life without a word.
  if (const std::string what = NotReplaceable(archive); !what.empty() && !opt.replaceAny) {
    return Report(err,
                  Quote(archive) + " " + what +
                      ", so it is not replaced: the first argument is the archive to write; name "
                      "another, or give -f to replace it",
                  kUsage);
  }
  std::vector<std::string> inputs = given;
  if (!opt.filesFrom.empty()) {
    if (const int rc = ReadFileList(opt.filesFrom, inputs, err); rc != kOk) return rc;
  }
  std::string title;
  if (const int rc = StoredTitle(opt, title, err); rc != kOk) return rc;
  std::vector<writer::EntrySource> entries;
  if (const int rc = CollectEntries(inputs, opt, ExistingOutputs(archive, opt), err, entries);
      rc != kOk) {
    return rc;
  }
  writer::Options wopt = WriterOptions(opt);
  wopt.title = title;
  if (opt.verbose) {
    wopt.onEntry = [out](const writer::EntrySource& e) {
      const std::string line = e.filePath + "\n";
      std::fwrite(line.data(), 1, line.size(), out);
      std::fflush(out);
    };
  }
  if (opt.volumeSize > 0) {
    // A size no volume can be cut to is the caller's to change: said, with
    // the least that works, before anything is read or created.
    writer::Options measure = wopt;
    measure.volumeSize = 0;
    try {
      writer::CheckLimits(entries, measure);
    } catch (const std::exception& e) {
      return Report(err, e, kFailed);
    }
    if (const std::int64_t least = writer::LeastVolumeSize(entries, wopt); opt.volumeSize < least) {
      return Report(err,
                    "--volume-size: " + std::to_string(opt.volumeSize) +
                        " bytes is too small for these files: a volume must hold at least " +
                        std::to_string(least) +
                        " bytes (the largest chunk, its records and the volume's seal)",
                    kUsage);
    }
  }
  ProgressBar bar(err, opt.quiet);
  return WriteAndClose(err, opt.quiet, bar, watch, [&] {
    // Measures the files, and refuses what the format cannot hold before
    // anything is created.
    writer::CheckLimits(entries, wopt);
    const std::int64_t bytes = InputBytes(entries);
    wopt.progress = PackingProgress(entries, wopt, bar);
    const std::size_t files = entries.size();
    const auto volumes = writer::WriteArchiveFile(EngineOutput(archive), std::move(entries), wopt);
    std::error_code ec;
    std::int64_t size = 0;
    for (const auto& v : volumes) size += static_cast<std::int64_t>(fs::file_size(v, ec));
    return Count(static_cast<std::int64_t>(files), "file", "files") + ", " + ByteCount(bytes) +
           " packed into " + archive + ": " +
           Count(static_cast<std::int64_t>(volumes.size()), "volume", "volumes") + ", " +
           ByteCount(size);
  });
}

}  // namespace bv::cli
