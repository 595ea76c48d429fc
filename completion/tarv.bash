# Bash completion for the Tarv programs: their options, the values some options
# take, and the files each program reads (song texts for TarvComp and
# TarvRun --watch, compiled songs and song texts for TarvRun, compiled songs for
# TarvDump, MIDI files for TarvImport). Installed once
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

# _tarv_markers: the markers (K1, K2, ...) of the compiled song named on the
# line, as TarvDump --summary tells them; none for a song text, which only a
# compile (writing a file) could tell.
_tarv_markers() {
  local word
  for word in "${COMP_WORDS[@]:1}"; do
    [[ $word == *.trv && -f $word ]] || continue
    TarvDump --summary "$word" 2>/dev/null | grep -oE '^ +K[0-9]+ ' | tr -d ' '
    return 0
  done
}

_tarv() {
  local program=${1##*/} cur=${COMP_WORDS[COMP_CWORD]} prev= whole=
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --name=value: bash splits the word at '=' (COMP_WORDBREAKS), or keeps it
  # whole, when the values offered must keep the --name= in front.
  if [[ $cur == "=" ]]; then
    cur=
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    whole=${cur%%=*}= prev=${cur%%=*} cur=${cur#*=}
  fi
  _tarv_complete "$1"
  [[ -n $whole ]] && COMPREPLY=("${COMPREPLY[@]/#/$whole}")
  return 0
}

# _tarv_complete PROGRAM: COMPREPLY for `cur` after `prev` (set by _tarv).
_tarv_complete() {
  local -a files
  case $program in
    TarvComp) files=("*.sng") ;;
    TarvRun) files=("*.trv" "*.sng") ;;
    TarvDump) files=("*.trv") ;;
    TarvImport) files=("*.mid" "*.midi") ;;
    Zithrum) files=() ;;
    *) return 0 ;;
  esac
  case $prev in
    --output) _tarv_files "*.wav" "*.flac"; return 0 ;;
    --picture) _tarv_files "*.png" "*.svg"; return 0 ;;
    --midi) _tarv_files "*.mid"; return 0 ;;
    --filter) COMPREPLY=($(compgen -W "speaker none" -- "$cur")); return 0 ;;
    --diagnostics) COMPREPLY=($(compgen -W "gcc json" -- "$cur")); return 0 ;;
    --watch) _tarv_files "*.sng"; return 0 ;;
    --from | --to) COMPREPLY=($(compgen -W "$(_tarv_markers)" -- "$cur")); return 0 ;;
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
