"""Shared fixtures of the Python package tests: generated logs, the command
line, and a plain reader of RINEX 3.04 observation files to compare with."""

import json
import math
import os
import subprocess
from pathlib import Path

import pytest

CLI = os.environ.get("OBSFORGE_CLI", "obsforge-cli")
MKLOG = os.environ.get("OBSFORGE_MKLOG", "obsforge-mklog")
FIXED_RUN_TIME = "1700000000"


def make_log(path, *args):
    """A log written by our generator; `args` are obsforge-mklog options."""
    subprocess.run([MKLOG, "--out", str(path), *args], check=True)
    return str(path)


def run_cli(*args, check=True):
    environment = dict(os.environ, SOURCE_DATE_EPOCH=FIXED_RUN_TIME)
    result = subprocess.run([CLI, *args], capture_output=True, text=True, env=environment)
    if check and result.returncode not in (0, 1):
        raise AssertionError(result.stderr)
    return result


def cli_json(*args):
    return json.loads(run_cli("convert", "--json", "--quiet", *args).stdout)


@pytest.fixture(scope="session")
def logs(tmp_path_factory):
    """Logs of a few scenarios, made once per session."""
    folder = tmp_path_factory.mktemp("logs")
    return {
        "mixed": make_log(folder / "mixd0690.dat", "--seed", "3", "--duration", "120",
                          "--slip-probability", "0.02"),
        "signals": make_log(folder / "sigs0690.dat", "--seed", "5", "--duration", "60",
                            "--format", "3", "--gps-signals", "L1CA,L1P,L2C,L2P,L5",
                            "--glonass-signals", "G1CA,G1P,G2CA,G2P",
                            "--galileo-signals", "E1B,E1BC,E5a,E5b,E5AltBOC"),
        "hour": make_log(folder / "hour0690.dat", "--seed", "9", "--duration", "3600"),
        "no_leap": make_log(folder / "leap0690.dat", "--duration", "30", "--no-leap"),
        "no_measurements": make_log(folder / "none0690.dat", "--duration", "30",
                                    "--no-measurements"),
    }


def parse_rinex3_obs(path):
    """{(time text, sv, code): (value, lli, ssi)} and the header lines of a RINEX 3.04 file."""
    types = {}
    header = {}
    values = {}
    epochs = []
    with open(path) as file:
        lines = iter(file.read().split("\n"))
        system = None
        for line in lines:
            label = line[60:].strip()
            header.setdefault(label, []).append(line[:60])
            if label == "SYS / # / OBS TYPES":
                if line[0] != " ":
                    system = line[0]
                    types[system] = []
                types[system] += line[7:60].split()
            if label == "END OF HEADER":
                break
        time = None
        for line in lines:
            if line.startswith(">"):
                time = line[2:29]
                epochs.append(time)
                continue
            if not line.strip():
                continue
            sv = line[:3]
            for i, code in enumerate(types[sv[0]]):
                field = line[3 + 16 * i: 3 + 16 * (i + 1)].ljust(16)
                if not field[:14].strip():
                    continue
                lli = int(field[14]) if field[14] != " " else -1
                ssi = int(field[15]) if field[15] != " " else -1
                values[(time, sv, code)] = (float(field[:14]), lli, ssi)
    return {"types": types, "header": header, "values": values, "epochs": epochs}


def epoch_text(timestamp):
    """A datetime64 in the epoch line's "yyyy mm dd hh mm ss.sssssss" form."""
    import pandas as pd

    t = pd.Timestamp(timestamp)
    seconds = t.second + t.microsecond / 1e6 + t.nanosecond / 1e9
    return f"{t.year:04d} {t.month:02d} {t.day:02d} {t.hour:02d} {t.minute:02d}{seconds:11.7f}"


def assert_same_as_file(dataset, rinex):
    """Every value of the file is in the dataset within print precision, and nothing else."""
    assert [epoch_text(t) for t in dataset.time.values] == rinex["epochs"]
    times = {epoch_text(t): i for i, t in enumerate(dataset.time.values)}
    svs = {sv: j for j, sv in enumerate(dataset.sv.values)}
    arrays = {name: dataset[name].values for name in dataset.data_vars}
    for (time, sv, code), (value, lli, ssi) in rinex["values"].items():
        i, j = times[time], svs[sv]
        got = arrays[code][i, j]
        assert math.isclose(got, value, abs_tol=0.0005 + 1e-12 * abs(value)), (time, sv, code, got, value)
        if code.startswith("L"):
            assert arrays[code + "_lli"][i, j] == lli, (time, sv, code)
        if not code.startswith("S"):
            assert arrays[code + "_ssi"][i, j] == ssi, (time, sv, code)
    present = sum(int((~_isnan(dataset[name].values)).sum()) for name in dataset.data_vars
                  if "_" not in name)
    assert present == len(rinex["values"])
    # Loss-of-lock and strength digits: int8, and -1 wherever the value is blank.
    for name, array in arrays.items():
        observable = name.split("_")[0]
        assert array.dtype == ("float64" if name == observable else "int8"), name
        if name != observable:
            assert (array[_isnan(arrays[observable])] == -1).all(), name


def _isnan(array):
    import numpy as np

    return np.isnan(array)


def rinex3_obs_file(directory):
    names = [name for name in os.listdir(directory) if name.endswith("O.rnx")]
    assert len(names) == 1, names
    return Path(directory) / names[0]
