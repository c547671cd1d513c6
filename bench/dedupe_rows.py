"""Time examples/dedupe.py on synthetic names.

    python bench/dedupe_rows.py [--rows 50000] [--workers N] [--executor auto|threads|processes]
    python bench/dedupe_rows.py --rows 50000 --write names.csv     # only write the CSV

The names are made from a seeded random generator: a first and a last name
drawn from short lists, each with a chance of a typo (a dropped, doubled or
swapped letter) and of a change of case, so that many rows have
near-duplicates. First letters follow the lists, which are skewed as real
names are: at 50,000 rows the largest block (the rows that share a first
letter) holds about a fifth of them. Prints the wall time, the CPU time of the
process and its children, the number of groups and the block sizes.
"""

import argparse
import csv
import os
import random
import resource
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
import dedupe  # noqa: E402

FIRST = (
    "James John Joseph Jack Jacob Julia Jennifer Jessica Joan Jonathan Jane Jason Jeremy Mary Michael Maria Mark "
    "Matthew Martin Margaret Megan Alice Anna Andrew Anthony Amelia Sarah Steven Samuel Sophie "
    "David Daniel Diana Robert Richard Rachel Chris Charles Catherine Kevin Karen Kate Emily "
    "Edward Thomas Linda Laura Paul Peter Helen Brian Barbara Nancy George Grace William Zoe "
    "Oliver Isabel Victor Henry Frank Ursula Yvonne Quentin Xavier"
).split()
LAST = (
    "Smith Johnson Williams Brown Jones Miller Davis Garcia Rodriguez Wilson Martinez Anderson "
    "Taylor Thomas Hernandez Moore Jackson Martin Lee Thompson White Harris Clark Lewis Walker "
    "Hall Allen Young King Wright Scott Green Baker Adams Nelson Hill Campbell Mitchell Roberts "
    "Carter Phillips Evans Turner Torres Parker Collins Edwards Stewart Morris Murphy Cook Rogers"
).split()


def typo(rng: random.Random, word: str) -> str:
    if len(word) < 3 or rng.random() > 0.3:
        return word
    i = rng.randrange(1, len(word) - 1)
    kind = rng.randrange(3)
    if kind == 0:
        return word[:i] + word[i + 1 :]
    if kind == 1:
        return word[:i] + word[i] + word[i:]
    return word[:i] + word[i + 1] + word[i] + word[i + 2 :]


def synthetic_names(count: int, seed: int = 1) -> list[str]:
    rng = random.Random(seed)
    names = []
    for _ in range(count):
        name = f"{typo(rng, rng.choice(FIRST))} {typo(rng, rng.choice(LAST))}"
        if rng.random() < 0.1:
            name = name.upper()
        elif rng.random() < 0.1:
            name = name.lower()
        names.append(name)
    return names


def cpu_seconds() -> float:
    own = resource.getrusage(resource.RUSAGE_SELF)
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def main(argv=None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=50_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=None)
    parser.add_argument("--executor", choices=dedupe.EXECUTORS, default="auto")
    parser.add_argument("--write", metavar="CSV", help="write the names to this file and stop")
    args = parser.parse_args(argv)
    names = synthetic_names(args.rows, args.seed)
    if args.write:
        with open(args.write, "w", newline="", encoding="utf-8") as file:
            writer = csv.writer(file)
            writer.writerow(["id", "name"])
            writer.writerows(enumerate(names, 1))
        return
    blocks = sorted((len(block.names) for block in dedupe.make_blocks(names)), reverse=True)
    started, cpu = time.perf_counter(), cpu_seconds()
    groups = dedupe.find_groups(names, workers=args.workers, executor=args.executor)
    wall, cpu = time.perf_counter() - started, cpu_seconds() - cpu
    print(f"{args.rows:,} rows, {len(blocks)} blocks, largest {blocks[:3]}, {len(groups):,} groups")
    print(f"wall {wall:.1f} s, CPU {cpu:.1f} s ({100 * cpu / wall:.0f}% of one core), {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
