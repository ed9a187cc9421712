#include "cli/completions.h"

#include "cli/console.h"

namespace bv::cli {
namespace {

using Hints = std::map<const CLI::Option*, ValueHint>;
using Kind = ValueHint::Kind;

// An option's names as they are typed: short ones first, as --help shows
// them.
std::vector<std::string> Spellings(const CLI::Option& o) {
  std::vector<std::string> names;
  for (const std::string& n : o.get_snames()) names.push_back("-" + n);
  for (const std::string& n : o.get_lnames()) names.push_back("--" + n);
  return names;
}

bool TakesValue(const CLI::Option& o) { return o.get_items_expected_max() > 0; }
bool Repeats(const CLI::Option& o) { return o.get_items_expected_max() > 1; }

ValueHint HintFor(const Hints& hints, const CLI::Option* o) {
  const auto it = hints.find(o);
  return it == hints.end() ? ValueHint{} : it->second;
}

std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
  return out;
}

// --- bash -------------------------------------------------------------------

// A value as the bash script's table holds it: the words offered, "" for a
// file, "/" for a folder, "-" for free text.
std::string BashValue(const ValueHint& h) {
  switch (h.kind) {
    case Kind::kFile:
      return "";
    case Kind::kFolder:
      return "/";
    case Kind::kChoice:
      return Joined(h.choices, " ");
    case Kind::kText:
      break;
  }
  return "-";
}

constexpr const char* kBashHead =
    R"(# bash completion for brimvault, made by `brimvault --completions bash` from
# the tool's own command table: do not edit; after a change to the table,
# run that command into this file (tests/cli/completion_test.sh checks it).
_brimvault() {
  local cur prev cmd i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
)";

constexpr const char* kBashTail = R"(
  cmd=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) if [[ -n ${opts[${COMP_WORDS[i]}]+x} ]]; then cmd=${COMP_WORDS[i]}; break; fi ;;
    esac
  done
  if [[ -z $cmd ]]; then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  if [[ -n ${values[$cmd:$prev]+x} ]]; then
    case ${values[$cmd:$prev]} in
      -) COMPREPLY=() ;;
      "") COMPREPLY=($(compgen -f -- "$cur")) ;;
      /) COMPREPLY=($(compgen -d -- "$cur")) ;;
      *) COMPREPLY=($(compgen -W "${values[$cmd:$prev]}" -- "$cur")) ;;
    esac
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${opts[$cmd]}" -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -o bashdefault -F _brimvault brimvault
)";

}  // namespace

std::string BashCompletion(const CLI::App& app, const Hints& hints) {
  std::string commands, opts, values;
  for (const Command& c : Commands()) {
    const std::string name(c.name);
    const CLI::App* cmd = app.get_subcommand(name);
    commands += (commands.empty() ? "" : " ") + name;
    std::vector<std::string> words;
    for (const CLI::Option* o : cmd->get_options()) {
      if (o->get_positional()) continue;
      for (const std::string& n : Spellings(*o)) {
        words.push_back(n);
        if (TakesValue(*o))
          values += "    [" + name + ":" + n + "]=\"" + BashValue(HintFor(hints, o)) + "\"\n";
      }
    }
    opts += "    [" + name + "]=\"" + Joined(words, " ") + "\"\n";
  }
  return std::string(kBashHead) + "  local commands=\"" + commands + "\"\n" +
         "  local -A opts=(\n" + opts + "  )\n" +
         "  # The options that take a value, by command, and what they take: the words\n"
         "  # offered, \"\" a file, \"/\" a folder, \"-\" free text.\n"
         "  local -A values=(\n" +
         values + "  )\n" + kBashTail;
}

// --- zsh --------------------------------------------------------------------

