#!/usr/bin/env python3
"""How soon each Python call stops after Ctrl-C, on a generated 24-hour log.

For read, read_nav, inspect, qc and convert (crx and gzip, both versions):
the whole call's time (the baseline, measured the same way in the same run:
the shortest of three calls),
then the call in a child interpreter that receives SIGINT at a few moments
spread over that time; printed: the time from the signal to the
KeyboardInterrupt reaching Python (target: under 0.5 s) and whether anything
was left in the output directory.

usage: python3 bench/python_interrupt.py BUILD_DIR [--hours 24] [--moments 3]
"""

import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time

CHILD = r"""
import sys, time
import obsforge, pandas, xarray
call, log, out = sys.argv[1:4]
calls = {
    "read": lambda: obsforge.read(log),
    "read_nav": lambda: obsforge.read_nav(log),
    "inspect": lambda: obsforge.inspect(log),
    "qc": lambda: obsforge.qc(log),
    "convert": lambda: obsforge.convert(log, out, rinex2=True, crx=True, gzip=True),
}
print("calling", flush=True)
started = time.monotonic()
try:
    calls[call]()
except KeyboardInterrupt:
    print("interrupted", time.monotonic(), flush=True)
else:
    print("finished", time.monotonic() - started, flush=True)
"""


def run_child(build, call, log, delay):
    """(outcome, seconds, entries left): `delay` None lets the call run to its end."""
    environment = dict(os.environ, PYTHONPATH=os.path.join(build, "python"))
    with tempfile.TemporaryDirectory() as out:
        child = subprocess.Popen([sys.executable, "-c", CHILD, call, log, out],
                                 stdout=subprocess.PIPE, text=True, env=environment)
        child.stdout.readline()
        sent = None
        if delay is not None:
            time.sleep(delay)
            sent = time.monotonic()
            child.send_signal(signal.SIGINT)
        outcome, value = child.communicate()[0].split()
        seconds = float(value) - sent if outcome == "interrupted" else float(value)
        return outcome, seconds, len(os.listdir(out))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--hours", type=float, default=24)
    parser.add_argument("--moments", type=int, default=3)
    options = parser.parse_args()
    mklog = os.path.join(options.build, "tools", "mklog", "obsforge-mklog")
    with tempfile.TemporaryDirectory() as folder:
        log = os.path.join(folder, "days0690.dat")
        subprocess.run([mklog, "--out", log, "--seed", "4",
                        "--duration", str(int(options.hours * 3600))], check=True,
                       stdout=subprocess.DEVNULL)
        print(f"{'call':10} {'whole call':>11}   stop after SIGINT at moments of the call")
        for call in ("read", "read_nav", "inspect", "qc", "convert"):
            # The shortest of three whole calls: the first touch of fresh memory
            # makes some runs much slower, and a signal sent after the call has
            # ended would measure nothing.
            whole = min(run_child(options.build, call, log, None)[1] for _ in range(3))
            stops = []
            for moment in range(1, options.moments + 1):
                delay = whole * moment / (options.moments + 1)
                outcome, seconds, left = run_child(options.build, call, log, delay)
                text = f"{seconds:.3f} s" if outcome == "interrupted" else "ran to its end"
                stops.append(f"{delay:5.2f} s: {text}" + (f", {left} left" if left else ""))
            print(f"{call:10} {whole:9.2f} s   " + "; ".join(stops), flush=True)


if __name__ == "__main__":
    main()
