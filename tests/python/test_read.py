"""obsforge.read and read_nav against the RINEX 3.04 files of the same logs."""

import datetime
import math
import threading
import time

import numpy as np
import pytest

import obsforge
from conftest import assert_same_as_file, cli_json, parse_rinex3_obs, rinex3_obs_file

# Options as keywords, and the same options on the command line.
CASES = [
    ("mixed", {}, []),
    ("mixed", {"interval": 5, "start": "2022-03-10T00:00:20", "end": "2022-03-10T00:01:30"},
     ["--interval", "5", "--start", "2022-03-10T00:00:20", "--end", "2022-03-10T00:01:30"]),
    ("mixed", {"doppler": False, "snr": False}, ["--no-doppler", "--no-snr"]),
    ("signals", {}, []),
    ("signals", {"galileo_e1b": True, "l2c": False}, ["--galileo-e1b", "--no-l2c"]),
    ("signals", {"start": (2200, 345620), "ephemeris_only": True},
     ["--start", "2200:345620", "--ephemeris-only"]),
]


@pytest.mark.parametrize("log,options,args", CASES)
def test_read_holds_what_the_rinex3_file_holds(logs, tmp_path, log, options, args):
    summary = cli_json("-o", str(tmp_path), *args, logs[log])[0]
    assert summary["converted"], summary
    rinex = parse_rinex3_obs(rinex3_obs_file(tmp_path))
    dataset = obsforge.read(logs[log], **options)

    assert_same_as_file(dataset, rinex)
    assert dataset.time.dtype == np.dtype("datetime64[ns]")
    assert dataset.dims["time"] == summary["epochs"]
    listed = {sv for (_, sv, _) in rinex["values"]}
    assert listed <= set(dataset.sv.values)
    codes = {code for types in rinex["types"].values() for code in types}
    observables = {name for name in dataset.data_vars if "_" not in name}
    assert observables <= codes
    assert ("D1C" in observables) == options.get("doppler", True)
    assert ("S1C" in observables) == options.get("snr", True)

    header = rinex["header"]
    assert dataset.attrs["leap_seconds"] == summary["leapSeconds"]
    assert dataset.attrs["interval"] == pytest.approx(float(header["INTERVAL"][0]))
    receiver = header["REC # / TYPE / VERS"][0]
    assert dataset.attrs["receiver_serial"] == receiver[:20].strip()
    assert dataset.attrs["receiver_type"] == receiver[20:40].strip()
    position = [float(x) for x in header["APPROX POSITION XYZ"][0].split()]
    assert np.allclose(dataset.attrs["approx_position_xyz"], position, atol=0.00051)


def test_read_nav_matches_the_navigation_files(logs, tmp_path):
    cli_json("-o", str(tmp_path), logs["mixed"])
    navigation = obsforge.read_nav(logs["mixed"])
    for system, kind in (("G", "GN"), ("R", "RN"), ("E", "EN")):
        [path] = tmp_path.glob(f"*_{kind}.rnx")
        text = path.read_text().split("END OF HEADER\n", 1)[1]
        records = [line for line in text.split("\n") if line[:1] == system]
        rows = navigation[navigation.sv.str.startswith(system)]
        assert len(rows) == len(records) > 0
        for line, (_, row) in zip(records, rows.iterrows()):
            assert line[:3] == row.sv
            assert row.time.strftime("%Y %m %d %H %M %S") == line[4:23]
            assert math.isclose(row.SVclockBias, float(line[23:42].replace("D", "E")), rel_tol=1e-15)


@pytest.mark.parametrize("log,options,code", [
    ("no_leap", {}, 18),
    ("no_measurements", {}, 8),
    ("mixed", {"start": "2030-01-01T00:00:00"}, 13),  # a window outside the log
])
def test_failures_raise_with_the_result_code(logs, log, options, code):
    with pytest.raises(obsforge.ObsforgeError) as failure:
        obsforge.read(logs[log], **options)
    assert failure.value.code == code
    assert failure.value.text


def test_a_missing_log_and_bad_options_are_refused(logs, tmp_path):
    with pytest.raises(obsforge.ObsforgeError, match="cannot open the log") as failure:
        obsforge.read(tmp_path / "absent.dat")
    assert failure.value.code == 27
    with pytest.raises(ValueError, match="interval"):
        obsforge.read(logs["mixed"], interval=7)
    with pytest.raises(ValueError, match="--leap-seconds"):
        obsforge.read(logs["mixed"], leap_seconds=300)
    with pytest.raises(TypeError, match="unknown option 'intervall'"):
        obsforge.read(logs["mixed"], intervall=5)
    with pytest.raises(TypeError):
        obsforge.read(logs["mixed"], doppler="no")
    # A datetime is taken as GPS time to the second: one with a time zone or a
    # fraction of a second would be moved silently, so it is refused.
    zoned = datetime.datetime(2022, 3, 10, 2, 0, 20, tzinfo=datetime.timezone(datetime.timedelta(hours=2)))
    with pytest.raises(ValueError, match="time zone"):
        obsforge.read(logs["mixed"], start=zoned)
    with pytest.raises(ValueError, match="whole seconds"):
        obsforge.read(logs["mixed"], end=datetime.datetime(2022, 3, 10, 0, 0, 20, 500000))


def test_a_log_without_leap_seconds_reads_with_the_users_count(logs):
    dataset = obsforge.read(logs["no_leap"], leap_seconds=17)
    assert dataset.attrs["leap_seconds"] == 17
    assert obsforge.read(logs["mixed"], interval=5.0).dims["time"] == 24


def test_the_interpreter_lock_is_released_while_the_engine_runs(logs):
    # With the lock held for the whole call this thread could not run until the
    # read returned; released, it keeps running, however loaded the machine.
    finished = threading.Event()
    started = threading.Event()
    timing = {}

    def reader():
        started.set()
        begin = time.perf_counter()
        obsforge._core.read(logs["hour"], [])
        timing["call"] = time.perf_counter() - begin
        finished.set()

    thread = threading.Thread(target=reader)
    thread.start()
    started.wait()
    ticks = 0
    while not finished.is_set():
        ticks += 1
        time.sleep(0.001)
    thread.join()
    assert timing["call"] > 0.05
    # Held, the lock would leave this thread a tick or two at the very start;
    # released, it ticks about once a millisecond (ten is enough on a busy machine).
    assert ticks >= 10, (ticks, timing)
