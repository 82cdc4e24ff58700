"""Installing the package and finding the library: pip into a virtual environment without a
package index, and the places ordavex.dll is looked for on Windows."""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import ROOT
from ordavex import _library


def test_pip_installs_into_a_virtual_environment(tmp_path):
    # A copy: setuptools writes its build folders beside the sources.
    source = tmp_path / "src"
    shutil.copytree(ROOT / "python", source, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    env_dir = tmp_path / "venv"
    # Debian's pip and setuptools come from the system's site packages.
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", str(env_dir)], check=True)
    python = env_dir / "bin" / "python"
    done = subprocess.run([str(python), "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", str(source)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    probe = ("import ordavex, sys\n"
             "assert ordavex.__file__.startswith(sys.prefix), ordavex.__file__\n"
             "with ordavex.open('#1') as u:\n"
             "    assert len(u.read(timeout=5.0)) > 0\n")
    done = subprocess.run([str(python), "-c", probe], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.parametrize("layout, width, first", [
    (["x64/ordavex.dll", "x86/ordavex.dll"], "x64", "x64/ordavex.dll"),  # the zip as unpacked
    (["x64/ordavex.dll", "x86/ordavex.dll"], "x86", "x86/ordavex.dll"),
    (["python/ordavex/ordavex.dll", "x64/ordavex.dll"], "x64", "python/ordavex/ordavex.dll"),  # copied in
    (["python/ordavex.dll"], "x64", "python/ordavex.dll"),  # beside the package
    (["x86/ordavex.dll"], "x64", None),  # the other width is never taken
])
def test_windows_dll_places(tmp_path, monkeypatch, layout, width, first):
    package = tmp_path / "python" / "ordavex"
    package.mkdir(parents=True)
    for name in layout:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    monkeypatch.setattr(_library.ctypes.util, "find_library", lambda name: None)
    found = _library._windows_candidates(package, width)
    assert (found[0] if found else None) == (str(tmp_path / first) if first else None)
