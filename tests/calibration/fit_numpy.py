#!/usr/bin/env python3
"""Checks the calibration fits against numpy's least squares on random sweeps.

For each data set the dump program reads the DAC and ADC curves (values held as Singles, like
the plot's points) and prints its double fits, the Singles it keeps and the two RMS errors.
numpy solves the same problems with lstsq on the design matrix [u, 1]: the DAC fit regresses
the set value on the meter reading, the ADC fit the meter reading on the unit's reading.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

REL = 1e-9


def sweeps(rng):
    """(name, dac_x, dac_y, adc_x, adc_y), all float32 values widened to double."""
    f32 = lambda a: np.asarray(a, dtype=np.float32).astype(np.float64)
    out = []
    for name, n, top, gain, noise in [("voltage", 200, 65535, 1 / 3276.8, 1e-4),
                                      ("current", 200, 65535, 3.1e-10, 2e-12),
                                      ("heater", 200, 8095, 2.5 / 8095, 1e-3),
                                      ("few points", 3, 65535, 1 / 3000, 1e-2)]:
        set_values = np.rint(np.arange(n) * (top / n))
        offset = rng.uniform(-0.02, 0.02) * top
        meter = gain * (set_values - top / 2 - offset) + rng.normal(0, noise, n)
        unit = (meter / gain) * rng.uniform(0.95, 1.05) + top / 2 + rng.normal(0, 3, n)
        out.append((name, f32(set_values), f32(meter), f32(unit), f32(meter)))
    for i in range(4):
        n = int(rng.integers(2, 400))
        x, y = rng.normal(0, 10, (2, n))
        u, v = rng.normal(5, 1, (2, n))
        out.append((f"random {i}", f32(x), f32(y + 0.3 * x), f32(u), f32(2 * u + v)))
    return out


def lstsq(u, v):
    m = np.column_stack([u, np.ones_like(u)])
    (slope, intercept), *_ = np.linalg.lstsq(m, v, rcond=None)
    return slope, intercept


def main():
    dump = sys.argv[1]
    rng = np.random.default_rng(20240611)
    failures = []

    def close(what, a, b, rel=REL):
        if not abs(a - b) <= rel * abs(b):
            failures.append(f"{what}: program {a!r}, numpy {b!r}")

    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "points.txt")
        for name, dx, dy, ax, ay in sweeps(rng):
            with open(path, "w") as f:
                for xs, ys in ((dx, dy), (ax, ay)):
                    f.write(f"{len(xs)}\n")
                    f.writelines(f"{x!r} {y!r}\n" for x, y in zip(xs, ys))
            out = subprocess.run([dump, path], check=True, capture_output=True, text=True).stdout
            got = {k: v for k, v in (line.split(" ", 1) for line in out.splitlines())}
            if "fail" in got:
                failures.append(f"{name}: the program found no fit: {got['fail']}")
                continue
            got = {k: float(v) for k, v in got.items()}
            dac = lstsq(dy, dx)  # set value on meter reading
            adc = lstsq(ax, ay)  # meter reading on unit reading
            close(f"{name} dac slope", got["dac_slope"], dac[0])
            close(f"{name} dac intercept", got["dac_intercept"], dac[1])
            close(f"{name} adc slope", got["adc_slope"], adc[0])
            close(f"{name} adc intercept", got["adc_intercept"], adc[1])
            # The kept Singles are the doubles rounded, within one Single step of numpy's.
            for key, want in (("A0", dac[0]), ("B0", dac[1]), ("A1", adc[0]), ("B1", adc[1])):
                close(f"{name} {key}", got[key], float(np.float32(want)), 2 ** -23)
            # RMS residuals with the Singles the program keeps.
            # (printed with 9 digits: back to the exact Single through float32)
            a0, b0, a1, b1 = (float(np.float32(got[k])) for k in ("A0", "B0", "A1", "B1"))
            close(f"{name} dac error", got["error_dac"], float(np.sqrt(np.mean((dx - a0 * dy - b0) ** 2))))
            close(f"{name} adc error", got["error_adc"], float(np.sqrt(np.mean((ay - a1 * ax - b1) ** 2))))

        # One meter reading only: numpy's matrix is rank-deficient and the program refuses.
        with open(path, "w") as f:
            f.write("3\n0 1.5\n100 1.5\n200 1.5\n2\n0 0\n1 1\n")
        out = subprocess.run([dump, path], check=True, capture_output=True, text=True).stdout
        rank = np.linalg.matrix_rank(np.column_stack([[1.5, 1.5, 1.5], np.ones(3)]))
        if not out.startswith("fail") or rank != 1:
            failures.append(f"degenerate DAC curve: program said {out!r}, numpy rank {rank}")

    if failures:
        print("\n".join(failures[:20]))
        print(f"{len(failures)} mismatches")
        return 1
    print("fits agree with numpy")
    return 0


if __name__ == "__main__":
    sys.exit(main())
