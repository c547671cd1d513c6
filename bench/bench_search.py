"""quillmatch_search against rapidfuzz's fastest way for each search job.

Every job runs both sides on the same inputs, interleaved (one run of each in
turn, the best of the repeats kept), checks that they found the same choices
and prints the ratio. Scores are compared exactly for the distances;
rapidfuzz computes Jaro-Winkler in its own order of operations, so there its
scores are compared to 1e-12.

    python bench/bench_search.py             # every job (a few minutes)
    python bench/bench_search.py --quick     # smaller inputs
    python bench/bench_search.py --markdown bench/results/search.md
"""

from __future__ import annotations

import argparse
import gc
import os
import platform
import random
import sys
import time
from collections.abc import Callable

import numpy as np
import quillmatch_search as qs
from rapidfuzz import process
from rapidfuzz.distance import JaroWinkler, Levenshtein

SYLLABLES = "ka ri to mo na se la mi ro an el ber tin son ma ch ste phan ja ne li sa der mann ov ic".split()
ACCENTS = str.maketrans("aeiouc", "áéíöüç")
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщыэюя"
CJK = "".join(map(chr, range(0x4E00, 0x4E00 + 300)))


def names(n: int, seed: int) -> list[str]:
    """70% ASCII, 20% accented Latin, 10% Cyrillic or CJK: "given family"."""
    rng = random.Random(seed)
    out = []
    for _ in range(n):
        kind = rng.random()
        if kind < 0.9:
            given = "".join(rng.choices(SYLLABLES, k=rng.randint(1, 3)))
            family = "".join(rng.choices(SYLLABLES, k=rng.randint(2, 4)))
            name = f"{given} {family}"
            if kind >= 0.7:
                name = name.translate(ACCENTS)
        elif kind < 0.95:
            name = "".join(rng.choices(CYRILLIC, k=rng.randint(4, 8))) + " " + "".join(rng.choices(CYRILLIC, k=rng.randint(5, 10)))
        else:
            name = "".join(rng.choices(CJK, k=rng.randint(2, 4)))
        out.append(name)
    return out


def typo(rng: random.Random, text: str) -> str:
    chars = list(text)
    for _ in range(rng.randint(0, 2)):
        i = rng.randrange(len(chars))
        op = rng.random()
        if op < 0.4:
            chars[i] = rng.choice("aeioun")
        elif op < 0.7:
            del chars[i]
            if not chars:
                chars = ["a"]
        else:
            chars.insert(i, rng.choice("aeioun"))
    return "".join(chars)


def best_of(fn: Callable[[], object], repeats: int) -> float:
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        t = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t)
    return best


def interleaved(jobs: dict[str, Callable[[], object]], repeats: int) -> dict[str, float]:
    times = {name: float("inf") for name in jobs}
    for _ in range(repeats):
        for name, fn in jobs.items():
            times[name] = min(times[name], best_of(fn, 1))
    return times


def same_scores(a, b, similarity: bool) -> bool:
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        return False
    return bool(np.allclose(a, b, rtol=0, atol=1e-12)) if similarity else bool(np.array_equal(a, b))


ROWS: list[tuple[str, str, float, str, float, str]] = []


def report(job: str, ours: tuple[str, float], theirs: tuple[str, float], agree: bool) -> None:
    ratio = theirs[1] / ours[1]
    ROWS.append((job, ours[0], ours[1], theirs[0], theirs[1], f"{ratio:.2f}x" + ("" if agree else " (results DIFFER)")))
    print(f"{job}\n  quillmatch_search {ours[0]}: {ours[1] * 1e3:9.2f} ms\n  rapidfuzz {theirs[0]}: {theirs[1] * 1e3:9.2f} ms"
          f"\n  ratio {ratio:.2f}x {'equal results' if agree else 'RESULTS DIFFER'}", flush=True)


def scorer_of(measure: str):
    return JaroWinkler.similarity if measure == "jaro_winkler" else Levenshtein.distance


def job_top5_one_query(choices: list[str], query: str, measure: str, repeats: int) -> None:
    c = qs.Collection(choices, measure)
    m = process.Matcher(choices, scorer_of(measure))
    sim = measure == "jaro_winkler"
    ours = c.topk(query, 5)
    theirs = m.topk([query], 5)
    ext = process.extract(query, choices, scorer=scorer_of(measure), limit=5)
    agree = ours.indices.tolist() == theirs.indices[0].tolist() and same_scores(ours.scores, theirs.scores[0], sim)
    agree = agree and [e[2] for e in ext] == ours.indices.tolist()
    t = interleaved(
        {
            "ours": lambda: c.topk(query, 5),
            "matcher": lambda: m.topk([query], 5),
            "extract": lambda: process.extract(query, choices, scorer=scorer_of(measure), limit=5),
        },
        repeats,
    )
    peer = min(("Matcher.topk", t["matcher"]), ("extract(limit=5)", t["extract"]), key=lambda x: x[1])
    report(f"top 5 of one query in {len(choices):,} mixed names, {measure}", ("topk", t["ours"]), peer, agree)


