# Bash completion for the Tarv programs: their options, the values some options
# take, and the files each program reads (song texts for TarvComp, compiled
# songs for TarvRun and TarvDump). Installed once per program name, so that
# bash-completion loads it for any of them; it can also be sourced directly.

# _tarv_files PATTERN...: complete the current word as a folder or as a file
# whose name matches one of the glob patterns.
_tarv_files() {
  local cur=${COMP_WORDS[COMP_CWORD]} pattern name
  local -a found=()
  while IFS= read -r name; do found+=("$name"); done < <(compgen -d -- "$cur")
  for pattern in "$@"; do
    while IFS= read -r name; do found+=("$name"); done < <(compgen -f -X "!$pattern" -- "$cur")
  done
  compopt -o filenames 2>/dev/null
  COMPREPLY=("${found[@]}")
}

_tarv() {
  local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local options files
  case $program in
    TarvComp) options="--warnings --help --version" files="*.sng" ;;
    TarvRun) options="--output --rate --sample-rate --filter --help --version" files="*.trv" ;;
    Zithrum) options="--output --rate --sample-rate --filter --help --version" files= ;;
    TarvDump)
      options="--tempo --rate --picture --midi --list --summary --help --version" files="*.trv"
      ;;
    *) return 0 ;;
  esac
  case $prev in
    --output) _tarv_files "*.wav" "*.flac"; return 0 ;;
    --picture) _tarv_files "*.png" "*.svg"; return 0 ;;
    --midi) _tarv_files "*.mid"; return 0 ;;
    --filter) COMPREPLY=($(compgen -W "speaker none" -- "$cur")); return 0 ;;
    --sample-rate) COMPREPLY=($(compgen -W "44100 48000" -- "$cur")); return 0 ;;
    --rate | --tempo) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -n $files ]]; then
    _tarv_files "$files"
  else
    COMPREPLY=()
  fi
}

complete -F _tarv TarvComp TarvRun Zithrum TarvDump
