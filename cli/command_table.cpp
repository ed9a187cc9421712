/*
 * Turns parsed command lines into calls of the command functions. Each command has a set-up, which
 * binds options and positionals to fields of one shared Arguments before parsing, and a run, which
 * afterwards checks what a single option's check cannot see, copies or moves the fields into the
 * command's options struct and returns its exit code. Because the parser keeps references to those
 * fields, the Arguments must outlive parsing. The runs move parts of it away, so one Arguments
 * serves one run. Commands() ties the pairs to their names and help texts.
 */
#include "cli/command_table.h"

#include <algorithm>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/pattern.h"

namespace bv::cli {
namespace {

using Kind = ValueHint::Kind;

// What list, test and extract share, once their arguments are settled.
NameOptions Named(Arguments& a) { return NameOptions{std::move(a.names), a.patterns, a.excludes}; }

// --- list -------------------------------------------------------------------

void SetUpList(Setup& s) {
  AddSource(s);
  AddPatterns(s);
  s.cmd.add_flag("--json", s.args.json,
                 "One JSON document: \"files\", an array of one object per file, and "
                 "\"summary\"");
  AddNames(s);
}

int RunList(Arguments& a, const CLI::App&) {
  ListOptions opt;
  // Assigns through the base class, so just the shared part (names, patterns, excludes) is
  // replaced and the other fields keep their defaults until set below. Named moves a.names out, so
  // a.names must not be read after this.
  static_cast<NameOptions&>(opt) = Named(a);
  opt.json = a.json;
  return List(a.source, opt, stdout, stderr);
}

// --- test -------------------------------------------------------------------

void SetUpTest(Setup& s) {
  AddSource(s);
  AddPatterns(s);
  AddVerbose(s, "tested");
  AddQuiet(s);
  AddThreads(s, "decode");
  AddNames(s);
}

int RunTest(Arguments& a, const CLI::App&) {
  TestOptions opt;
  static_cast<NameOptions&>(opt) = Named(a);
  opt.quiet = a.quiet;
  opt.verbose = a.verbose;
  opt.threads = a.threads;
  return Test(a.source, opt, stdout, stderr);
}

// --- extract ----------------------------------------------------------------

// The options that choose which files extract replaces; one at most.
constexpr const char* kModeOptions[] = {"--mode", "-o", "-n", "-u", "-f"};

// Positionals are filled in the order they are added: SOURCE, then DEST, then the patterns. Moving
// one of these calls changes what a word on the command line means. With -C the parser still puts
// the first word after SOURCE into a.dest, and RunExtract sorts that out.
void SetUpExtract(Setup& s) {
  Arguments& a = s.args;
  AddSource(s);
  s.Hint(s.cmd.add_option("DEST", a.dest,
                          "Destination folder, created when missing; the current folder when "
                          "none is given (with -C, the first PATTERN)"),
         Kind::kFolder);
  AddPatternWords(s);
  s.Hint(s.cmd
             .add_option("-C,-d,--directory", a.directory,
                         "Destination folder; every argument after SOURCE is a PATTERN")
             ->type_name("DIR"),
         Kind::kFolder);
  // The check and the completion choices both come from RestoreModes(), the table RunExtract looks
  // the name up in, so a mode added there is accepted and offered without a change here.
  s.Hint(s.cmd
             .add_option("--mode", a.modeName,
                         "Which files to restore: all (the default), no-overwrite, newer, "
                         "existing or existing-newer")
             ->check(CLI::IsMember(Keys(RestoreModes()), CLI::ignore_case).description(""))
             ->type_name("MODE"),
         Kind::kChoice, Keys(RestoreModes()));
  s.cmd.add_flag("-o,--overwrite", a.overwrite, "Replace existing files (--mode all)");
  s.cmd.add_flag("-n,--no-overwrite", a.noOverwrite,
                 "Never replace an existing file (--mode no-overwrite)");
  s.cmd.add_flag("-u,--update", a.update,
                 "Replace only older files, and add new ones (--mode newer)");
  s.cmd.add_flag("-f,--freshen", a.freshen,
                 "Replace only older files, add none (--mode existing-newer)");
  AddExclude(s);
  s.cmd.add_flag("--flat", a.flat, "Put every file directly in DEST, as the installer does");
  s.cmd.add_flag("--all-or-nothing", a.allOrNothing,
                 "Put no file in place unless the whole archive, its seal included, proved "
                 "sound");
  AddVerbose(s, "restored");
  AddQuiet(s);
  AddThreads(s, "decode");
  AddNames(s);
}

// Settles two questions before building the options: which single mode was asked for, and whether
// the word after SOURCE is the destination or a pattern. The patterns must be complete before
// Named copies them.
int RunExtract(Arguments& a, const CLI::App& cmd) {
  // Counts how many different mode options were given, not how often: "-o -o" counts one and
  // passes, "-o -u" counts two and is refused. A long spelling counts as its short one, since both
  // name the same option.
  if (std::count_if(std::begin(kModeOptions), std::end(kModeOptions),
                    [&](const char* o) { return cmd.count(o) > 0; }) > 1) {
    return Usage("give only one of --mode, -o, -n, -u and -f");
  }
  // Asks the parser instead of testing a.directory, so that -C with an empty value still counts as
  // given and reaches the empty-DEST error below.
  const bool directoryGiven = cmd.count("--directory") > 0;
  // With -C every argument after SOURCE is a pattern; without it the
  // first is DEST.
  if (directoryGiven) {
    // Goes in front to keep the order typed: "extract SRC x y -C out" is parsed as dest "x" and
    // patterns {"y"}, and becomes patterns {"x", "y"} with dest "out".
    if (!a.dest.empty()) a.patterns.insert(a.patterns.begin(), a.dest);
    // The general check of patterns ran before this command, when this word was still DEST, so it
    // has to be checked here.
    if (const std::string why = PatternProblem(a.dest); !a.dest.empty() && !why.empty()) {
      return Usage(why);
    }
    // Comes last in this block, because a.dest held the first pattern until now.
    a.dest = a.directory;
  }
  // None given is the current folder, as other extractors have it; one
  // given empty is more likely a variable that was never set.
  if (a.dest.empty() && (directoryGiven || cmd.count("DEST") > 0)) {
    return Report(stderr, "DEST is empty: name a folder (\".\" for this one)", kUsage);
  }
  ExtractOptions opt;
  static_cast<NameOptions&>(opt) = Named(a);
  // At most one of these was given, as checked above, so the order of the tests does not decide
  // anything between them. With none given, modeName is empty and the mode is rmAll.
  opt.mode = a.overwrite          ? rmAll
             : a.noOverwrite      ? rmNoOverwrite
             : a.update           ? rmNewer
             : a.freshen          ? rmExistingNewer
             : a.modeName.empty() ? rmAll
                                  : Lookup(RestoreModes(), a.modeName);
  opt.flat = a.flat;
  opt.allOrNothing = a.allOrNothing;
  opt.quiet = a.quiet;
  opt.verbose = a.verbose;
  opt.threads = a.threads;
  return Extract(a.source, a.dest, opt, stdout, stderr);
}

// --- pack -------------------------------------------------------------------

void SetUpPack(Setup& s) {
  Arguments& a = s.args;
  PackOptions& opt = a.pack;
  s.Hint(
      s.cmd
          .add_option("OUT-ARCHIVE", a.archive, "Archive to write (later volumes: .002, .003, ...)")
          ->required(),
      Kind::kFile);
  // Not marked required, because --files-from alone is enough; RunPack checks that at least one of
  // the two is there.
  s.Hint(AsTyped(s.cmd.add_option("FILE", a.inputs,
                                  "Files and folders (folders are packed recursively)")),
         Kind::kFile);
  s.Hint(s.cmd
             .add_option("--files-from", opt.filesFrom,
                         "Also pack the files and folders named in LIST, one per line (- for "
                         "standard input)")
             ->type_name("LIST"),
         Kind::kFile);
  AddExclude(s);
  // Takes the level by reference because pack and make-installer keep it in different places:
  // a.pack here, a.make.pack there.
  AddMethod(s, opt.level);
  AddVolumeSize(s, opt.volumeSize);
  s.cmd.add_option("--title", opt.title, "Header text (at most 4096 bytes)");
  s.cmd.add_flag("-f,--force", opt.replaceAny,
                 "Replace OUT-ARCHIVE even when it is not an archive or installer");
  s.cmd.add_flag("--skip-unsafe-names", opt.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  AddVerbose(s, "packed");
  AddQuiet(s);
  AddThreads(s, "compress");
  AddNames(s);
}

int RunPack(Arguments& a, const CLI::App&) {
  PackOptions& opt = a.pack;
  if (a.inputs.empty() && opt.filesFrom.empty()) {
    return Usage("pack needs files to pack: FILE..., or --files-from LIST");
  }
  opt.names = std::move(a.names);
  opt.excludes = a.excludes;
  // Without a method name the default in PackOptions, Deflate, stands.
  if (!a.methodName.empty()) opt.method = Lookup(DataMethods(), a.methodName);
  opt.quiet = a.quiet;
  opt.verbose = a.verbose;
  opt.threads = a.threads;
  return Pack(a.archive, a.inputs, opt, stdout, stderr);
}

// --- make-installer ---------------------------------------------------------

void SetUpMakeInstaller(Setup& s) {
  Arguments& a = s.args;
  // The packing options below are bound inside a.make.pack; a.pack belongs to the pack command and
  // is not read by make-installer.
  InstallerOptions& opt = a.make;
  InstallerFields& fields = a.fields;
  s.Hint(
      s.cmd.add_option("--stub", opt.stub, "The installer program (default: the one for --arch)")
          ->check(CLI::ExistingFile),
      Kind::kFile);
  s.Hint(s.cmd.add_option("--arch", opt.arch, "The bundled stub to use: x86 (default) or x64")
             ->check(CLI::IsMember({"x86", "x64"})),
         Kind::kChoice, {"x86", "x64"});
  // That --archive and files exclude each other is left to RunMakeInstaller: the first FILE may be
  // the output's name, which is known only once it is clear whether -o was given.
  s.Hint(s.cmd.add_option("--archive", opt.archive, "The archive to carry, instead of FILE...")
             ->check(CLI::ExistingFile),
         Kind::kFile);
  s.cmd.add_option("--name", fields.name, "Application name (up to 50 bytes in --names-encoding)")
      ->required();
  s.cmd
      .add_option("--version", fields.version,
                  "Application version (up to 10 bytes in --names-encoding)")
      ->required();
  s.cmd
      .add_option("--exe", fields.exe,
                  "Application's main program (up to 20 bytes in --names-encoding)")
      ->required();
  s.cmd.add_flag("-f,--force", fields.force,
                 "Stamp a stub whose fields were stamped before (or that carries data), and "
                 "replace an output that is not an installer or archive");
  InstallerSettings& chosen = fields.settings;
  s.cmd.add_flag("--keep-folders", chosen.keepFolders,
                 "Install the archive's folders under the chosen folder, each folder given being "
                 "the program's layout (default: every file directly in it)");
  s.cmd.add_flag("--start-menu", chosen.startMenu,
                 "Also put a shortcut in the user's Start-menu Programs folder (default: the "
                 "desktop only)");
  s.cmd.add_flag("--per-user", chosen.perUser,
                 "Default folder %LOCALAPPDATA%\\Programs\\NAME, which needs no administrator "
                 "(default: C:\\Orlenta\\NAME)");
  s.cmd.add_flag("--uninstall", chosen.uninstall,
                 "Write an uninstaller and its record into the folder and register it with "
                 "Windows (default: none)");
  s.cmd.add_option("--publisher", chosen.publisher,
                   "Publisher shown with the uninstaller (up to 255 bytes in --names-encoding)");
  s.Hint(s.cmd.add_option("-o,--output", a.out, "Installer to write"), Kind::kFile);
  s.Hint(
      AsTyped(s.cmd.add_option(
          "FILE", a.inputs, "Installer to write (unless -o), then the files and folders to pack")),
      Kind::kFile);
  AddExclude(s);
  AddMethod(s, opt.pack.level);
  s.cmd.add_option("--title", opt.pack.title, "Archive header text (at most 4096 bytes)");
  s.cmd.add_flag("--skip-unsafe-names", opt.pack.skipUnsafeNames,
                 "Skip, with a note, files whose names the archive cannot keep exactly");
  AddThreads(s, "compress");
  AddQuiet(s);
  AddNames(s);
}

// Works out the output first and the contents second, since taking the output from FILE... changes
// whether any inputs are left to pack.
int RunMakeInstaller(Arguments& a, const CLI::App&) {
  InstallerOptions& opt = a.make;
  // OUT.exe as the first argument, as before -o; then the files to pack.
  opt.outputNamed = !a.out.empty();
  // outputNamed is recorded before this, because once a.out is filled from the first FILE the two
  // ways of naming the output look alike. "OUT.exe dir" becomes out "OUT.exe" and inputs {"dir"};
  // with -o, every FILE stays an input.
  if (a.out.empty() && !a.inputs.empty()) {
    a.out = a.inputs.front();
    a.inputs.erase(a.inputs.begin());
  }
  if (a.out.empty()) return Usage("make-installer: name the installer to write (-o OUT.exe)");
  // Equal means both missing or both given, and each is an error. "make-installer OUT.exe" alone
  // ends here with no inputs and no archive, so it gets the first message; --archive together with
  // a folder gets the second.
  if (opt.archive.empty() == a.inputs.empty()) {
    return Usage(a.inputs.empty()
                     ? "make-installer: give the files and folders to pack, or --archive"
                     : "make-installer: give --archive or files and folders to pack, not both");
  }
  opt.inputs = std::move(a.inputs);
  opt.quiet = a.quiet;
  opt.pack.names = std::move(a.names);
  opt.pack.excludes = a.excludes;
  if (!a.methodName.empty()) opt.pack.method = Lookup(DataMethods(), a.methodName);
  // Set a second time because the packing step has its own quiet, apart from the installer's.
  opt.pack.quiet = a.quiet;
  opt.pack.threads = a.threads;
  // The folders given are the program's layout: what is in them goes into
  // the installer's folder as it is arranged there.
  opt.pack.inputsAsTop = a.fields.settings.keepFolders;
  return MakeInstaller(opt, a.fields, a.out, stderr);
}

// --- info -------------------------------------------------------------------

void SetUpInfo(Setup& s) {
  AddSource(s);
  s.cmd.add_flag("--json", s.args.json, "One JSON object");
  AddNames(s);
}

int RunInfo(Arguments& a, const CLI::App&) {
  InfoOptions opt;
  // InfoOptions does not derive from NameOptions, as info takes no patterns, so the code page is
  // moved over directly instead of through Named.
  opt.names = std::move(a.names);
  opt.json = a.json;
  return Info(a.source, opt, stdout, stderr);
}

}  // namespace

// Keyed by the option's address, so the map is of use only while the parser that owns the options
// lives. A second hint for the same option replaces the first, and an option without one is
// treated as free text by the completions.
CLI::Option* Setup::Hint(CLI::Option* opt, ValueHint::Kind kind, std::vector<std::string> choices) {
  hints[opt] = ValueHint{kind, std::move(choices)};
  return opt;
}

// Built on the first call and kept until the program ends, so references to the table and its
// entries stay valid. The order here is also the order of the commands in the completion scripts.
const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"list", "List the files of an archive or installer",
       "List the files of an archive or installer.", SetUpList, RunList},
      {"test", "Decode every file without writing anything",
       "Decode every file without writing anything.", SetUpTest, RunTest},
      {"extract", "Restore the files, or some of them, into a folder",
       "Restore the files into a folder.", SetUpExtract, RunExtract},
      {"info", "Describe an archive or installer",
       "Describe an archive or installer: fields, title, volumes, files, methods.", SetUpInfo,
       RunInfo},
      {"make-installer", "Make an installer of files and folders, or of an archive",
       "Make an installer: the bundled stub (or --stub) with files and folders packed in the "
       "same step, or with --archive.",
       SetUpMakeInstaller, RunMakeInstaller},
      {"pack", "Write an archive of files and folders", "Write an archive of files and folders.",
       SetUpPack, RunPack},
  };
  return commands;
}

// Returns kUsage itself, so a run function can report and stop in one statement: return
// Usage(...).
int Usage(const std::string& what) {
  Report(stderr, what, kUsage);
  std::fputs("Run 'brimvault --help' or 'brimvault COMMAND --help' for more information.\n",
             stderr);
  return kUsage;
}

}  // namespace bv::cli
