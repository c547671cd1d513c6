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

Threads. The blocks are cut into work units of at most `rows_per_unit`
rows; a unit scores each of its rows against its whole block with one
`jaro_winkler_batch` call, and a ThreadPoolExecutor runs the units. A call
with 10000 or more candidates runs with its thread detached from the
interpreter, so on a large block the threads score in parallel; smaller
calls keep the thread attached (on a free-threaded build they run in
parallel all the same). That is why a row is scored against the whole block
and not just against the rows after it: the candidate list stays at the
block's size, so every call on a large block detaches, at the price of
computing each pair twice. The short Python step that picks the matches out
of each call's result needs the interpreter, so with the GIL the threads
take turns for it.

The output is deterministic: each group lists its rows in file order, and
the groups are sorted by their first row. examples/dedupe_dask.py runs the
same work units on a Dask cluster and shares everything here but the
executor.
"""

import argparse
import csv
import itertools
import os
from collections.abc import Iterable, Sequence
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from typing import NamedTuple

from quillmatch import jaro_winkler_batch

SAMPLE_CSV = Path(__file__).with_name("data") / "names.csv"
DEFAULT_THRESHOLD = 0.9
DEFAULT_ROWS_PER_UNIT = 64


class Block(NamedTuple):
    """Names that share a blocking key: their row numbers and normalised text."""

    rows: list[int]
    names: list[str]


class Unit(NamedTuple):
    """Rows start to stop - 1 of block number `block`, each scored against the whole block."""

    block: int
    start: int
    stop: int


def read_names(path: str | os.PathLike[str], column: str = "name") -> list[str]:
    with open(path, newline="", encoding="utf-8") as file:
        return [row[column] for row in csv.DictReader(file)]


def normalise(name: str) -> str:
    return " ".join(name.split())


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
    """Every row of every block of two or more names, in units of at most `rows_per_unit` rows."""
    return [
        Unit(number, start, min(start + rows_per_unit, len(block.names)))
        for number, block in enumerate(blocks)
        if len(block.names) > 1
        for start in range(0, len(block.names), rows_per_unit)
    ]


def score_rows(
    names: Sequence[str], start: int, stop: int, threshold: float = DEFAULT_THRESHOLD
) -> list[tuple[int, int]]:
    """The pairs (i, j) of positions in `names` with start <= i < stop, i < j, and
    a similarity of at least `threshold`."""
    # A float threshold makes __le__ a plain comparison (an int's would return
    # NotImplemented, which is true); compress and map keep the scan in C.
    at_least = float(threshold).__le__
    positions = range(len(names))
    pairs = []
    for i in range(start, stop):
        scores = jaro_winkler_batch(names[i], names, case_insensitive=True)
        pairs.extend((i, j) for j in itertools.compress(positions, map(at_least, scores)) if j > i)
    return pairs


def group_rows(count: int, pairs: Iterable[tuple[int, int]]) -> list[list[int]]:
    """The groups of two or more of the rows 0 to count - 1 that `pairs` join,
    each in ascending order, sorted by their first row."""
    parent = list(range(count))

    def root(row: int) -> int:
        while parent[row] != row:
            parent[row] = parent[parent[row]]  # path halving
            row = parent[row]
        return row

    for a, b in pairs:
        ra, rb = root(a), root(b)
        if ra != rb:
            parent[max(ra, rb)] = min(ra, rb)
    groups: dict[int, list[int]] = {}
    for row in range(count):
        groups.setdefault(root(row), []).append(row)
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


def find_groups(
    names: Sequence[str],
    threshold: float = DEFAULT_THRESHOLD,
    workers: int | None = None,
    rows_per_unit: int = DEFAULT_ROWS_PER_UNIT,
) -> list[list[int]]:
    """The groups of near-duplicate names, as lists of row numbers (0 is the first name)."""
    blocks = make_blocks(names)
    units = work_units(blocks, rows_per_unit)
    with ThreadPoolExecutor(max_workers=workers) as pool:
        unit_pairs = pool.map(
            lambda unit: score_rows(blocks[unit.block].names, unit.start, unit.stop, threshold), units
        )
        return groups_from_units(len(names), blocks, units, unit_pairs)


def print_groups(names: Sequence[str], groups: Sequence[Sequence[int]]) -> None:
    print(f"{len(groups)} groups of near-duplicates among {len(names)} names:")
    for group in groups:
        print("  " + " | ".join(f"{row + 1}: {names[row]}" for row in group))


def argument_parser(description: str) -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("csv", nargs="?", default=str(SAMPLE_CSV), help="default: %(default)s")
    parser.add_argument("--column", default="name", help="the column of names (default %(default)s)")
    parser.add_argument("--threshold", type=float, default=DEFAULT_THRESHOLD, help="default %(default)s")
    parser.add_argument("--rows-per-unit", type=int, default=DEFAULT_ROWS_PER_UNIT, help="default %(default)s")
    return parser


def main(argv: Sequence[str] | None = None) -> None:
    parser = argument_parser(__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=None, help="threads (default: one per core)")
    args = parser.parse_args(argv)
    names = read_names(args.csv, args.column)
    print_groups(names, find_groups(names, args.threshold, args.workers, args.rows_per_unit))


if __name__ == "__main__":
    main()
