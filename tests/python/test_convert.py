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


def test_convert_writes_what_the_command_line_writes(logs, tmp_path):
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    args = ["--rinex2", "--interval", "2", "--marker-name", "ROOF", "--marker-position",
            "47.5,8.25,500", "--antenna-height", "1.25", "--site", "ROOF", "--fortran-d"]
    [expected] = cli_json("-o", str(tmp_path / "cli"), *args, logs["mixed"])
    summary = obsforge.convert(logs["mixed"], tmp_path / "py", rinex2=True, interval=2,
                               marker_name="ROOF", marker_position=(47.5, 8.25, 500),
                               antenna_height=1.25, site="ROOF", fortran_d=True)
    names = same_files(tmp_path / "cli", tmp_path / "py")
    assert len(names) == 8
    expected["filesWritten"] = [p.replace("/cli/", "/py/") for p in expected["filesWritten"]]
    assert summary == expected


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
    with pytest.raises(ValueError, match="cannot read"):
        obsforge.inspect("/nonexistent/log.dat")
