"""Converting many logs on a Dask distributed cluster.

    from dask.distributed import Client, LocalCluster
    summaries = obsforge.distributed.convert("archive/", "rinex/", Client(LocalCluster(n_workers=2)))

One task per log; every log's summary comes back (``converted`` False with its
result code and failure for a log that failed; the batch goes on). The files
and their names are those of one ``obsforge-cli convert`` run over the same
logs: the run date is fixed before the tasks start, and where the RINEX 2.11
short names of two logs may clash (same site code in one directory) the
session characters are settled ahead, in list order, from a scan of those logs;
each such log starts converting as soon as its character is known.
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


def _clash_candidates(logs, output_dir, args):
    """Indexes of the logs whose RINEX 2.11 short names may clash with another's."""
    if not writes_rinex2(args):
        return set()
    # Short names take the site given (the same for every log), else the site
    # code of the log's name: only logs sharing it and the directory can clash,
    # and only those need a scan.
    groups = {}
    for index, path in enumerate(logs):
        site = _core.short_name_site(os.path.basename(path), args)
        groups.setdefault((_short_name_directory(path, output_dir), site), []).append(index)
    return {index for members in groups.values() if len(members) > 1 for index in members}


def _submit(client, logs, output_dir, args, run_time):
    """The conversion futures in list order (None for a log settled without one).

    A log whose short names may clash gets its session character once the
    planning scans of it and of every such log before it are in, as one
    sequential run would claim them; the other logs start at once, beside
    the scans.
    """
    from dask.distributed import as_completed

    futures = [None] * len(logs)
    outcomes = {}  # index -> a summary decided without a task

    def submit(index, session):
        futures[index] = client.submit(_convert_task, logs[index], output_dir, args, run_time,
                                       session, pure=False)

    candidates = _clash_candidates(logs, output_dir, args)
    for index in range(len(logs)):
        if index not in candidates:
            submit(index, "")
    if not candidates:
        return futures, outcomes
    plans = {client.submit(_plan_task, logs[index], output_dir, args, pure=False, priority=1): index
             for index in sorted(candidates)}
    claims = {}
    registry = _core.RunNames()
    settled = 0
    for future in as_completed(plans):
        try:
            claims[plans[future]] = future.result()
        except Exception:  # a lost worker: the log's own task reports what happens to it
            claims[plans[future]] = None
        while settled < len(logs) and (settled not in candidates or settled in claims):
            claim = claims.get(settled)
            if claim is None:
                registry.finish(settled)
                if settled in candidates:
                    submit(settled, "")
            else:
                try:
                    submit(settled, registry.claim(settled, *claim))
                except RuntimeError as error:
                    outcomes[settled] = _failure_summary(logs[settled], 6, str(error))
                    registry.finish(settled)
            settled += 1
    return futures, outcomes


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
        futures, outcomes = _submit(client, logs, output_dir, args, _run_time())
        summaries = []
        for index, (path, future) in enumerate(zip(logs, futures)):
            if future is None:
                summaries.append(outcomes[index])
                continue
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
