// brimvault: list, test, extract and describe archives and installers; pack
// archives; make installers. This file only parses arguments, with the
// parser the command table makes (cli/command_table.h); the command files
// (cli/list.cpp, cli/extract.cpp, ...) do the work.
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string_view>
#ifdef BV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif
#ifdef BV_READ_AHEAD
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#endif

#include "cli/command_table.h"
#include "cli/completions.h"
#include "cli/console.h"
#include "cli/nearest.h"
#include "cli/pattern.h"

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

// `brimvault` alone: what it can do, rather than an error about what is
// missing; still a usage error, on stderr with exit 2, for a script that
// left out the command.
int ShortUsage() {
  std::fputs("Usage: brimvault COMMAND [ARGS]...\n\n", stderr);
  for (const Command& c : Commands()) {
    std::fprintf(stderr, "  %-16.*s%.*s\n", static_cast<int>(c.name.size()), c.name.data(),
                 static_cast<int>(c.summary.size()), c.summary.data());
  }
  std::fputs("\nRun 'brimvault COMMAND --help' for a command's arguments and options.\n", stderr);
  return kUsage;
}

const Command* FindCommand(std::string_view name) {
  for (const Command& c : Commands()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::string CommandNames() {
  std::string out;
  for (const Command& c : Commands()) out += (out.empty() ? "" : ", ") + std::string(c.name);
  return out;
}

// The parser: the tool's own options, and each command of the table with
// its arguments, filling `args`; `hints` says what each value is.
std::unique_ptr<CLI::App> MakeParser(Arguments& args,
                                     std::map<const CLI::Option*, ValueHint>& hints) {
  auto app = std::make_unique<CLI::App>(
      "Lists, tests, extracts and describes archives and installers; packs archives and makes "
      "installers.",
      "brimvault");
  app->set_version_flag("--version", VersionText);
  app->require_subcommand(1);
  app->footer(
      "Exit codes: 0 success, 1 the restore failed or was stopped, or a PATTERN matched no "
      "file, 2 usage, 3 the archive could not be read, 130 interrupted.");
  for (const Command& c : Commands()) {
    CLI::App* cmd = app->add_subcommand(std::string(c.name), std::string(c.description));
    Setup setup{*cmd, args, hints};
    c.setup(setup);
  }
  return app;
}

// The option names `cmd` knows, as they are typed.
std::vector<std::string> OptionNames(const CLI::App& cmd) {
  std::vector<std::string> names;
  for (const CLI::Option* o : cmd.get_options()) {
    for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : o->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// A usage error from the parser. A word that looks like an option and that
// no option takes is named, with the option it most likely stands for:
// CLI11 would first say that a required argument is missing, which sends
// `extract --hlep` looking in the wrong place.
int ParseFailed(const CLI::App& app, const CLI::ParseError& e) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  for (const std::string& word : app.remaining(true)) {
    if (word.size() < 2 || word[0] != '-') continue;
    const std::string typed = word.substr(0, word.find('='));
    const std::string near = Nearest(typed, OptionNames(chosen.empty() ? app : *chosen.front()));
    return Usage("unknown option " + Quote(typed) +
                 (near.empty() ? "" : "; did you mean " + Quote(near) + "?"));
  }
  return Usage(e.what());
}

}  // namespace

int bv::cli::DefaultThreads() {
#ifdef BV_READ_AHEAD
  // The cores this process may run on (taskset, a container's cpuset), not
  // every core the machine has: more threads than that only wait.
  unsigned cores = std::thread::hardware_concurrency();
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
#endif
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
  if (argv[1][0] != '-' && !FindCommand(argv[1])) {
    return Usage("unknown command " + Quote(argv[1]) + "; the commands are " + CommandNames());
  }
  Arguments args;
  std::map<const CLI::Option*, ValueHint> hints;
  const std::unique_ptr<CLI::App> app = MakeParser(args, hints);
  // The shells' completions are made from the parser itself (cli/completions.h).
  if (argc == 3 && std::string_view(argv[1]) == "--completions") {
    return PrintCompletions(*app, hints, argv[2], stdout, stderr);
  }
  try {
    app->parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version go to stdout with 0; usage errors to stderr with 2.
    if (e.get_exit_code() == 0) return app->exit(e);
    return ParseFailed(*app, e);
  }

  if (std::string why; !NameCodec::Open(args.namesEncoding, args.names, why)) {
    return Usage("--names-encoding: " + why);
  }
  for (const std::vector<std::string>* given : {&args.patterns, &args.excludes}) {
    for (const std::string& p : *given) {
      if (const std::string why = PatternProblem(p); !why.empty()) return Usage(why);
    }
  }
  args.threads = std::min(args.threads, bv::kMaxThreads);
  const CLI::App* chosen = app->get_subcommands().front();
  return FindCommand(chosen->get_name())->run(args, *chosen);
}

}  // namespace

int main(int argc, char** argv) {
  const int rc = Run(argc, argv);
  // CLI11 writes --help and --version through std::cout, which, synced
  // with stdio, writes into stdout's buffer: checked here with the rest.
  return FinishOutput(stdout, stderr, rc);
}
