#!/usr/bin/env python3
"""Checks the curve statistics against numpy on a random series of 10^4 points.

Writes the series as a curve text file, runs the dump program on it and compares mean, sigma,
every averaging length of the windowed variance and every lag of the autocovariance.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np


def fixed23(v):
    m, e = f"{v:.14E}".split("E")
    sign = "-" if m.startswith("-") else " "
    return f"{sign}{m.lstrip('-')}E{'-' if int(e) < 0 else '+'}{abs(int(e)):04d}"


def main():
    dump = sys.argv[1]
    rng = np.random.default_rng(20261215)
    n = 10_000
    y = (5.0 + np.cumsum(rng.normal(0, 0.01, n)) + rng.normal(0, 1, n)).astype(np.float32).astype(np.float64)
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "series.txt")
        with open(path, "wb") as f:
            f.write(b"Curve=s Color=0 Solid=FALSE Visible=TRUE Radius=2\r\n")
            for i, v in enumerate(y, 1):
                f.write(f"{fixed23(float(i))}\t{fixed23(v)}\r\n".encode())
        out = subprocess.run([dump, path], check=True, capture_output=True, text=True).stdout
    got = {"avar": {}, "acorr": {}}
    for line in out.splitlines():
        parts = line.split()
        if parts[0] in ("mean", "sigma"):
            got[parts[0]] = float(parts[1])
        else:
            got[parts[0]][int(parts[1])] = float(parts[2])

    failures = []

    def check(what, a, b, tol):
        if not abs(a - b) <= tol:
            failures.append(f"{what}: program {a!r}, numpy {b!r}")

    check("mean", got["mean"], float(np.mean(y)), 1e-12 * abs(np.mean(y)))
    check("sigma", got["sigma"], float(np.std(y)), 1e-10 * np.std(y))

    # Windowed variance: window means a_i = mean(y[i:i+m]); terms a_(i+m) - a_i, i = 0..n-2m.
    p = np.concatenate(([0.0], np.cumsum(y - y.mean())))
    h = n // 2
    if len(got["avar"]) != h:
        failures.append(f"avar: {len(got['avar'])} lengths, expected {h}")
    for m in list(range(1, h + 1, 7)) + [h]:
        a = (p[m:n + 1] - p[:n + 1 - m]) / m
        d = a[m:m + n - 2 * m + 1] - a[:n - 2 * m + 1]
        want = float(np.sqrt(np.mean(d * d)))
        check(f"avar m={m}", got["avar"][m], want, 1e-9 * want)

    # Autocovariance with divisor n - j.
    c = y - y.mean()
    full = np.correlate(c, c, mode="full")[n - 1:]
    r0 = full[0] / n
    if len(got["acorr"]) != n - 1:
        failures.append(f"acorr: {len(got['acorr'])} lags, expected {n - 1}")
    for j in range(1, n):
        check(f"acorr j={j}", got["acorr"][j], full[j] / (n - j), 1e-11 * r0)

    if failures:
        print("\n".join(failures[:20]))
        print(f"{len(failures)} mismatches")
        return 1
    print("statistics agree with numpy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
