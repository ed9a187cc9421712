// brimvault: list, test, extract and describe archives and installers; pack
// archives; make installers. This file only parses arguments; the command
// files (cli/list.cpp, cli/extract.cpp, ...) do the work.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <utility>
#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef BV_READ_AHEAD
#include <thread>
#endif

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/names.h"
#include "cli/pattern.h"
#include "cli/sizes.h"

namespace {

using namespace bv::cli;

// The version, and the versions of the libraries that decode: zlib's as
// the library in use says, libdeflate's as built against (it has no call
// that says which one is loaded).
std::string VersionText() {
  std::string v = "brimvault " BRIMVAULT_VERSION "\nzlib ";
  v += zlibVersion();
#ifdef BV_HAVE_LIBDEFLATE
  v += " (in use); libdeflate " LIBDEFLATE_VERSION_STRING " (built with)";
#else
  v += " (in use); libdeflate not used";
#endif
  return v;
}

const std::vector<std::pair<std::string, bv::TRestoreMode>> kModes = {
    {"all", bv::rmAll},
    {"no-overwrite", bv::rmNoOverwrite},
    {"newer", bv::rmNewer},
    {"existing", bv::rmExisting},
    {"existing-newer", bv::rmExistingNewer}};

const std::vector<std::pair<std::string, bv::writer::Method>> kMethods = {
    {"deflate", bv::writer::Method::Deflate},
    {"store", bv::writer::Method::Store},
    {"lzrw1kh", bv::writer::Method::Lzrw1kh}};

// The commands, each with its line in the usage that `brimvault` alone shows.
const std::vector<std::pair<std::string, std::string>> kCommands = {
    {"list", "List the files of an archive or installer"},
    {"test", "Decode every file without writing anything"},
    {"extract", "Restore the files, or some of them, into a folder"},
    {"info", "Describe an archive or installer"},
    {"make-installer", "Make an installer of files and folders, or of an archive"},
    {"pack", "Write an archive of files and folders"}};

template <typename T>
std::vector<std::string> Keys(const std::vector<std::pair<std::string, T>>& table) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : table) keys.push_back(key);
  return keys;
}

template <typename T>
T Lookup(const std::vector<std::pair<std::string, T>>& table, const std::string& key) {
  for (const auto& [k, value] : table) {
    if (k == key) return value;
  }
  return table.front().second;
}

// A size with an optional unit (cli/sizes.h) from `least` to `most` bytes,
// turned into bytes before CLI11 converts it.
CLI::Validator SizeInBytes(std::int64_t least, std::int64_t most, const std::string& limits) {
  return CLI::Validator(
      [=](std::string& text) {
        std::int64_t bytes = 0;
        std::string why;
        if (!ParseSize(text, bytes, why)) return why;
        if (bytes < least || bytes > most) return Quote(text) + " is outside " + limits;
        text = std::to_string(bytes);
        return std::string();
      },
      "", "size");
}

// --threads N: digits only (CLI11's own conversion would take "0x10", "+3"
// and " 3"), at least 1; more than kMaxThreads are capped, not refused, as
// the default is.
CLI::Validator ThreadCount() {
  return CLI::Validator(
      [](std::string& text) {
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
          return Quote(text) + " is not a number of threads: give a whole number, 1 or more";
        }
        if (text.find_first_not_of('0') == std::string::npos) return std::string("give 1 or more");
        const std::size_t digits = text.size() - text.find_first_not_of('0');
        if (digits > 3 || std::stoi(text) > bv::kMaxThreads) text = std::to_string(bv::kMaxThreads);
        return std::string();
      },
      "", "threads");
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
  return out;
}

// `brimvault` alone: what it can do, rather than an error about what is
// missing; still a usage error, on stderr with exit 2, for a script that
// left out the command.
int ShortUsage() {
  std::fputs("Usage: brimvault COMMAND [ARGS]...\n\n", stderr);
  for (const auto& [name, line] : kCommands) {
    std::fprintf(stderr, "  %-16s%s\n", name.c_str(), line.c_str());
  }
  std::fputs("\nRun 'brimvault COMMAND --help' for a command's arguments and options.\n", stderr);
  return kUsage;
}

int Usage(const std::string& what) {
  Report(stderr, what, kUsage);
  std::fputs("Run 'brimvault --help' or 'brimvault COMMAND --help' for more information.\n",
             stderr);
  return kUsage;
}

}  // namespace

int bv::cli::DefaultThreads() {
#ifdef BV_READ_AHEAD
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, static_cast<unsigned>(kMaxThreads)));
#else
  return 1;  // this build has no threads
#endif
}

