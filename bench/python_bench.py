#!/usr/bin/env python3
"""Speed and memory of the Python package, measured in one run.

1. obsforge.read of a generated 24-hour log (1 Hz, GPS + GLONASS + Galileo)
   against converting the same log to RINEX 3.04 with obsforge-cli, and
   against reading that RINEX 3.04 file with a plain Python parser and with
   pandas' fixed-width reader (the satellite lines of the first hour, scaled
   to the whole file; --full-text parses the whole file with both).
   Targets: read at most twice the conversion, far below any text parser.
   read is timed in this interpreter after a first read (its arrays' memory
   then comes back from the last read) and as the first read of a fresh
   interpreter (fresh memory: on virtual machines its first touch can cost
   more than the engine's work; the numpy.full line shows that cost alone).
2. Peak memory of obsforge.read beyond the imports, against the dataset's own
   size. Target: at most the dataset plus 64 MB.
3. Two threads reading two logs against one thread reading them in turn (the
   engine runs without the interpreter lock).
4. Batch throughput: a directory of one station's one-hour logs converted by
   obsforge.distributed on a LocalCluster of 2 single-threaded workers,
   against obsforge-cli convert --jobs 2; and what settling the RINEX 2.11
   session characters beforehand (the planning scans) costs of that.

Every time is the median of --runs runs, wall clock with the CPU time beside
it (the machine may be shared: CPU time shows the work itself).

usage: python3 bench/python_bench.py BUILD_DIR [--hours 24] [--batch-logs 8] [--runs 5] [--sections 1234] [--full-text]
Point it at a Release build; it builds nothing. Needs about 1.5 GB in TMPDIR.
"""

import argparse
import io
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--hours", type=float, default=24)
    parser.add_argument("--batch-logs", type=int, default=8)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--sections", default="1234", help="which of the four to run, e.g. 3")
    parser.add_argument("--full-text", action="store_true")
    options = parser.parse_args()
    build = os.path.abspath(options.build_dir)
    cli = os.path.join(build, "cli", "obsforge-cli")
    mklog = os.path.join(build, "tools", "mklog", "obsforge-mklog")
    sys.path.insert(0, os.path.join(build, "python"))
    os.environ["PYTHONPATH"] = os.path.join(build, "python")

    with tempfile.TemporaryDirectory(prefix="obsforge-pybench.") as work:
        log = os.path.join(work, "long0690.dat")
        if "1" in options.sections or "2" in options.sections:
            make_log(mklog, log, int(options.hours * 3600), seed=5)
            print(f"log: {options.hours:g} h, {os.path.getsize(log) / 1e6:.1f} MB")
        runs = max(1, options.runs)
        if "1" in options.sections:
            read_against_conversion(cli, log, work, options.full_text, runs)
        if "2" in options.sections:
            memory(log)
        if "3" in options.sections:
            threads(mklog, work, runs)
        if "4" in options.sections:
            batch(cli, mklog, work, options.batch_logs, runs)


def make_log(mklog, path, seconds, seed, tow=345600):
    subprocess.run([mklog, "--out", path, "--duration", str(seconds), "--interval", "1",
                    "--systems", "GRE", "--seed", str(seed), "--tow", str(tow)], check=True,
                   stdout=subprocess.DEVNULL)


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


class Timing:
    """Median wall and CPU time of repeated runs (CPU: this process and its children)."""

    def __init__(self, walls, cpus):
        self.wall = statistics.median(walls)
        self.cpu = statistics.median(cpus)

    def __str__(self):
        return f"{self.wall:6.2f} s (CPU {self.cpu:5.2f} s)"


def timed(runs, action):
    walls, cpus, result = [], [], None
    for _ in range(runs):
        result = None  # the last run's result is freed before the next starts
        cpu = time.process_time() + children_cpu()
        begin = time.perf_counter()
        result = action()
        walls.append(time.perf_counter() - begin)
        cpus.append(time.process_time() + children_cpu() - cpu)
    return Timing(walls, cpus), result


def fresh_interpreter(runs, statement, setup="import obsforge, xarray, numpy"):
    """Median time of `statement` as the first work of a new interpreter, after `setup`."""
    script = (f"import sys, time\n{setup}\n"
              "cpu, begin = time.process_time(), time.perf_counter()\n"
              f"{statement}\n"
              "print(time.perf_counter() - begin, time.process_time() - cpu)\n")
    walls, cpus = [], []
    for _ in range(runs):
        output = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                                text=True).stdout.split()
        walls.append(float(output[0]))
        cpus.append(float(output[1]))
    return Timing(walls, cpus)


