"""Receiver logs into xarray, and conversions to RINEX, from Python.

``read`` gives the observations a conversion would write as an
``xarray.Dataset``; ``read_nav`` the navigation records as a
``pandas.DataFrame``; ``inspect`` the log inspector's report; ``convert`` runs
one conversion and returns its summary; ``qc`` the quality check's report.
Keyword options mirror the options of ``obsforge-cli convert`` (see
``OPTIONS``) and of ``obsforge-cli qc`` (``QUALITY_OPTIONS``). ``obsforge.distributed`` converts
many logs on a Dask cluster.
"""

import json
import os

import numpy as np

from . import _core
from ._options import NAMES as OPTIONS
from ._options import QUALITY_NAMES as QUALITY_OPTIONS
from ._options import to_args

__all__ = ["read", "read_nav", "inspect", "convert", "qc", "ObsforgeError", "OPTIONS",
           "QUALITY_OPTIONS", "__version__"]
__version__ = _core.version


class ObsforgeError(RuntimeError):
    """A log that was not converted or read.

    ``code`` is the engine's result code, the same as the command line's
    ``--json`` gives (27 for a log that cannot be opened or read), ``text`` the
    failure text, ``summary`` the conversion summary where there is one.
    """

    def __init__(self, code, text, summary=None):
        super().__init__(f"{text} (result code {code})")
        self.code = code
        self.text = text
        self.summary = summary


def _raise_failure(raw):
    raise ObsforgeError(raw["result_code"], raw["failure"])


def read(path, **options):
    """The observation records of a log as an ``xarray.Dataset``.

    The epochs are those a conversion with the same options writes (time
    window, interval, signal choices). Dimensions ``time`` (GPS time,
    datetime64[ns]) and ``sv`` ("G05", "R12", "E11"); one float64 variable per
    RINEX 3.04 observation code (NaN where the file leaves the field blank);
    ``<code>_lli`` beside each phase and ``<code>_ssi`` beside each code, phase
    and Doppler variable hold the loss-of-lock and strength digits (int8, -1
    where blank). Header facts are attributes.
    """
    import xarray as xr

    raw = _core.read(os.fspath(path), to_args(options))
    if raw["result_code"] != 3:
        _raise_failure(raw)
    if raw["unplaced_satellites"]:
        raise ObsforgeError(25, "an epoch listed a satellite that the scan did not see")
    dims = ("time", "sv")
    data_vars = {}
    for name, values, lli, strength in raw["variables"]:
        data_vars[name] = (dims, values)
        if lli is not None:
            data_vars[name + "_lli"] = (dims, lli)
        if strength is not None:
            data_vars[name + "_ssi"] = (dims, strength)
    coords = {
        "time": raw["time"].view("datetime64[ns]"),
        "sv": np.array(raw["sv"], dtype=object),
    }
    attrs = dict(raw["attrs"])
    attrs["source"] = os.fspath(path)
    return xr.Dataset(data_vars, coords=coords, attrs=attrs)


# Names of the broadcast orbit values in record order, after the three clock values.
_NAV_FIELDS = {
    "G": ["SVclockBias", "SVclockDrift", "SVclockDriftRate",
          "IODE", "Crs", "DeltaN", "M0", "Cuc", "Eccentricity", "Cus", "sqrtA",
          "Toe", "Cic", "Omega0", "Cis", "Io", "Crc", "omega", "OmegaDot",
          "IDOT", "CodesL2", "GPSWeek", "L2Pflag", "SVacc", "health", "TGD", "IODC",
          "TransTime", "FitIntvl", "spare0", "spare1"],
    "E": ["SVclockBias", "SVclockDrift", "SVclockDriftRate",
          "IODnav", "Crs", "DeltaN", "M0", "Cuc", "Eccentricity", "Cus", "sqrtA",
          "Toe", "Cic", "Omega0", "Cis", "Io", "Crc", "omega", "OmegaDot",
          "IDOT", "DataSrc", "GALWeek", "spare0", "SISA", "health", "BGDe5a", "BGDe5b",
          "TransTime", "spare1", "spare2", "spare3"],
    "R": ["SVclockBias", "SVrelFreqBias", "MessageFrameTime",
          "X", "dX", "dX2", "health", "Y", "dY", "dY2", "FreqNum", "Z", "dZ", "dZ2", "AgeOpInfo"],
}


def _nav_number(text):
    text = text.strip()
    return float(text.replace("D", "E")) if text else np.nan


def read_nav(path, **options):
    """The navigation records of a log as a ``pandas.DataFrame``.

    One row per record as the navigation files hold it: ``sv``, ``time`` (the
    record's reference time, GPS time) and one column per broadcast value
    (NaN where the system has no such value).
    """
    import pandas as pd

    raw = _core.read_nav(os.fspath(path), to_args(options))
    if raw["result_code"] != 3:
        _raise_failure(raw)
    rows = []
    for system, satellite, time, fields in raw["records"]:
        row = {"sv": f"{system}{satellite:02d}", "time": np.datetime64(time, "ns")}
        for name, text in zip(_NAV_FIELDS[system], fields):
            if not name.startswith("spare"):
                row[name] = _nav_number(text)
        rows.append(row)
    return pd.DataFrame(rows, columns=None if rows else ["sv", "time"])


def inspect(path, reference_week=0):
    """The log inspector's report (``obsforge-cli inspect --json``) as a dict.

    Raises ``ObsforgeError`` (code 27) when the log cannot be opened or read.
    """
    return json.loads(_core.inspect(os.fspath(path), int(reference_week)))


def qc(path, **options):
    """The quality check of a log (``obsforge-cli qc --json``) as a dict.

    Options as ``obsforge-cli qc`` takes them: ``mask`` (elevation mask,
    degrees), ``marker_position`` (otherwise the log's first position
    solution), ``leap_seconds``, ``reference_week``, ``sitelog`` (the
    station's IGS site log or a directory of them: its position, and the
    receiver check in the report's ``notes``), ``sitelog_strict``. Writes no
    file. Raises
    ``ObsforgeError`` when the log cannot be read, ``ValueError`` for a refused
    option value.
    """
    raw = _core.qc(os.fspath(path), to_args(options, QUALITY_OPTIONS))
    if raw["result_code"] != 3:
        _raise_failure(raw)
    return json.loads(raw["json"])


def _run_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    return int(epoch) if epoch.isdigit() and int(epoch) > 0 else 0


def convert(path, output_dir=None, **options):
    """Converts one log as ``obsforge-cli convert --json`` does; returns its summary.

    ``output_dir`` None writes beside the log. Raises ``ObsforgeError`` (with
    the result code, the failure text and the summary) when the log is not
    converted, ``ValueError`` for a refused option value.
    """
    return _convert(os.fspath(path), output_dir, to_args(options), _run_time(), [])


def _convert(path, output_dir, args, run_time, earlier):
    """One log's conversion; `earlier`: (path, planned names) of the logs before
    it in a batch whose names may clash with its own, in list order."""
    text = _core.convert(path, os.fspath(output_dir) if output_dir else "", args, run_time,
                         earlier)
    summary = json.loads(text)[0]
    if not summary["converted"]:
        raise ObsforgeError(summary["resultCode"], summary["failure"], summary)
    return summary