namespace {

int Run(int argc, char** argv) {
  if (argc <= 1) return ShortUsage();
  // CLI11 answers a word it does not know with "A subcommand is required";
  // name what was typed instead.
  if (const auto names = Keys(kCommands);
      argv[1][0] != '-' && std::find(names.begin(), names.end(), argv[1]) == names.end()) {
    return Usage("unknown command " + Quote(argv[1]) + "; the commands are " + Joined(names));
  }

  CLI::App app{
      "Lists, tests, extracts and describes archives and installers; packs archives and makes "
      "installers.",
      "brimvault"};
  app.set_version_flag("--version", VersionText);
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 success, 1 the restore failed or was stopped, or a PATTERN matched no "
      "file, 2 usage, 3 the archive could not be read, 130 interrupted.");

  std::string source, dest, archive, out, directory, modeName, methodName;
  std::string namesEncoding(NameCodec::kDefault);
  std::vector<std::string> patterns, excludes, inputs;
  bool quiet = false, verbose = false, flat = false, json = false, allOrNothing = false;
  bool overwrite = false, noOverwrite = false, update = false, freshen = false;
  ExtractOptions extractOpt;
  PackOptions packOpt;
  InstallerFields fields;
  InstallerOptions makeOpt;
  int threads = DefaultThreads();

