"""Ctrl-C during a call: each call stops soon, removes what it was writing and
raises KeyboardInterrupt. Each call runs in a child interpreter that receives
SIGINT while the call works on a 24-hour log."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import make_log

CHILD = r"""
import sys, time
import obsforge, pandas, xarray  # imported before the call starts
call, log, out = sys.argv[1:4]
calls = {
    "read": lambda: obsforge.read(log),
    "read_nav": lambda: obsforge.read_nav(log),
    "inspect": lambda: obsforge.inspect(log),
    "qc": lambda: obsforge.qc(log),
    "convert": lambda: obsforge.convert(log, out, rinex2=True, crx=True, gzip=True),
}
print("calling", flush=True)
try:
    calls[call]()
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
else:
    print("finished", time.monotonic(), flush=True)
"""


@pytest.fixture(scope="module")
def day_log(tmp_path_factory):
    return make_log(tmp_path_factory.mktemp("day") / "days0690.dat", "--seed", "4",
                    "--duration", "86400")


# The signal comes this long after the call starts: inside the work of each call.
@pytest.mark.parametrize("call,delay", [
    ("read", 1.0), ("read_nav", 0.1), ("inspect", 0.1), ("qc", 0.2), ("convert", 1.0)])
def test_ctrl_c_stops_the_call_and_leaves_no_file(day_log, tmp_path, call, delay):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, day_log, str(tmp_path)],
                             stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline() == "calling\n"
    time.sleep(delay)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate(timeout=120)
    outcome, at = output.split()
    assert outcome == "interrupted"
    # Soon after the signal, not at the end of the work (seconds on this log);
    # bench/python_interrupt.py measures the stop times.
    assert float(at) - sent < 2.0
    assert os.listdir(tmp_path) == []  # neither a RINEX file nor a temporary one
