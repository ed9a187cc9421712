// The arguments and options that several commands share, each set up here
// once so that it reads, checks and completes the same in every command
// that takes it (cli/command_table.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "cli/command_table.h"

namespace bv::cli {

// The restore modes and the data methods by the names the options take.
const std::vector<std::pair<std::string, TRestoreMode>>& RestoreModes();
const std::vector<std::pair<std::string, writer::Method>>& DataMethods();

// The names of a table like the two above, in its order.
template <typename T>
std::vector<std::string> Keys(const std::vector<std::pair<std::string, T>>& table) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : table) keys.push_back(key);
  return keys;
}

// The value for `key` (the option's check has made it the table's
// spelling); the first when there is none.
template <typename T>
T Lookup(const std::vector<std::pair<std::string, T>>& table, const std::string& key) {
  for (const auto& [k, value] : table) {
    if (k == key) return value;
  }
  return table.front().second;
}

// SOURCE: the archive or installer a reading command takes; required.
void AddSource(Setup& s);
// PATTERN... (which files) and --exclude.
void AddPatterns(Setup& s);
// PATTERN... alone, for extract, whose PATTERNs follow DEST.
void AddPatternWords(Setup& s);
// --exclude PATTERN, repeatable.
void AddExclude(Setup& s);
// --names-encoding CP.
void AddNames(Setup& s);
// --threads N; `what` the threads do ("decode").
void AddThreads(Setup& s, const char* what);
// --method and --level, into `level`.
void AddMethod(Setup& s, int& level);
// -v,--verbose; `what` finishes "Name each file on stdout as it is ...".
void AddVerbose(Setup& s, const char* what);
// -q,--quiet.
void AddQuiet(Setup& s);
// --volume-size SIZE, with a unit (cli/sizes.h), into `bytes`.
void AddVolumeSize(Setup& s, std::int64_t& bytes);

// A positional that takes every word given to it exactly as typed, brackets
// and commas included, or none (FILE..., PATTERN...).
CLI::Option* AsTyped(CLI::Option* opt);

}  // namespace bv::cli
