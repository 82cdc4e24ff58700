"""ordavex-tango end to end: the server on loopback with a file database, two simulated units,
driven from python3-tango as a control system would.
    /usr/bin/python3 tests/tango/test_tango_server.py PATH/TO/ordavex-tango"""
import os
import sys
import threading
import time
import unittest

import tango

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tango_server import Server  # noqa: E402

PROGRAM = os.environ.get("ORDAVEX_TANGO", "")
TWO_UNITS = "[device]\nserial = FT5QX2AB\n[device]\nserial = FT5QX2AC\n"
# A third unit that reports a BBERROR, a fourth that never tells its limits.
ALARMING = "[device]\nserial = FT5QX2AD\nbberror = 0x03\n"
NO_LIMITS = "[device]\nserial = FT5QX2AE\nmute = 0x4C\n"


def proxy(url):
    d = tango.DeviceProxy(url)
    d.set_timeout_millis(5000)
    d.set_source(tango.DevSource.DEV)  # the device's latest, not the polling cache
    return d


def wait_until(what, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if what():
            return True
        time.sleep(step)
    return what()


class Events:
    """Collects the values of one attribute's change events."""

    def __init__(self, device, attribute, kind=tango.EventType.CHANGE_EVENT):
        self.values, self.errors = [], []
        self.lock = threading.Lock()
        self.device = device
        self.id = device.subscribe_event(attribute, kind, self)

    def push_event(self, ev):
        with self.lock:
            if ev.err:
                self.errors.append(ev.errors[0].desc)
            else:
                self.values.append(ev.attr_value.value)

    def snapshot(self):
        with self.lock:
            return list(self.values)

    def close(self):
        self.device.unsubscribe_event(self.id)


class TwoUnits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = Server(PROGRAM, ["FT5QX2AB", "#1", "FT0ABSNT", "FT5QX2AD", "FT5QX2AE"],
                            TWO_UNITS + ALARMING + NO_LIMITS)
        cls.d1, cls.d2, cls.absent, cls.alarming, cls.no_limits = (proxy(cls.server.url(i)) for i in range(5))
        assert wait_until(lambda: cls.d1.read_attribute("Sequence").quality == tango.AttrQuality.ATTR_VALID, 5)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    def test_reads_every_attribute_with_its_unit(self):
        for name in ["I1", "U1", "I2", "U2", "P", "T", "R", "Heater", "BatP", "BatN", "StatusByte",
                     "Sequence", "LostSamples", "Firmware", "Serial", "Ch1Setpoint", "Ch2Setpoint",
                     "HeaterSetpoint", "Ch1Mode", "Ch2Mode", "Ch1Shorted", "Ch2Shorted"]:
            with self.subTest(name=name):
                self.d1.read_attribute(name)
        self.assertEqual(self.d1.state(), tango.DevState.ON)
        self.assertEqual(self.d1.read_attribute("Serial").value, "FT5QX2AB")
        self.assertEqual(self.d2.read_attribute("Serial").value, "FT5QX2AC")
        self.assertEqual(self.d1.read_attribute("Firmware").value, "2.25")
        # The second simulated unit reads 25 mbar more: each device has its own unit.
        self.assertAlmostEqual(self.d1.read_attribute("P").value, 1000, delta=5)
        self.assertAlmostEqual(self.d2.read_attribute("P").value, 1025, delta=5)
        for name, unit in [("I1", "uA"), ("U2", "mV"), ("P", "mbar"), ("T", "K"), ("R", "Ohm"), ("Heater", "V")]:
            with self.subTest(name=name):
                conf = self.d1.get_attribute_config(name)
                self.assertEqual(conf.unit, unit)
                self.assertTrue(conf.description)
        self.assertEqual(list(self.d1.get_attribute_config("Ch1Mode").enum_labels), ["Voltage", "Current"])
        self.assertEqual(self.d1.read_attribute("LostSamples").value, 0)

    def test_a_unit_reporting_bberror_is_alarm(self):
        self.assertTrue(wait_until(lambda: self.alarming.state() == tango.DevState.ALARM, 3))
        self.assertIn("BBERROR 0x03", self.alarming.status())

    def test_a_unit_that_cannot_be_opened_is_fault_and_says_why(self):
        self.assertEqual(self.absent.state(), tango.DevState.FAULT)
        self.assertIn("FT0ABSNT", self.absent.status())
        with self.assertRaises(tango.DevFailed):
            self.absent.write_attribute("Ch1Setpoint", 1.0)
        # The others are not held up by it.
        self.assertEqual(self.d2.state(), tango.DevState.ON)

    def test_writes_show_in_the_stream(self):
        status = Events(self.d1, "StatusByte")
        u1 = Events(self.d1, "U1")
        i1 = Events(self.d1, "I1")
        try:
            # The simulated outputs read a few codes off their nominal lines: steps are compared.
            def step(events, value):
                self.d1.write_attribute("Ch1Setpoint", 0.0)
                time.sleep(0.2)
                base = events.snapshot()[-1]
                self.d1.write_attribute("Ch1Setpoint", value)
                self.assertTrue(wait_until(lambda: abs(events.snapshot()[-1] - base - value) < value * 0.05, 3),
                                (base, events.snapshot()[-5:]))
                self.assertEqual(self.d1.read_attribute("Ch1Setpoint").value, value)

            self.d1.write_attribute("Ch1Mode", 0)
            step(u1, 2000.0)
            self.d1.write_attribute("Ch1Mode", 1)  # Current
            self.assertTrue(wait_until(lambda: status.snapshot()[-1] & 0x04, 3))
            self.assertEqual(self.d1.read_attribute("Ch1Mode").value, 1)
            self.assertEqual(self.d1.get_attribute_config("Ch1Setpoint").unit, "uA")
            step(i1, 50.0)

            self.d1.write_attribute("Ch1Shorted", True)
            self.assertTrue(wait_until(lambda: status.snapshot()[-1] & 0x10, 3))
            self.assertTrue(self.d1.read_attribute("Ch1Shorted").value)
        finally:
            self.d1.write_attribute("Ch1Shorted", False)
            self.d1.write_attribute("Ch1Mode", 0)
            self.d1.write_attribute("Ch1Setpoint", 0.0)
            for e in (status, u1, i1):
                e.close()
        # The other unit saw none of it.
        self.assertEqual(self.d2.read_attribute("StatusByte").value & 0x14, 0)

    def test_a_setpoint_beyond_the_limit_is_refused(self):
        # The simulated unit's limits: +-10000 mV, +-1000 uA.
        self.d2.write_attribute("Ch2Mode", 0)
        conf = self.d2.get_attribute_config("Ch2Setpoint")
        self.assertEqual((float(conf.min_value), float(conf.max_value)), (-10000.0, 10000.0))
        for value in (10000.5, -20000.0):
            with self.subTest(value=value):
                with self.assertRaises(tango.DevFailed) as caught:
                    self.d2.write_attribute("Ch2Setpoint", value)
                self.assertEqual(caught.exception.args[0].reason, "API_WAttrOutsideLimit")
        self.d2.write_attribute("Ch2Mode", 1)
        try:
            with self.assertRaises(tango.DevFailed):
                self.d2.write_attribute("Ch2Setpoint", 5000.0)  # fine in mV, not in uA
            self.d2.write_attribute("Ch2Setpoint", 999.0)
        finally:
            self.d2.write_attribute("Ch2Setpoint", 0.0)
            self.d2.write_attribute("Ch2Mode", 0)
        self.d2.write_attribute("Ch2Setpoint", 5000.0)
        self.d2.write_attribute("Ch2Setpoint", 0.0)
        # The heater: 0 V up to its DAC's full scale, 5 V on the nominal constants.
        self.assertTrue(wait_until(lambda: self.d2.get_attribute_config("HeaterSetpoint").max_value != "Not specified", 3))
        conf = self.d2.get_attribute_config("HeaterSetpoint")
        self.assertEqual(float(conf.min_value), 0.0)
        self.assertAlmostEqual(float(conf.max_value), 5.0, delta=0.01)
        with self.assertRaises(tango.DevFailed):
            self.d2.write_attribute("HeaterSetpoint", 6.0)

    def test_a_setpoint_is_refused_while_the_limits_are_unknown(self):
        with self.assertRaises(tango.DevFailed) as caught:
            self.no_limits.write_attribute("Ch1Setpoint", 1.0)
        self.assertIn("limits could not be read", caught.exception.args[0].desc)
        self.assertIsNone(self.no_limits.read_attribute("Ch1Setpoint").value)

    def test_set_constant_is_verified_and_put_back(self):
        before = self.d2.command_inout("GetConstant", "U_slope1")
        held = self.d2.command_inout("SetConstant", [[before * 1.001], ["U_slope1"]])
        try:
            self.assertAlmostEqual(held, before * 1.001, delta=abs(before) * 1e-6)
            self.assertEqual(self.d2.command_inout("GetConstant", "u_slope1"), held)
        finally:
            self.assertEqual(self.d2.command_inout("SetConstant", [[before], ["U_slope1"]]), before)
        for bad in ("NoSuchKey", ""):
            with self.subTest(name=bad):
                with self.assertRaises(tango.DevFailed):
                    self.d2.command_inout("GetConstant", bad)
        with self.assertRaises(tango.DevFailed):
            self.d2.command_inout("SetConstant", [[1.0, 2.0], ["U_slope1"]])

    def test_a_constant_set_moves_the_setpoint_ranges_at_once(self):
        self.d2.write_attribute("Ch2Mode", 0)
        slope = self.d2.command_inout("GetConstant", "DAC_Heat_slope")
        intercept = self.d2.command_inout("GetConstant", "DAC_Heat_intercept")
        # attribute, key, value set, the attribute's maximum it gives, a value it then refuses
        cases = [("Ch2Setpoint", "CH2_MAX_U", 5000.0, lambda held: held, 6000.0),
                 ("HeaterSetpoint", "DAC_Heat_slope", slope * 2, lambda held: (8191 - intercept) / held, 4.0)]
        for attribute, key, value, maximum, refused in cases:
            with self.subTest(key=key):
                before = self.d2.command_inout("GetConstant", key)
                try:
                    held = self.d2.command_inout("SetConstant", [[value], [key]])
                    conf = self.d2.get_attribute_config(attribute)
                    self.assertAlmostEqual(float(conf.max_value), maximum(held), delta=0.01)
                    with self.assertRaises(tango.DevFailed):
                        self.d2.write_attribute(attribute, refused)
                finally:
                    self.d2.command_inout("SetConstant", [[before], [key]])
                conf = self.d2.get_attribute_config(attribute)
                self.assertAlmostEqual(float(conf.max_value), maximum(before), delta=0.01)

    def test_change_events_for_five_seconds_miss_no_sample(self):
        events = Events(self.d2, "Sequence")
        # Counted once the subscription has settled: until the client's event socket has joined,
        # the first pushes may pass it by (its first event is the value read at subscription).
        time.sleep(0.5)
        start = len(events.snapshot())
        time.sleep(5)
        events.close()
        seqs = events.snapshot()[start:]
        self.assertEqual(events.errors, [])
        self.assertGreater(len(seqs), 5 * 50 * 0.8)  # 50 frames a second
        self.assertEqual(seqs, list(range(seqs[0], seqs[-1] + 1)))
        self.assertEqual(self.d2.read_attribute("LostSamples").value, 0)

    def test_reconnect_reopens(self):
        before = self.d2.read_attribute("Sequence").value
        self.d2.command_inout("Reconnect")
        self.assertEqual(self.d2.state(), tango.DevState.ON)
        # A new handle numbers its samples afresh, and they flow.
        seq = lambda: self.d2.read_attribute("Sequence").value  # noqa: E731
        self.assertTrue(wait_until(lambda: seq() is not None and 10 < seq() < before, 3), (before, seq()))
        self.d2.command_inout("SaveEeprom")


class NoDatabase(unittest.TestCase):
    def test_without_a_database_the_ranges_still_hold(self):
        # Tango stores attribute properties in the database; without one the server must not
        # reach for it (it once crashed here on the first range).
        server = Server(PROGRAM, [""], "[device]\n", database=False)
        try:
            d = proxy(server.url(0))
            self.assertTrue(wait_until(lambda: d.get_attribute_config("Ch1Setpoint").max_value == "10000", 3))
            d.write_attribute("Ch1Mode", 1)
            self.assertEqual(d.get_attribute_config("Ch1Setpoint").max_value, "1000")
            with self.assertRaises(tango.DevFailed):
                d.write_attribute("Ch1Setpoint", 2000.0)
            d.write_attribute("Ch1Mode", 0)
            self.assertEqual(d.state(), tango.DevState.ON)
        finally:
            code, _ = server.terminate()
            server.stop()
        self.assertEqual(code, 0)


class Unplug(unittest.TestCase):
    def test_unplug_and_return_then_sigterm(self):
        # The second unit leaves the bus after about 4 s of frames and is back 2 s later,
        # power-cycled: its set value comes back only because the library sends it again.
        scenario = TWO_UNITS + "unplug_after_bytes = 8000\nreturn_after_ms = 2000\n"
        server = Server(PROGRAM, ["FT5QX2AB", "FT5QX2AC"], scenario)
        try:
            d1, d2 = proxy(server.url(0)), proxy(server.url(1))
            d2.write_attribute("Ch1Setpoint", 1500.0)
            self.assertEqual(d2.state(), tango.DevState.ON)
            states = Events(d2, "State")
            seq1 = Events(d1, "Sequence")
            self.assertTrue(wait_until(lambda: d2.state() == tango.DevState.DISABLE, 15), d2.status())
            self.assertIn("away", d2.status())
            away_at = len(seq1.snapshot())
            self.assertEqual(d1.state(), tango.DevState.ON)
            self.assertTrue(wait_until(lambda: d2.state() == tango.DevState.ON, 15), d2.status())
            self.assertGreater(len(seq1.snapshot()), away_at + 25)  # the other unit went on
            self.assertIn(tango.DevState.DISABLE, states.snapshot())
            self.assertTrue(wait_until(lambda: abs(d2.read_attribute("U1").value - 1500) < 150, 3),
                            d2.read_attribute("U1").value)
            self.assertTrue(wait_until(lambda: d2.read_attribute("Firmware").value == "2.25", 3))
            states.close()
            seq1.close()
        finally:
            code, took = server.terminate()
            output = server.output()
            server.stop()
        self.assertEqual(code, 0, output)
        self.assertLess(took, 5)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        PROGRAM = os.path.abspath(sys.argv.pop(1))
    if not PROGRAM:
        sys.exit("usage: test_tango_server.py PATH/TO/ordavex-tango")
    unittest.main(verbosity=2)
