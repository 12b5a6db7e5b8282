"""obsforge.distributed.convert on a LocalCluster against one command-line run."""

import filecmp
import json
import os
import shutil

import pytest

import obsforge.distributed
from conftest import FIXED_RUN_TIME, cli_json, make_log


@pytest.fixture(scope="module")
def client():
    from dask.distributed import Client, LocalCluster

    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=None)
    with Client(cluster) as client:
        yield client
    cluster.close()


def test_a_cluster_writes_the_files_and_summaries_of_one_cli_run(client, logs, tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", FIXED_RUN_TIME)
    archive = tmp_path / "archive"
    archive.mkdir()
    # Four logs of one site and day (their short names would clash; their long
    # names differ by the minute; the first one's name gives the site code with
    # other letters), one of another day, one that fails, one of another site.
    make_log(archive / "Ba-Se_f.dat", "--seed", "16", "--duration", "40", "--tow", "346200")
    make_log(archive / "base_a.dat", "--seed", "11", "--duration", "40")
    make_log(archive / "base_b.dat", "--seed", "12", "--duration", "40", "--systems", "G",
             "--tow", "345700")
    make_log(archive / "base_c.DAT", "--seed", "13", "--duration", "40", "--tow", "346000")
    make_log(archive / "base_d.dat", "--seed", "14", "--duration", "40", "--tow", "432000")
    shutil.copy(logs["no_measurements"], archive / "base_e.dat")
    make_log(archive / "roof.dat", "--seed", "15", "--duration", "40")
    for folder in ("cli", "cluster"):
        (tmp_path / folder).mkdir()

    expected = cli_json("--rinex2", "--rinex3", "-o", str(tmp_path / "cli"), str(archive))
    summaries = obsforge.distributed.convert(archive, tmp_path / "cluster", client, rinex2=True)

    names = sorted(os.listdir(tmp_path / "cli"))
    assert names == sorted(os.listdir(tmp_path / "cluster"))
    assert {"base0690.22o", "base069a.22o", "base069c.22o", "base0700.22o"} <= set(names)
    _, mismatch, errors = filecmp.cmpfiles(tmp_path / "cli", tmp_path / "cluster", names, shallow=False)
    assert not mismatch and not errors
    for summary in expected:
        summary["filesWritten"] = [p.replace("/cli/", "/cluster/") for p in summary["filesWritten"]]
    assert summaries == expected
    assert [s["converted"] for s in summaries] == [True, True, True, True, True, False, True]
    assert summaries[5]["resultCode"] == 8


def test_a_site_given_names_the_short_names_of_a_cluster_run(client, tmp_path, monkeypatch):
    # Logs of different names and one day: the site given makes their short
    # names clash, so the cluster settles session characters as the command line does.
    monkeypatch.setenv("SOURCE_DATE_EPOCH", FIXED_RUN_TIME)
    archive = tmp_path / "archive"
    archive.mkdir()
    make_log(archive / "east.dat", "--seed", "21", "--duration", "30")
    make_log(archive / "west.dat", "--seed", "22", "--duration", "30", "--tow", "345700")
    for folder in ("cli", "cluster"):
        (tmp_path / folder).mkdir()
    cli_json("--rinex2", "--site", "ROOF", "-o", str(tmp_path / "cli"), str(archive))
    summaries = obsforge.distributed.convert(archive, tmp_path / "cluster", client, rinex2=True,
                                             site="ROOF")
    assert [s["converted"] for s in summaries] == [True, True]
    names = sorted(os.listdir(tmp_path / "cluster"))
    assert names == sorted(os.listdir(tmp_path / "cli"))
    assert {"roof0690.22o", "roof069a.22o"} <= set(names)
    assert all(name.startswith(("roof", "ROOF12USA_R_")) for name in names)
    _, mismatch, errors = filecmp.cmpfiles(tmp_path / "cli", tmp_path / "cluster", names, shallow=False)
    assert not mismatch and not errors


def test_logs_wanting_one_name_get_the_command_lines_names_every_time(client, tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", FIXED_RUN_TIME)
    archive = tmp_path / "archive"
    archive.mkdir()
    # One site code (DAY0) and start minute: the same long names. The second
    # log is the shorter one, so a race for the names goes its way; the third
    # cannot be opened.
    logs = [make_log(archive / "day_000.dat", "--seed", "21", "--duration", "900"),
            make_log(archive / "day0_small.dat", "--seed", "22", "--duration", "60"),
            str(archive / "gone.dat")]
    (tmp_path / "cli").mkdir()
    expected = cli_json("--rinex2", "-o", str(tmp_path / "cli"), *logs)
    assert [summary["resultCode"] for summary in expected] == [3, 5, 27]
    names = sorted(os.listdir(tmp_path / "cli"))
    for run in range(5):
        out = tmp_path / f"cluster{run}"
        out.mkdir()
        summaries = obsforge.distributed.convert(logs, out, client, rinex2=True)
        assert sorted(os.listdir(out)) == names, run
        _, mismatch, errors = filecmp.cmpfiles(tmp_path / "cli", out, names, shallow=False)
        assert not mismatch and not errors, run
        # The same summaries, texts included, but for the output directory's name.
        assert json.loads(json.dumps(summaries).replace(f"/cluster{run}/", "/cli/")) == expected


def test_refusals_come_before_any_task(client, logs, tmp_path):
    with pytest.raises(ValueError, match="interval"):
        obsforge.distributed.convert([logs["mixed"]], tmp_path, client, interval=7)
    with pytest.raises(ValueError, match="does not exist"):
        obsforge.distributed.convert([logs["mixed"]], tmp_path / "absent", client)
    assert os.listdir(tmp_path) == []