namespace {

// `text` inside a single-quoted word, with `special` (what ends the part
// of an _arguments spec it stands in) and backslashes escaped.
std::string ZshQuoted(const std::string& text, std::string_view special) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      if (c == '\\' || special.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}
// A description, in brackets, and a message, between colons.
std::string ZshDescription(const std::string& text) { return ZshQuoted(text, "[]"); }
std::string ZshMessage(const std::string& text) { return ZshQuoted(text, ":"); }

// An option's or a positional's value as --help names it, without what its
// check adds after a colon ("TEXT:FILE" is TEXT).
std::string ValueName(const CLI::Option& o) {
  const std::string name = o.get_positional() ? o.get_name() : o.get_type_name();
  return name.substr(0, name.find(':'));
}

// An option's names in a single-quoted spec, after what they exclude: the
// names themselves in the brace form zsh expands ("(-q --quiet)'{-q,--quiet}'"
// within the quotes), or the one name.
std::string ZshNames(const std::vector<std::string>& names, const std::string& excluded) {
  if (names.size() == 1) return excluded + names.front();
  return excluded + "'{" + Joined(names, ",") + "}'";
}

std::string ZshAction(const ValueHint& h) {
  switch (h.kind) {
    case Kind::kFile:
      return "_files";
    case Kind::kFolder:
      return "_files -/";
    case Kind::kChoice:
      return "(" + Joined(h.choices, " ") + ")";
    case Kind::kText:
      break;
  }
  return "";
}

// One _arguments spec for option `o`: its names, which exclude each other,
// its description, and what its value is.
std::string ZshOption(const CLI::Option& o, const ValueHint& h) {
  const std::vector<std::string> names = Spellings(o);
  const std::string excluded = names.size() == 1 ? "" : "(" + Joined(names, " ") + ")";
  std::string spec = "'" + (Repeats(o) ? "*" + names.front() : ZshNames(names, excluded));
  spec += (TakesValue(o) ? "=[" : "[") + ZshDescription(o.get_description()) + "]";
  if (TakesValue(o)) spec += ":" + ZshMessage(ValueName(o)) + ":" + ZshAction(h);
  return spec + "'";
}

std::string ZshPositional(const CLI::Option& o, const ValueHint& h, int& number) {
  const std::string at = Repeats(o) ? "*" : std::to_string(++number);
  return "'" + at + ":" + ZshMessage(ValueName(o)) + ":" + ZshAction(h) + "'";
}

constexpr const char* kZshHead = R"(#compdef brimvault
# zsh completion for brimvault, made by `brimvault --completions zsh` from the
# tool's own command table: do not edit; after a change to the table, run
# that command into this file (tests/cli/completion_test.sh checks it).

_brimvault() {
  local -a commands
  commands=(
)";

}  // namespace

std::string ZshCompletion(const CLI::App& app, const Hints& hints) {
  std::string commands, cases;
  for (const Command& c : Commands()) {
    const std::string name(c.name);
    const CLI::App* cmd = app.get_subcommand(name);
    commands += "    '" + name + ":" + ZshMessage(std::string(c.summary)) + "'\n";
    std::string specs;
    int number = 0;
    for (const CLI::Option* o : cmd->get_options()) {
      const std::string spec = o->get_positional() ? ZshPositional(*o, HintFor(hints, o), number)
                                                   : ZshOption(*o, HintFor(hints, o));
      specs += " \\\n            " + spec;
    }
    cases += "        " + name + ")\n          _arguments" + specs + " ;;\n";
  }
  std::string top;
  for (const CLI::Option* o : app.get_options()) {
    top += "    '" + ZshNames(Spellings(*o), "(- :)") + "[" + ZshDescription(o->get_description()) +
           "]' \\\n";
  }
  return std::string(kZshHead) + commands + "  )\n  _arguments -C \\\n" + top +
         "    '1:command:->command' \\\n"
         "    '*::argument:->argument' && return\n"
         "  case $state in\n"
         "    command) _describe -t commands 'brimvault command' commands ;;\n"
         "    argument)\n"
         "      case $words[1] in\n" +
         cases +
         "      esac ;;\n"
         "  esac\n"
         "}\n"
         "\n"
         "_brimvault \"$@\"\n";
}

int PrintCompletions(const CLI::App& app, const Hints& hints, const std::string& shell,
                     std::FILE* out, std::FILE* err) {
  std::string script;
  if (shell == "bash") {
    script = BashCompletion(app, hints);
  } else if (shell == "zsh") {
    script = ZshCompletion(app, hints);
  } else {
    return Report(err, "--completions: " + Quote(shell) + " is not a shell it knows: bash or zsh",
                  kUsage);
  }
  std::fwrite(script.data(), 1, script.size(), out);
  return kOk;
}

}  // namespace bv::cli
