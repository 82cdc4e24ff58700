#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in, once and quietly (no Mono or Gecko
# installers), and starts its server for the tests that follow: the first program of a fresh
# server waits seconds for Wine's own services, the tests then need not.
#   wine_prefix.sh WINE PREFIX
set -euo pipefail
wine=$1
server=$(dirname "$wine")/wineserver
export WINEPREFIX=$2 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$wine" wineboot --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log" >&2; exit 1; }
  "$server" -w  # wineboot returns before the registry is written; the server's exit marks the end
  echo "Wine prefix made: $WINEPREFIX"
fi
# Kept running for a minute after its last program, so it never outlives the tests for long.
"$server" -p60 || true  # fails only when a server already runs
"$wine" cmd /c exit >/dev/null 2>&1 || true
