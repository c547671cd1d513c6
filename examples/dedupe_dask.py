"""Group the near-duplicate names of a CSV file on a Dask cluster.

    python examples/dedupe_dask.py                       # examples/data/names.csv
    python examples/dedupe_dask.py people.csv --threads-per-worker 4

The same deduplication as examples/dedupe.py, with the same blocks, work
units, scoring and grouping (imported from there), and so the same groups;
only the executor differs. A LocalCluster of two worker processes stands in
for a real cluster: give `find_groups_dask` a Client connected to any
scheduler instead.

Each block that has work is scattered to the workers once, and every work
unit is a task that scores its rows against that block with
`jaro_winkler_batch` on the worker. The tasks name the scoring function and
the quillmatch functions it calls by module and name (that is how they
pickle), so each worker imports quillmatch and this directory's dedupe
module itself: both must be importable there. The threads of one worker
share it as they share a ThreadPoolExecutor in dedupe.py.
"""

from collections.abc import Sequence

from dask.distributed import Client, LocalCluster

from dedupe import (
    DEFAULT_ROWS_PER_UNIT,
    DEFAULT_THRESHOLD,
    argument_parser,
    groups_from_units,
    make_blocks,
    print_groups,
    read_names,
    score_rows,
    work_units,
)


def find_groups_dask(
    client: Client,
    names: Sequence[str],
    threshold: float = DEFAULT_THRESHOLD,
    rows_per_unit: int = DEFAULT_ROWS_PER_UNIT,
) -> list[list[int]]:
    """The groups of near-duplicate names, as lists of row numbers, scored on `client`'s workers."""
    blocks = make_blocks(names)
    units = work_units(blocks, rows_per_unit)
    needed = sorted({unit.block for unit in units})
    scattered = dict(zip(needed, client.scatter([blocks[number].names for number in needed])))
    tasks = [
        client.submit(score_rows, scattered[unit.block], unit.start, unit.stop, threshold)
        for unit in units
    ]
    return groups_from_units(len(names), blocks, units, client.gather(tasks))


def main(argv: Sequence[str] | None = None) -> None:
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--threads-per-worker", type=int, default=2, help="default %(default)s")
    args = parser.parse_args(argv)
    names = read_names(args.csv, args.column)
    with (
        LocalCluster(
            n_workers=2, processes=True, threads_per_worker=args.threads_per_worker, dashboard_address=None
        ) as cluster,
        Client(cluster) as client,
    ):
        groups = find_groups_dask(client, names, args.threshold, args.rows_per_unit)
    print_groups(names, groups)


if __name__ == "__main__":
    main()
