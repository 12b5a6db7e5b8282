"""Converting many logs on a Dask distributed cluster.

    from dask.distributed import Client, LocalCluster
    summaries = obsforge.distributed.convert("archive/", "rinex/", Client(LocalCluster(n_workers=2)))

One task per log; every log's summary comes back (``converted`` False with its
result code and failure for a log that failed; the batch goes on). The files
and their names are those of one ``obsforge-cli convert`` run over the same
logs: the run date is fixed before the tasks start, and where the RINEX 2.11
short names of two logs would clash (same site and day in one directory) the
session characters are settled ahead, in list order, from a scan of those logs.
"""

import os
import time

from . import ObsforgeError, _convert, _core
from ._options import to_args, writes_rinex2


def _convert_task(path, output_dir, args, run_time, session):
    try:
        return _convert(path, output_dir, args, run_time, session)
    except ObsforgeError as error:
        return error.summary or _failure_summary(path, error.code, error.text)


def _plan_task(path, output_dir, args):
    return _core.plan_short_names(path, output_dir or "", args)


def _failure_summary(path, code, text):
    return {"input": path, "converted": False, "resultCode": code, "failure": text,
            "messages": [], "filesWritten": []}


def _short_name_directory(path, output_dir):
    return os.path.normpath(output_dir if output_dir else (os.path.dirname(path) or "."))


def _sessions(client, logs, output_dir, args):
    """Session characters of the logs whose short names may clash, decided in list order."""
    sessions = [""] * len(logs)
    if not writes_rinex2(args):
        return sessions
    # Short names keep the log name's first four characters: only logs sharing
    # them (and the directory) can clash, and only those need a scan.
    groups = {}
    for index, path in enumerate(logs):
        key = (_short_name_directory(path, output_dir), os.path.basename(path)[:4])
        groups.setdefault(key, []).append(index)
    candidates = sorted(i for members in groups.values() if len(members) > 1 for i in members)
    if not candidates:
        return sessions
    futures = client.map(_plan_task, [logs[i] for i in candidates],
                         [output_dir] * len(candidates), [args] * len(candidates), pure=False)
    claims = dict(zip(candidates, client.gather(futures)))
    registry = _core.RunNames()
    for index in range(len(logs)):
        claim = claims.get(index)
        if claim is None:
            registry.finish(index)
        else:
            stem, suffixes = claim
            sessions[index] = registry.claim(index, stem, suffixes)
    return sessions


def _run_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    return int(epoch) if epoch.isdigit() and int(epoch) > 0 else int(time.time())


def convert(paths, output_dir=None, client=None, **options):
    """Converts logs on a Dask cluster; returns one summary per log, in list order.

    ``paths``: a log, a directory (its .dat files in name order) or a list of
    them, as ``obsforge-cli convert`` takes them. ``output_dir`` None writes
    beside each log. ``client``: a ``dask.distributed.Client``; None uses the
    current one, or a temporary ``LocalCluster`` when there is none. Options as
    for ``obsforge.convert``; a refused option or output directory raises
    ``ValueError`` before anything runs.
    """
    from dask.distributed import Client, LocalCluster, default_client

    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    logs = _core.expand_logs([os.fspath(path) for path in paths])
    args = to_args(options)
    _core.check_options(args)
    if output_dir is not None:
        output_dir = os.fspath(output_dir)
        problem = _core.output_directory_problem(output_dir)
        if problem:
            raise ValueError(problem)

    own_client = None
    if client is None:
        try:
            client = default_client()
        except ValueError:
            own_client = client = Client(LocalCluster())
    try:
        sessions = _sessions(client, logs, output_dir, args)
        run_time = _run_time()
        futures = client.map(_convert_task, logs, [output_dir] * len(logs), [args] * len(logs),
                             [run_time] * len(logs), sessions, pure=False)
        summaries = []
        for path, future in zip(logs, futures):
            try:
                summaries.append(future.result())
            except Exception as error:  # a lost worker fails its log, not the batch
                summaries.append(_failure_summary(path, None, f"{type(error).__name__}: {error}"))
        return summaries
    finally:
        if own_client is not None:
            cluster = own_client.cluster
            own_client.close()
            cluster.close()
