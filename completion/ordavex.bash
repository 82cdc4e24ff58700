# bash completion for ordavex(1): sub-commands, their options, the key names (`ordavex keys`)
# and the serial numbers of the units present (`ordavex list`). Needs no bash-completion helpers.

# The options of each sub-command (the common ones are added to every one).
_ordavex_options() {
  case $1 in
    backup) echo "--dry-run" ;;
    restore) echo "--save --dry-run" ;;
    set) echo "--save --dry-run" ;;
    "table get") echo "--dry-run" ;;
    "table put") echo "--save --dry-run" ;;
    flash) echo "--server --web-base --dry-run" ;;
    calibrate) echo "--meter --points --gpib-library --visa-library --save --dry-run" ;;
    monitor) echo "--duration --constants --table --all --absolute-time" ;;
    push) echo "--web-base --ftp-host --ftp-user --dry-run" ;;
    pull) echo "--list --save --web-base --ftp-host --ftp-user --dry-run" ;;
  esac
}

_ordavex_commands="list info backup restore get set keys table flash calibrate monitor push pull"
_ordavex_common="--help --version --simulate --json --device --quiet --verbose"

# The program as the line runs it (with --simulate when the line has it), bounded in time.
_ordavex_ask() {
  local prog=${COMP_WORDS[0]}
  timeout 5 "$prog" $_ordavex_sim "$@" 2>/dev/null </dev/null
}

_ordavex() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local sub="" sub2="" i w npos=0 _ordavex_sim=""
  for ((i = 1; i < COMP_CWORD; i++)); do
    w=${COMP_WORDS[i]}
    case $w in
      --simulate) _ordavex_sim=--simulate ;;
      --device | --meter | --points | --duration | --web-base | --ftp-host | --ftp-user | --gpib-library | --visa-library)
        ((i++)) ;;
      -* | =) ;;
      *)
        if [[ -z $sub ]]; then
          sub=$w
        elif [[ $sub == table && -z $sub2 ]]; then
          sub2=$w
        else
          ((npos++))
        fi
        ;;
    esac
  done
  COMPREPLY=()
  case $prev in
    --device)
      COMPREPLY=($(compgen -W "$(_ordavex_ask list | awk '$2 == "unit" {print $3}')" -- "$cur"))
      return ;;
    --meter)
      COMPREPLY=($(compgen -W "com: gpib: visa:" -- "$cur"))
      compopt -o nospace 2>/dev/null
      return ;;
    --gpib-library | --visa-library)
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
    --points | --duration | --web-base | --ftp-host | --ftp-user)
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local which=$sub
    [[ $sub == table && -n $sub2 ]] && which="table $sub2"
    COMPREPLY=($(compgen -W "$_ordavex_common $(_ordavex_options "$which")" -- "$cur"))
    return
  fi
  case $sub in
    "")
      COMPREPLY=($(compgen -W "$_ordavex_commands" -- "$cur")) ;;
    get)
      ((npos == 0)) && COMPREPLY=($(compgen -W "$(_ordavex_ask keys | awk '{print $1}')" -- "$cur")) ;;
    set)
      if ((npos == 0)); then
        COMPREPLY=($(compgen -W "$(_ordavex_ask keys | awk '{print $1}')" -- "$cur"))
      elif ((npos == 1)) && [[ $(_ordavex_ask keys | awk -v k="$prev" 'tolower($1) == tolower(k) {print $2}') == option ]]; then
        COMPREPLY=($(compgen -W "0 1 true false yes no on off" -- "$cur"))
      fi ;;
    table)
      if [[ -z $sub2 ]]; then
        COMPREPLY=($(compgen -W "get put" -- "$cur"))
      elif ((npos == 0)); then
        COMPREPLY=($(compgen -f -X '!*.csv' -- "$cur") $(compgen -d -- "$cur"))
      fi ;;
    backup | restore | push)
      ((npos == 0)) && COMPREPLY=($(compgen -f -X '!*.pref' -- "$cur") $(compgen -f -X '!*.bbc' -- "$cur") $(compgen -d -- "$cur")) ;;
    flash)
      ((npos == 0)) && COMPREPLY=($(compgen -f -X '!*.hex' -- "$cur") $(compgen -d -- "$cur")) ;;
    calibrate)
      ((npos == 0)) && COMPREPLY=($(compgen -W "u1 i1 u2 i2 heater" -- "$cur")) ;;
  esac
}

complete -F _ordavex ordavex
