// The bash and zsh completions of `brimvault`, made from its own parser
// (cli/command_table.h): every command with its line, every option of each
// command, and what each value is (a file, a folder, one of a set, or free
// text). `brimvault --completions bash|zsh` prints them; the files under
// completions/ are that output, and a test holds them to it, so that a
// command or option added to the table cannot be missing from the shells.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <string>

#include "cli/command_table.h"

namespace bv::cli {

// The script for `shell` ("bash" or "zsh"), from the tool's parser `app`,
// whose commands are the table's, and the hints its set-up recorded.
std::string BashCompletion(const CLI::App& app,
                           const std::map<const CLI::Option*, ValueHint>& hints);
std::string ZshCompletion(const CLI::App& app,
                          const std::map<const CLI::Option*, ValueHint>& hints);

// Writes the script for `shell` to `out` (kOk), or says on `err` that there
// is none for it (kUsage).
int PrintCompletions(const CLI::App& app, const std::map<const CLI::Option*, ValueHint>& hints,
                     const std::string& shell, std::FILE* out, std::FILE* err);

}  // namespace bv::cli
