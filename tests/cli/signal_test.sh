#!/usr/bin/env bash
# ordavex as a script sees it when the user stops it: Ctrl-C (SIGINT) exits 130 and SIGTERM 143,
# after the records already read (a monitor's stream ends on a whole line, the JSON error last).
#   signal_test.sh ORDAVEX
set -uo pipefail
program=$1
export ORDAVEX_SIM_CONFIG= ORDAVEX_SIM_TRACE= ORDAVEX_TIME_SCALE=1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
failed=0
for case in INT:130 TERM:143; do
  signal=${case%:*} want=${case#*:}
  "$program" --simulate --json monitor >"$out" 2>/dev/null &
  pid=$!
  # Once records flow (at most 10 s), stop it.
  for _ in $(seq 100); do
    [ "$(wc -l <"$out")" -ge 3 ] && break
    sleep 0.1
  done
  kill -s "$signal" "$pid"
  wait "$pid"
  rc=$?
  if [ "$rc" != "$want" ]; then
    echo "FAIL: SIG$signal: exit $rc, expected $want"
    failed=1
  fi
  last=$(tail -n 1 "$out")
  if [[ $last != *'"class":"interrupted"'* || $last != *"\"exit\":$want"* ]]; then
    echo "FAIL: SIG$signal: the stream's last line is '$last'"
    failed=1
  fi
done
((failed == 0)) && echo "signals: 130 on SIGINT, 143 on SIGTERM"
exit $failed
