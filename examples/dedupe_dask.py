"""Group the near-duplicate names of a CSV file on a Dask cluster.

    python examples/dedupe_dask.py                       # examples/data/names.csv, a local cluster
    python examples/dedupe_dask.py people.csv --scheduler tcp://10.0.0.5:8786

The same deduplication as examples/dedupe.py, with the same blocks, work
units, scoring and grouping (imported from there), and so the same groups;
only the executor differs. Without `--scheduler` a LocalCluster of two worker
processes is started here; with it, the job runs on the cluster whose
scheduler listens at that address (started with `dask scheduler` and
`dask worker ADDRESS` on any machines); a scheduler that cannot be reached
within `--connect-timeout` seconds (default 10) ends the program with one
line and status 2, as does a malformed address or a missing Dask.

Each block of two or more names is scattered to the workers once, and is
the task of one worker thread there: `block_pairs`, the self-join of the
block as a quillmatch_search collection, on one core (the worker's threads
score blocks side by side). A task names its function by module and name
(`dedupe.block_pairs`; that is how functions pickle), so every worker must
be able to import quillmatch with its search module, which has to be
installed there (`pip install 'quillmatch[search]'`), and the dedupe module,
which `find_groups_dask` sends to the workers itself with
`Client.upload_file` before it submits anything.

examples/search_dask.py is the many-against-many job on a cluster: the
choices split over the workers, each keeping its part of the collection.
"""

import argparse
from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING

from dedupe import (
    DEFAULT_THRESHOLD,
    argument_parser,
    block_pairs,
    exit_with_error,
    groups_from_blocks,
    int_at_least,
    make_blocks,
    print_groups,
    read_names_or_exit,
)

if TYPE_CHECKING:
    from dask.distributed import Client

DEFAULT_CONNECT_TIMEOUT = 10.0

# What the workers are sent. Not dedupe.__file__: a scheduler that runs in
# this process (a LocalCluster's) loads the uploaded copy in place of dedupe.
DEDUPE_SOURCE = str(Path(__file__).resolve().with_name("dedupe.py"))


def find_groups_dask(client: "Client", names: Sequence[str], threshold: float = DEFAULT_THRESHOLD) -> list[list[int]]:
    """The groups of near-duplicate names, as lists of row numbers, scored on `client`'s workers."""
    blocks = make_blocks(names)
    # The workers may have been started anywhere, where dedupe cannot be
    # imported; the upload also reaches workers that join later.
    client.upload_file(DEDUPE_SOURCE)
    shared = [number for number, block in enumerate(blocks) if len(block.names) > 1]
    scattered = client.scatter([blocks[number].names for number in shared])
    tasks = dict(zip(shared, (client.submit(block_pairs, names, threshold, 1) for names in scattered)))
    found = dict(zip(tasks, client.gather(list(tasks.values()))))
    return groups_from_blocks(len(names), blocks, (found.get(number, []) for number in range(len(blocks))))


def positive_seconds(text: str) -> float:
    """An argparse type: a number of seconds above 0."""
    seconds = float(text)
    if not seconds > 0:
        raise argparse.ArgumentTypeError(f"must be above 0, not {text}")
    return seconds


def main(argv: Sequence[str] | None = None) -> None:
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument(
        "--scheduler",
        metavar="ADDRESS",
        help="a running scheduler, such as tcp://10.0.0.5:8786 (default: start a local cluster)",
    )
    parser.add_argument(
        "--connect-timeout",
        metavar="SECONDS",
        type=positive_seconds,
        default=DEFAULT_CONNECT_TIMEOUT,
        help="how long to try to reach the scheduler (default %(default)s)",
    )
    parser.add_argument(
        "--threads-per-worker", type=int_at_least(1), default=2, help="of the local cluster (default %(default)s)"
    )
    args = parser.parse_args(argv)
    try:
        from dask.distributed import Client, LocalCluster
    except ImportError as error:
        exit_with_error(parser, f'Dask is not installed ({error}); python -m pip install "dask[distributed]"')
    names = read_names_or_exit(parser, args.csv, args.column)
    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout=args.connect_timeout)
        except ValueError as error:
            exit_with_error(parser, f"argument --scheduler: {error}")
        except OSError as error:
            exit_with_error(parser, f"cannot reach the scheduler: {error}")
        with client:
            groups = find_groups_dask(client, names, args.threshold)
    else:
        with (
            LocalCluster(
                n_workers=2, processes=True, threads_per_worker=args.threads_per_worker, dashboard_address=None
            ) as cluster,
            Client(cluster) as client,
        ):
            groups = find_groups_dask(client, names, args.threshold)
    print_groups(names, groups)


if __name__ == "__main__":
    main()
