# bash completion for brimvault.
# The commands and their options are the tables below: a new option is one
# word added to its command's line.
_brimvault() {
  local cur prev cmd i
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="list test extract info pack make-installer"
  local -A opts=(
    [list]="-h --help --exclude --json --names-encoding"
    [test]="-h --help -q --quiet -v --verbose --exclude --names-encoding --threads"
    [extract]="-h --help -q --quiet -v --verbose -C -d --directory --mode -o --overwrite -n --no-overwrite -u --update -f --freshen --exclude --flat --all-or-nothing --names-encoding --threads"
    [info]="-h --help --json --names-encoding"
    [pack]="-h --help -q --quiet -v --verbose --files-from --exclude --method --level --volume-size --title -f --force --skip-unsafe-names --names-encoding --threads"
    [make-installer]="-h --help -q --quiet --stub --arch --archive --name --version --exe -f --force -o --output --exclude --method --level --title --skip-unsafe-names --names-encoding --threads"
  )
  # Options that take a value, and the values they take ("" for a file name,
  # "-" for free text).
  local -A values=(
    [--mode]="all no-overwrite newer existing existing-newer"
    [--method]="deflate store lzrw1kh"
    [--arch]="x86 x64"
    [--volume-size]="-" [--level]="-" [--threads]="-" [--title]="-" [--name]="-" [--version]="-" [--exe]="-"
    [--names-encoding]="windows-1252 raw" [--exclude]="-"
    [--stub]="" [--archive]="" [-o]="" [--output]="" [--files-from]=""
    [-C]="" [-d]="" [--directory]=""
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
  if [[ -n ${values[$prev]+x} ]]; then
    case ${values[$prev]} in
      -) COMPREPLY=() ;;
      "") COMPREPLY=($(compgen -f -- "$cur")) ;;
      *) COMPREPLY=($(compgen -W "${values[$prev]}" -- "$cur")) ;;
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
