"""The examples in examples/python/, run as a user runs them, on a bus of their own (two.ini)."""
import csv
import importlib.util
import io
import os
import re
import subprocess
import sys
from contextlib import redirect_stdout

import numpy as np

from conftest import HERE, ROOT

EXAMPLES = ROOT / "examples" / "python"


def run(script, *args, cwd):
    env = dict(os.environ, ORDAVEX_SIM_CONFIG=str(HERE / "two.ini"), MPLBACKEND="Agg",
               PYTHONPATH=os.pathsep.join([str(ROOT / "python"), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, str(EXAMPLES / script), *args], cwd=cwd, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


def test_stream_two_units_to_csv_with_gaps_reported(tmp_path):
    out = run("stream_csv.py", "--seconds", "2", "--out", "s.csv", cwd=tmp_path)
    with open(tmp_path / "s.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    summary = dict(re.findall(r"^(FT\w+): \d+ samples, \d+ missing in seq, (\d+) lost", out, re.M))
    assert set(summary) == {"FT5QX2AB", "FT5QX2AC"}, out
    for serial in summary:
        seq = np.array([int(r["seq"]) for r in rows if r["unit"] == serial])
        times = np.array([np.datetime64(r["host_time"].rstrip("Z")) for r in rows if r["unit"] == serial])
        assert len(seq) > 20 and np.all(np.diff(seq) > 0) and np.all(np.diff(times) >= np.timedelta64(0))
        gaps = [int(n) for n in re.findall(rf"^{serial}: (\d+) sample\(s\) missing", out, re.M)]
        # Every gap in the file is reported, and the library counted the same samples lost.
        assert sum(gaps) == int(seq[-1] - seq[0] + 1 - len(seq))
        lost = int(summary[serial])
        assert lost >= sum(gaps) and lost - sum(gaps) <= 1  # one more may be lost after the last row


def test_gap_report():
    # The simulated units lose no sample on their own; the gap finder on numbers with holes.
    module_def = importlib.util.spec_from_file_location("stream_csv", EXAMPLES / "stream_csv.py")
    example = importlib.util.module_from_spec(module_def)
    module_def.loader.exec_module(example)
    cases = [  # last seq before the block, the block's seq, samples missing, lines
        (None, [0, 1, 2], 0, []),
        (None, [3, 4], 0, []),  # the first block need not start at 0 (read after the open)
        (4, [5, 6, 9, 10, 12], 3, ["X: 2 sample(s) missing before seq 9", "X: 1 sample(s) missing before seq 12"]),
        (4, [7, 8], 2, ["X: 2 sample(s) missing before seq 7"]),  # across the blocks' boundary
    ]
    for last, seq, missing, lines in cases:
        text = io.StringIO()
        with redirect_stdout(text):
            assert example.report_gaps("X", last, np.array(seq, dtype=np.uint64)) == missing
        assert text.getvalue().splitlines() == lines


def test_plot(tmp_path):
    out = run("plot_samples.py", "FT5QX2AB", "--seconds", "1", "--out", "p.png", cwd=tmp_path)
    assert "plotted into p.png" in out
    assert (tmp_path / "p.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
