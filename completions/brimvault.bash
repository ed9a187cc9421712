# bash completion for brimvault, made by `brimvault --completions bash` from
# the tool's own command table: do not edit; after a change to the table,
# run that command into this file (tests/cli/completion_test.sh checks it).
_brimvault() {
  local cur prev cmd i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="list test extract info make-installer pack"
  local -A opts=(
    [list]="-h --help --exclude --json --names-encoding"
    [test]="-h --help --exclude -v --verbose -q --quiet --threads --names-encoding"
    [extract]="-h --help -C -d --directory --mode -o --overwrite -n --no-overwrite -u --update -f --freshen --exclude --flat --all-or-nothing -v --verbose -q --quiet --threads --names-encoding"
    [info]="-h --help --json --names-encoding"
    [make-installer]="-h --help --stub --arch --archive --name --version --exe -f --force --keep-folders --start-menu --per-user --uninstall --publisher -o --output --exclude --method --level --title --skip-unsafe-names --threads -q --quiet --names-encoding"
    [pack]="-h --help --files-from --exclude --method --level --volume-size --title -f --force --skip-unsafe-names -v --verbose -q --quiet --threads --names-encoding"
  )
  # The options that take a value, by command, and what they take: the words
  # offered, "" a file, "/" a folder, "-" free text.
  local -A values=(
    [list:--exclude]="-"
    [list:--names-encoding]="windows-1252 raw"
    [test:--exclude]="-"
    [test:--threads]="-"
    [test:--names-encoding]="windows-1252 raw"
    [extract:-C]="/"
    [extract:-d]="/"
    [extract:--directory]="/"
    [extract:--mode]="all no-overwrite newer existing existing-newer"
    [extract:--exclude]="-"
    [extract:--threads]="-"
    [extract:--names-encoding]="windows-1252 raw"
    [info:--names-encoding]="windows-1252 raw"
    [make-installer:--stub]=""
    [make-installer:--arch]="x86 x64"
    [make-installer:--archive]=""
    [make-installer:--name]="-"
    [make-installer:--version]="-"
    [make-installer:--exe]="-"
    [make-installer:--publisher]="-"
    [make-installer:-o]=""
    [make-installer:--output]=""
    [make-installer:--exclude]="-"
    [make-installer:--method]="deflate store lzrw1kh"
    [make-installer:--level]="-"
    [make-installer:--title]="-"
    [make-installer:--threads]="-"
    [make-installer:--names-encoding]="windows-1252 raw"
    [pack:--files-from]=""
    [pack:--exclude]="-"
    [pack:--method]="deflate store lzrw1kh"
    [pack:--level]="-"
    [pack:--volume-size]="-"
    [pack:--title]="-"
    [pack:--threads]="-"
    [pack:--names-encoding]="windows-1252 raw"
  )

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
