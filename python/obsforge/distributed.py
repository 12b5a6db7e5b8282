"""Converting many logs on a Dask distributed cluster.

    from dask.distributed import Client, LocalCluster
    summaries = obsforge.distributed.convert("archive/", "rinex/", Client(LocalCluster(n_workers=2)))

One task per log; every log's summary comes back (``converted`` False with its
result code and failure for a log that failed; the batch goes on). The files
and their names are those of one ``obsforge-cli convert`` run over the same
logs: the run date is fixed before the tasks start, and logs whose names may
clash (the same site code and output directory) claim their names in list
order, whatever the timing: a scan of each such log gives the names the engine
would claim, and each log converts once the logs before it are planned,
claiming after them with the engine's own rules (the next session character
for a short name, code 5 for a long name an earlier log takes).
"""

import os
import time

from . import ObsforgeError, _convert, _core
from ._options import to_args

# The engine's code for a failure that is no fault of the log (here: its worker was lost).
_INTERNAL_ERROR = 25


def _convert_task(path, output_dir, args, run_time, earlier):
    try:
        return _convert(path, output_dir, args, run_time, earlier)
    except ObsforgeError as error:
        return error.summary or _failure_summary(path, error.code, error.text)


def _plan_task(path, output_dir, args):
    return _core.plan_names(path, output_dir or "", args)


def _failure_summary(path, code, text):
    return {"input": path, "converted": False, "resultCode": code, "failure": text,
            "messages": [], "filesWritten": []}


def _output_directory(path, output_dir):
    return os.path.normpath(output_dir if output_dir else (os.path.dirname(path) or "."))


def _clash_groups(logs, output_dir, args):
    """The logs whose names may clash, as lists of indexes in list order.

    Every name a log writes, short or long, starts with its site code in its
    output directory, so only logs sharing both can clash. The site code is the
    engine's from the log's name, or the --site code every log then shares.
    """
    site = ""
    for at, arg in enumerate(args[:-1]):
        if arg == "--site":
            site = args[at + 1].upper()
    groups = {}
    for index, path in enumerate(logs):
        code = site or _core.site_code(os.path.basename(path))
        groups.setdefault((_output_directory(path, output_dir), code), []).append(index)
    return [members for members in groups.values() if len(members) > 1]


def _submit(client, logs, output_dir, args, run_time):
    """The conversion futures in list order (None for a log settled without one).

    A log of a clash group converts once the planning scans of it and of every
    log of its group before it are in, with those plans; the other logs start
    at once, beside the scans.
    """
    from dask.distributed import as_completed

    futures = [None] * len(logs)
    outcomes = {}  # index -> a summary decided without a task

    def submit(index, earlier):
        futures[index] = client.submit(_convert_task, logs[index], output_dir, args, run_time,
                                       earlier, pure=False)

    groups = _clash_groups(logs, output_dir, args)
    group_of = {index: group for group in groups for index in group}
    for index in range(len(logs)):
        if index not in group_of:
            submit(index, [])
    if not groups:
        return futures, outcomes
    plans = {client.submit(_plan_task, logs[index], output_dir, args, pure=False, priority=1): index
             for index in sorted(group_of)}
    planned = {}  # index -> names, or None
    submitted = {id(group): 0 for group in groups}  # how many of the group are settled
    for future in as_completed(plans):
        index = plans[future]
        try:
            planned[index] = future.result()
        except Exception as error:
            # Its worker was lost: the log is not converted, and the logs after
            # it claim as if it named nothing.
            planned[index] = None
            outcomes[index] = _failure_summary(
                logs[index], _INTERNAL_ERROR,
                f"the scan of its names failed: {type(error).__name__}: {error}")
        group = group_of[index]
        settled = submitted[id(group)]
        while settled < len(group) and group[settled] in planned:
            member = group[settled]
            if member not in outcomes:
                submit(member, [(logs[earlier], planned[earlier]) for earlier in group[:settled]])
            settled += 1
        submitted[id(group)] = settled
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
                summaries.append(_failure_summary(path, _INTERNAL_ERROR,
                                                  f"{type(error).__name__}: {error}"))
        return summaries
    finally:
        if own_client is not None:
            cluster = own_client.cluster
            own_client.close()
            cluster.close()
