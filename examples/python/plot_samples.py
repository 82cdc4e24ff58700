#!/usr/bin/env python3
"""A few seconds of one unit's samples, plotted: the channels' voltages and currents, and the
pressure and temperature, against time. Written as one would in a notebook; run as a script it
draws off-screen (matplotlib's Agg backend) into a PNG file.

    plot_samples.py [--seconds 3] [--out samples.png] [SELECTOR]

SELECTOR is a serial number, #N or nothing for the only unit (ordavex.open()).
"""
import argparse
import sys

import matplotlib

matplotlib.use("Agg")  # no display needed; in a notebook, leave this out
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import ordavex  # noqa: E402


def acquire(selector, seconds):
    """The samples of `seconds` of streaming, in one array, and the samples lost."""
    with ordavex.open(selector) as u:
        blocks, got = [], 0.0
        while got < seconds:
            s = u.read(timeout=1.0)
            if len(s):
                blocks.append(s)
                got = (blocks[-1]["host_time"][-1] - blocks[0]["host_time"][0]) / np.timedelta64(1, "s")
            elif not u.away:
                raise ordavex.UnitError("The unit sends no samples.")
        return np.concatenate(blocks), u.lost


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("selector", nargs="?", default=None)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--out", default="samples.png")
    args = parser.parse_args()
    try:
        s, lost = acquire(args.selector, args.seconds)
    except ordavex.UnitError as e:
        print(e, file=sys.stderr)
        return 1

    t = (s["host_time"] - s["host_time"][0]) / np.timedelta64(1, "s")
    fig, (volts, amps, env) = plt.subplots(3, 1, sharex=True, figsize=(8, 7))
    volts.plot(t, s["U1"], label="U1")
    volts.plot(t, s["U2"], label="U2")
    volts.set_ylabel("mV")
    amps.plot(t, s["I1"], label="I1")
    amps.plot(t, s["I2"], label="I2")
    amps.set_ylabel("uA")
    env.plot(t, s["P"], label="P (mbar)")
    env.plot(t, s["T"], label="T")
    env.set_xlabel("s")
    for ax in (volts, amps, env):
        ax.legend(loc="upper right")
        ax.grid(True)
    fig.suptitle(f"{len(s)} samples, seq {s['seq'][0]}..{s['seq'][-1]}, {lost} lost")
    fig.tight_layout()
    fig.savefig(args.out, dpi=80)
    print(f"{len(s)} samples plotted into {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
