"""Group the near-duplicate names of a CSV file.

    python examples/dedupe.py                            # examples/data/names.csv
    python examples/dedupe.py people.csv --column full_name --threshold 0.92 --workers 8

Two names are near-duplicates when their Jaro-Winkler similarity, compared
case-insensitively after runs of white space are collapsed, is at least the
threshold (0.9 by default). Near-duplicates are joined transitively (a
union-find over all such pairs), so a group can hold two names that are not
alike themselves but are both alike to a third.

Blocking. Comparing every name with every other costs n * n scores, so the
names are first split into blocks by a cheap key, and only names in the same
block are compared. The key is the first letter or digit of the lowercased
name. It is cheap and safe for Jaro-Winkler, which rewards a shared start:
names that differ in their first letter rarely reach a high threshold
anyway, and the ones that do (Catherine / Katherine) are the price of
blocking. A length bucket would cut the blocks smaller but would also split
pairs that straddle a bucket edge (Jon / John), so none is used.

Each name is lowercased once, with str.lower(), when the blocks are made
(on Python 3.12 that is exactly the module's own folding, Unicode 15.0), so
the batch calls need no `case_insensitive` and score ASCII names on their
fast path instead of folding every candidate again for every row.

Work units. The blocks are cut into units of at most `rows_per_unit` rows; a
unit scores each of its rows against the rows after it in its block, one
`jaro_winkler_batch` call per row, and keeps the pairs at or above the
threshold that join two groups its earlier pairs left apart (a pair inside
a group already found changes no group).

Parallelism. On a free-threaded build the units run in a ThreadPoolExecutor
and all its threads score at once. With the GIL, threads would barely help
here: a batch call leaves the interpreter only for lists of 10000 or more
candidates, which a block of fewer names cannot give, and even a detached
call re-attaches to build its result list, which the Python step that picks
the matches out of it then walks; all of that takes turns for the one GIL.
So on a GIL build, once there are enough pairs to pay for starting them
(`PROCESS_MIN_PAIRS`), the units run in a ProcessPoolExecutor, each worker
process with an interpreter of its own; the blocks are sent to each worker
once, when it starts, and only the units' bounds and the pairs found travel
after that.

Ctrl-C stops the run once the units that are running finish (a unit is at
most `rows_per_unit` batch calls); the units not yet started are cancelled.

The output is deterministic: each group lists its rows in file order, and
the groups are sorted by their first row. examples/dedupe_dask.py runs the
same work units on a Dask cluster and shares everything here but the
executor.
"""

import argparse
import csv
import itertools
import multiprocessing
import os
import signal
import sys
from collections.abc import Callable, Iterable, Sequence
from concurrent.futures import Executor, ProcessPoolExecutor, ThreadPoolExecutor
from pathlib import Path
from typing import NamedTuple, NoReturn

from quillmatch import jaro_winkler_batch

SAMPLE_CSV = Path(__file__).with_name("data") / "names.csv"
DEFAULT_THRESHOLD = 0.9
DEFAULT_ROWS_PER_UNIT = 64
# Below this many pairs to score, worker processes would take longer to start
# than the work takes in threads.
PROCESS_MIN_PAIRS = 2_000_000
EXECUTORS = ("auto", "threads", "processes")


class Block(NamedTuple):
    """Names that share a blocking key: their row numbers and normalised, lowercased text."""

    rows: list[int]
    names: list[str]


class Unit(NamedTuple):
    """Rows start to stop - 1 of block number `block`, each scored against the rows after it."""

    block: int
    start: int
    stop: int


class InputError(Exception):
    """A CSV file that cannot be read as names: its one-line message says why."""


def read_names(path: str | os.PathLike[str], column: str = "name") -> list[str]:
    try:
        with open(path, newline="", encoding="utf-8") as file:
            reader = csv.DictReader(file)
            if reader.fieldnames is None or column not in reader.fieldnames:
                found = ", ".join(reader.fieldnames or []) or "none"
                raise InputError(f"{path}: no column {column!r} in the first line (columns: {found})")
            names = []
            for row in reader:
                if row[column] is None:
                    raise InputError(f"{path}: line {reader.line_num} has no {column!r} field")
                names.append(row[column])
    except OSError as error:
        raise InputError(f"{path}: {error.strerror}") from None
    except (UnicodeDecodeError, csv.Error) as error:
        raise InputError(f"{path}: not a UTF-8 CSV file ({error})") from None
    return names


def normalise(name: str) -> str:
    """The name lowercased, with each run of white space made one space and none at either end."""
    return " ".join(name.split()).lower()


