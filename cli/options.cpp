#include "cli/options.h"

#include "cli/printable.h"
#include "cli/sizes.h"

namespace bv::cli {
namespace {

using Kind = ValueHint::Kind;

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

}  // namespace

const std::vector<std::pair<std::string, TRestoreMode>>& RestoreModes() {
  static const std::vector<std::pair<std::string, TRestoreMode>> modes = {
      {"all", rmAll},
      {"no-overwrite", rmNoOverwrite},
      {"newer", rmNewer},
      {"existing", rmExisting},
      {"existing-newer", rmExistingNewer}};
  return modes;
}

const std::vector<std::pair<std::string, writer::Method>>& DataMethods() {
  static const std::vector<std::pair<std::string, writer::Method>> methods = {
      {"deflate", writer::Method::Deflate},
      {"store", writer::Method::Store},
      {"lzrw1kh", writer::Method::Lzrw1kh}};
  return methods;
}

// A vector option that allows extra arguments reads a whole "[a,b]" as a
// list of values ("[x]" as x, "[]" as none), and a positional takes more
// than one value only when it allows them or still wants more. So names and
// patterns are positionals that always want more and allow no extras: each
// word is taken exactly as typed, brackets and commas included. TakeAll, as
// for any vector: none at all is fine too.
CLI::Option* AsTyped(CLI::Option* opt) {
  return opt->allow_extra_args(false)
      ->expected(CLI::detail::expected_max_vector_size, CLI::detail::expected_max_vector_size)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddSource(Setup& s) {
  s.Hint(s.cmd
             .add_option("SOURCE", s.args.source,
                         "Archive (first volume) or installer; - for standard input")
             ->required(),
         Kind::kFile);
}

void AddPatternWords(Setup& s) {
  AsTyped(s.cmd.add_option("PATTERN", s.args.patterns,
                           "Only the files whose stored paths match a pattern (* ? [...] ** as in "
                           "rsync; a folder takes what is below it)"));
}

void AddPatterns(Setup& s) {
  AddPatternWords(s);
  AddExclude(s);
}

void AddExclude(Setup& s) {
  s.cmd
      .add_option("--exclude", s.args.excludes,
                  "Leave out the files that match PATTERN (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
}

void AddNames(Setup& s) {
  s.Hint(s.cmd
             .add_option("--names-encoding", s.args.namesEncoding,
                         "Code page of stored names: converted to UTF-8 on POSIX (default "
                         "windows-1252; raw keeps the bytes)")
             ->type_name("CP"),
         Kind::kChoice, {std::string(NameCodec::kDefault), std::string(NameCodec::kRaw)});
}

void AddThreads(Setup& s, const char* what) {
  s.cmd
      .add_option("--threads", s.args.threads,
                  std::string("Threads that ") + what + " (default: one per core, at most " +
                      std::to_string(bv::kMaxThreads) + ")")
      ->transform(ThreadCount())
      ->type_name("N");
}

void AddMethod(Setup& s, int& level) {
  s.Hint(s.cmd
             .add_option("--method", s.args.methodName,
                         "How data is written: deflate (the default), store or lzrw1kh")
             ->check(CLI::IsMember(Keys(DataMethods()), CLI::ignore_case).description(""))
             ->type_name("METHOD"),
         Kind::kChoice, Keys(DataMethods()));
  s.cmd
      .add_option("--level", level,
                  "Deflate level, 1 (fastest) to 12 (smallest); default " +
                      std::to_string(bv::writer::kDefaultLevel))
      ->check(CLI::Range(1, 12));
}

void AddVerbose(Setup& s, const char* what) {
  s.cmd.add_flag("-v,--verbose", s.args.verbose,
                 std::string("Name each file on stdout as it is ") + what);
}

void AddQuiet(Setup& s) {
  s.cmd.add_flag("-q,--quiet", s.args.quiet, "No progress display or summary");
}

void AddVolumeSize(Setup& s, std::int64_t& bytes) {
  s.cmd
      .add_option(
          "--volume-size", bytes,
          "Split into volumes of at most SIZE bytes (to 1T; K, M, G, T: KiB, MiB, GiB, TiB)")
      ->transform(SizeInBytes(64, std::int64_t{1} << 40, "64 bytes to 1 TiB"))
      ->type_name("SIZE");
}

}  // namespace bv::cli
