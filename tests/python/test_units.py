"""The package against the simulated bus of bus.ini: a plain bridge, units FT5QX2AC and
FT5QX2AD, and FT5QX2AE, which is unplugged after some 20,000 bytes and comes back."""
import ctypes
import math
import struct
import threading
import time

import numpy as np
import pytest

import ordavex
from ordavex import _library


def collect(unit, count, limit_s=10.0):
    """At least `count` samples, read as a caller would."""
    parts, n = [], 0
    deadline = time.monotonic() + limit_s
    while n < count and time.monotonic() < deadline:
        s = unit.read(timeout=0.5)
        parts.append(s)
        n += len(s)
    assert n >= count, f"only {n} samples in {limit_s} s"
    return np.concatenate(parts)


def test_list_units():
    bridges = ordavex.list_units()
    assert [(b["index"], b["serial"], b["unit"]) for b in bridges] == [
        (0, "FT5QX2AB", False), (1, "FT5QX2AC", True), (2, "FT5QX2AD", True), (3, "FT5QX2AE", True)]
    assert set(bridges[1]) == {"index", "serial", "description", "path", "unit"}


def test_two_units_by_serial_and_index_stream_apart():
    with ordavex.open("FT5QX2AC") as a, ordavex.open("#2") as b:
        got = {}

        def reader(name, unit):
            got[name] = collect(unit, 40)

        threads = [threading.Thread(target=reader, args=x) for x in (("a", a), ("b", b))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in got.values():
            assert s.dtype.names == ordavex.SAMPLE_DTYPE.names
            assert np.array_equal(s["seq"], np.arange(len(s)))  # from 0, no gaps
            assert s["host_time"].dtype == np.dtype("datetime64[ns]")
            # Non-decreasing: frames that came in one read share its time.
            assert np.all(np.diff(s["host_time"].astype(np.int64)) >= 0) and s["host_time"][-1] > s["host_time"][0]
            now = np.datetime64(time.time_ns(), "ns")
            assert np.all(abs(now - s["host_time"]) < np.timedelta64(60, "s"))  # the wall clock, UTC
            assert np.all(s["STATUS"] & 0x80)
        # The second unit of the bus reads 25 mbar more: the two streams are not one.
        assert abs(np.median(got["a"]["P"]) - 1000) < 5
        assert abs(np.median(got["b"]["P"]) - 1025) < 5
        assert a.lost == 0 and b.lost == 0 and not a.away


@pytest.mark.parametrize("selector, kind, words", [
    ("FT000000", ordavex.NoUnitError, '"FT000000"'),
    ("#9", ordavex.NoUnitError, "no bridge #9"),
    (None, ordavex.UnitError, "FT5QX2AC, FT5QX2AD, FT5QX2AE"),  # several units: choose one
    ("", ordavex.UnitError, "choose one by serial"),
    ("#x", ordavex.UnitError, "#N"),
])
def test_open_refusals(selector, kind, words):
    with pytest.raises(kind) as e:
        ordavex.open(selector)
    assert type(e.value) is kind  # several units is not "no unit"
    assert words in str(e.value)


def test_one_open_per_unit_and_closed_handles():
    u = ordavex.open("FT5QX2AC")
    with pytest.raises(ordavex.UnitError, match="already open") as e:
        ordavex.open("#1")
    assert type(e.value) is ordavex.UnitError
    u.close()
    u.close()
    for call in (lambda: u.read(), lambda: u.save(), lambda: u.lost,
                 lambda: setattr(u.ch1, "value", 1.0)):
        with pytest.raises(ordavex.UnitError, match="closed"):
            call()
    # A dropped Unit frees its handle too: the unit opens again.
    ordavex.open("FT5QX2AC")
    with ordavex.open("FT5QX2AC") as again:
        assert len(again.read(timeout=2.0)) > 0


def test_read_arguments():
    with ordavex.open("FT5QX2AC") as u:
        for bad in ({"timeout": -1}, {"timeout": math.inf}, {"timeout": math.nan}, {"max_samples": 0}):
            with pytest.raises(ValueError):
                u.read(**bad)
        time.sleep(0.3)
        assert len(u.read(timeout=1.0, max_samples=3)) == 3
        # More queued than the room read() starts with: the array grows and takes them all.
        u._room = 4
        time.sleep(0.2)
        s = u.read(timeout=1.0)
        assert len(s) > 16 and np.array_equal(s["seq"], np.arange(3, 3 + len(s)))
        assert s.base is None and s.dtype == ordavex.SAMPLE_DTYPE and s.dtype.itemsize == 56
        assert len(u.read(timeout=1.0)) > 0
        # Into the caller's array: a view of its filled front, numbering going on.
        buf = np.zeros(8, ordavex.SAMPLE_DTYPE)
        time.sleep(0.2)
        got = u.read(timeout=1.0, out=buf)
        assert len(got) == 8 and got.base is buf
        last = int(got["seq"][-1])
        again = u.read(timeout=1.0, out=buf)
        assert len(again) > 0 and int(again["seq"][0]) == last + 1
        for bad in (np.zeros(4, "<f8"), np.zeros((2, 2), ordavex.SAMPLE_DTYPE), buf[::2]):
            with pytest.raises(ValueError):
                u.read(out=bad)


def test_outputs_reach_the_unit_and_read_back_as_set():
    with ordavex.open("FT5QX2AD") as u:
        assert (u.ch1.mode, u.ch1.value, u.ch1.shorted, u.heater.value) == (None, None, None, None)
        u.ch1.mode = "voltage"
        u.ch1.value = 2500.0
        u.ch2.mode = "current"
        u.ch2.shorted = True
        u.heater.value = 1.0
        assert (u.ch1.mode, u.ch1.value, u.ch2.mode, u.ch2.shorted, u.heater.value) == (
            "voltage", 2500.0, "current", True, 1.0)
        u.ch1.value = 0.1
        assert u.ch1.value == float(np.float32(0.1))  # as the unit takes it: a 32-bit float
        u.ch1.value = 2500.0
        time.sleep(0.2)
        u.read(timeout=0)
        s = collect(u, 10)
        assert np.all(s["STATUS"] & 0x08) and np.all(s["STATUS"] & 0x20)  # ch2: current, shorted
        assert not np.any(s["STATUS"] & 0x04)
        assert abs(np.median(s["U1"]) - 2500) < 150  # the true lines differ from the nominal ones

        # Refused before anything is sent: the kept values stay.
        for output, attr, value in ((u.ch1, "mode", "amps"), (u.ch1, "value", math.nan),
                                    (u.heater, "value", math.inf), (u.ch2, "value", 1e39)):
            with pytest.raises(ValueError):
                setattr(output, attr, value)
        assert (u.ch1.mode, u.ch1.value, u.heater.value) == ("voltage", 2500.0, 1.0)
        u.save()


def test_unplugged_and_back():
    with ordavex.open("FT5QX2AE") as u:
        u.ch1.value = 100.0
        before = []
        deadline = time.monotonic() + 20
        while not u.away and time.monotonic() < deadline:
            before.append(u.read(timeout=0.05))
        assert u.away, "the unit did not leave the bus"
        before.append(u.read(timeout=0))  # what arrived before the unplug still comes out
        assert len(u.read(timeout=0.1)) == 0
        with pytest.raises(ordavex.UnitAwayError, match="away"):
            u.ch1.value = 5.0
        with pytest.raises(ordavex.UnitAwayError):
            u.table
        assert u.ch1.value == 100.0

        # A read spanning the return takes the first samples after it.
        after = []
        deadline = time.monotonic() + 20
        while u.reconnects == 0 or sum(map(len, after)) < 10:
            assert time.monotonic() < deadline, "the unit did not come back"
            after.append(u.read(timeout=0.5))
        s_before, s_after = np.concatenate(before), np.concatenate(after)
        assert len(s_before) > 0 and u.reconnects == 1 and not u.away
        seq = np.concatenate([s_before["seq"], s_after["seq"]])
        assert np.all(np.diff(seq.astype(np.int64)) > 0)  # numbered on
        assert s_after["host_time"][0] > s_before["host_time"][-1]
        u.ch1.value = 50.0  # commands work again


# -- constants and table: through the library's verified writes

CONSTANT_OFFSETS = {f"{n}{c + 1}": 4 * (2 * i + c) for i, n in enumerate(
    ("I_slope", "I_int", "U_slope", "U_int", "DAC_I_slope", "DAC_I_int", "DAC_U_slope", "DAC_U_int"))
    for c in range(2)}


def check_byte(command, payload):
    """The check byte of a frame as it goes on the wire: the xor of the escaped body."""
    check = 0
    for b in bytes([command, len(payload)]) + payload:
        check ^= {0xC0: 0xDB ^ 0xDC, 0xDB: 0xDB ^ 0xDD}.get(b, b)
    return check


def constants_record(unit):
    """The unit's whole constants record (96 bytes), read past the package."""
    get = _library.library().ox_get_constants
    get.restype, get.argtypes = ctypes.c_uint8, [ctypes.c_void_p, ctypes.c_void_p]
    raw = (ctypes.c_uint8 * 96)()
    assert get(unit._handle(), raw), _library.last_error()
    return bytearray(raw)


def needs(name):
    try:
        _library.function(name)
    except NotImplementedError as e:
        pytest.skip(str(e))


def test_constants_round_trip_and_a_value_that_must_move():
    needs("ox_set_key")
    with ordavex.open("FT5QX2AD") as u:
        names = list(u.constants)
        assert "U_slope1" in names and all(k["part"] == "constant" for k in ordavex.keys() if k["name"] in names)
        start = {n: u.constants[n] for n in names}
        record = constants_record(u)
        assert struct.unpack_from("<f", record, CONSTANT_OFFSETS["U_slope1"])[0] == start["U_slope1"]

        u.constants["U_slope1"] = 0.3052
        assert u.constants["U_slope1"] == float(np.float32(0.3052))

        # A value whose constants frame would end in 0xC0 (the unit would drop it): find one.
        record = constants_record(u)
        value = np.float32(0.3052)
        for _ in range(100000):
            value = np.nextafter(value, np.float32(1))
            struct.pack_into("<f", record, CONSTANT_OFFSETS["U_slope1"], value)
            if check_byte(0x63, bytes(record)) == 0xC0:
                break
        else:
            pytest.fail("no value gives the check byte 0xC0")
        u.constants["U_slope1"] = float(value)
        held = constants_record(u)
        assert check_byte(0x63, bytes(held)) != 0xC0
        assert held != record  # one Single moved to its neighbour ...
        moved = [n for n in names if u.constants[n] != (float(value) if n == "U_slope1" else start[n])]
        assert len(moved) == 1
        for n in moved:  # ... by one unit in the last place, and the mapping gives it
            want = np.float32(value if n == "U_slope1" else start[n])
            assert abs(int(np.float32(u.constants[n]).view(np.int32)) - int(want.view(np.int32))) == 1

        # Refused by the library (the unit is there): the library's sentence names the key.
        with pytest.raises(ordavex.RefusedError, match="U_slope1"):
            u.constants["U_slope1"] = math.nan
        with pytest.raises(KeyError):
            u.constants["no_such_key"]
        # Refused by the library (the unit is there): the library's sentence names the key.
        with pytest.raises(ordavex.RefusedError, match="U_slope1"):
            u.constants["U_slope1"] = math.nan
        with pytest.raises(KeyError):
            u.constants["no_such_key"] = 1.0
        u.constants["U_slope1"] = start["U_slope1"]
        assert u.constants["U_slope1"] == start["U_slope1"]


def test_table_round_trip():
    with ordavex.open("FT5QX2AC") as u:
        adc, temp = u.table
        assert adc.dtype == np.dtype("<u2") and temp.dtype == np.dtype("<f4")
        assert adc.shape == temp.shape == (100,)
        assert (adc[0], temp[0]) == (500, np.float32(300.0))
        for bad in ((adc[:99], temp), (adc, temp[:99]), (adc.astype(float) + 0.5, temp),
                    (np.full(100, 70000), temp), (adc, np.full(100, 1e39)), adc):
            with pytest.raises(ValueError):
                u.table = bad
        needs("ox_set_table")
        new_adc, new_temp = adc + 1, temp - np.float32(0.5)
        u.table = (new_adc, new_temp)
        got_adc, got_temp = u.table
        assert np.all(abs(got_adc.astype(int) - new_adc) <= 1) and np.array_equal(got_temp, new_temp)
        u.table = (adc, temp)
        assert np.array_equal(u.table[0], adc)


def test_identity():
    needs("ox_unit_info")
    with ordavex.open("#2") as u:
        assert u.serial == "FT5QX2AD"
        assert u.firmware == "2.25"
        assert "FT5QX2AD" in repr(u)