def job_top5_many(choices: list[str], queries: list[str], measure: str, workers: int, repeats: int) -> None:
    c = qs.Collection(choices, measure)
    m = process.Matcher(choices, scorer_of(measure))
    sim = measure == "jaro_winkler"
    ours = c.topk(queries, 5, workers=workers)
    theirs = m.topk(queries, 5, workers=workers)
    agree = np.array_equal(ours.indices, theirs.indices) and same_scores(ours.scores, theirs.scores, sim)
    t = interleaved(
        {"ours": lambda: c.topk(queries, 5, workers=workers), "matcher": lambda: m.topk(queries, 5, workers=workers)},
        repeats,
    )
    report(
        f"top 5 of each of {len(queries):,} queries in {len(choices):,} names, {measure}, workers={workers}",
        ("topk", t["ours"]),
        ("Matcher.topk", t["matcher"]),
        agree,
    )


def job_matrix(names_: list[str], measure: str, workers: int, repeats: int) -> None:
    c = qs.Collection(names_, measure)
    sim = measure == "jaro_winkler"
    dtype = np.float64 if sim else np.int32
    ours = c.all(names_, workers=workers)
    theirs = process.cdist(names_, names_, scorer=scorer_of(measure), workers=workers, dtype=dtype)
    m = process.Matcher(names_, scorer_of(measure))
    agree = same_scores(ours, theirs, sim) and same_scores(ours, m.all(names_, workers=workers, dtype=dtype), sim)
    t = interleaved(
        {
            "ours": lambda: c.all(names_, workers=workers),
            "cdist": lambda: process.cdist(names_, names_, scorer=scorer_of(measure), workers=workers, dtype=dtype),
            "matcher": lambda: m.all(names_, workers=workers, dtype=dtype),
        },
        repeats,
    )
    n = len(names_)
    peer = min(("cdist", t["cdist"]), ("Matcher.all", t["matcher"]), key=lambda x: x[1])
    report(f"{n:,} x {n:,} matrix, {measure}, workers={workers}", ("all", t["ours"]), peer, agree)


def rapidfuzz_pairs(rows: list[str], measure: str, cutoff, workers: int) -> set[tuple[int, int]]:
    """The self-join the rapidfuzz way: cdist with a cutoff, a block of rows at a time."""
    found = set()
    block = 2000
    for start in range(0, len(rows), block):
        part = rows[start : start + block]
        if measure == "jaro_winkler":
            d = process.cdist(part, rows, scorer=JaroWinkler.similarity, score_cutoff=cutoff, workers=workers)
            hit = d >= cutoff
        else:
            d = process.cdist(part, rows, scorer=Levenshtein.distance, score_cutoff=cutoff, workers=workers, dtype=np.int32)
            hit = d <= cutoff
        i, j = np.nonzero(hit)
        i = i + start
        keep = i < j
        found.update(zip(i[keep].tolist(), j[keep].tolist()))
    return found


def matcher_pairs(rows: list[str], measure: str, cutoff, workers: int) -> set[tuple[int, int]]:
    """The self-join with rapidfuzz's Matcher: the choices within the cutoff of themselves."""
    found = process.Matcher(rows, scorer_of(measure)).within(score_cutoff=cutoff, workers=workers)
    indptr, indices = np.asarray(found.indptr), np.asarray(found.indices)
    i = np.repeat(np.arange(len(rows)), np.diff(indptr))
    keep = i < indices
    return set(zip(i[keep].tolist(), indices[keep].tolist()))


def blocks_by_first_letter(rows: list[str]) -> list[list[int]]:
    by: dict[str, list[int]] = {}
    for i, r in enumerate(rows):
        by.setdefault(r[:1], []).append(i)
    return list(by.values())


