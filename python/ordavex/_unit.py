"""One unit: its samples, outputs, constants and temperature table."""
from __future__ import annotations

import ctypes
import json
import math
import threading
import time
import weakref
from collections.abc import Mapping
from typing import Any, Dict, Iterator, List, Optional, Tuple

import numpy as np

from . import _library
from ._errors import NoUnitError, RefusedError, UnitAwayError, UnitError

#: One sample as ox_read_samples delivers it (ox_sample, 56 bytes packed): the frame number since
#: the open, the host's wall clock at reception (UTC) and the unit's measurement record.
SAMPLE_DTYPE = np.dtype({
    "names": ["seq", "host_time", "I1", "U1", "I2", "U2", "P", "T", "R", "BATP", "BATN", "HEATER",
              "STATUS", "BBERROR"],
    "formats": ["=u8", "=M8[ns]", "<f4", "<f4", "<f4", "<f4", "<f4", "<f4", "<f4", "<u2", "<u2",
                "<f4", "u1", "u1"],
    "offsets": [0, 8, 16, 20, 24, 28, 32, 36, 40, 44, 46, 48, 52, 53],
    "itemsize": 56,
})

#: Samples the library queues per unit between reads (over 60 s at the unit's line rate).
QUEUE_SAMPLES = 40000
TABLE_ROWS = 100

_OPEN, _AWAY = 1, 2
_AWAY_POLL_S = 0.05  # how often read() looks whether an away unit is back
_MIN_ROOM = 1024  # samples a read makes room for at least
_keys_cache: Optional[List[Dict[str, Any]]] = None
_keys_lock = threading.Lock()


def list_units() -> List[Dict[str, Any]]:
    """Every USB bridge on the bus, in list order: dicts with 'index', 'serial', 'description',
    'path' (the USB port path where the backend reports it, else '') and 'unit' (the description
    carries the unit's marker). Bridges that are not units are listed too."""
    text = _library.json_text(_library.library().ox_list_units)
    if text is None:
        raise UnitError(_library.last_error() or "The bridges cannot be listed.")
    return json.loads(text)


def keys() -> List[Dict[str, Any]]:
    """The names `ordavex get` and `ordavex set` take: dicts with 'name', 'part' ('constant',
    'limit' or 'option'), 'unit' and 'description'."""
    global _keys_cache
    with _keys_lock:
        if _keys_cache is None:
            text = _library.json_text(_library.function("ox_keys"))
            if text is None:
                raise UnitError(_library.last_error() or "The key table cannot be read.")
            _keys_cache = json.loads(text)
        return [dict(k) for k in _keys_cache]


def _names_nothing(selector: Optional[str], bridges: List[Dict[str, Any]]) -> bool:
    """Whether the selector names no bridge at all on this list (the unit is not there), as
    opposed to naming one that could not be taken (several units, already open, bad form)."""
    if not selector:
        return not any(b.get("unit") for b in bridges)
    if selector.startswith("#"):
        return selector[1:].isdigit() and int(selector[1:]) >= len(bridges)
    if selector.startswith("usb:"):
        return any(b.get("path") for b in bridges) and not any(b.get("path") == selector for b in bridges)
    return not any(b.get("serial") == selector for b in bridges)


def open(selector: Optional[str] = None) -> "Unit":  # noqa: A001 - the package's verb
    """Opens a unit and starts receiving its samples.

    selector: None or '' the only unit on the bus (fails naming the serial numbers when there are
    several), a serial number ('FT5QX2AB'), '#N' the bridge at index N of list_units(), or
    'usb:BUS-PORT[.PORT...]' the bridge on that USB port. Use the Unit in a with-block, or call
    close(). Raises NoUnitError when the selector names nothing on the bus, UnitError otherwise."""
    if selector is not None and not isinstance(selector, str):
        raise TypeError(f"a selector is a str ('FT5QX2AB', '#1', 'usb:1-2') or None, not {selector!r}")
    lib = _library.library()
    raw = selector.encode("utf-8") if selector else None
    handle = lib.ox_open_unit(raw)
    if not handle:
        why = _library.last_error() or "The unit could not be opened."
        try:
            missing = _names_nothing(selector, list_units())
        except UnitError:
            missing = False
        raise (NoUnitError if missing else UnitError)(why)
    return Unit(handle, selector or "")


def _single(value: float, what: str, finite: bool) -> float:
    """The value as the 32-bit float the unit takes. A finite number beyond that range is refused
    rather than sent as infinity; `finite` refuses infinities and NaN too (a set-point)."""
    v = float(value)
    with np.errstate(over="ignore"):
        s = float(np.float32(v))
    if (finite or math.isfinite(v)) and not math.isfinite(s):
        kind = "a finite number" if finite else "a number"
        raise ValueError(f"{what} must be {kind} within the range of a 32-bit float, not {value!r}")
    return s


