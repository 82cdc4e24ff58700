"""Starts ordavex-tango on loopback with a Tango file database and simulated units, for the tests
and the benchmark: free ports, the scenario and database files, a bounded wait for "Ready"."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """ordavex-tango serving one device lab/bias/N per selector, on simulated units."""

    def __init__(self, program, selectors, scenario, instance="test", database=True):
        """database=False: -nodb -dlist, every device with an empty selector."""
        self.dir = tempfile.TemporaryDirectory(prefix="ordavex-tango-")
        self.port = free_port()
        sim = os.path.join(self.dir.name, "sim.ini")
        with open(sim, "w") as f:
            f.write(scenario)
        names = [f"lab/bias/{i + 1}" for i in range(len(selectors))]
        db = os.path.join(self.dir.name, "props.db")
        with open(db, "w") as f:
            f.write(f"ordavex-tango/{instance}/DEVICE/BiasUnit: " +
                    ", \\\n    ".join(f'"{n}"' for n in names) + "\n")
            for n, sel in zip(names, selectors):
                f.write(f'{n}->Selector: "{sel}"\n')
        env = dict(os.environ, ORDAVEX_BACKEND="sim", ORDAVEX_SIM_CONFIG=sim, HOME=self.dir.name)
        env.pop("TANGO_HOST", None)
        env.pop("ORDAVEX_SIM_TRACE", None)
        # The server's output goes to a file: a pipe nobody drains would stop it once full.
        self.log = os.path.join(self.dir.name, "server.log")
        with open(self.log, "wb") as out:
            where = [f"-file={db}"] if database else ["-nodb", "-dlist", ",".join(names)]
            self.proc = subprocess.Popen(
                [program, instance, *where, "-ORBendPoint", f"giop:tcp:127.0.0.1:{self.port}"],
                stdout=out, stderr=subprocess.STDOUT, env=env, cwd=self.dir.name)
        self.names = names
        deadline = time.monotonic() + 20
        while "Ready to accept request" not in self.output():
            if time.monotonic() > deadline or self.proc.poll() is not None:
                text = self.output()
                self.stop()
                raise RuntimeError("ordavex-tango did not start:\n" + text)
            time.sleep(0.02)

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def url(self, index):
        return f"tango://127.0.0.1:{self.port}/{self.names[index]}#dbase=no"

    def terminate(self, seconds=10):
        """SIGTERM; returns the exit status and the time it took."""
        start = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode, time.monotonic() - start

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        elif self.proc.returncode != 0:
            # It ended by itself: what it said is the reason the tests failed.
            print(f"ordavex-tango ended with status {self.proc.returncode}:\n{self.output()}", file=sys.stderr)
        self.dir.cleanup()
