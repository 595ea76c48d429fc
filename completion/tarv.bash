# Bash completion for the Tarv programs: their options, the values some options
# take, and the files each program reads (song texts for TarvComp, compiled
# songs for TarvRun and TarvDump, MIDI files for TarvImport). Installed once
# per program name, so that bash-completion loads it for any of them; it can
# also be sourced directly.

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

# _tarv_options PROGRAM: the long options PROGRAM's own --help names, so that
# completion never falls behind the programs.
_tarv_options() {
  "$1" --help 2>/dev/null | grep -oE -- '--[a-z][a-z-]*' | sort -u
}

_tarv() {
  local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  local -a files
  case $program in
    TarvComp) files=("*.sng") ;;
    TarvRun | TarvDump) files=("*.trv") ;;
    TarvImport) files=("*.mid" "*.midi") ;;
    Zithrum) files=() ;;
    *) return 0 ;;
  esac
  case $prev in
    --output) _tarv_files "*.wav" "*.flac"; return 0 ;;
    --picture) _tarv_files "*.png" "*.svg"; return 0 ;;
    --midi) _tarv_files "*.mid"; return 0 ;;
    --filter) COMPREPLY=($(compgen -W "speaker none" -- "$cur")); return 0 ;;
    --tone) COMPREPLY=($(compgen -W "exact ideal" -- "$cur")); return 0 ;;
    --sample-rate) COMPREPLY=($(compgen -W "44100 48000 96000" -- "$cur")); return 0 ;;
    --rate | --tempo | --grid | --voices) COMPREPLY=(); return 0 ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_tarv_options "$1")" -- "$cur"))
  elif ((${#files[@]})); then
    _tarv_files "${files[@]}"
  else
    COMPREPLY=()
  fi
}

complete -F _tarv TarvComp TarvRun Zithrum TarvDump TarvImport
