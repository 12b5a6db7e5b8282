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
call, log, out, whole = sys.argv[1:5]
calls = {
    "read": lambda: obsforge.read(log),
    "read_nav": lambda: obsforge.read_nav(log),
    "inspect": lambda: obsforge.inspect(log),
    "qc": lambda: obsforge.qc(log),
    "convert": lambda: obsforge.convert(log, out, rinex2=True, crx=True, gzip=True),
}
if whole == "timed":  # how long the call takes when left alone
    started = time.monotonic()
    calls[call]()
    print("whole", time.monotonic() - started, flush=True)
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


# The signal comes this long after the call starts, inside its work. The
# calls that take seconds must stop within two; the quick ones (about a second
# here) are timed alone first and must stop in under half their whole time.
@pytest.mark.parametrize("call,delay,whole", [
    ("read", 1.0, "untimed"), ("read_nav", 0.1, "timed"), ("inspect", 0.1, "timed"),
    ("qc", 0.2, "timed"), ("convert", 1.0, "untimed")])
def test_ctrl_c_stops_the_call_and_leaves_no_file(day_log, tmp_path, call, delay, whole):
    child = subprocess.Popen([sys.executable, "-c", CHILD, call, day_log, str(tmp_path), whole],
                             stdout=subprocess.PIPE, text=True)
    limit = 2.0
    line = child.stdout.readline()
    if whole == "timed":
        limit = min(limit, float(line.split()[1]) / 2)
        line = child.stdout.readline()
    assert line == "calling\n"
    time.sleep(delay)
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    output, _ = child.communicate(timeout=120)
    outcome, at = output.split()
    assert outcome == "interrupted"
    # bench/python_interrupt.py prints the stop times.
    assert float(at) - sent < limit
    assert os.listdir(tmp_path) == []  # neither a RINEX file nor a temporary one
