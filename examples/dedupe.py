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
the collections need no `case_insensitive`.

Scoring. Each block becomes a quillmatch_search.Collection, whose pairs()
is the self-join of the block at the threshold: every pair once, scored in
native threads (`--workers`, every core by default) with the interpreter
free meanwhile, and skipping the pairs whose lengths alone keep them below
the threshold. Ctrl-C ends the run within a fraction of a second.

The output is deterministic: each group lists its rows in file order, and
the groups are sorted by their first row. examples/dedupe_dask.py scores the
blocks on a Dask cluster and shares everything here but where block_pairs()
runs.
"""

import argparse
import csv
import os
from collections.abc import Callable, Iterable, Sequence
from pathlib import Path
from typing import NamedTuple, NoReturn

import quillmatch_search

SAMPLE_CSV = Path(__file__).with_name("data") / "names.csv"
DEFAULT_THRESHOLD = 0.9


class Block(NamedTuple):
    """Names that share a blocking key: their row numbers and normalised, lowercased text."""

    rows: list[int]
    names: list[str]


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


def pair_count(blocks: Sequence[Block]) -> int:
    return sum(len(block.names) * (len(block.names) - 1) // 2 for block in blocks)


def block_pairs(names: Sequence[str], threshold: float = DEFAULT_THRESHOLD, workers: int = -1) -> list[tuple[int, int]]:
    """The pairs (i, j) of positions in `names`, i < j, with a similarity of at
    least `threshold`, each once, in order; `workers` as quillmatch_search takes it."""
    if len(names) < 2:
        return []
    pairs = quillmatch_search.Collection(names, "jaro_winkler").pairs(min_similarity=threshold, workers=workers)
    return list(zip(pairs.first.tolist(), pairs.second.tolist()))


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


def groups_from_blocks(
    count: int, blocks: Sequence[Block], pairs_of_blocks: Iterable[list[tuple[int, int]]]
) -> list[list[int]]:
    """The groups, from each block's pairs (positions in the block) in block order."""
    rows = (
        (block.rows[i], block.rows[j])
        for block, pairs in zip(blocks, pairs_of_blocks, strict=True)
        for i, j in pairs
    )
    return group_rows(count, rows)


def find_groups(names: Sequence[str], threshold: float = DEFAULT_THRESHOLD, workers: int | None = None) -> list[list[int]]:
    """The groups of near-duplicate names, as lists of row numbers (0 is the first name),
    scored on `workers` threads (None: every core this process may use)."""
    blocks = make_blocks(names)
    n = -1 if workers is None else workers
    return groups_from_blocks(len(names), blocks, (block_pairs(block.names, threshold, n) for block in blocks))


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
    args = parser.parse_args(argv)
    names = read_names_or_exit(parser, args.csv, args.column)
    groups = find_groups(names, args.threshold, args.workers)
    print_groups(names, groups)


if __name__ == "__main__":
    main()