def job_self_join(rows: list[str], measure: str, workers: int, repeats: int) -> None:
    if measure == "levenshtein":
        c = qs.Collection(rows, "levenshtein")
        ours_pairs = c.pairs(max_distance=2, workers=workers)
        ours = set(zip(ours_pairs.first.tolist(), ours_pairs.second.tolist()))
        agree = ours == rapidfuzz_pairs(rows, measure, 2, workers) == matcher_pairs(rows, measure, 2, workers)
        t = interleaved(
            {
                "ours": lambda: qs.Collection(rows, "levenshtein").pairs(max_distance=2, workers=workers),
                "cdist": lambda: rapidfuzz_pairs(rows, measure, 2, workers),
                "matcher": lambda: matcher_pairs(rows, measure, 2, workers),
            },
            repeats,
        )
        label = f"self-join of {len(rows):,} names, Levenshtein <= 2, workers={workers}"
    else:
        blocks = blocks_by_first_letter(rows)

        def ours_join():
            out = set()
            for block in blocks:
                texts = [rows[i] for i in block]
                p = qs.Collection(texts, "jaro_winkler").pairs(min_similarity=0.9, workers=workers)
                out.update((block[a], block[b]) for a, b in zip(p.first.tolist(), p.second.tolist()))
            return out

        def theirs_join(pairs_of=rapidfuzz_pairs):
            out = set()
            for block in blocks:
                texts = [rows[i] for i in block]
                out.update((block[a], block[b]) for a, b in pairs_of(texts, measure, 0.9, workers))
            return out

        agree = ours_join() == theirs_join() == theirs_join(matcher_pairs)
        t = interleaved(
            {"ours": ours_join, "cdist": theirs_join, "matcher": lambda: theirs_join(matcher_pairs)}, repeats
        )
        label = f"self-join of {len(rows):,} names in blocks by first letter, Jaro-Winkler >= 0.9, workers={workers}"
    peer = min(("cdist(score_cutoff) in blocks of rows", t["cdist"]), ("Matcher.within()", t["matcher"]), key=lambda x: x[1])
    report(label, ("Collection + pairs", t["ours"]), peer, agree)


def memory_of_a_million(choices: list[str]) -> None:
    c = qs.Collection(choices, "levenshtein")
    text = sum(len(s.encode()) for s in choices)
    beyond = c.nbytes - text
    print(f"memory: a collection of {len(choices):,} names holds {c.nbytes / 2**20:.1f} MiB, "
          f"{beyond / 2**20:.1f} MiB beyond its {text / 2**20:.1f} MiB of text", flush=True)
    ROWS.append((f"memory of a collection of {len(choices):,} names beyond the text", "", beyond / 2**20, "", 64.0,
                 f"{beyond / 2**20:.1f} MiB (goal <= 64 MiB)"))


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--markdown")
    parser.add_argument("--jobs", default="top1,topmany,matrix,join,memory")
    parser.add_argument("--measures", default="jaro_winkler,levenshtein")
    args = parser.parse_args()
    scale = 10 if args.quick else 1
    repeats = 3 if args.quick else 5
    jobs = set(args.jobs.split(","))
    measures = [m for m in ("jaro_winkler", "levenshtein") if m in args.measures.split(",")]
    rng = random.Random(99)

    million = names(1_000_000 // scale, 1)
    if "top1" in jobs:
        query = typo(rng, million[12345])
        for measure in measures:
            job_top5_one_query(million, query, measure, repeats)
    if "memory" in jobs:
        memory_of_a_million(million)
    if "topmany" in jobs:
        choices = million[: 100_000 // scale]
        queries = [typo(rng, choices[rng.randrange(len(choices))]) for _ in range(1000 // scale)]
        for workers in (1, 8):
            for measure in measures:
                job_top5_many(choices, queries, measure, workers, repeats)
    if "matrix" in jobs:
        square = million[: 2000 // (2 if args.quick else 1)]
        for workers in (1, 8):
            for measure in measures:
                job_matrix(square, measure, workers, repeats)
    if "join" in jobs:
        rows = million[: 50_000 // scale]
        for workers in (1, 8):
            for measure in reversed(measures):
                job_self_join(rows, measure, workers, max(1, repeats // 2))

    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write("# quillmatch_search against rapidfuzz\n\n")
            f.write(f"{platform.python_implementation()} {platform.python_version()}, {os.cpu_count()} cores, "
                    f"rapidfuzz {sys.modules['rapidfuzz'].__version__}; best of {repeats} interleaved runs"
                    f"{' (quick sizes)' if args.quick else ''}.\n\n")
            f.write("| job | quillmatch_search | ms | rapidfuzz | ms | rapidfuzz time / ours |\n|---|---|---|---|---|---|\n")
            for job, a, ta, b, tb, ratio in ROWS:
                if a:
                    f.write(f"| {job} | {a} | {ta * 1e3:.2f} | {b} | {tb * 1e3:.2f} | {ratio} |\n")
                else:
                    f.write(f"| {job} | | | | | {ratio} |\n")


if __name__ == "__main__":
    main()