class Output:
    """The heater output: its set value in volts.

    The unit does not report its set values, so reading one gives the last value set through
    this Unit (None before the first). After an unplug the library sends it again when the unit
    is back (unless Unit.restore is False)."""

    def __init__(self, unit: "Unit", output: int, name: str) -> None:
        # A view: what was set lives in the Unit, so the Unit holds no reference back to it.
        self._unit = unit
        self._output = output
        self._name = name

    def _kept(self, what: str) -> Any:
        return self._unit._kept.get((self._output, what))

    @property
    def value(self) -> Optional[float]:
        """The last value set through this Unit (as the 32-bit float sent), or None."""
        return self._kept("value")

    @value.setter
    def value(self, value: float) -> None:
        v = _single(value, f"{self._name}.value", finite=True)
        self._unit._call("ox_set_value", self._output, ctypes.c_float(v))
        self._unit._kept[(self._output, "value")] = v

    def __repr__(self) -> str:
        return f"<ordavex {self._name} value={self.value!r}>"


class Channel(Output):
    """A bias channel: mode ('voltage' or 'current'), value (mV in voltage mode, uA in current
    mode) and shorted.

    As with value, mode and shorted read back what was last set through this Unit (None
    before the first); the measurement samples' STATUS bits (0x04/0x08 current mode, 0x10/0x20
    shorted, for channel 1/2) show what the unit does."""

    _MODES = {"voltage": 0, "current": 1}

    @property
    def mode(self) -> Optional[str]:
        """'voltage' or 'current' as last set through this Unit, or None."""
        return self._kept("mode")

    @mode.setter
    def mode(self, mode: str) -> None:
        if mode not in self._MODES:
            raise ValueError(f"{self._name}.mode is 'voltage' or 'current', not {mode!r}")
        self._unit._call("ox_set_mode", self._output, self._MODES[mode])
        self._unit._kept[(self._output, "mode")] = mode

    @property
    def shorted(self) -> Optional[bool]:
        """Whether the channel was last set shorted through this Unit, or None."""
        return self._kept("shorted")

    @shorted.setter
    def shorted(self, shorted: bool) -> None:
        on = bool(shorted)
        self._unit._call("ox_set_short", self._output, 1 if on else 0)
        self._unit._kept[(self._output, "shorted")] = on

    def __repr__(self) -> str:
        return f"<ordavex {self._name} mode={self.mode!r} value={self.value!r} shorted={self.shorted!r}>"


class Constants(Mapping):
    """The unit's calibration constants by name ('U_slope1', ...; ordavex.keys() lists them with
    their units). Reading one asks the unit. Assigning one writes it, reads it back and compares:
    afterwards the mapping gives what the unit holds, which may differ from the value given by
    one unit in the last place (a frame the unit would drop is sent with a neighbouring value).
    The constants live in the unit's working memory until Unit.save()."""

    def __init__(self, unit: "Unit") -> None:
        self._unit = unit

    @staticmethod
    def _names() -> List[str]:
        return [k["name"] for k in keys() if k.get("part") == "constant"]

    def _check(self, name: str) -> bytes:
        if not isinstance(name, str) or name not in self._names():
            raise KeyError(name)
        return name.encode("utf-8")

    def __getitem__(self, name: str) -> float:
        raw = self._check(name)
        value = ctypes.c_double()
        self._unit._call("ox_get_key", raw, ctypes.byref(value))
        return value.value

    def __setitem__(self, name: str, value: float) -> None:
        raw = self._check(name)
        v = _single(value, name, finite=False)
        held = ctypes.c_double()
        self._unit._call("ox_set_key", raw, v, ctypes.byref(held))

    def __iter__(self) -> Iterator[str]:
        return iter(self._names())

    def __len__(self) -> int:
        return len(self._names())

    def __repr__(self) -> str:
        return f"<ordavex constants of {self._unit!r}>"


