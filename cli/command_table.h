// The commands of `brimvault`, in one table: each command's name, its line
// in the list the tool alone shows, how its arguments are set up on the
// parser, and what runs it once they are parsed. main.cpp builds from this
// table the parser (and so --help and the man page made from it), the list
// of commands, the dispatch, and the shell completions (cli/completions.h);
// a command added here is added everywhere.
#pragma once

#include <CLI/CLI.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"

namespace bv::cli {

// Every value the command line can give, as the parser fills it; each
// command reads its own part. `names` is opened from `namesEncoding`, and
// the patterns checked, once for every command before it runs.
struct Arguments {
  std::string source, dest, archive, out, directory, modeName, methodName;
  std::string namesEncoding{NameCodec::kDefault};
  std::vector<std::string> patterns, excludes, inputs;
  bool quiet = false, verbose = false, flat = false, json = false, allOrNothing = false;
  bool overwrite = false, noOverwrite = false, update = false, freshen = false;
  PackOptions pack;
  InstallerFields fields;
  InstallerOptions make;
  int threads = DefaultThreads();
  NameCodec names;
};

// What a shell may offer for an option's value or a positional: free text,
// a file, a folder, or one of `choices`.
struct ValueHint {
  enum class Kind { kText, kFile, kFolder, kChoice };
  Kind kind = Kind::kText;
  std::vector<std::string> choices;
};

// What a command's set-up adds its options to: the command's parser, the
// values they fill, and what each value is, for the completions.
struct Setup {
  CLI::App& cmd;
  Arguments& args;
  std::map<const CLI::Option*, ValueHint>& hints;
  // Records what `opt` takes; returns it, for chaining.
  CLI::Option* Hint(CLI::Option* opt, ValueHint::Kind kind, std::vector<std::string> choices = {});
};

struct Command {
  std::string_view name;
  std::string_view summary;      // its line when the tool runs alone: within 80 columns
  std::string_view description;  // at the head of its --help, and in the tool's --help
  void (*setup)(Setup&);
  // After parsing: the usage checks of this command, then the command. `cmd`
  // is its parser, to ask which options were given.
  int (*run)(Arguments&, const CLI::App& cmd);
};

// The commands, in the order the tool lists them.
const std::vector<Command>& Commands();

// Reports a usage error (exit 2) with the pointer to --help.
int Usage(const std::string& what);

}  // namespace bv::cli
