#!/usr/bin/env bash
# Preferences' command line: --help and --version answer without a display, Qt's own options
# pass, anything else is refused with exit code 2 before a window opens.
#   preferences_options.sh PREFERENCES
set -uo pipefail
program=$1
export QT_QPA_PLATFORM=offscreen
failed=0
while IFS='|' read -r want says args; do
  # shellcheck disable=SC2086
  out=$(timeout 20 "$program" $args 2>&1 </dev/null)
  rc=$?
  if [[ $rc != "$want" || $out != *"$says"* ]]; then
    echo "FAIL: Preferences $args: exit $rc, '$out'; expected $want and '$says'"
    failed=1
  fi
done <<'CASES'
0|Usage: Preferences|--help
0|Preferences 1.|--version
0|Preferences 1.|-platform offscreen --version
2|unknown option --bogus|--bogus
2|unknown option -x|-x
2|unexpected argument stray|stray
2|--device needs a value|--device
CASES
((failed == 0)) && echo "Preferences: options answered and refused as they should"
exit $failed
