// brimvault: list, test and extract archives and installers; pack archives;
// make installers. This file only parses arguments; the command files
// (cli/list.cpp, cli/extract.cpp, ...) do the work.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef BV_READ_AHEAD
#include <thread>
#endif

#include "cli/commands.h"

namespace {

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
  app.set_version_flag("--version", VersionText);
  app.require_subcommand(1);
  app.footer(
      "Exit codes: 0 success, 1 the restore failed or was stopped, 2 usage, 3 the archive could "
      "not be read, 130 interrupted.");

  std::string source, dest, archive, out;
  bool quiet = false, flat = false;
  bv::cli::ExtractOptions extractOpt;
  bv::cli::PackOptions packOpt;
  bv::cli::InstallerFields fields;
  bv::cli::InstallerOptions makeOpt;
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
  test->add_flag("-q,--quiet", quiet, "No progress display or summary");
  addThreads(test, "decode");

  auto* extract = app.add_subcommand("extract", "Restore the files into a folder.");
  extract->add_option("SOURCE", source, "Archive (first volume) or installer")->required();
  extract->add_option("DEST", dest, "Destination folder (created when missing)")->required();
  extract->add_option("--mode", extractOpt.mode, "Which files to restore (default: all)")
      ->transform(CLI::CheckedTransformer(kModes, CLI::ignore_case));
  extract->add_flag("--flat", flat, "Put every file directly in DEST, as the installer does");
  extract->add_flag("-q,--quiet", quiet, "No progress display or summary");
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
  pack->add_flag("-q,--quiet", quiet, "No progress display or summary");
  pack->add_option("--level", packOpt.level,
                   "Deflate level, 1 (fastest) to 12 (smallest); default " +
                       std::to_string(bv::writer::kDefaultLevel))
      ->check(CLI::Range(1, 12));
  addThreads(pack, "compress");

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
  make->add_option("--name", fields.name, "Application name (up to 50 bytes)")->required();
  make->add_option("--version", fields.version, "Application version (up to 10 bytes)")->required();
  make->add_option("--exe", fields.exe, "Application's main program (up to 20 bytes)")->required();
  make->add_flag("--force", fields.force,
                 "Stamp a stub whose fields were stamped before (or that carries data)");
  make->add_option("-o,--output", out, "Installer to write");
  make->add_option("FILE", inputs,
                   "Installer to write (unless -o), then the files and folders to pack");
  make->add_option("--method", makeOpt.pack.method, "deflate (default), store or lzrw1kh")
      ->transform(CLI::CheckedTransformer(kMethods, CLI::ignore_case));
  make->add_option("--title", makeOpt.pack.title, "Archive header text (at most 4096 bytes)");
  make->add_flag("--skip-unsafe-names", makeOpt.pack.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  make->add_option("--level", makeOpt.pack.level,
                   "Deflate level, 1 (fastest) to 12 (smallest); default " +
                       std::to_string(bv::writer::kDefaultLevel))
      ->check(CLI::Range(1, 12));
  addThreads(make, "compress");
  make->add_flag("-q,--quiet", quiet, "No progress display or summary");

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
  // OUT.exe as the first argument, as before -o; then the files to pack.
  if (out.empty() && !inputs.empty()) {
    out = inputs.front();
    inputs.erase(inputs.begin());
  }
  auto usage = [&](const std::string& what) {
    std::fprintf(stderr, "brimvault: %s\nRun with --help for more information.\n", what.c_str());
    return bv::cli::kUsage;
  };
  if (out.empty()) return usage("make-installer: name the installer to write (-o OUT.exe)");
  if (makeOpt.archive.empty() == inputs.empty()) {
    return usage(inputs.empty()
                     ? "make-installer: give the files and folders to pack, or --archive"
                     : "make-installer: give --archive or files and folders to pack, not both");
  }
  makeOpt.inputs = std::move(inputs);
  makeOpt.quiet = quiet;
  makeOpt.pack.quiet = quiet;
  makeOpt.pack.threads = threads;
  return bv::cli::MakeInstaller(makeOpt, fields, out, stderr);
}
