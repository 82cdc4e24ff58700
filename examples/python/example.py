#!/usr/bin/env python3
"""Streams the bias control unit's measurement records for two seconds, reads its calibration
constants and writes its temperature table back unchanged, through libordavex and ctypes.

The library is taken from ORDAVEX_LIBRARY when set, otherwise found by name (libordavex.so.1).
Run with ORDAVEX_BACKEND=sim to use the simulated unit instead of hardware.
"""
import ctypes
import ctypes.util
import os
import struct
import sys
import time

MEAS_SIZE = 38
QUEUE_RECORDS = 1024
MEAS_FIELDS = ("I1", "U1", "I2", "U2", "P", "T", "R", "BATP", "BATN", "HEATER", "STATUS", "BBERROR")
MEAS_FORMAT = "<7f2Hf2B"  # little-endian, packed: 38 bytes
CONST_NAMES = [f"{n}[{c}]" for n in ("I_slope", "I_int", "U_slope", "U_int", "DAC_I_slope", "DAC_I_int",
                                     "DAC_U_slope", "DAC_U_int") for c in (1, 2)] + [
    "R_slope", "R_int", "UH_slope", "UH_int", "DAC_UH_slope", "DAC_UH_int", "P_slope", "P_int"]


def load_library():
    path = os.environ.get("ORDAVEX_LIBRARY") or ctypes.util.find_library("ordavex") or "libordavex.so.1"
    lib = ctypes.CDLL(path)
    b = ctypes.c_uint8  # the library's one-byte boolean
    p = ctypes.c_void_p
    for name, res, args in (
        ("ox_Open", b, []), ("ox_Close", b, []),
        ("ox_GetEeConst", b, [p]), ("ox_PutEeConst", b, [p]), ("ox_SaveEeConst", b, []),
        ("ox_GetData", ctypes.c_int32, [p]), ("ox_LVGetData", ctypes.c_int32, [p]),
        ("ox_PutData", b, [p]), ("ox_PutEeTable", b, [p, p]), ("ox_GetEeTable", b, [p, p]),
        ("ox_Short", b, [b, b]), ("ox_Mode", b, [b, b]), ("ox_Value", b, [b, ctypes.c_float]),
    ):
        f = getattr(lib, name)
        f.restype, f.argtypes = res, args
    return lib


def main():
    assert struct.calcsize(MEAS_FORMAT) == MEAS_SIZE
    try:
        lib = load_library()
    except OSError as e:
        print(f"cannot load libordavex ({e}); set ORDAVEX_LIBRARY to its path", file=sys.stderr)
        return 1
    if not lib.ox_Open():
        print("cannot open the unit (set ORDAVEX_BACKEND=sim for the simulated one)", file=sys.stderr)
        return 1
    try:
        records = (ctypes.c_uint8 * (QUEUE_RECORDS * MEAS_SIZE))()
        total = 0
        end = time.monotonic() + 2.0
        while time.monotonic() < end:
            time.sleep(0.1)
            n = lib.ox_GetData(records)
            raw = bytes(records)[: n * MEAS_SIZE]
            for i in range(n):
                rec = dict(zip(MEAS_FIELDS, struct.unpack_from(MEAS_FORMAT, raw, i * MEAS_SIZE)))
                if total + i < 5:
                    print(" ".join(f"{k}={v:.5g}" if isinstance(v, float) else f"{k}={v:#x}" if k == "STATUS"
                                   else f"{k}={v}" for k, v in rec.items()))
            total += n
        print(f"{total} records in 2 s")
        if total == 0:
            print("no measurement records arrived", file=sys.stderr)
            return 1

        constants = (ctypes.c_uint8 * 96)()
        if not lib.ox_GetEeConst(constants):
            print("the unit did not send its constants", file=sys.stderr)
            return 1
        for name, value in zip(CONST_NAMES, struct.unpack("<24f", bytes(constants))):
            print(f"{name} = {value:.7g}")

        adc, temp = (ctypes.c_uint8 * 200)(), (ctypes.c_uint8 * 400)()
        if not lib.ox_GetEeTable(adc, temp):
            print("the unit did not send its temperature table", file=sys.stderr)
            return 1
        if not lib.ox_PutEeTable(adc, temp):
            print("writing the temperature table failed", file=sys.stderr)
            return 1
        adc2, temp2 = (ctypes.c_uint8 * 200)(), (ctypes.c_uint8 * 400)()
        if not lib.ox_GetEeTable(adc2, temp2) or bytes(adc2) != bytes(adc) or bytes(temp2) != bytes(temp):
            print("the temperature table did not come back as written", file=sys.stderr)
            return 1
        codes = struct.unpack("<100H", bytes(adc))
        temps = struct.unpack("<100f", bytes(temp))
        print(f"temperature table round trip ok; row 1: ADC {codes[0]} -> {temps[0]:.6g}")
        return 0
    finally:
        lib.ox_Close()


if __name__ == "__main__":
    sys.exit(main())
