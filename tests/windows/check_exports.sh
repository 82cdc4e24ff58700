#!/usr/bin/env bash
# ordavex.dll exports the thirteen legacy functions and the handle API and nothing else, by their plain names; given the
# 32-bit import library, each name there carries the stdcall byte count of its arguments (every
# argument a 4-byte slot, a double two), so a 32-bit caller built with ordavex.h links.
#   check_exports.sh OBJDUMP DLL [NM IMPORT_LIBRARY]
set -euo pipefail
objdump=$1 dll=$2
fail() { echo "export check: $*" >&2; exit 1; }

# name and stdcall argument bytes, from the functions' parameter lists
expected="ox_Close 0
ox_GetData 4
ox_GetEeConst 4
ox_GetEeTable 8
ox_LVGetData 4
ox_Mode 8
ox_Open 0
ox_PutData 4
ox_PutEeConst 4
ox_PutEeTable 8
ox_SaveEeConst 0
ox_Short 8
ox_Value 8
ox_list_units 8
ox_open_unit 4
ox_last_error 0
ox_close_unit 4
ox_read_samples 16
ox_lost_samples 4
ox_unit_state 4
ox_reconnects 4
ox_set_restore 8
ox_get_constants 8
ox_put_constants 8
ox_save 4
ox_put_config 8
ox_get_table 12
ox_put_table 12
ox_set_mode 12
ox_set_short 12
ox_set_value 12
ox_keys 8
ox_unit_info 12
ox_get_key 12
ox_set_key 20
ox_set_table 20"

names=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
[ -n "$names" ] || fail "$dll has no export table"
want=$(cut -d' ' -f1 <<<"$expected" | sort)
[ "$names" = "$want" ] || fail "exports of $dll differ:
$(diff <(echo "$want") <(echo "$names") || true)"

if [ $# -ge 4 ]; then
  nm=$3 implib=$4
  # 32-bit C names carry a leading underscore: _ox_Open@0, and __imp__ox_Open@0 for the pointer.
  decorated=$("$nm" "$implib" | sed -n 's/^[0-9a-f]* T _\(ox_[A-Za-z_]*@[0-9]*\)$/\1/p' | sort)
  want=$(sed 's/ /@/' <<<"$expected" | sort)
  [ "$decorated" = "$want" ] || fail "decorated names in $implib differ:
$(diff <(echo "$want") <(echo "$decorated") || true)"
fi
echo "export check passed: $dll"