def blocking_key(name: str) -> str:
    """The first letter or digit of the lowercased name ("" when it has none)."""
    return next((char for char in name.lower() if char.isalnum()), "")


def make_blocks(names: Sequence[str]) -> list[Block]:
    """The blocks of `names`, in key order, each with its rows in input order."""
    blocks: dict[str, Block] = {}
    for row, name in enumerate(names):
        text = normalise(name)
        block = blocks.setdefault(blocking_key(text), Block([], []))
        block.rows.append(row)
        block.names.append(text)
    return [blocks[key] for key in sorted(blocks)]


def work_units(blocks: Sequence[Block], rows_per_unit: int = DEFAULT_ROWS_PER_UNIT) -> list[Unit]:
    """Every row but the last of every block of two or more names, in units of at most
    `rows_per_unit` rows."""
    if rows_per_unit < 1:
        raise ValueError(f"rows_per_unit must be at least 1, not {rows_per_unit}")
    return [
        Unit(number, start, min(start + rows_per_unit, len(block.names) - 1))
        for number, block in enumerate(blocks)
        for start in range(0, len(block.names) - 1, rows_per_unit)
    ]


def pair_count(blocks: Sequence[Block]) -> int:
    return sum(len(block.names) * (len(block.names) - 1) // 2 for block in blocks)


def score_rows(
    names: Sequence[str], start: int, stop: int, threshold: float = DEFAULT_THRESHOLD
) -> list[tuple[int, int]]:
    """The pairs (i, j) of positions in `names` with start <= i < stop, i < j, and
    a similarity of at least `threshold`."""
    # A float threshold makes __le__ a plain comparison (an int's would return
    # NotImplemented, which is true); compress, map and zip keep the scan in C.
    at_least = float(threshold).__le__
    pairs: list[tuple[int, int]] = []
    for i in range(start, stop):
        later = range(i + 1, len(names))
        scores = jaro_winkler_batch(names[i], names[i + 1 :])
        pairs.extend(zip(itertools.repeat(i), itertools.compress(later, map(at_least, scores))))
    return pairs


def linking_pairs(
    names: Sequence[str], start: int, stop: int, threshold: float = DEFAULT_THRESHOLD
) -> list[tuple[int, int]]:
    """Those pairs of score_rows() that join two groups the pairs before them left
    apart: the same groups from far fewer pairs, which is what a work unit returns."""
    sets = UnionFind()
    return [pair for pair in score_rows(names, start, stop, threshold) if sets.join(*pair)]


class UnionFind:
    """Disjoint sets of ints, each named by its least member; an int never joined is a set of its own."""

    def __init__(self) -> None:
        self.parent: dict[int, int] = {}

    def root(self, item: int) -> int:
        parent = self.parent
        while (up := parent.get(item, item)) != item:
            grandparent = parent.get(up, up)
            parent[item] = grandparent  # path halving
            item = grandparent
        return item

    def join(self, a: int, b: int) -> bool:
        """Joins the sets of a and b; False when they were one set already."""
        ra, rb = self.root(a), self.root(b)
        if ra == rb:
            return False
        self.parent[max(ra, rb)] = min(ra, rb)
        return True


def group_rows(count: int, pairs: Iterable[tuple[int, int]]) -> list[list[int]]:
    """The groups of two or more of the rows 0 to count - 1 that `pairs` join,
    each in ascending order, sorted by their first row."""
    sets = UnionFind()
    for a, b in pairs:
        sets.join(a, b)
    groups: dict[int, list[int]] = {}
    for row in range(count):
        groups.setdefault(sets.root(row), []).append(row)
    return sorted(group for group in groups.values() if len(group) > 1)


def groups_from_units(
    count: int,
    blocks: Sequence[Block],
    units: Sequence[Unit],
    unit_pairs: Iterable[list[tuple[int, int]]],
) -> list[list[int]]:
    """The groups, from each unit's pairs (positions in its block) in unit order."""
    rows = (
        (blocks[unit.block].rows[i], blocks[unit.block].rows[j])
        for unit, pairs in zip(units, unit_pairs, strict=True)
        for i, j in pairs
    )
    return group_rows(count, rows)


# The blocks' names in a worker process, set once when it starts.
_worker_blocks: list[list[str]] = []


def _start_worker(block_names: list[list[str]]) -> None:
    # Ctrl-C reaches the whole process group; the parent alone handles it.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    _worker_blocks[:] = block_names


def _score_unit_in_worker(unit: Unit, threshold: float) -> list[tuple[int, int]]:
    return linking_pairs(_worker_blocks[unit.block], unit.start, unit.stop, threshold)


def gil_enabled() -> bool:
    is_enabled: Callable[[], bool] | None = getattr(sys, "_is_gil_enabled", None)
    return is_enabled is None or is_enabled()


def choose_executor(executor: str, blocks: Sequence[Block]) -> str:
    """"threads" or "processes": `executor` itself, or for "auto" what suits this interpreter and work."""
    if executor not in EXECUTORS:
        raise ValueError(f"executor must be one of {', '.join(EXECUTORS)}, not {executor!r}")
    if executor != "auto":
        return executor
    return "processes" if gil_enabled() and pair_count(blocks) >= PROCESS_MIN_PAIRS else "threads"


def find_groups(
    names: Sequence[str],
    threshold: float = DEFAULT_THRESHOLD,
    workers: int | None = None,
    rows_per_unit: int = DEFAULT_ROWS_PER_UNIT,
    executor: str = "auto",
) -> list[list[int]]:
    """The groups of near-duplicate names, as lists of row numbers (0 is the first name).
    `executor` is "threads", "processes" or "auto" (see the module's doc string)."""
    blocks = make_blocks(names)
    units = work_units(blocks, rows_per_unit)
    pool: Executor
    if choose_executor(executor, blocks) == "processes":
        pool = ProcessPoolExecutor(
            max_workers=workers,
            mp_context=multiprocessing.get_context("spawn"),
            initializer=_start_worker,
            initargs=([block.names for block in blocks],),
        )
        unit_pairs = pool.map(_score_unit_in_worker, units, itertools.repeat(threshold))
    else:
        pool = ThreadPoolExecutor(max_workers=workers)
        unit_pairs = pool.map(
            lambda unit: linking_pairs(blocks[unit.block].names, unit.start, unit.stop, threshold), units
        )
    try:
        return groups_from_units(len(names), blocks, units, unit_pairs)
    finally:
        # After Ctrl-C or an error, the units not yet started are dropped
        # instead of run to the end.
        pool.shutdown(cancel_futures=True)


def print_groups(names: Sequence[str], groups: Sequence[Sequence[int]]) -> None:
    print(f"{len(groups)} groups of near-duplicates among {len(names)} names:")
    for group in groups:
        print("  " + " | ".join(f"{row + 1}: {names[row]}" for row in group))


def int_at_least(low: int) -> Callable[[str], int]:
    """An argparse type: an int of at least `low`."""

    def parse(text: str) -> int:
        value = int(text)
        if value < low:
            raise argparse.ArgumentTypeError(f"must be at least {low}, not {value}")
        return value

    parse.__name__ = "int"  # argparse names the type in "invalid int value"
    return parse


def similarity_threshold(text: str) -> float:
    """An argparse type: a float from 0.0 to 1.0."""
    value = float(text)
    if not 0.0 <= value <= 1.0:
        raise argparse.ArgumentTypeError(f"must be from 0.0 to 1.0, not {text}")
    return value


similarity_threshold.__name__ = "float"


def argument_parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("csv", nargs="?", default=str(SAMPLE_CSV), help="default: %(default)s")
    parser.add_argument("--column", default="name", help="the column of names (default %(default)s)")
    parser.add_argument(
        "--threshold", type=similarity_threshold, default=DEFAULT_THRESHOLD, help="0.0 to 1.0 (default %(default)s)"
    )
    parser.add_argument(
        "--rows-per-unit", type=int_at_least(1), default=DEFAULT_ROWS_PER_UNIT, help="default %(default)s"
    )
    return parser


def read_names_or_exit(parser: argparse.ArgumentParser, path: str, column: str) -> list[str]:
    """The names of the CSV file, or the program's end with a one-line message and status 2."""
    try:
        return read_names(path, column)
    except InputError as error:
        exit_with_error(parser, str(error))


def exit_with_error(parser: argparse.ArgumentParser, message: str) -> NoReturn:
    parser.exit(2, f"{parser.prog}: error: {message}\n")


def main(argv: Sequence[str] | None = None) -> None:
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int_at_least(1), default=None, help="default: one per core")
    parser.add_argument(
        "--executor", choices=EXECUTORS, default="auto", help="how the work units run (default %(default)s)"
    )
    args = parser.parse_args(argv)
    names = read_names_or_exit(parser, args.csv, args.column)
    groups = find_groups(names, args.threshold, args.workers, args.rows_per_unit, args.executor)
    print_groups(names, groups)


if __name__ == "__main__":
    main()
