#!/usr/bin/env python3
"""Streams two units into one CSV file and reports every gap in their sample numbers.

    stream_csv.py [--seconds 10] [--out samples.csv] [SERIAL SERIAL]

Without serial numbers the first two units on the bus are taken. Each row is one sample: the
unit's serial number, its sample number (seq), the host's time of reception (UTC) and the
record's values. A gap in seq is a sample lost (a broken frame, or one that did not fit the
queue); an unplugged unit is reported, and its samples go on when it is back.

Try it without hardware: ORDAVEX_BACKEND=sim with ORDAVEX_SIM_CONFIG naming a scenario of two
units (sim/README.md).
"""
import argparse
import csv
import sys
import time

import numpy as np

import ordavex

FIELDS = ("I1", "U1", "I2", "U2", "P", "T", "R", "BATP", "BATN", "HEATER", "STATUS", "BBERROR")


def report_gaps(serial, last_seq, seq):
    """Prints each gap in seq (after last_seq, the last number seen); returns the samples missing."""
    numbers = seq.astype(np.int64)
    if last_seq is not None:
        numbers = np.concatenate([[last_seq], numbers])
    steps = np.diff(numbers)
    missing = 0
    for at in np.flatnonzero(steps > 1):
        n = int(steps[at] - 1)
        missing += n
        print(f"{serial}: {n} sample(s) missing before seq {numbers[at + 1]}")
    return missing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("serials", nargs="*", help="the two units' serial numbers")
    parser.add_argument("--seconds", type=float, default=10.0, help="how long to stream")
    parser.add_argument("--out", default="samples.csv", help="the CSV file to write")
    args = parser.parse_args()

    serials = args.serials or [b["serial"] for b in ordavex.list_units() if b["unit"]][:2]
    if len(serials) != 2:
        print(f"two units are needed, found {len(serials)}", file=sys.stderr)
        return 1

    units = []
    try:
        for serial in serials:
            units.append(ordavex.open(serial))
        last = {serial: None for serial in serials}
        missing = {serial: 0 for serial in serials}
        count = {serial: 0 for serial in serials}
        away = {serial: False for serial in serials}
        with open(args.out, "w", newline="") as f:
            out = csv.writer(f)
            out.writerow(("unit", "seq", "host_time") + FIELDS)
            end = time.monotonic() + args.seconds
            while time.monotonic() < end:
                for serial, unit in zip(serials, units):
                    s = unit.read(timeout=0.05)
                    if unit.away != away[serial]:
                        away[serial] = not away[serial]
                        print(f"{serial}: {'unplugged, waiting for it' if away[serial] else 'back'}")
                    if len(s) == 0:
                        continue
                    missing[serial] += report_gaps(serial, last[serial], s["seq"])
                    last[serial] = int(s["seq"][-1])
                    count[serial] += len(s)
                    times = np.datetime_as_string(s["host_time"], unit="us", timezone="UTC")
                    # Singles as their shortest text, so the file holds what the unit sent.
                    columns = [s[name].astype(str).tolist() for name in FIELDS]
                    out.writerows(zip([serial] * len(s), s["seq"].tolist(), times.tolist(), *columns))
        for serial, unit in zip(serials, units):
            print(f"{serial}: {count[serial]} samples, {missing[serial]} missing in seq, "
                  f"{unit.lost} lost by the library's count, {unit.reconnects} reconnect(s)")
        print(f"written to {args.out}")
        return 0
    except ordavex.UnitError as e:
        print(e, file=sys.stderr)
        return 1
    finally:
        for unit in units:
            unit.close()


if __name__ == "__main__":
    sys.exit(main())
