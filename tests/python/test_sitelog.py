"""Station metadata from a site log: Python writes what the command line writes."""

import filecmp
import os
from pathlib import Path

import pytest

import obsforge
from conftest import FIXED_RUN_TIME, cli_json

SITE_LOG = str(Path(__file__).resolve().parents[1] / "data" / "sitelog" / "abcd_20240115.log")


@pytest.fixture(autouse=True)
def fixed_run_time(monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", FIXED_RUN_TIME)


def test_a_site_log_gives_the_command_lines_headers_and_notes(logs, tmp_path):
    (tmp_path / "cli").mkdir()
    (tmp_path / "py").mkdir()
    [expected] = cli_json("-o", str(tmp_path / "cli"), "--rinex2", "--sitelog", SITE_LOG,
                          logs["mixed"])
    summary = obsforge.convert(logs["mixed"], tmp_path / "py", rinex2=True,
                               sitelog=Path(SITE_LOG))
    names = sorted(os.listdir(tmp_path / "cli"))
    assert names == sorted(os.listdir(tmp_path / "py"))
    _, mismatch, errors = filecmp.cmpfiles(tmp_path / "cli", tmp_path / "py", names, shallow=False)
    assert not mismatch and not errors
    # The site log's station and country ("Germany") name the files; its receiver is
    # another than the log's.
    assert any(name.startswith("ABCD12DEU_R_20220690000_") for name in names)
    assert "abcd0690.22o" in names
    assert summary["notes"] == expected["notes"]
    assert any(note.startswith("Receiver mismatch") for note in summary["notes"])


def test_strict_site_log_check_and_quality_report(logs, tmp_path):
    with pytest.raises(obsforge.ObsforgeError) as failure:
        obsforge.convert(logs["mixed"], tmp_path, sitelog=SITE_LOG, sitelog_strict=True)
    assert failure.value.code == 29
    assert "disagrees with the site log" in failure.value.text
    assert os.listdir(tmp_path) == []
    report = obsforge.qc(logs["mixed"], sitelog=SITE_LOG, reference_week=2200)
    assert any(note.startswith("Receiver mismatch") for note in report["notes"])
    assert "notes" not in obsforge.qc(logs["mixed"], reference_week=2200)
    with pytest.raises(obsforge.ObsforgeError) as strict:
        obsforge.qc(logs["mixed"], sitelog=SITE_LOG, sitelog_strict=True, reference_week=2200)
    assert strict.value.code == 29
    with pytest.raises(ValueError, match="no such site log"):
        obsforge.convert(logs["mixed"], tmp_path, sitelog=tmp_path / "absent.log")