def convert_command(cli, out, log, *options):
    return lambda: subprocess.run([cli, "convert", "--quiet", "--overwrite", *options, "-o", out,
                                   log], check=True)


def read_against_conversion(cli, log, work, full_text, runs):
    import obsforge

    out = os.path.join(work, "rinex")
    os.mkdir(out)
    conversion, _ = timed(runs, convert_command(cli, out, log))
    obsforge.read(log)  # warm the page cache and the imports alike
    warm, dataset = timed(runs, lambda: obsforge.read(log))
    epochs, satellites, nbytes = dataset.sizes["time"], dataset.sizes["sv"], dataset.nbytes
    del dataset
    first = fresh_interpreter(runs, f"obsforge.read({log!r})")
    [name] = [n for n in os.listdir(out) if n.endswith("MO.rnx")]
    rinex = os.path.join(out, name)
    size = os.path.getsize(rinex)
    print(f"\n1. read against conversion ({size / 1e6:.0f} MB of RINEX 3.04; dataset "
          f"{nbytes / 1e6:.0f} MB, {epochs} epochs x {satellites} satellites)")
    print(f"   obsforge-cli convert to RINEX 3.04          {conversion}")
    print(f"   obsforge.read, later reads                  {warm}   "
          f"= {warm.wall / conversion.wall:.2f} x the conversion (target <= 2)")
    print(f"   obsforge.read, first in a new interpreter   {first}   "
          f"= {first.wall / conversion.wall:.2f} x")
    # What first use of that much fresh memory costs on this machine (page faults;
    # on virtual machines often more than the engine's own work).
    fill = fresh_interpreter(runs, f"numpy.full({nbytes // 8}, numpy.nan)")
    print(f"   (numpy.full of the dataset's size, first in a new interpreter: {fill})")
    # The same passes over the log with a 30th of the epochs kept: the engine's
    # share of read without the dense arrays' memory.
    sparse_convert, _ = timed(runs, convert_command(cli, out, log, "--interval", "30"))
    sparse_read, _ = timed(runs, lambda: obsforge.read(log, interval=30))
    print(f"   with --interval 30: conversion {sparse_convert}, obsforge.read {sparse_read} "
          f"= {sparse_read.wall / sparse_convert.wall:.2f} x")
    read_time = warm.wall
    limit = None if full_text else 3600
    plain_time, plain_share = timed_text_read(rinex, limit, plain_parse)
    print(f"   plain Python parser of the file      {plain_time:8.2f} s   "
          f"= {plain_time / read_time:.0f} x obsforge.read{plain_share}")
    fwf_time, fwf_share = timed_text_read(rinex, limit, fwf_parse)
    print(f"   pandas read_fwf of the file          {fwf_time:8.2f} s   "
          f"= {fwf_time / read_time:.0f} x obsforge.read{fwf_share}")


def header_and_body(path):
    types = {}
    with open(path) as file:
        for line in file:
            if line[60:73] == "END OF HEADER":
                break
            if line[60:79] == "SYS / # / OBS TYPES":
                if line[0] != " ":
                    system = line[0]
                    types[system] = []
                types[system] += line[7:60].split()
        return types, file.read()


def timed_text_read(path, epoch_limit, parse):
    """Time of parsing the file's records; with a limit, the first records scaled to all."""
    begin = time.perf_counter()
    types, body = header_and_body(path)
    lines = body.split("\n")
    total_epochs = sum(1 for line in lines if line[:1] == ">")
    if epoch_limit and epoch_limit < total_epochs:
        seen = 0
        for end, line in enumerate(lines):
            if line[:1] == ">":
                seen += 1
                if seen > epoch_limit:
                    break
        lines = lines[:end]
    parse(types, lines)
    elapsed = time.perf_counter() - begin
    epochs = sum(1 for line in lines if line[:1] == ">")
    if epochs < total_epochs:
        return elapsed * total_epochs / epochs, f"  (first {epochs} epochs, scaled)"
    return elapsed, ""


def plain_parse(types, lines):
    values = {}
    epoch = None
    for line in lines:
        if line[:1] == ">":
            epoch = line[2:29]
            continue
        if not line:
            continue
        sv = line[:3]
        codes = types[sv[0]]
        for i, code in enumerate(codes):
            field = line[3 + 16 * i: 17 + 16 * i]
            if field.strip():
                values[(epoch, sv, code)] = float(field)
    return values


def fwf_parse(types, lines):
    import pandas as pd

    width = max(len(codes) for codes in types.values())
    satellites = "\n".join(line for line in lines if line and line[:1] != ">")
    columns = [(0, 3)] + [(3 + 16 * i, 17 + 16 * i) for i in range(width)]
    return pd.read_fwf(io.StringIO(satellites), colspecs=columns, header=None)


