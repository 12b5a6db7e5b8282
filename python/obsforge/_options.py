"""Keyword options of the package, mapped onto ``obsforge-cli convert`` options.

The keyword names are the command line's long option names with ``_`` for
``-`` (``marker_position`` is ``--marker-position``); the compiled module
checks the values with the command line's own parser and messages.
"""

import datetime
import os

# Options that take a value.
_VALUES = {
    "interval": "--interval",
    "start": "--start",
    "end": "--end",
    "leap_seconds": "--leap-seconds",
    "marker_name": "--marker-name",
    "marker_position": "--marker-position",
    "antenna": "--antenna",
    "antenna_height": "--antenna-height",
    "site": "--site",
    "monument": "--monument",
    "receiver": "--receiver",
    "country": "--country",
    "reference_week": "--reference-week",
    "mask": "--mask",
    "sitelog": "--sitelog",
}

# Switches: (option for True, option for False); None where that side is the default.
_SWITCHES = {
    "rinex2": ("--rinex2", "--no-rinex2"),
    "rinex3": ("--rinex3", "--no-rinex3"),
    "doppler": ("--doppler", "--no-doppler"),
    "snr": ("--snr", "--no-snr"),
    "l2c": (None, "--no-l2c"),
    "leap_search": (None, "--no-leap-search"),
    "galileo_e1b": ("--galileo-e1b", None),
    "ephemeris_only": ("--ephemeris-only", None),
    "fortran_d": ("--fortran-d", None),
    "stream": ("--stream", None),
    "crx": ("--crx", None),
    "gzip": ("--gzip", None),
    "overwrite": ("--overwrite", None),
    "sitelog_strict": ("--sitelog-strict", None),
}

# The quality check takes these; the conversion and the readers the rest.
QUALITY_NAMES = ("leap_seconds", "marker_position", "mask", "reference_week", "sitelog",
                 "sitelog_strict")
NAMES = tuple(sorted(name for name in list(_VALUES) + list(_SWITCHES) if name != "mask"))


def _value_text(name, value):
    if isinstance(value, bool):
        raise TypeError(f"option {name!r} takes a value, not {value!r}")
    if name in ("start", "end"):
        if isinstance(value, datetime.datetime):
            # GPS time to the second, as the command line takes it: a zone or a
            # fraction would shift the window without a word.
            if value.utcoffset() is not None:
                raise ValueError(f"option {name!r}: a GPS time without a time zone, not {value!r}")
            if value.microsecond:
                raise ValueError(f"option {name!r}: a GPS time in whole seconds, not {value!r}")
            return value.strftime("%Y-%m-%dT%H:%M:%S")
        if isinstance(value, tuple) and len(value) == 2:
            return f"{value[0]}:{value[1]}"
    if name == "marker_position" and isinstance(value, (tuple, list)):
        return ",".join(str(part) for part in value)
    if name == "sitelog":
        return os.fspath(value)  # a path-like names the site log or its directory
    if isinstance(value, float) and value.is_integer() and name != "antenna_height":
        return str(int(value))  # interval=5.0 is "5"
    return str(value)


def to_args(options, names=NAMES):
    """The command-line arguments of keyword options; TypeError for a name not in `names`."""
    args = []
    for name, value in options.items():
        if name not in names:
            raise TypeError(f"unknown option {name!r}; the options are: {', '.join(names)}")
        if name in _SWITCHES:
            if not isinstance(value, bool):
                raise TypeError(f"option {name!r} is True or False, not {value!r}")
            option = _SWITCHES[name][0 if value else 1]
            if option:
                args.append(option)
        elif name in _VALUES:
            if value is None:
                continue
            args += [_VALUES[name], _value_text(name, value)]
    return args
