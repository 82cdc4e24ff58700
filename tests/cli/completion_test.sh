#!/usr/bin/env bash
# The bash completion of ordavex, as bash runs it: each line typed so far gives the words offered.
# The option lists of the completion must equal each sub-command's --help, so they cannot drift.
#   completion_test.sh COMPLETION_FILE ORDAVEX
set -uo pipefail
completion=$1
program=$2
export PATH="$(dirname "$program"):$PATH" ORDAVEX_BACKEND=sim ORDAVEX_SIM_CONFIG= ORDAVEX_SIM_TRACE=
export ORDAVEX_TIME_SCALE=20
# shellcheck source=/dev/null
source "$completion"
failed=0

# The words offered for a line; the cursor is at its end (a trailing space starts a new word).
offered() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  _ordavex
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local line=$1 want=$2 got
  got=$(offered "$line")
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line' offered '$got', expected '$want'"
    failed=1
  fi
}

[[ $(complete -p ordavex) == *"-F _ordavex ordavex"* ]] || { echo "FAIL: not registered"; failed=1; }

expect "ordavex ca" "calibrate"
expect "ordavex --json p" "pull push"
expect "ordavex set U_sl" "U_slope1 U_slope2"
expect "ordavex get DAC_I_int" "DAC_I_intercept1 DAC_I_intercept2"
expect "ordavex set PTSHOW y" "yes"
expect "ordavex set U_slope1 " ""
expect "ordavex --device " "FT5QX2AB"
expect "ordavex table " "get put"
expect "ordavex table put --s" "--save --simulate"
expect "ordavex calibrate " "heater i1 i2 u1 u2"
expect "ordavex monitor --a" "--absolute-time --all"
expect "ordavex --ve" "--verbose --version"

# Every sub-command's options as its --help tells them.
for sub in list info backup restore get set keys "table get" "table put" flash calibrate monitor push pull; do
  # shellcheck disable=SC2086
  help=$("$program" $sub --help | grep -oE '^ +--[a-z][-a-z]*' | tr -d ' ' | grep -v '^--help$' | sort | tr '\n' ' ')
  # shellcheck disable=SC2046
  listed=$(printf '%s\n' $(_ordavex_options "$sub") | grep . | sort | tr '\n' ' ')
  if [[ $help != "$listed" ]]; then
    echo "FAIL: $sub: --help has '$help', the completion '$listed'"
    failed=1
  fi
done
common=$("$program" --help | grep -oE '^ +(-[a-z],)?--[a-z][-a-z]*' | sed 's/.*--/--/' | sort | tr '\n' ' ')
listed=$(printf '%s\n' $_ordavex_common | sort | tr '\n' ' ')
[[ $common == "$listed" ]] || { echo "FAIL: common options: --help has '$common', the completion '$listed'"; failed=1; }
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}' | sort | tr '\n' ' ')
listed=$(printf '%s\n' $_ordavex_commands | sort | tr '\n' ' ')
[[ $commands == "$listed" ]] || { echo "FAIL: commands: --help has '$commands', the completion '$listed'"; failed=1; }

((failed == 0)) && echo "completion: all lines offered what they should"
exit $failed
