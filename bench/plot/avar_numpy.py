#!/usr/bin/env python3
"""The windowed variance over every averaging length written as numpy users write it, timed.

usage: avar_numpy.py SERIES OUT RUNS
SERIES holds the readings as raw native doubles. The whole computation runs RUNS times; the
median wall time in seconds is printed as "seconds T", and Y(m), m = 1..n/2, of the last run is
written to OUT as raw doubles.
"""
import statistics
import sys
import time

import numpy as np


def allan_all(y):
    # The same estimate as the program: Y(m) = sqrt(mean over i of (S2 - S1)^2) / m, S1 and S2 the
    # sums of two adjacent windows of m readings. Cumulative sums of the centred series, then one
    # vector expression per averaging length (the overlapping method of allantools).
    n = len(y)
    h = n // 2
    p = np.concatenate(([0.0], np.cumsum(y - y.mean())))
    out = np.empty(h)
    for m in range(1, h + 1):
        v = p[2 * m:] - 2 * p[m:n + 1 - m] + p[:n + 1 - 2 * m]
        out[m - 1] = np.sqrt(np.sum(v * v) / (n - 2 * m + 1)) / m
    return out


def main():
    series, out_path, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    y = np.fromfile(series, dtype=np.float64)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = allan_all(y)
        times.append(time.perf_counter() - start)
    out.tofile(out_path)
    print(f"seconds {statistics.median(times)!r}")


if __name__ == "__main__":
    main()