  const std::string sourceHelp = "Archive (first volume) or installer; - for standard input";
  const std::string patternHelp =
      "Only the files whose stored paths match a pattern (* ? [...] ** as in rsync; a folder "
      "takes what is below it)";
  auto addNames = [&](CLI::App* cmd) {
    cmd->add_option("--names-encoding", namesEncoding,
                    "Code page of stored names: converted to UTF-8 on POSIX (default "
                    "windows-1252; raw keeps the bytes)")
        ->type_name("CP");
  };
  auto addExclude = [&](CLI::App* cmd) {
    cmd->add_option("--exclude", excludes, "Leave out the files that match PATTERN (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
  };
  // A vector option that allows extra arguments reads a whole "[a,b]" as a
  // list of values ("[x]" as x, "[]" as none), and a positional takes more
  // than one value only when it allows them or still wants more. So names and
  // patterns are positionals that always want more and allow no extras: each
  // word is taken exactly as typed, brackets and commas included. TakeAll, as
  // for any vector: none at all is fine too.
  const auto asTyped = [](CLI::Option* opt) {
    opt->allow_extra_args(false)
        ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  auto addPatterns = [&](CLI::App* cmd) {
    asTyped(cmd->add_option("PATTERN", patterns, patternHelp));
    addExclude(cmd);
  };
  // --threads, the same for every command that takes it.
  auto addThreads = [&threads](CLI::App* cmd, const char* what) {
    cmd->add_option("--threads", threads,
                    std::string("Threads that ") + what + " (default: one per core, at most " +
                        std::to_string(bv::kMaxThreads) + ")")
        ->transform(ThreadCount())
        ->type_name("N");
  };
  const auto addLevel = [](CLI::App* cmd, PackOptions& opt) {
    cmd->add_option("--level", opt.level,
                    "Deflate level, 1 (fastest) to 12 (smallest); default " +
                        std::to_string(bv::writer::kDefaultLevel))
        ->check(CLI::Range(1, 12));
  };
  const auto addMethod = [&methodName](CLI::App* cmd) {
    cmd->add_option("--method", methodName,
                    "How data is written: deflate (the default), store or lzrw1kh")
        ->check(CLI::IsMember(Keys(kMethods), CLI::ignore_case).description(""))
        ->type_name("METHOD");
  };

  auto* list = app.add_subcommand("list", "List the files of an archive or installer.");
  list->add_option("SOURCE", source, sourceHelp)->required();
  addPatterns(list);
  list->add_flag("--json", json,
                 "One JSON document: \"files\", an array of one object per file, and "
                 "\"summary\"");
  addNames(list);

  auto* test = app.add_subcommand("test", "Decode every file without writing anything.");
  test->add_option("SOURCE", source, sourceHelp)->required();
  addPatterns(test);
  test->add_flag("-v,--verbose", verbose, "Name each file on stdout as it is tested");
  test->add_flag("-q,--quiet", quiet, "No progress display or summary");
  addThreads(test, "decode");
  addNames(test);

  auto* extract = app.add_subcommand("extract", "Restore the files into a folder.");
  extract->add_option("SOURCE", source, sourceHelp)->required();
  extract->add_option("DEST", dest,
                      "Destination folder, created when missing; the current folder when none "
                      "is given (with -C, the first PATTERN)");
  asTyped(extract->add_option("PATTERN", patterns, patternHelp));
  auto* directoryOpt =
      extract->add_option("-C,-d,--directory", directory,
                          "Destination folder; every argument after SOURCE is a PATTERN");
  directoryOpt->type_name("DIR");
  auto* modeOpt = extract
                      ->add_option("--mode", modeName,
                                   "Which files to restore: all (the default), no-overwrite, "
                                   "newer, existing or existing-newer")
                      ->check(CLI::IsMember(Keys(kModes), CLI::ignore_case).description(""))
                      ->type_name("MODE");
  auto* overwriteOpt =
      extract->add_flag("-o,--overwrite", overwrite, "Replace existing files (--mode all)");
  auto* noOverwriteOpt = extract->add_flag("-n,--no-overwrite", noOverwrite,
                                           "Never replace an existing file (--mode no-overwrite)");
  auto* updateOpt = extract->add_flag("-u,--update", update,
                                      "Replace only older files, and add new ones (--mode newer)");
  auto* freshenOpt = extract->add_flag(
      "-f,--freshen", freshen, "Replace only older files, add none (--mode existing-newer)");
  const std::vector<CLI::Option*> modeOpts = {modeOpt, overwriteOpt, noOverwriteOpt, updateOpt,
                                              freshenOpt};
  addExclude(extract);
  extract->add_flag("--flat", flat, "Put every file directly in DEST, as the installer does");
  extract->add_flag("--all-or-nothing", allOrNothing,
                    "Put no file in place unless the whole archive, its seal included, proved "
                    "sound");
  extract->add_flag("-v,--verbose", verbose, "Name each file on stdout as it is restored");
  extract->add_flag("-q,--quiet", quiet, "No progress display or summary");
  addThreads(extract, "decode");
  addNames(extract);

  auto* pack = app.add_subcommand("pack", "Write an archive of files and folders.");
  pack->add_option("OUT-ARCHIVE", archive, "Archive to write (later volumes: .002, .003, ...)")
      ->required();
  asTyped(pack->add_option("FILE", inputs, "Files and folders (folders are packed recursively)"));
  pack->add_option("--files-from", packOpt.filesFrom,
                   "Also pack the files and folders named in LIST, one per line (- for standard "
                   "input)")
      ->type_name("LIST");
  addExclude(pack);
  addMethod(pack);
  addLevel(pack, packOpt);
  pack->add_option(
          "--volume-size", packOpt.volumeSize,
          "Split into volumes of at most SIZE bytes (to 1T; K, M, G, T: KiB, MiB, GiB, TiB)")
      ->transform(SizeInBytes(64, std::int64_t{1} << 40, "64 bytes to 1 TiB"))
      ->type_name("SIZE");
  pack->add_option("--title", packOpt.title, "Header text (at most 4096 bytes)");
  pack->add_flag("-f,--force", packOpt.replaceAny,
                 "Replace OUT-ARCHIVE even when it is not an archive or installer");
  pack->add_flag("--skip-unsafe-names", packOpt.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  pack->add_flag("-v,--verbose", verbose, "Name each file on stdout as it is packed");
  pack->add_flag("-q,--quiet", quiet, "No progress display or summary");
  addThreads(pack, "compress");
  addNames(pack);

  auto* make = app.add_subcommand(
      "make-installer",
      "Make an installer: the bundled stub (or --stub) with files and folders packed in the same "
      "step, or with --archive.");
  make->add_option("--stub", makeOpt.stub, "The installer program (default: the one for --arch)")
      ->check(CLI::ExistingFile);
  make->add_option("--arch", makeOpt.arch, "The bundled stub to use: x86 (default) or x64")
      ->check(CLI::IsMember({"x86", "x64"}));
  make->add_option("--archive", makeOpt.archive, "The archive to carry, instead of FILE...")
      ->check(CLI::ExistingFile);
  make->add_option("--name", fields.name, "Application name (up to 50 bytes in --names-encoding)")
      ->required();
  make->add_option("--version", fields.version,
                   "Application version (up to 10 bytes in --names-encoding)")
      ->required();
  make->add_option("--exe", fields.exe,
                   "Application's main program (up to 20 bytes in --names-encoding)")
      ->required();
  make->add_flag("-f,--force", fields.force,
                 "Stamp a stub whose fields were stamped before (or that carries data), and "
                 "replace an output that is not an installer or archive");
  make->add_option("-o,--output", out, "Installer to write");
  asTyped(make->add_option("FILE", inputs,
                           "Installer to write (unless -o), then the files and folders to pack"));
  addExclude(make);
  addMethod(make);
  addLevel(make, makeOpt.pack);
  make->add_option("--title", makeOpt.pack.title, "Archive header text (at most 4096 bytes)");
  make->add_flag("--skip-unsafe-names", makeOpt.pack.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  addThreads(make, "compress");
  make->add_flag("-q,--quiet", quiet, "No progress display or summary");
  addNames(make);

  auto* info = app.add_subcommand(
      "info", "Describe an archive or installer: fields, title, volumes, files, methods.");
  info->add_option("SOURCE", source, sourceHelp)->required();
  info->add_flag("--json", json, "One JSON object");
  addNames(info);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version go to stdout with 0; usage errors to stderr with 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    // Before any command, CLI11 would only say that one is required.
    if (const auto rest = app.remaining(); app.get_subcommands().empty() && !rest.empty()) {
      return Usage("unknown option " + Quote(rest.front()));
    }
    return Usage(e.what());
  }

  NameCodec names;
  if (std::string why; !NameCodec::Open(namesEncoding, names, why)) {
    return Usage("--names-encoding: " + why);
  }
  for (const std::vector<std::string>* given : {&patterns, &excludes}) {
    for (const std::string& p : *given) {
      if (const std::string why = PatternProblem(p); !why.empty()) return Usage(why);
    }
  }

  threads = std::min(threads, bv::kMaxThreads);
  // What list, test and extract share, once their arguments are settled.
  const auto named = [&] { return NameOptions{std::move(names), patterns, excludes}; };
  if (*list) {
    ListOptions opt;
    static_cast<NameOptions&>(opt) = named();
    opt.json = json;
    return List(source, opt, stdout, stderr);
  }
  if (*test) {
    TestOptions opt;
    static_cast<NameOptions&>(opt) = named();
    opt.quiet = quiet;
    opt.verbose = verbose;
    opt.threads = threads;
    return Test(source, opt, stdout, stderr);
  }
  if (*extract) {
    if (std::count_if(modeOpts.begin(), modeOpts.end(),
                      [](const CLI::Option* o) { return o->count() > 0; }) > 1) {
      return Usage("give only one of --mode, -o, -n, -u and -f");
    }
    // With -C every argument after SOURCE is a pattern; without it the
    // first is DEST.
    if (directoryOpt->count() > 0) {
      if (!dest.empty()) patterns.insert(patterns.begin(), dest);
      if (const std::string why = PatternProblem(dest); !dest.empty() && !why.empty()) {
        return Usage(why);
      }
      dest = directory;
    }
    // None given is the current folder, as other extractors have it; one
    // given empty is more likely a variable that was never set.
    if (dest.empty() && (directoryOpt->count() > 0 || extract->get_option("DEST")->count() > 0)) {
      return Report(stderr, "DEST is empty: name a folder (\".\" for this one)", kUsage);
    }
    static_cast<NameOptions&>(extractOpt) = named();
    extractOpt.mode = overwrite          ? bv::rmAll
                      : noOverwrite      ? bv::rmNoOverwrite
                      : update           ? bv::rmNewer
                      : freshen          ? bv::rmExistingNewer
                      : modeName.empty() ? bv::rmAll
                                         : Lookup(kModes, modeName);
    extractOpt.flat = flat;
    extractOpt.allOrNothing = allOrNothing;
    extractOpt.quiet = quiet;
    extractOpt.verbose = verbose;
    extractOpt.threads = threads;
    return Extract(source, dest, extractOpt, stdout, stderr);
  }
  if (*pack) {
    if (inputs.empty() && packOpt.filesFrom.empty()) {
      return Usage("pack needs files to pack: FILE..., or --files-from LIST");
    }
    packOpt.names = std::move(names);
    packOpt.excludes = excludes;
    if (!methodName.empty()) packOpt.method = Lookup(kMethods, methodName);
    packOpt.quiet = quiet;
    packOpt.verbose = verbose;
    packOpt.threads = threads;
    return Pack(archive, inputs, packOpt, stdout, stderr);
  }
  if (*info) {
    InfoOptions opt;
    opt.names = std::move(names);
    opt.json = json;
    return Info(source, opt, stdout, stderr);
  }
  // OUT.exe as the first argument, as before -o; then the files to pack.
  makeOpt.outputNamed = !out.empty();
  if (out.empty() && !inputs.empty()) {
    out = inputs.front();
    inputs.erase(inputs.begin());
  }
  if (out.empty()) return Usage("make-installer: name the installer to write (-o OUT.exe)");
  if (makeOpt.archive.empty() == inputs.empty()) {
    return Usage(inputs.empty()
                     ? "make-installer: give the files and folders to pack, or --archive"
                     : "make-installer: give --archive or files and folders to pack, not both");
  }
  makeOpt.inputs = std::move(inputs);
  makeOpt.quiet = quiet;
  makeOpt.pack.names = std::move(names);
  makeOpt.pack.excludes = excludes;
  if (!methodName.empty()) makeOpt.pack.method = Lookup(kMethods, methodName);
  makeOpt.pack.quiet = quiet;
  makeOpt.pack.threads = threads;
  return MakeInstaller(makeOpt, fields, out, stderr);
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = Run(argc, argv);
  // CLI11 writes --help and --version through std::cout, which, synced
  // with stdio, writes into stdout's buffer: checked here with the rest.
  return FinishOutput(stdout, stderr, rc);
}
