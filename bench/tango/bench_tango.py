"""Events per second per device that a python3-tango client receives from ordavex-tango with 1, 4
and 8 simulated units streaming at line rate (frames back to back), with the samples each device
missed (gaps in Sequence), also with the client listening to every measured attribute (the
client's own limit shows there: a python3-tango callback takes a few thousand events a second
in all); then the latency of one attribute read, median and p99, from the
device and from Tango's polling cache. Prints figures; asserts nothing.
    /usr/bin/python3 bench/tango/bench_tango.py build/tango/ordavex-tango [--seconds S]"""
import argparse
import os
import statistics
import sys
import threading
import time

import tango

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "tango"))
from tango_server import Server  # noqa: E402


class Counter:
    def __init__(self):
        self.seqs = []
        self.lock = threading.Lock()

    def push_event(self, ev):
        if not ev.err:
            with self.lock:
                self.seqs.append(ev.attr_value.value)


MEASURED = ["I1", "U1", "I2", "U2", "P", "T", "R", "Heater", "BatP", "BatN", "StatusByte", "LostSamples"]


class Ignore:
    def push_event(self, ev):
        pass


def events(program, units, seconds, every_attribute=False):
    scenario = "".join(f"[device]\nserial = FT5QX2{chr(ord('A') + i // 26)}{chr(ord('A') + i % 26)}\n"
                       "frame_period_ms = 0\n" for i in range(units))
    server = Server(program, [f"#{i}" for i in range(units)], scenario)
    try:
        devices = [tango.DeviceProxy(server.url(i)) for i in range(units)]
        counters = [Counter() for _ in devices]
        ids = [d.subscribe_event("Sequence", tango.EventType.CHANGE_EVENT, c) for d, c in zip(devices, counters)]
        others = []
        if every_attribute:
            ignore = Ignore()
            others = [(d, d.subscribe_event(a, tango.EventType.CHANGE_EVENT, ignore)) for d in devices for a in MEASURED]
        time.sleep(0.5)  # past the subscription's first event
        start_counts = [len(c.seqs) for c in counters]
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        end_counts = [len(c.seqs) for c in counters]
        for d, i in list(zip(devices, ids)) + others:
            d.unsubscribe_event(i)
        rates = [(e - s) / elapsed for s, e in zip(start_counts, end_counts)]
        missed = []
        for c in counters:
            got = sorted(set(c.seqs[1:]))
            missed.append((got[-1] - got[0] + 1 - len(got)) if got else 0)
        return rates, missed
    finally:
        server.stop()


def latency(program, reads):
    server = Server(program, ["#0"], "[device]\n")
    try:
        d = tango.DeviceProxy(server.url(0))
        out = {}
        for source, name in ((tango.DevSource.DEV, "device"), (tango.DevSource.CACHE_DEV, "cache")):
            d.set_source(source)
            for _ in range(50):
                d.read_attribute("U1")
            times = []
            for _ in range(reads):
                t = time.perf_counter()
                d.read_attribute("U1")
                times.append((time.perf_counter() - t) * 1e6)
            times.sort()
            out[name] = (statistics.median(times), times[int(len(times) * 0.99) - 1])
        return out
    finally:
        server.stop()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("program")
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--reads", type=int, default=2000)
    a = p.parse_args()
    program = os.path.abspath(a.program)
    print("units  events/s per device (min .. max)  missed samples (total)")
    for units in (1, 4, 8):
        rates, missed = events(program, units, a.seconds)
        print(f"{units:5d}  {min(rates):8.1f} .. {max(rates):8.1f}            {sum(missed)}")
    # The same with a client that listens to every measured attribute (13 per sample).
    for units in (1, 8):
        rates, missed = events(program, units, a.seconds, every_attribute=True)
        print(f"{units:5d}  {min(rates):8.1f} .. {max(rates):8.1f}            {sum(missed)}"
              "   (every measured attribute subscribed)")
    for name, (median, p99) in latency(program, a.reads).items():
        print(f"read U1 from the {name}: median {median:.0f} us, p99 {p99:.0f} us")


if __name__ == "__main__":
    main()