def memory(log):
    # A fresh interpreter: peak resident memory after the imports, then after
    # read (VmHWM: ru_maxrss would carry this process's peak over the exec).
    script = (
        "import obsforge, xarray, pandas\n"
        "def peak():\n"
        "    status = open('/proc/self/status').read()\n"
        "    return int(status.split('VmHWM:')[1].split()[0]) * 1024\n"
        "before = peak()\n"
        f"dataset = obsforge.read({log!r})\n"
        "print(before, peak(), dataset.nbytes)\n")
    output = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True,
                            text=True).stdout.split()
    before, after, size = (int(value) for value in output)
    extra = after - before - size
    print("\n2. memory of obsforge.read")
    print(f"   dataset {size / 1e6:.0f} MB; peak grew by {(after - before) / 1e6:.0f} MB, "
          f"{extra / 1e6:.0f} MB beyond the dataset (target <= 64 MB)")


def threads(mklog, work, runs):
    import obsforge

    paths = []
    for seed in (21, 22):
        path = os.path.join(work, f"thr{seed}.dat")
        make_log(mklog, path, 6 * 3600, seed)
        paths.append(path)
    for path in paths:
        obsforge.read(path)  # the page cache, and memory the reads will take again

    def both():
        results = [None, None]

        def reader(index):
            results[index] = obsforge.read(paths[index])

        workers = [threading.Thread(target=reader, args=(index,)) for index in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        return results

    # In turn, pair by pair, so that a change of the machine's load moves both.
    ones, twos = [], []
    for _ in range(runs):
        ones.append(timed(1, lambda: [obsforge.read(path) for path in paths])[0])
        twos.append(timed(1, both)[0])
    one = Timing([t.wall for t in ones], [t.cpu for t in ones])
    two = Timing([t.wall for t in twos], [t.cpu for t in twos])
    ratio = statistics.median(a.wall / b.wall for a, b in zip(ones, twos))
    print("\n3. obsforge.read of two 6-hour logs")
    print(f"   one thread, in turn   {one}")
    print(f"   two threads at once   {two}   = {ratio:.2f} x faster (median of the pairs; "
          f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores)")


def batch(cli, mklog, work, count, runs):
    import obsforge.distributed
    from dask.distributed import Client, LocalCluster

    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    for index in range(count):
        # One station's hourly logs of one day: their short names clash, so the
        # batch also pays for the scans that settle the session characters.
        make_log(mklog, os.path.join(archive, f"base{index:03d}.dat"), 3600, 100 + index,
                 tow=345600 + 3600 * index)
    megabytes = sum(os.path.getsize(os.path.join(archive, n)) for n in os.listdir(archive)) / 1e6
    out_cli, out_dask = os.path.join(work, "out-cli"), os.path.join(work, "out-dask")
    os.mkdir(out_cli)
    os.mkdir(out_dask)
    cli_time, _ = timed(runs, convert_command(cli, out_cli, archive, "--rinex2", "--jobs", "2"))
    begin = time.perf_counter()
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    client = Client(cluster)
    # Workers import the package with their first task; do that before timing.
    client.run(__import__, "obsforge.distributed")
    startup = time.perf_counter() - begin
    dask_time, summaries = timed(runs, lambda: obsforge.distributed.convert(
        archive, out_dask, client, rinex2=True, overwrite=True))
    logs = obsforge._core.expand_logs([archive])
    args = obsforge._options.to_args({"rinex2": True})
    planning, _ = timed(runs, lambda: client.gather(client.map(
        obsforge.distributed._plan_task, logs, [out_dask] * len(logs), [args] * len(logs),
        pure=False)))
    client.close()
    cluster.close()
    converted = sum(summary["converted"] for summary in summaries)
    print(f"\n4. batch of {count} one-hour logs ({megabytes:.0f} MB), RINEX 2.11 and 3.04 "
          "(CPU: the workers' not counted)")
    print(f"   obsforge-cli convert --jobs 2        {cli_time}   {megabytes / cli_time.wall:6.1f} MB/s")
    print(f"   obsforge.distributed, 2 workers      {dask_time}   {megabytes / dask_time.wall:6.1f} MB/s"
          f"   ({converted}/{count} converted; cluster start and imports {startup:.1f} s not counted)")
    print(f"   the scans that settle the session characters, alone {planning.wall:6.2f} s "
          "(the batch overlaps them with conversions)")


if __name__ == "__main__":
    main()
