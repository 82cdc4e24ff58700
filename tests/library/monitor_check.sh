#!/usr/bin/env bash
# ordavex-monitor on the simulated unit: help, CSV stream for a duration, Ctrl-C, constants,
# table, and a clear failure when no unit is present.
set -euo pipefail
monitor=$1
scenarios=$2
export ORDAVEX_BACKEND=sim ORDAVEX_TIME_SCALE=10
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "monitor check: $*" >&2; exit 1; }

"$monitor" --help | grep -q -- "--duration" || fail "--help does not explain --duration"

"$monitor" --duration 0.3 >"$tmp/csv"
[ "$(head -n 1 "$tmp/csv")" = "time,I1,U1,I2,U2,P,T,R,BATP,BATN,HEATER,STATUS,BBERROR" ] || fail "header line"
rows=$(tail -n +2 "$tmp/csv" | grep -cE '^[0-9.]+(,[^,]+){10},0x[0-9A-F]{2},[0-9]+$' || true)
[ "$rows" -ge 5 ] || fail "expected records, got $rows: $(head -n 3 "$tmp/csv")"

"$monitor" >"$tmp/csv2" &
pid=$!
sleep 0.5
kill -INT "$pid"
wait "$pid" || fail "Ctrl-C did not end the monitor cleanly"
[ "$(tail -n +2 "$tmp/csv2" | wc -l)" -ge 5 ] || fail "no records before Ctrl-C"

[ "$("$monitor" --constants | grep -c '^[A-Za-z_]*\(\[[12]\]\)\?,')" -eq 24 ] || fail "constants"
[ "$("$monitor" --table | wc -l)" -eq 101 ] || fail "table"

set +e
ORDAVEX_SIM_CONFIG="$scenarios/empty.ini" "$monitor" --duration 1 >"$tmp/out" 2>"$tmp/err"
rc=$?
set -e
[ "$rc" -eq 1 ] || fail "failed open should exit 1, got $rc"
grep -q "cannot open the unit" "$tmp/err" || fail "failed open message"
[ ! -s "$tmp/out" ] || fail "failed open wrote to stdout"
echo "monitor check passed"
