"""ordavex: the two-channel bias control unit from Python.

A pure-Python package over libordavex's handle API (ctypes; no compiler needed). Any number of
units in one process, each chosen by serial number; samples come as numpy structured arrays.

    import ordavex
    ordavex.list_units()                  # [{'index': 0, 'serial': 'FT5QX2AB', 'description': ...,
                                          #   'path': ..., 'unit': True}, ...]
    with ordavex.open("FT5QX2AB") as u:   # open() with no argument: the only unit on the bus
        u.serial, u.firmware              # 'FT5QX2AB', '2.25'
        s = u.read(timeout=1.0)           # numpy structured array (SAMPLE_DTYPE)
        s["U1"], s["seq"], s["host_time"]
        u.lost                            # samples lost since the open (gaps in seq)
        u.constants["U_slope1"]           # the names of `ordavex get`
        u.constants["U_slope1"] = 0.3052  # written, read back and compared
        u.save()                          # working memory to EEPROM
        adc, temp = u.table               # uint16 / float32, 100 rows; assignable
        u.ch1.mode = "current"; u.ch1.value = 12.5; u.ch1.shorted = False
        u.heater.value = 1.0

Selectors (open): None or '' the only unit, a serial number, '#N' the bridge at index N of
list_units(), 'usb:BUS-PORT[.PORT...]' a USB port path (where the bridge backend reports paths).

Samples: every measurement frame since the open takes the next seq (0, 1, 2, ...); a gap in seq
is a lost sample, counted by Unit.lost. host_time is the host's wall clock (UTC) when the frame
arrived. The library queues up to QUEUE_SAMPLES per unit between reads.

Threads: Units may be used from any threads, each Unit from several (commands on one unit take
turns; read() may run beside a command). The library's calls release the GIL while they wait.

Set-points: the unit does not report them, so ch1.value, ch1.mode, ch1.shorted (and ch2,
heater) read back the last value set through this Unit object, None before the first. The
samples' STATUS bits show the modes and shorts the unit has.

Unplugging: the Unit stays valid. read() returns what had arrived and then waits out its
timeout; commands raise UnitAwayError; when the unit is back (same serial number), numbering goes
on and the modes, shorts and values set here are sent again (Unit.restore).

Errors: UnitError, carrying the library's one-sentence reason, with the subclasses NoUnitError
(nothing on the bus answers to the selector), UnitAwayError (the unit is unplugged) and
RefusedError (the unit is there but the command failed: no reply, a write that did not verify).
Bad arguments raise ValueError, an unknown constant KeyError.

The library: ORDAVEX_LIBRARY names it; otherwise libordavex.so.1 is loaded by name (Linux), or
ordavex.dll is taken from beside the package, the folder holding the package, the Windows zip's
x64 or x86 folder, or PATH. ORDAVEX_BACKEND=sim drives the simulated unit instead of hardware
(ORDAVEX_SIM_CONFIG names a scenario, e.g. with two units).
"""
from ._errors import NoUnitError, RefusedError, UnitAwayError, UnitError
from ._unit import (QUEUE_SAMPLES, SAMPLE_DTYPE, TABLE_ROWS, Channel, Constants, Output, Unit,
                    keys, list_units, open)

__version__ = "1.0.0"

__all__ = [
    "open", "list_units", "keys", "Unit", "Channel", "Output", "Constants",
    "UnitError", "NoUnitError", "UnitAwayError", "RefusedError",
    "SAMPLE_DTYPE", "QUEUE_SAMPLES", "TABLE_ROWS",
]
