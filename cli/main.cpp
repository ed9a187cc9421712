// brimvault: list, test and extract archives and installers; pack archives;
// make installers. This file only parses arguments; the command files
// (cli/list.cpp, cli/extract.cpp, ...) do the work.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#ifdef BV_READ_AHEAD
#include <thread>
#endif

#include "cli/commands.h"

namespace {

constexpr const char* kVersion = "brimvault 1.0.0";

const std::map<std::string, bv::TRestoreMode> kModes = {{"all", bv::rmAll},
                                                        {"no-overwrite", bv::rmNoOverwrite},
                                                        {"newer", bv::rmNewer},
                                                        {"existing", bv::rmExisting},
                                                        {"existing-newer", bv::rmExistingNewer}};

const std::map<std::string, bv::writer::Method> kMethods = {
    {"deflate", bv::writer::Method::Deflate},
    {"store", bv::writer::Method::Store},
    {"lzrw1kh", bv::writer::Method::Lzrw1kh}};

}  // namespace

int bv::cli::DefaultThreads() {
#ifdef BV_READ_AHEAD
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 64u));
#else
  return 1;  // this build has no threads
#endif
}

int main(int argc, char** argv) {
  CLI::App app{
      "Lists, tests and extracts archives and installers; packs archives and makes "
      "installers.",
      "brimvault"};
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 success, 1 the restore failed or was stopped, 2 usage, 3 the archive could "
      "not be read, 130 interrupted.");

  std::string source, dest, archive, stub, out;
  bool quiet = false, flat = false;
  bv::cli::ExtractOptions extractOpt;
  bv::cli::PackOptions packOpt;
  bv::cli::InstallerFields fields;
  std::vector<std::string> inputs;
  int threads = bv::cli::DefaultThreads();
  // --threads, the same for every command that takes it.
  auto addThreads = [&threads](CLI::App* command, const char* what) {
    command
        ->add_option("--threads", threads,
                     std::string("Threads that ") + what + " (default: one per core)")
        ->check(CLI::Range(1, 1024));
  };

  auto* list = app.add_subcommand("list", "List the files of an archive or installer.");
  list->add_option("SOURCE", source, "Archive (first volume) or installer")->required();

  auto* test = app.add_subcommand("test", "Decode every file without writing anything.");
  test->add_option("SOURCE", source, "Archive (first volume) or installer")->required();
  test->add_flag("-q,--quiet", quiet, "No progress display");
  addThreads(test, "decode");

  auto* extract = app.add_subcommand("extract", "Restore the files into a folder.");
  extract->add_option("SOURCE", source, "Archive (first volume) or installer")->required();
  extract->add_option("DEST", dest, "Destination folder (created when missing)")->required();
  extract->add_option("--mode", extractOpt.mode, "Which files to restore (default: all)")
      ->transform(CLI::CheckedTransformer(kModes, CLI::ignore_case));
  extract->add_flag("--flat", flat, "Put every file directly in DEST, as the installer does");
  extract->add_flag("-q,--quiet", quiet, "No progress display");
  addThreads(extract, "decode");

  auto* pack = app.add_subcommand("pack", "Write an archive of files and folders.");
  pack->add_option("OUT-ARCHIVE", archive, "Archive to write (later volumes: .002, .003, ...)")
      ->required();
  pack->add_option("FILE", inputs, "Files and folders (folders are packed recursively)")
      ->required();
  pack->add_option("--method", packOpt.method, "deflate (default), store or lzrw1kh")
      ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case));
  pack->add_option("--volume-size", packOpt.volumeSize, "Split into volumes of about BYTES")
      ->check(CLI::Range(std::int64_t{64}, std::int64_t{1} << 40));
  pack->add_option("--title", packOpt.title, "Header text (at most 4096 bytes)");
  pack->add_flag("--skip-unsafe-names", packOpt.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  pack->add_flag("-q,--quiet", quiet, "No summary");
  pack->add_option("--level", packOpt.level,
                   "Deflate level, 1 (fastest) to 12 (smallest); default " +
                       std::to_string(bv::writer::kDefaultLevel))
      ->check(CLI::Range(1, 12));
  addThreads(pack, "compress");

  auto* make =
      app.add_subcommand("make-installer", "Make an installer from a stub and an archive.");
  make->add_option("--stub", stub, "The installer program")->required()->check(CLI::ExistingFile);
  make->add_option("--archive", archive, "The archive to carry")
      ->required()
      ->check(CLI::ExistingFile);
  make->add_option("--name", fields.name, "Application name (up to 50 bytes)")->required();
  make->add_option("--version", fields.version, "Application version (up to 10 bytes)")->required();
  make->add_option("--exe", fields.exe, "Application's main program (up to 20 bytes)")->required();
  make->add_flag("--force", fields.force,
                 "Stamp a stub whose fields were stamped before (or that carries data)");
  make->add_option("OUT", out, "Installer to write")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version go to stdout with 0; usage errors to stderr with 2.
    if (e.get_exit_code() == 0) return app.exit(e);
    app.exit(e, std::cout, std::cerr);
    return bv::cli::kUsage;
  }

  if (*list) return bv::cli::List(source, stdout, stderr);
  threads = std::min(threads, 64);
  if (*test) return bv::cli::Test(source, quiet, stdout, stderr, threads);
  if (*extract) {
    extractOpt.flat = flat;
    extractOpt.quiet = quiet;
    extractOpt.threads = threads;
    return bv::cli::Extract(source, dest, extractOpt, stderr);
  }
  if (*pack) {
    packOpt.quiet = quiet;
    packOpt.threads = threads;
    return bv::cli::Pack(archive, inputs, packOpt, stderr);
  }
  return bv::cli::MakeInstaller(stub, archive, fields, out, stderr);
}
