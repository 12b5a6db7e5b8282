"""obsforge.convert and obsforge.inspect against the command line."""

import filecmp
import json
import os

import pytest

import obsforge
from conftest import FIXED_RUN_TIME, cli_json, run_cli


@pytest.fixture(autouse=True)
def fixed_run_time(monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", FIXED_RUN_TIME)


def same_files(left, right):
    names = sorted(os.listdir(left))
    assert names == sorted(os.listdir(right))
    match, mismatch, errors = filecmp.cmpfiles(left, right, names, shallow=False)
    assert not mismatch and not errors
    return names


@pytest.mark.parametrize("args,options,count", [
    (["--rinex2", "--interval", "2", "--marker-name", "ROOF", "--marker-position",
      "47.5,8.25,500", "--antenna-height", "1.25", "--site", "ROOF", "--fortran-d"],
     {"rinex2": True, "interval": 2, "marker_name": "ROOF", "marker_position": (47.5, 8.25, 500),
      "antenna_height": 1.25, "site": "ROOF", "fortran_d": True}, 8),
    (["--rinex2", "--crx", "--gzip"], {"rinex2": True, "crx": True, "gzip": True}, 8),
])
def test_convert_writes_what_the_command_line_writes(logs, tmp_path, args, options, count):
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    [expected] = cli_json("-o", str(tmp_path / "cli"), *args, logs["mixed"])
    summary = obsforge.convert(logs["mixed"], tmp_path / "py", **options)
    names = same_files(tmp_path / "cli", tmp_path / "py")
    assert len(names) == count
    expected["filesWritten"] = [p.replace("/cli/", "/py/") for p in expected["filesWritten"]]
    assert summary == expected


def test_convert_keeps_existing_files_unless_asked_to_overwrite(logs, tmp_path):
    obsforge.convert(logs["mixed"], tmp_path)
    with pytest.raises(obsforge.ObsforgeError) as failure:
        obsforge.convert(logs["mixed"], tmp_path)
    assert failure.value.code == 7
    assert obsforge.convert(logs["mixed"], tmp_path, overwrite=True)["converted"]


@pytest.mark.parametrize("log,options,code", [
    ("no_leap", {}, 18),
    ("no_measurements", {}, 8),
])
def test_convert_failures_carry_code_text_and_summary(logs, tmp_path, log, options, code):
    [expected] = cli_json("-o", str(tmp_path), logs[log])
    with pytest.raises(obsforge.ObsforgeError) as failure:
        obsforge.convert(logs[log], tmp_path, **options)
    assert failure.value.code == code == expected["resultCode"]
    assert failure.value.text == expected["failure"]
    assert failure.value.summary == expected


def test_convert_refuses_bad_output_directories_and_values(logs, tmp_path):
    with pytest.raises(ValueError, match="does not exist"):
        obsforge.convert(logs["mixed"], tmp_path / "absent")
    with pytest.raises(ValueError, match="--country"):
        obsforge.convert(logs["mixed"], tmp_path, country="Swiss")
    with pytest.raises(ValueError, match="directory"):
        obsforge.convert(os.path.dirname(logs["mixed"]), tmp_path)
    assert os.listdir(tmp_path) == []


def test_inspect_gives_the_inspectors_report(logs):
    expected = json.loads(run_cli("inspect", "--json", "--reference-week", "2200", logs["mixed"]).stdout)
    assert obsforge.inspect(logs["mixed"], reference_week=2200) == expected


def test_a_log_that_cannot_be_opened_fails_with_code_27_everywhere(tmp_path):
    fifo = tmp_path / "pipe.dat"
    os.mkfifo(fifo)
    for path in (tmp_path / "absent.dat", fifo):
        [summary] = cli_json("-o", str(tmp_path), str(path))
        assert summary["resultCode"] == 27, path
        for call in (obsforge.convert, obsforge.read, obsforge.read_nav, obsforge.inspect,
                     obsforge.qc):
            with pytest.raises(obsforge.ObsforgeError) as failure:
                call(path)
            assert failure.value.code == 27, (call.__name__, path)
    assert sorted(os.listdir(tmp_path)) == ["pipe.dat"]


def test_qc_gives_the_quality_commands_report(logs, tmp_path):
    options = {"mask": 5, "marker_position": (47.5, 8.25, 500), "reference_week": 2200}
    args = ["--mask", "5", "--marker-position", "47.5,8.25,500", "--reference-week", "2200"]
    result = run_cli("qc", "--json", "--no-figure", "-o", str(tmp_path), *args, logs["mixed"])
    [expected] = json.loads(result.stdout)
    report = obsforge.qc(logs["mixed"], **options)
    assert report == expected
    assert report != obsforge.qc(logs["mixed"], mask=30, reference_week=2200)
    assert os.listdir(tmp_path) == ["mixd0690.qc.json"]  # the command's file; qc() writes none


def test_qc_refuses_bad_options_and_missing_logs(logs, tmp_path):
    with pytest.raises(ValueError, match="--mask"):
        obsforge.qc(logs["mixed"], mask=95)
    with pytest.raises(TypeError, match="unknown option 'interval'"):
        obsforge.qc(logs["mixed"], interval=5)
    with pytest.raises(TypeError, match="unknown option 'mask'"):
        obsforge.convert(logs["mixed"], tmp_path, mask=5)
    with pytest.raises(obsforge.ObsforgeError, match="cannot open the log") as failure:
        obsforge.qc(tmp_path / "absent.dat")
    assert failure.value.code == 27