class Unit:
    """An open unit (from ordavex.open()). Samples: read(); outputs: ch1, ch2, heater;
    calibration: constants, table, save(). Close it with close() or a with-block.

    After an unplug the handle stays valid: read() returns what arrived before it and then waits
    out its timeout, commands raise UnitAwayError, and once the unit is back (the library looks
    for its serial number every ~100 ms) sampling goes on, numbered on, and the outputs' modes,
    shorts and values set here are sent again."""

    def __init__(self, handle: int, selector: str) -> None:
        lib = _library.library()
        self._lib = lib
        self._h: Optional[int] = handle
        self._selector = selector
        self._info: Optional[Dict[str, Any]] = None
        self._restore = True
        self._kept: Dict[Tuple[int, str], Any] = {}  # (output, what) -> last set here
        self._room = _MIN_ROOM  # the array size read() starts with
        # Closes the handle when the object is dropped without close(), at most once.
        self._finalizer = weakref.finalize(self, lib.ox_close_unit, handle)

    # -- the outputs and the constants: views that keep the Unit alive, not kept by it

    @property
    def ch1(self) -> Channel:
        """Channel 1."""
        return Channel(self, 0, "ch1")

    @property
    def ch2(self) -> Channel:
        """Channel 2."""
        return Channel(self, 1, "ch2")

    @property
    def heater(self) -> Output:
        """The heater output."""
        return Output(self, 2, "heater")

    @property
    def constants(self) -> Constants:
        """The calibration constants by name (see Constants)."""
        return Constants(self)

    # -- the handle

    def _handle(self) -> int:
        if self._h is None:
            raise UnitError(f"Unit {self._name()} was closed.")
        return self._h

    def _name(self) -> str:
        if self._info is not None:
            return str(self._info.get("serial", ""))
        return self._selector or "(the only unit)"

    def _failure(self) -> UnitError:
        """The exception for the call that just failed on this thread."""
        why = _library.last_error() or "The call failed."
        state = self._lib.ox_unit_state(self._h) if self._h is not None else 0
        if state == _AWAY:
            return UnitAwayError(why)
        if state == _OPEN:
            return RefusedError(why)
        return UnitError(why)

    def _call(self, name: str, *args: Any) -> None:
        f = _library.function(name)
        if not f(self._handle(), *args):
            raise self._failure()

    def close(self) -> None:
        """Stops receiving and frees the handle; further calls raise UnitError. Idempotent."""
        if self._h is not None:
            self._h = None
            self._finalizer()

    def __enter__(self) -> "Unit":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._h is None else ("away" if self.away else "open")
        return f"<ordavex.Unit {self._name()} {state}>"

    # -- identity and state

    def _unit_info(self) -> Dict[str, Any]:
        # Kept once the firmware is known; asked again while it is not (the library asks the
        # unit then, waiting up to 1 s).
        if self._info is None or self._info.get("firmware") is None:
            h = self._handle()
            f = _library.function("ox_unit_info")
            text = _library.json_text(lambda buf, size: f(h, buf, size))
            if text is None:
                raise self._failure()
            self._info = json.loads(text)
        return self._info

    @property
    def serial(self) -> str:
        """The bridge's serial number, e.g. 'FT5QX2AB'."""
        return str(self._unit_info()["serial"])

    @property
    def firmware(self) -> Optional[str]:
        """The firmware version the unit reported at the open, e.g. '2.25'; None when unknown."""
        value = self._unit_info().get("firmware")
        return None if value is None else str(value)

    @property
    def info(self) -> Dict[str, Any]:
        """'serial', 'description', 'path' and 'firmware' of the unit."""
        return dict(self._unit_info())

    @property
    def lost(self) -> int:
        """Samples lost since the open (frames that came broken, or while the queue was full);
        each shows as a gap in seq."""
        return int(self._lib.ox_lost_samples(self._handle()))

    @property
    def away(self) -> bool:
        """Whether the unit is unplugged and the library is waiting for it to come back."""
        return self._lib.ox_unit_state(self._handle()) == _AWAY

    @property
    def reconnects(self) -> int:
        """Times the unit was reopened after an unplug."""
        return int(self._lib.ox_reconnects(self._handle()))

    @property
    def restore(self) -> bool:
        """Whether a reconnect sends the modes, shorts and values set here again (default True)."""
        return self._restore

    @restore.setter
    def restore(self, on: bool) -> None:
        if not self._lib.ox_set_restore(self._handle(), 1 if on else 0):
            raise self._failure()
        self._restore = bool(on)

    # -- samples

    def read(self, timeout: float = 1.0, max_samples: int = QUEUE_SAMPLES,
             out: Optional[np.ndarray] = None) -> np.ndarray:
        """The samples queued since the last read, oldest first, as a numpy structured array of
        SAMPLE_DTYPE (seq, host_time as datetime64[ns] UTC, I1, U1, I2, U2, P, T, R, BATP, BATN,
        HEATER, STATUS, BBERROR), at most max_samples of them.

        Waits up to `timeout` seconds for the first sample; an empty array when none came (also
        while the unit is away: read() then waits out the timeout, taking samples as soon as the
        unit is back). The library writes the samples straight into the array; an array sized for
        the reads before is grown, when the queue holds more, before the rest is taken.

        With `out`, a one-dimensional C-contiguous array of SAMPLE_DTYPE, the samples land in it
        (at most len(out) of them) and the filled front of it is returned, a view: a loop that
        reads into the same array again and again allocates nothing per read."""
        if out is not None:
            if not (isinstance(out, np.ndarray) and out.dtype == SAMPLE_DTYPE and out.ndim == 1
                    and out.flags.c_contiguous and out.flags.writeable):
                raise ValueError("out must be a writeable one-dimensional C-contiguous array of SAMPLE_DTYPE")
            max_samples = len(out)
            if max_samples == 0:
                return out[:0]
        if not (isinstance(max_samples, int) and max_samples > 0):
            raise ValueError(f"max_samples must be a positive integer, not {max_samples!r}")
        t = float(timeout)
        if not (t >= 0 and math.isfinite(t)):
            raise ValueError(f"timeout must be a finite number of seconds >= 0, not {timeout!r}")
        h = self._handle()
        max_samples = min(max_samples, 2**31 - 1)
        # Room for what the last reads brought, so a read costs no more than its samples.
        given = out is not None
        cap = max_samples if given else min(max_samples, self._room)
        if not given:
            out = np.empty(cap, SAMPLE_DTYPE)
        deadline = time.monotonic() + t
        while True:
            left = max(0.0, deadline - time.monotonic())
            ms = min(int(math.ceil(left * 1000)), 2**31 - 1)
            n = self._lib.ox_read_samples(h, out.ctypes.data, cap, ms)
            if n > 0 or left <= 0:
                break
            state = self._lib.ox_unit_state(h)
            if state == _OPEN:
                if time.monotonic() >= deadline:
                    break
                continue  # came back meanwhile: wait on the library for what is left
            if state != _AWAY:
                raise UnitError(_library.last_error() or f"Unit {self._name()} was closed.")
            time.sleep(min(_AWAY_POLL_S, max(0.0, deadline - time.monotonic())))
        # More were queued than there was room for: grow the array (realloc, which moves what is
        # in it at most once per step) and take the rest into its tail.
        while n == cap and cap < max_samples:
            cap = min(max_samples, cap * 4)
            out.resize(cap, refcheck=False)
            n += self._lib.ox_read_samples(h, out.ctypes.data + n * SAMPLE_DTYPE.itemsize, cap - n, 0)
        if given:
            return out[:n]
        self._room = max(_MIN_ROOM, min(QUEUE_SAMPLES, 2 * n))
        out.resize(n, refcheck=False)
        return out

    # -- calibration and storage

    def save(self) -> None:
        """Saves the unit's working constants, options, limits and table to its EEPROM."""
        self._call("ox_save")

    @property
    def table(self) -> Tuple[np.ndarray, np.ndarray]:
        """The temperature table as the unit holds it: (adc, temp), 100 rows each, numpy uint16
        ADC codes and float32 temperatures.

        Assign an (adc, temp) pair to write it: every page is read back and compared, and the
        unit's working memory then holds it (save() keeps it over a power cycle). An ADC code may
        come back moved by one (a page the unit would drop is sent with a neighbouring code)."""
        adc = np.empty(TABLE_ROWS, "<u2")
        temp = np.empty(TABLE_ROWS, "<f4")
        self._call("ox_get_table", adc.ctypes.data, temp.ctypes.data)
        return adc, temp

    @table.setter
    def table(self, columns: Tuple[Any, Any]) -> None:
        try:
            adc_in, temp_in = columns
        except (TypeError, ValueError):
            raise ValueError("the table is an (adc, temp) pair of 100 rows each") from None
        adc = np.asarray(adc_in)
        temp = np.asarray(temp_in, dtype=np.float64)
        if adc.shape != (TABLE_ROWS,) or temp.shape != (TABLE_ROWS,):
            raise ValueError(f"the table's columns have {TABLE_ROWS} rows each, not {adc.shape} and {temp.shape}")
        if adc.dtype.kind not in "iu" and not (adc.dtype.kind == "f" and np.all(adc == np.round(adc))):
            raise ValueError("the table's ADC codes must be whole numbers")
        if np.any(adc < 0) or np.any(adc > 0xFFFF):
            raise ValueError("the table's ADC codes must be within 0..65535")
        with np.errstate(over="ignore"):
            overflow = np.isfinite(temp) & ~np.isfinite(temp.astype("<f4"))
        if np.any(overflow):
            raise ValueError("the table's temperatures must be within the range of a 32-bit float")
        adc16 = np.ascontiguousarray(adc, dtype="<u2")
        temp32 = np.ascontiguousarray(temp, dtype="<f4")
        held_adc = np.empty(TABLE_ROWS, "<u2")
        held_temp = np.empty(TABLE_ROWS, "<f4")
        self._call("ox_set_table", adc16.ctypes.data, temp32.ctypes.data, held_adc.ctypes.data,
                   held_temp.ctypes.data)
