"""The package from the source tree (python/) over the built library: ctest sets ORDAVEX_LIBRARY,
ORDAVEX_BACKEND=sim and ORDAVEX_SIM_CONFIG (bus.ini); by hand, run

    ORDAVEX_LIBRARY=build/library/libordavex.so.1 /usr/bin/python3 -m pytest tests/python

and the defaults below fill in the rest."""
import os
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parents[1]

# Read by the library when it builds its simulated bus (at its first call), so set before any.
os.environ.setdefault("ORDAVEX_BACKEND", "sim")
# The unit's clock ten times faster, as ctest runs it: the unplugged unit is away for 2 s.
os.environ.setdefault("ORDAVEX_TIME_SCALE", "10")
os.environ.setdefault("ORDAVEX_SIM_CONFIG", str(HERE / "bus.ini"))
os.environ.setdefault("ORDAVEX_LIBRARY", str(ROOT / "build" / "library" / "libordavex.so.1"))
sys.path.insert(0, str(ROOT / "python"))
