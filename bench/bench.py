"""Speed and memory of quillmatch beside the peer libraries that compute the same measures.

    python bench/bench.py [--quick] [--only REGEX] [--save [NAME]] [--json FILE] [--plot FILE.png]
    python bench/bench.py --threads [--json FILE]     the free-threaded section alone
    python bench/bench.py --readme RESULTS.json [--before BEFORE.json] [--write-readme]

--save writes bench/results/NAME.md, NAME.json and NAME.png (NAME: bench). --readme runs
nothing: it prints the README's performance summary and the documentation's tables from a saved
run (with an earlier run's figures in brackets), or with --write-readme puts them between their
markers in README.md and docs/performance.md.

Everything runs in one process (the memory and page-fault figures each in a fresh child process) and is
interleaved: within a workload, every repeat runs each implementation once, in an order
rotated by one place per repeat, and the table reports the median of the repeats. Peer
libraries (rapidfuzz, Levenshtein, jellyfish, polyleven, editdistance; `pip install
"quillmatch[bench]"`) are optional: a missing one is skipped with a note.

A peer function is timed only for a measure it computes with quillmatch's meaning. Before any
timing, each one runs on a few discriminating pairs (for optimal string alignment "ca" vs "abc"
is 3, and an unrestricted Damerau distance, which gives 2, is left out; Jaro-Winkler with a
common prefix longer than 4 and a Jaro score below 0.7; code points rather than bytes or UTF-16
units; strings longer than 64) and on a sample of every workload's own inputs, and must agree
with quillmatch exactly (Jaro-Winkler within 1e-12). Disagreements on empty strings only are
reported but do not exclude a peer: no workload holds an empty string.

Workloads, named "<script> <lengths>" (", case_insensitive" for folded input) in both sections:
word lists in ASCII, Latin-1, Cyrillic, CJK and emoji of 4-16 code points, Latin-1 and Cyrillic
of 30-60, ASCII of 200-600, each short list also folded; wide alphabets ("CJK-2000": 2,000
ideographs, "Hangul": 2,000 syllables, "emoji-336": two blocks of 256 code points), Latin-1 and
Cyrillic of 200-600, folded ASCII of 30-60 and 200-600 and folded CJK-2000 (caseless text);
"names", a list of names that is 70% ASCII, 20% Latin-1, 5% Cyrillic and 5% CJK; ASCII and
Cyrillic of exactly 16, 17, 64 and 65 code points on both sides (where the engines change their
table); pairwise, an ASCII pattern of 60 with texts that make 127, 128 and 129 bytes together.
Pairwise cells of 30 code points and more are also timed as their two halves (", near copies"
and ", unrelated"), since the peers trim common prefixes and suffixes, which pays on near copies.
--only REGEX runs the workloads whose "<section> <name> <measure>" matches, for example
--only 'CJK-2000.*Levenshtein' or --only '^batch Latin-1 200-600'; the threads, memory and
page-fault sections run only when it matches "threads <measure>", "memory" or "faults".
  pairwise   `for a, b in pairs: f(a, b)` over a fixed list of pairs, timed as a whole, so the
             time per call includes the loop; `operator.is_` run the same way is the floor.
             Case folding: quillmatch's `case_insensitive=True` against `processor=str.lower`
             for rapidfuzz and `f(a.lower(), b.lower())` for the others.
  batch      one query against many candidates: quillmatch's *_batch against each peer's
             single-threaded paths: `rapidfuzz.process.cdist` in both orientations with
             workers=1 (float64 results for Jaro-Winkler, as float32 would round them), and a
             list comprehension over each pairwise function. Only the call is timed, not the
             release of its result. Folded: case_insensitive=True against processor=str.lower
             for cdist and, in the list comprehensions, the query lowered once and each
             candidate lowered.
  threads    1, 2 and 4 Python threads, each with its own candidate list, calling a quillmatch
             batch repeatedly; throughput against one thread. Beside it, the share of a batch
             call spent detached from the interpreter (see detached_share()).
  free-threaded  (--threads [--thread-counts 1,2,4,8,16] [--repeats 5]) 1 to 16 threads, each
             pinned to a CPU: pairwise calls through the module's function objects (each thread
             its own strings) and through a module object per thread; batches on a list each
             thread made, and on one list, one tuple and one list of interned strings shared by
             all; controls operator.is_, a pure-Python loop and batches on lists that the main
             thread made. Throughput against one thread and against the control, and the
             machine's load average (see free_threaded_workloads()).
  memory     peak resident memory that one batch call adds in a fresh process, in bytes per
             candidate beside the result list (see memory_child()).
  faults     minor page faults of the second and third of three identical batch calls in a
             fresh process, beside a control that only builds the result list (see faults_child()).
  goals      the project's speed and memory goals, "met" or "not met yet" (see goals()).
"""

from __future__ import annotations

import argparse
import array
import gc
import importlib
import importlib.metadata
import importlib.util
import itertools
import json
import math
import operator
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import threading
import time
import unicodedata
import zlib
from dataclasses import dataclass, field
from typing import Any, Callable

import quillmatch

# ---------------------------------------------------------------------------------------------
# Inputs. Every list comes from a seeded generator, so each run (and each memory child) sees the
# same strings.

ASCII = "abcdefghijklmnopqrstuvwxyz"
LATIN1 = ASCII + "àáâãäåæçèéêëìíîïñòóôõöøùúûüýÿß"
GREEK = "αβγδεζηθικλμνξοπρστυφχψω"
CYRILLIC = "абвгдежзийклмнопрстуфхцчшщъыьэюя"
CJK = "".join(map(chr, range(0x4E00, 0x4E00 + 400)))
EMOJI = "".join(map(chr, range(0x1F600, 0x1F650)))  # four UTF-8 bytes each
# Wide alphabets, whose code points spread over many blocks of 256: 2,000 ideographs, 2,000 Hangul
# syllables, and 336 emoji over two blocks (256 of U+1F3xx and 80 of U+1F6xx).
CJK_WIDE = "".join(map(chr, range(0x4E00, 0x4E00 + 2000)))
HANGUL = "".join(map(chr, range(0xAC00, 0xAC00 + 2000)))
EMOJI_WIDE = "".join(map(chr, [*range(0x1F300, 0x1F400), *range(0x1F600, 0x1F650)]))
MIXED = [ASCII, LATIN1, GREEK, CYRILLIC, CJK]
SCRIPTS = {"ASCII": ASCII, "Latin-1": LATIN1, "Cyrillic": CYRILLIC, "CJK": CJK, "emoji": EMOJI,
           "CJK-2000": CJK_WIDE, "Hangul": HANGUL, "emoji-336": EMOJI_WIDE}
# A list of names: each word in one script, 70% ASCII, 20% accented Latin, 5% Cyrillic, 5% CJK.
NAME_SCRIPTS = [ASCII] * 14 + [LATIN1] * 4 + [CYRILLIC, CJK_WIDE]
MIXES = {"names": NAME_SCRIPTS}


def alphabets_of(script: str) -> list[str]:
    """The alphabets a workload draws its words from, one per word."""
    return MIXES.get(script) or [SCRIPTS[script]]

ASCII_QUERY = "margarethe"
MIXED_QUERY = "müllerström"


def word(rng: random.Random, alphabet: str, lo: int, hi: int) -> str:
    return "".join(rng.choices(alphabet, k=rng.randint(lo, hi)))


def mutate(rng: random.Random, text: str, alphabet: str, rate: float = 0.2) -> str:
    """A near copy: substitutions, insertions, deletions and swaps of neighbours, so that the
    pairs have long common runs and transpositions, as real near-duplicates do."""
    out = list(text)
    i = 0
    while i < len(out):
        roll = rng.random()
        if roll < rate / 4:
            out[i] = rng.choice(alphabet)
        elif roll < rate / 2:
            out.insert(i, rng.choice(alphabet))
            i += 1
        elif roll < 3 * rate / 4:
            del out[i]
            continue
        elif roll < rate and i + 1 < len(out):
            out[i], out[i + 1] = out[i + 1], out[i]
            i += 1
        i += 1
    return "".join(out)


def mutate_to(rng: random.Random, text: str, alphabet: str, length: int) -> str:
    """A near copy of exactly `length` code points: mutate() cut or padded at the end."""
    out = mutate(rng, text, alphabet)[:length]
    return out + word(rng, alphabet, length - len(out), length - len(out))


def mixed_case(rng: random.Random, text: str) -> str:
    return "".join(c.upper() if rng.random() < 0.3 else c for c in text)


def make_pairs(seed: int, n: int, lo: int, hi: int, alphabets: list[str], fold: bool = False):
    """Half near copies, half unrelated strings, each pair in one script."""
    rng = random.Random(seed)
    pairs = []
    for i in range(n):
        alphabet = rng.choice(alphabets)
        a = word(rng, alphabet, lo, hi)
        b = mutate(rng, a, alphabet) if i % 2 == 0 else word(rng, alphabet, lo, hi)
        if fold:
            a, b = mixed_case(rng, a), mixed_case(rng, b)
        pairs.append((a, b))
    return pairs


def make_fixed_pairs(seed: int, n: int, len_a: int, len_b: int, alphabet: str):
    """Pairs of exactly len_a and len_b code points, half near copies, half unrelated."""
    rng = random.Random(seed)
    pairs = []
    for i in range(n):
        a = word(rng, alphabet, len_a, len_a)
        b = mutate_to(rng, a, alphabet, len_b) if i % 2 == 0 else word(rng, alphabet, len_b, len_b)
        pairs.append((a, b))
    return pairs


def make_candidates(kind: str, n: int, seed: int = 7) -> list[str]:
    """Short candidates of 4 to 16 characters: "ascii", or "mixed" (each candidate in one of
    ASCII, Latin-1, Greek, Cyrillic or CJK)."""
    rng = random.Random(seed)
    if kind == "ascii":
        return [word(rng, ASCII, 4, 16) for _ in range(n)]
    return [word(rng, rng.choice(MIXED), 4, 16) for _ in range(n)]


def make_script_candidates(seed: int, n: int, query: str, alphabet: str | list[str], lo: int, hi: int,
                           fold: bool = False, exact: int | None = None) -> list[str]:
    """Candidates in one script, one in four a near copy of the query (so that Jaro-Winkler finds
    matches, as it does in a real name list), the rest unrelated words of lo to hi code points; of
    exactly `exact` code points each when given. Given a list of alphabets, each unrelated word
    takes one of them at random, and the near copies the first."""
    rng = random.Random(seed)
    alphabets = [alphabet] if isinstance(alphabet, str) else alphabet
    out = []
    for i in range(n):
        other = rng.choice(alphabets) if len(alphabets) > 1 else alphabets[0]
        if exact is not None:
            c = mutate_to(rng, query, alphabets[0], exact) if i % 4 == 0 else word(rng, other, exact, exact)
        else:
            c = mutate(rng, query, alphabets[0]) if i % 4 == 0 else word(rng, other, lo, hi)
        out.append(mixed_case(rng, c) if fold else c)
    return out


QUERIES = {"ascii": ASCII_QUERY, "mixed": MIXED_QUERY}

# ---------------------------------------------------------------------------------------------
# Measures and the peer functions that may compute them.


@dataclass(frozen=True)
class Measure:
    key: str
    title: str
    pairwise: Callable
    batch: Callable
    result_typecode: str  # array typecode whose tolist() builds the same kind of result list
    exact: bool  # distances must agree exactly, similarities within 1e-12


MEASURES = {
    m.key: m
    for m in [
        Measure("levenshtein", "Levenshtein", quillmatch.levenshtein_bp, quillmatch.levenshtein_batch, "Q", True),
        Measure("osa", "OSA", quillmatch.damerau_bp, quillmatch.damerau_batch, "Q", True),
        Measure(
            "jaro_winkler",
            "Jaro-Winkler",
            quillmatch.jaro_winkler_similarity,
            quillmatch.jaro_winkler_batch,
            "d",
            False,
        ),
    ]
}

# (measure, distribution, module, attribute)
PEER_CANDIDATES = [
    ("levenshtein", "rapidfuzz", "rapidfuzz.distance", "Levenshtein.distance"),
    ("levenshtein", "Levenshtein", "Levenshtein", "distance"),
    ("levenshtein", "jellyfish", "jellyfish", "levenshtein_distance"),
    ("levenshtein", "polyleven", "polyleven", "levenshtein"),
    ("levenshtein", "editdistance", "editdistance", "eval"),
    ("osa", "rapidfuzz", "rapidfuzz.distance", "OSA.distance"),
    ("osa", "rapidfuzz", "rapidfuzz.distance", "DamerauLevenshtein.distance"),
    ("osa", "jellyfish", "jellyfish", "damerau_levenshtein_distance"),
    ("jaro_winkler", "rapidfuzz", "rapidfuzz.distance", "JaroWinkler.similarity"),
    ("jaro_winkler", "Levenshtein", "Levenshtein", "jaro_winkler"),
    ("jaro_winkler", "jellyfish", "jellyfish", "jaro_winkler_similarity"),
]

LONG_A = "".join(random.Random(3).choices(ASCII, k=150))
LONG_B = mutate(random.Random(4), LONG_A, ASCII)

# Pairs on which a different measure, or the same one over bytes or UTF-16 units, gives a
# different answer.
DISCRIMINATING = {
    "levenshtein": [
        ("kitten", "sitting"),
        ("ca", "abc"),
        ("A", "a"),
        ("\u00e9", "e"),  # two UTF-8 bytes, one code point
        ("\U0001f600x", "x"),  # two UTF-16 units, one code point
        ("\u4e2d\u6587\u5b57", "\u4e2d\u5b57"),
        ("e\u0301x", "\u00e9x"),  # 2 over code points, 1 over grapheme clusters
        (LONG_A, LONG_B),
    ],
    "osa": [
        ("ca", "abc"),  # 3 here; an unrestricted Damerau distance gives 2
        ("abcd", "acbd"),
        ("\u00e9a", "a\u00e9"),
        ("\U0001f600x", "x\U0001f600"),
        ("e\u0301x", "\u00e9x"),
        (LONG_A, LONG_B),
    ],
    "jaro_winkler": [
        ("martha", "marhta"),
        ("dixon", "dicksonx"),
        ("prefixlong", "prefixlung"),  # common prefix of 6, counted as 4
        ("abcdwxyz", "abcdpqrs"),  # Jaro 0.667: below 0.7 the prefix adds nothing
        ("M\u00fcller", "Mueller"),
        ("\U0001f600bc", "\U0001f600bd"),
        ("ab\u0301c", "abc"),
        (LONG_A, LONG_B),
    ],
}
EMPTY_CASES = [("", ""), ("abc", ""), ("", "abc")]
FOLDING_CASES = [("Stra\u00dfe", "STRASSE"), ("\u0130stanbul", "istanbul"), ("\u03a3\u0391\u03a3", "\u03c3\u03b1\u03c2")]


@dataclass
class Peer:
    measure: str
    distribution: str
    module: str
    attribute: str
    fn: Callable | None = None
    included: bool = False
    reason: str = ""
    notes: list[str] = field(default_factory=list)

    @property
    def label(self) -> str:
        if self.distribution == "rapidfuzz":
            return "rapidfuzz " + self.attribute
        return f"{self.module}.{self.attribute}"

    @property
    def rapidfuzz(self) -> bool:
        return self.distribution == "rapidfuzz"


def load(module: str, attribute: str) -> Callable:
    obj: Any = importlib.import_module(module)
    for part in attribute.split("."):
        obj = getattr(obj, part)
    return obj


def agree(measure: Measure, got, want) -> bool:
    if measure.exact:
        return got == want
    return isinstance(got, float) and abs(got - want) <= 1e-12


def first_disagreement(measure: Measure, fn: Callable, pairs, fold: bool = False):
    for a, b in pairs:
        want = measure.pairwise(a, b, case_insensitive=True) if fold else measure.pairwise(a, b)
        got = fn(a.lower(), b.lower()) if fold else fn(a, b)
        if not agree(measure, got, want):
            return a, b, got, want
    return None


def short(text: str, limit: int = 24) -> str:
    """ascii() so that a combining mark or a precomposed letter shows which it is."""
    return ascii(text if len(text) <= limit else text[:limit] + "...")


def check_peer(measure: Measure, fn: Callable, sample_pairs) -> tuple[bool, str, list[str]]:
    """Whether fn computes quillmatch's measure: (included, reason, notes)."""
    cases = DISCRIMINATING[measure.key] + list(sample_pairs)
    try:
        bad = first_disagreement(measure, fn, cases) or first_disagreement(measure, fn, FOLDING_CASES, fold=True)
    except Exception as error:  # a peer that refuses some input cannot stand in for the measure
        return False, f"raises {type(error).__name__}: {error}", []
    if bad:
        a, b, got, want = bad
        reason = f"f({short(a)}, {short(b)}) = {got!r}, quillmatch gives {want!r}"
        if measure.key == "osa" and (a, b) == ("ca", "abc") and got == 2:
            reason += ": an unrestricted Damerau-Levenshtein distance, not optimal string alignment"
        elif any(unicodedata.combining(c) for c in a + b):
            reason += ": a letter and its combining marks count as one unit (grapheme clusters, not code points)"
        return False, reason, []
    notes = []
    for a, b in EMPTY_CASES:
        got, want = fn(a, b), measure.pairwise(a, b)
        if not agree(measure, got, want):
            notes.append(f"f({ascii(a)}, {ascii(b)}) = {got!r}, quillmatch gives {want!r} (no workload holds an empty string)")
    return True, "same results on every check", notes


def discover_peers(sample_pairs: dict[str, list]) -> list[Peer]:
    peers = []
    for measure_key, distribution, module, attribute in PEER_CANDIDATES:
        peer = Peer(measure_key, distribution, module, attribute)
        try:
            peer.fn = load(module, attribute)
        except (ImportError, AttributeError) as error:
            peer.reason = f"not available ({error})"
        else:
            peer.included, peer.reason, peer.notes = check_peer(
                MEASURES[measure_key], peer.fn, sample_pairs[measure_key]
            )
        peers.append(peer)
    return peers


# ---------------------------------------------------------------------------------------------
# Timing. A job is run(loops) -> seconds for `loops` rounds; the engine calibrates the rounds to
# a target sample time, then takes the samples round-robin over the jobs.


def compile_loop(body: str, **names) -> Callable[[int], float]:
    """A timing function whose every name is a local, so that all jobs pay the same lookups."""
    params = "".join(f", {name}={name}" for name in names)
    source = (
        f"def run(loops{params}, perf_counter=perf_counter, repeat=repeat):\n"
        f"    total = 0.0\n"
        f"    for _ in repeat(None, loops):\n"
        f"{body}\n"
        f"    return total\n"
    )
    namespace = dict(names, perf_counter=time.perf_counter, repeat=itertools.repeat)
    exec(source, namespace)
    return namespace["run"]


def pairwise_job(expr: str, pairs, **names) -> Callable[[int], float]:
    body = (
        "        t0 = perf_counter()\n"
        "        for a, b in pairs:\n"
        f"            {expr}\n"
        "        total += perf_counter() - t0"
    )
    return compile_loop(body, pairs=pairs, **names)


def call_job(expr: str, **names) -> Callable[[int], float]:
    """Times one evaluation of expr per round; its result is released outside the timing."""
    body = f"        t0 = perf_counter()\n        r = {expr}\n        total += perf_counter() - t0\n        del r"
    return compile_loop(body, **names)


def calibrate(run: Callable[[int], float], target: float) -> int:
    loops = 1
    while True:
        elapsed = run(loops)
        if elapsed >= target / 4 or loops >= 1 << 24:
            return max(1, math.ceil(loops * target / max(elapsed, 1e-9)))
        loops *= 4


def interleaved(jobs: dict[str, Callable[[int], float]], repeats: int, target: float) -> dict[str, float]:
    """Median seconds per round of each job."""
    labels = list(jobs)
    loops = {label: calibrate(jobs[label], target) for label in labels}
    samples: dict[str, list[float]] = {label: [] for label in labels}
    for rep in range(repeats):
        shift = rep % len(labels)
        for label in labels[shift:] + labels[:shift]:
            gc.collect()
            gc.disable()
            try:
                samples[label].append(jobs[label](loops[label]) / loops[label])
            finally:
                gc.enable()
    return {label: statistics.median(values) for label, values in samples.items()}


# ---------------------------------------------------------------------------------------------
# Workloads.

QM = "quillmatch"
FLOOR = "operator.is_ (floor)"


@dataclass
class Row:
    impl: str
    ns: float  # per call (pairwise) or per candidate (batch)
    vs_quillmatch: float | None = None
    vs_floor: float | None = None


@dataclass
class Workload:
    section: str  # "pairwise" or "batch"
    name: str
    measure: str
    rows: list[Row]
    size: int = 0  # pairs in the loop, or candidates in the batch

    def row(self, impl: str) -> Row:
        return next(r for r in self.rows if r.impl == impl)

    def fastest_peer(self) -> Row | None:
        peers = [r for r in self.rows if not r.impl.startswith(QM) and r.impl != FLOOR]
        return min(peers, key=lambda r: r.ns) if peers else None


def finish_rows(rows: list[Row], reference: str, floor: str | None = None) -> list[Row]:
    ref = next(r.ns for r in rows if r.impl == reference)
    floor_ns = next((r.ns for r in rows if r.impl == floor), None)
    for r in rows:
        r.vs_quillmatch = r.ns / ref
        if floor_ns:
            r.vs_floor = r.ns / floor_ns
    return rows


def included(peers: list[Peer], measure: str) -> list[Peer]:
    return [p for p in peers if p.measure == measure and p.included]


def pairwise_workload(name, measure: Measure, pairs, peers, repeats, target, fold=False, notes=None) -> Workload:
    """A peer that gives other results on the workload's own first pairs is left out of it, with
    a note."""
    jobs = {FLOOR: pairwise_job("f(a, b)", pairs, f=operator.is_)}
    if fold:
        jobs[QM] = pairwise_job("f(a, b, case_insensitive=True)", pairs, f=measure.pairwise)
    else:
        jobs[QM] = pairwise_job("f(a, b)", pairs, f=measure.pairwise)
    for peer in peers:
        bad = first_disagreement(measure, peer.fn, pairs[:100], fold)
        if bad:
            if notes is not None:
                a, b, got, want = bad
                notes.append(f"{measure.title}, pairwise {name}: {peer.label} left out, "
                             f"f({short(a)}, {short(b)}) = {got!r}, quillmatch gives {want!r}")
            continue
        if not fold:
            expr = "f(a, b)"
        elif peer.rapidfuzz:
            expr = "f(a, b, processor=lower)"
        else:
            expr = "f(a.lower(), b.lower())"
        jobs[peer.label] = pairwise_job(expr, pairs, f=peer.fn, lower=str.lower)
    medians = interleaved(jobs, repeats, target)
    rows = [Row(label, seconds / len(pairs) * 1e9) for label, seconds in medians.items()]
    return Workload("pairwise", name, measure.key, finish_rows(rows, QM, FLOOR), len(pairs))


# The names of the workloads are what the goals and the README refer to: "<script> <lengths>",
# with ", case_insensitive" for folded input; the same name in both sections means the same kind
# of strings. The lengths on both sides of a switch of the engines: a pattern of at most 16 bytes
# (a short byte table), of at most 64 code points (one machine word), and an ASCII pattern and
# text of fewer than 128 bytes together (a table cleared only where the scan reads it).
SWITCH_LENGTHS = [16, 17, 64, 65]
CUTOFF_PATTERN = 60
CUTOFF_TOTALS = [127, 128, 129]
FOLD = ", case_insensitive"


def cell_name(script: str, lengths: str, fold: bool = False) -> str:
    return f"{script} {lengths}" + (FOLD if fold else "")


def seed_of(name: str) -> int:
    """A seed that stays with the workload's name whatever workloads come and go around it."""
    return zlib.crc32(name.encode())


def script_cells() -> list[tuple[str, int, int, bool]]:
    """(script, shortest, longest, fold) of the word-list workloads, in both sections."""
    cells = []
    for script, ranges in [("ASCII", [(4, 16)]), ("Latin-1", [(4, 16), (30, 60)]), ("Cyrillic", [(4, 16), (30, 60)]),
                           ("CJK", [(4, 16)]), ("emoji", [(4, 16)])]:
        for lo, hi in ranges:
            for fold in (False, True):
                cells.append((script, lo, hi, fold))
    cells.append(("ASCII", 200, 600, False))
    # Wide alphabets, long text in every script, caseless text folded, and a list of names.
    cells += [("CJK-2000", 4, 16, False), ("CJK-2000", 4, 16, True), ("CJK-2000", 30, 60, False),
              ("CJK-2000", 30, 60, True), ("Hangul", 30, 60, False), ("emoji-336", 4, 16, False),
              ("emoji-336", 30, 60, False), ("Latin-1", 200, 600, False), ("Cyrillic", 200, 600, False),
              ("ASCII", 30, 60, True), ("ASCII", 200, 600, True), ("names", 4, 16, False), ("names", 4, 16, True)]
    return cells


# Pairwise cells from this length on are also timed as their two halves, near copies and unrelated
# pairs: the peers trim common prefixes and suffixes, which pays on the near copies only.
SPLIT_FROM = 30
NEAR, UNRELATED = ", near copies", ", unrelated"


def pairwise_suites(quick: bool):
    """(name, pairs, fold) for every pairwise workload."""
    n_short, n_medium, n_long, n_fixed = (300, 150, 12, 150) if quick else (1000, 400, 60, 400)
    suites = []
    for script, lo, hi, fold in script_cells():
        name = cell_name(script, f"{lo}-{hi}", fold)
        n = n_short if hi <= 16 else n_medium if hi <= 64 else n_long
        pairs = make_pairs(seed_of(name), n, lo, hi, alphabets_of(script), fold)
        suites.append((name, pairs, fold))
        if lo >= SPLIT_FROM:  # make_pairs alternates: near copies at even places
            suites.append((name + NEAR, pairs[0::2], fold))
            suites.append((name + UNRELATED, pairs[1::2], fold))
    for script in ["ASCII", "Cyrillic"]:
        for length in SWITCH_LENGTHS:
            name = cell_name(script, f"{length} vs {length}")
            suites.append((name, make_fixed_pairs(seed_of(name), n_fixed, length, length, SCRIPTS[script]), False))
    for total in CUTOFF_TOTALS:
        name = cell_name("ASCII", f"{CUTOFF_PATTERN} vs {total - CUTOFF_PATTERN} ({total} bytes)")
        suites.append((name, make_fixed_pairs(seed_of(name), n_fixed, CUTOFF_PATTERN, total - CUTOFF_PATTERN, ASCII), False))
    return suites


@dataclass
class BatchCell:
    name: str
    fold: bool
    make: Callable[[], tuple[str, list[str]]]  # () -> (query, candidates), built when it runs


def script_query(name: str, script: str, length: int, fold: bool) -> str:
    """The query of a batch workload: a fixed name for the short ASCII and Latin-1 cells (as the
    earlier runs had), otherwise a seeded word of `length` code points."""
    if script == "ASCII" and length <= 16:
        query = ASCII_QUERY
    elif script == "Latin-1" and length <= 16:
        query = MIXED_QUERY
    else:
        query = word(random.Random(seed_of(name) + 1), alphabets_of(script)[0], length, length)
    return mixed_case(random.Random(seed_of(name) + 2), query) if fold else query


def batch_cells(quick: bool) -> list[BatchCell]:
    scale = 10 if quick else 1
    cells = [BatchCell("ASCII 4-16", False, lambda: (ASCII_QUERY, make_candidates("ascii", 100_000 // scale)))]

    def word_list(name, script, lo, hi, fold, n, exact=None):
        def make():
            query = script_query(name, script, exact or (lo + hi) // 2, fold)
            return query, make_script_candidates(seed_of(name), n, query, alphabets_of(script), lo, hi, fold, exact)

        return BatchCell(name, fold, make)

    for script, lo, hi, fold in script_cells():
        name = cell_name(script, f"{lo}-{hi}", fold)
        if name == "ASCII 4-16":
            continue
        n = 100_000 if script == "ASCII" and hi <= 16 else 50_000 if hi <= 16 else 20_000 if hi <= 64 else 2_000
        cells.append(word_list(name, script, lo, hi, fold, n // scale))
    for script in ["ASCII", "Cyrillic"]:
        for length in SWITCH_LENGTHS:
            name = cell_name(script, f"{length} vs {length}")
            cells.append(word_list(name, script, length, length, False, 20_000 // scale, exact=length))
    return cells


@dataclass
class BatchPath:
    label: str
    run: Callable[[str, list[str]], Any]  # (query, candidates) -> results, for checking
    job: Callable[[str, list[str]], Callable[[int], float]]


def expr_path(label: str, expr: str, **names) -> BatchPath:
    """A path whose check and whose timing evaluate the same expression of q and cands."""
    code = compile(expr, label, "eval")
    return BatchPath(
        label,
        lambda q, c: list(eval(code, dict(names, q=q, cands=c))),
        lambda q, c: call_job(expr, q=q, cands=c, **names),
    )


def batch_paths(measure: Measure, peers: list[Peer], notes: list[str], fold: bool = False) -> list[BatchPath]:
    """quillmatch's batch and its pairwise function in a list comprehension, then each peer's
    paths. With fold: case_insensitive=True for quillmatch; for the peers, processor=str.lower
    in cdist and the query lowered once and each candidate lowered in the list comprehensions."""
    ci = ", case_insensitive=True" if fold else ""
    paths = [
        expr_path(QM, f"f(q, cands{ci})", f=measure.batch),
        expr_path(f"{QM} [{measure.pairwise.__name__}(q, c) for c]", f"[f(q, x{ci}) for x in cands]", f=measure.pairwise),
    ]
    for peer in peers:
        if peer.rapidfuzz:
            paths.extend(cdist_paths(peer, measure, notes, fold))
        if fold:
            expr = "[f(ql, x.lower()) for ql in (q.lower(),) for x in cands]"
        else:
            expr = "[f(q, x) for x in cands]"
        paths.append(expr_path(f"[{peer.label}(q, c) for c]", expr, f=peer.fn))
    return paths


def cdist_paths(peer: Peer, measure: Measure, notes: list[str], fold: bool = False) -> list[BatchPath]:
    try:
        import numpy
        from rapidfuzz.process import cdist
    except ImportError as error:
        notes.append(f"rapidfuzz cdist skipped: {error}")
        return []
    # float32, cdist's default for similarities, would round the Jaro-Winkler scores.
    dtype = None if measure.exact else numpy.float64
    names = dict(cdist=cdist, f=peer.fn, dtype=dtype, lower=str.lower if fold else None)
    return [
        expr_path("rapidfuzz cdist([q], cands)", "cdist([q], cands, scorer=f, workers=1, dtype=dtype, processor=lower).ravel()", **names),
        expr_path("rapidfuzz cdist(cands, [q])", "cdist(cands, [q], scorer=f, workers=1, dtype=dtype, processor=lower).ravel()", **names),
    ]


def checked_paths(measure: Measure, paths: list[BatchPath], notes: list[str], query: str | None = None,
                  cands: list[str] | None = None, fold: bool = False, name: str = "") -> list[BatchPath]:
    """Drops a path whose results differ from quillmatch's batch on a sample: the workload's own
    query and first candidates, or without them a sample of short ASCII and mixed words."""
    if query is None:
        checks = [(q, make_candidates("ascii", 300, seed=99) + make_candidates("mixed", 300, seed=98)) for q in QUERIES.values()]
    else:
        checks = [(query, cands[:300])]
    kept = []
    for path in paths:
        ok = True
        for q, sample in checks:
            want = measure.batch(q, sample, case_insensitive=True) if fold else measure.batch(q, sample)
            got = path.run(q, sample)
            if len(got) != len(want) or not all(agree(measure, float(g) if not measure.exact else int(g), w)
                                                for g, w in zip(got, want)):
                ok = False
        if ok:
            kept.append(path)
        else:
            where = f", batch {name}" if name else ""
            notes.append(f"{measure.title}{where}: {path.label} left out, its results differ from {QM}'s batch")
    return kept


def batch_workload(name, measure: Measure, query, cands, paths, repeats, target) -> Workload:
    jobs = {path.label: path.job(query, cands) for path in paths}
    medians = interleaved(jobs, repeats, target)
    rows = [Row(label, seconds / len(cands) * 1e9) for label, seconds in medians.items()]
    return Workload("batch", name, measure.key, finish_rows(rows, QM), len(cands))


def detached_share(measure: Measure, query: str, cands: list[str], repeats: int, target: float) -> dict:
    """The share of a batch call spent detached from the interpreter, estimated as
    1 - (ingestion + result list) / batch.

    While attached, a batch call takes the candidates in (the same conversion as
    `_ingest_borrow`, whose release of the references also matches the batch's release after
    it attaches again) and builds the result list (`PyList_New` and one `PyLong_FromUnsigned-
    LongLong` or `PyFloat_FromDouble` per candidate: what `array.tolist()` does for typecode
    "Q" or "d"). `_ingest_owned` would add a copy of every string, which a batch never makes,
    and `_ingest_borrow_and_deref` adds the view array, which a batch builds detached; both
    would overstate the attached part."""
    results = array.array(measure.result_typecode, measure.batch(query, cands))
    jobs = {
        "batch": call_job("f(q, cands)", f=measure.batch, q=query, cands=cands),
        "ingest": call_job("f(cands)", f=quillmatch._ingest_borrow, cands=cands),
        "result list": call_job("results.tolist()", results=results),
    }
    medians = interleaved(jobs, repeats, target)
    attached = medians["ingest"] + medians["result list"]
    return {
        "measure": measure.key,
        "candidates": len(cands),
        "batch_ms": medians["batch"] * 1e3,
        "ingest_ms": medians["ingest"] * 1e3,
        "result_list_ms": medians["result list"] * 1e3,
        "detached_share": max(0.0, 1.0 - attached / medians["batch"]),
    }


def thread_throughput(measure: Measure, n_threads: int, lists, calls: int) -> float:
    """Candidates scored per second by n_threads threads, each calling the batch on its own list."""
    def make_job(i):
        cands = lists[i]

        def job():
            for _ in range(calls):
                measure.batch(ASCII_QUERY, cands)

        return job

    return n_threads * calls * len(lists[0]) / threads_elapsed(n_threads, make_job)


def thread_scaling(measure: Measure, lists, calls: int, repeats: int, share: float) -> dict:
    counts = [1, 2, 4]
    samples: dict[int, list[float]] = {n: [] for n in counts}
    for rep in range(repeats):
        shift = rep % len(counts)
        for n in counts[shift:] + counts[:shift]:
            samples[n].append(thread_throughput(measure, n, lists, calls))
    throughput = {n: statistics.median(v) for n, v in samples.items()}
    attached = 1.0 - share
    return {
        "measure": measure.key,
        "candidates_per_call": len(lists[0]),
        "calls_per_thread": calls,
        "per_second": throughput,
        "speedup": {n: throughput[n] / throughput[1] for n in counts},
        # With the attached part serialised by the interpreter, n threads can go at most
        # min(n, 1 / attached share) times as fast as one.
        "bound": {n: min(n, 1.0 / attached) if attached > 0 else n for n in counts},
    }


# ---------------------------------------------------------------------------------------------
# Free-threaded throughput: the same work from 1 to 16 threads at once, so that an interpreter
# without a GIL could ideally run n threads n times as fast as one. Each thread is pinned to a CPU
# of its own (while there are enough). The rows are what users do: pairwise calls through the
# module's function objects, each thread with its own strings; batches on a list that each thread
# made itself, and on one list, one tuple or one list of interned strings that all threads share.
# Controls: operator.is_ (a function object the interpreter never counts references to), a loop
# of pure Python, and batches on a list per thread that the main thread made.

FREE_THREADED_COUNTS = [1, 2, 4, 8, 16]
FREE_THREADED_CONTROL = "pairwise, operator.is_ (control)"


def gil_enabled() -> bool:
    return getattr(sys, "_is_gil_enabled", lambda: True)()


def own_module():
    """A module object of quillmatch's own, made from the extension the way an import makes one."""
    found = importlib.util.find_spec("quillmatch")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def pairwise_loop(fn: Callable, pairs, rounds: int) -> Callable[[], None]:
    def loop():
        for _ in itertools.repeat(None, rounds):
            for a, b in pairs:
                fn(a, b)

    return loop


def python_loop(pairs, rounds: int) -> Callable[[], None]:
    """The pairwise loop with a comparison in place of the call: pure Python, no function object."""
    def loop():
        for _ in itertools.repeat(None, rounds):
            for a, b in pairs:
                a is b

    return loop


def batch_loop(batch: Callable, query: str, cands, rounds: int) -> Callable[[], None]:
    def loop():
        for _ in itertools.repeat(None, rounds):
            batch(query, cands)

    return loop


def pin_to_cpu(i: int, cpus: list[int]) -> None:
    """Pins the calling thread to the i-th of `cpus` (round robin)."""
    if hasattr(os, "sched_setaffinity") and cpus:
        os.sched_setaffinity(0, {cpus[i % len(cpus)]})


def threads_elapsed(n_threads: int, make_job: Callable[[int], Callable[[], None]]) -> float:
    """Seconds from releasing n_threads threads together until the last finishes; thread i runs
    make_job(i)(), and make_job runs on the thread, pinned to a CPU of its own, before the
    release."""
    barrier = threading.Barrier(n_threads + 1)
    cpus = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []

    def run(i):
        pin_to_cpu(i, cpus)
        job = make_job(i)
        barrier.wait()
        job()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(n_threads)]
    for t in threads:
        t.start()
    barrier.wait()
    t0 = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - t0


@dataclass
class ThreadedWorkload:
    name: str
    unit: str  # what one round of a job counts: calls or candidates
    per_round: int
    make_job: Callable[[int, int], Callable[[], None]]  # (thread index, rounds) -> job, run on the thread


def free_threaded_workloads(n_pairs: int, n_cands: int, max_threads: int, n_small: int = 1000) -> list[ThreadedWorkload]:
    short = [make_pairs(500 + i, n_pairs, 4, 16, [ASCII]) for i in range(max_threads)]
    accented = [make_pairs(700 + i, n_pairs, 30, 60, [LATIN1]) for i in range(max_threads)]
    main_made = [make_candidates("ascii", n_cands, seed=600 + i) for i in range(max_threads)]
    shared_small = make_candidates("ascii", n_small, seed=900)
    shared_large = make_candidates("ascii", n_cands, seed=901)
    shared_interned = [sys.intern(c) for c in make_candidates("ascii", n_cands, seed=902)]
    lev_bp, jw = quillmatch.levenshtein_bp, quillmatch.jaro_winkler_similarity
    lev_batch, jw_batch = quillmatch.levenshtein_batch, quillmatch.jaro_winkler_batch
    small, large = f"{n_small:,}", f"{n_cands:,}"

    def thread_made(batch, n, seed):
        # The list is made on the thread that calls the batch, as a worker that reads its own
        # input does.
        return lambda i, r: batch_loop(batch, ASCII_QUERY, make_candidates("ascii", n, seed=seed + i), r)

    def shared(batch, cands):
        return lambda i, r: batch_loop(batch, ASCII_QUERY, cands, r)

    return [
        ThreadedWorkload(FREE_THREADED_CONTROL, "calls", n_pairs, lambda i, r: pairwise_loop(operator.is_, short[i], r)),
        ThreadedWorkload("pairwise, a pure-Python loop (control)", "pairs", n_pairs, lambda i, r: python_loop(short[i], r)),
        ThreadedWorkload("levenshtein_bp, ASCII 4-16", "calls", n_pairs, lambda i, r: pairwise_loop(lev_bp, short[i], r)),
        ThreadedWorkload("jaro_winkler_similarity, Latin-1 30-60", "calls", n_pairs,
                         lambda i, r: pairwise_loop(jw, accented[i], r)),
        ThreadedWorkload("levenshtein_bp, ASCII 4-16, a module object per thread", "calls", n_pairs,
                         lambda i, r: pairwise_loop(own_module().levenshtein_bp, short[i], r)),
        ThreadedWorkload(f"levenshtein_batch of {small}, a list each thread made", "candidates", n_small,
                         thread_made(lev_batch, n_small, 1000)),
        ThreadedWorkload(f"jaro_winkler_batch of {large}, a list each thread made", "candidates", n_cands,
                         thread_made(jw_batch, n_cands, 2000)),
        ThreadedWorkload(f"jaro_winkler_batch of {large}, a list per thread made by the main thread (control)",
                         "candidates", n_cands, lambda i, r: batch_loop(jw_batch, ASCII_QUERY, main_made[i], r)),
        ThreadedWorkload(f"levenshtein_batch of {small}, one shared list", "candidates", n_small,
                         shared(lev_batch, shared_small)),
        ThreadedWorkload(f"levenshtein_batch of {small}, one shared tuple", "candidates", n_small,
                         shared(lev_batch, tuple(shared_small))),
        ThreadedWorkload(f"jaro_winkler_batch of {large}, one shared list", "candidates", n_cands,
                         shared(jw_batch, shared_large)),
        ThreadedWorkload(f"jaro_winkler_batch of {large}, one shared tuple", "candidates", n_cands,
                         shared(jw_batch, tuple(shared_large))),
        ThreadedWorkload(f"jaro_winkler_batch of {large}, one shared list of interned strings", "candidates", n_cands,
                         shared(jw_batch, shared_interned)),
    ]


def free_threaded_rounds(work: ThreadedWorkload, target: float) -> int:
    """Rounds per thread for one thread alone to take about `target` seconds."""
    rounds = 1
    while True:
        elapsed = threads_elapsed(1, lambda i: work.make_job(i, rounds))
        if elapsed >= target / 4 or rounds >= 1 << 20:
            return max(1, math.ceil(rounds * target / max(elapsed, 1e-9)))
        rounds *= 4


def free_threaded_section(counts=FREE_THREADED_COUNTS, repeats: int = 5, target: float = 0.3,
                          n_pairs: int = 2000, n_cands: int = 20_000, n_small: int = 1000, log=print) -> dict:
    """Throughput per thread count (median of the repeats, the workloads and counts interleaved),
    with the speed-up over one thread and that speed-up over the control's, and the machine's
    load average before and after (other processes' threads compete for the same CPUs)."""
    load_before = os.getloadavg()
    workloads = free_threaded_workloads(n_pairs, n_cands, max(counts), n_small)
    rounds = {w.name: free_threaded_rounds(w, target) for w in workloads}
    samples: dict[tuple[str, int], list[float]] = {(w.name, n): [] for w in workloads for n in counts}
    jobs = [(w, n) for n in counts for w in workloads]
    for rep in range(repeats):
        log(f"free-threaded, repeat {rep + 1} of {repeats}")
        shift = rep % len(jobs)
        for w, n in jobs[shift:] + jobs[:shift]:
            elapsed = threads_elapsed(n, lambda i, w=w: w.make_job(i, rounds[w.name]))
            samples[(w.name, n)].append(n * rounds[w.name] * w.per_round / elapsed)
    per_second = {key: statistics.median(values) for key, values in samples.items()}
    rows = []
    for w in workloads:
        for n in counts:
            speedup = per_second[(w.name, n)] / per_second[(w.name, counts[0])]
            control = per_second[(FREE_THREADED_CONTROL, n)] / per_second[(FREE_THREADED_CONTROL, counts[0])]
            rows.append({"workload": w.name, "threads": n, "unit": w.unit, "per_second": per_second[(w.name, n)],
                         "speedup": speedup, "vs_control": speedup / control})
    return {
        "gil_enabled": gil_enabled(),
        "cpus": len(os.sched_getaffinity(0)),
        "repeats": repeats,
        "target_s": target,
        "load_average": {"before": list(load_before), "after": list(os.getloadavg())},
        "rows": rows,
    }


def free_threaded_scaling_table(section: dict) -> str:
    """One row per workload: its throughput on one thread, then at each thread count its speed-up
    over one thread and, in brackets, that speed-up over the control's (the README's table)."""
    counts = sorted({r["threads"] for r in section["rows"]})
    by_workload: dict[str, dict[int, dict]] = {}
    for r in section["rows"]:
        by_workload.setdefault(r["workload"], {})[r["threads"]] = r
    rows = []
    for name, cells in by_workload.items():
        first = cells[counts[0]]
        row = [name.replace("operator.is_", "`operator.is_`"), f"{first['per_second'] / 1e6:.2f} M {first['unit']}/s"]
        row += [f"{cells[n]['speedup']:.2f}× ({cells[n]['vs_control']:.2f})" for n in counts[1:]]
        rows.append(row)
    header = ["Workload", f"{counts[0]} thread" + ("s" if counts[0] > 1 else "")]
    header += [f"{n} threads" for n in counts[1:]]
    return table(header, rows)


def free_threaded_markdown(section: dict) -> str:
    gil = "with the GIL" if section["gil_enabled"] else "without a GIL"
    load = section.get("load_average")
    load_text = (f" Load average (1 min) {load['before'][0]:.1f} before the run and {load['after'][0]:.1f} after."
                 if load else "")
    lines = [
        "## Free-threaded throughput",
        "",
        f"{platform.python_version()} {gil}, {section['cpus']} CPUs available, each thread pinned to one of "
        f"them; median of {section['repeats']}.{load_text} Speed-up is against one thread of the same "
        "workload, and × control is that speed-up over the speed-up of `operator.is_` at the same thread count.",
        "",
        free_threaded_scaling_table(section),
        "",
    ]
    rows = [
        [r["workload"], str(r["threads"]), f"{r['per_second'] / 1e6:.2f} M {r['unit']}/s", f"{r['speedup']:.2f}",
         f"{r['vs_control']:.2f}"]
        for r in section["rows"]
    ]
    lines.append(table(["Workload", "Threads", "Throughput", "Speed-up", "× control"], rows))
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# Memory: one call per fresh child process.

def proc_status(key: str) -> int:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(key)


def reset_peak() -> bool:
    """Sets VmHWM back to the current resident size (Linux: clear_refs 5)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def result_list_bytes(result) -> int:
    """What the result itself holds: the list or array, plus every element object that is not
    a cached small int, counted at its allocator block size (16-byte steps for small objects)."""
    if not isinstance(result, list):  # a numpy array
        return sys.getsizeof(result) + (0 if result.flags.owndata else result.nbytes)
    total = sys.getsizeof(result)
    for x in result:
        if type(x) is int and -5 <= x <= 256:
            continue
        size = sys.getsizeof(x)
        total += (size + 15) // 16 * 16 if size <= 512 else size
    return total


def memory_child(measure_key: str, impl: str, n: int) -> dict:
    """Peak resident memory added by one call, minus what its result holds.

    The candidates are built first; then freed heap is handed back to the system
    (malloc_trim), the peak mark is reset to the current resident size and that size is read;
    the call runs once (the first in this process, so no earlier call left heap to reuse); the
    peak is read again. tracemalloc would not see the C++ allocations, the peak does."""
    import ctypes

    measure = MEASURES[measure_key]
    cands = make_candidates("ascii", n)
    query = ASCII_QUERY
    if impl == "quillmatch":
        call = lambda: measure.batch(query, cands)  # noqa: E731
    elif impl == "control":
        # The same kind of result list, made without any matching: should add ~0 beside itself.
        source = array.array(measure.result_typecode, [measure.pairwise(query, c) for c in cands[:1000]]) * (n // 1000)
        call = source.tolist
    else:
        usable = [p for p in discover_peers({k: [] for k in MEASURES}) if p.measure == measure_key and p.included]
        peer = usable[0] if impl == "list comprehension" else next(p for p in usable if p.rapidfuzz)
        if impl == "list comprehension":
            call = lambda: [peer.fn(query, c) for c in cands]  # noqa: E731
        else:
            import numpy
            from rapidfuzz.process import cdist

            dtype = None if measure.exact else numpy.float64
            if impl == "cdist([q], cands)":
                call = lambda: cdist([query], cands, scorer=peer.fn, workers=1, dtype=dtype)  # noqa: E731
            else:
                call = lambda: cdist(cands, [query], scorer=peer.fn, workers=1, dtype=dtype)  # noqa: E731
        impl = f"{impl} ({peer.label})"
    gc.collect()
    gc.disable()
    try:
        ctypes.CDLL(None).malloc_trim(0)
    except (OSError, AttributeError):
        pass
    exact_peak = reset_peak()
    before = proc_status("VmRSS")
    peak_before = proc_status("VmHWM")
    result = call()
    peak = proc_status("VmHWM")
    after = proc_status("VmRSS")
    held = result_list_bytes(result)
    added = peak - (before if exact_peak else peak_before)
    return {
        "measure": measure_key,
        "impl": impl,
        "candidates": n,
        "peak_added_bytes": added,
        "result_bytes": held,
        "retained_bytes": after - before,
        "bytes_per_candidate": (added - held) / n,
        "peak_reset": exact_peak,
    }


def run_child(flag: str, measure_key: str, impl: str, n: int) -> dict:
    """One row measured in a fresh process running this script with `flag`."""
    out = subprocess.run(
        [sys.executable, os.path.abspath(__file__), flag, measure_key, impl, str(n)],
        capture_output=True,
        text=True,
    )
    if out.returncode != 0:
        return {"measure": measure_key, "impl": impl, "error": out.stderr.strip()[-300:]}
    return json.loads(out.stdout)


def memory_workloads(n: int, with_peers: bool, peers: list[Peer]) -> list[dict]:
    rows = []
    for measure_key in MEASURES:
        impls = ["quillmatch", "control"]
        have = included(peers, measure_key)
        if with_peers and have:
            if any(p.rapidfuzz for p in have):
                impls += ["cdist([q], cands)", "cdist(cands, [q])"]
            impls.append("list comprehension")
        rows += [run_child("--memory-child", measure_key, impl, n) for impl in impls]
    return rows


# Page faults between consecutive batch calls: a call that hands its working memory back to the
# system makes the next one fault it in again, page by page.

FAULTS_PER_1000_GOAL = 1.0


def faults_child(measure_key: str, impl: str, n: int) -> dict:
    """Minor page faults (getrusage) of the second and of the third of three identical calls in a
    fresh process, each call's result kept until the next one returns, as a loop assigning the
    result to one name does. `control` builds an equal result list with `array.tolist()` and
    nothing else: the faults that the result list alone may take."""
    import resource

    measure = MEASURES[measure_key]
    cands = make_candidates("ascii", n)
    if impl == "control":
        source = array.array(measure.result_typecode, measure.batch(ASCII_QUERY, cands))
        call = source.tolist
    else:
        call = lambda: measure.batch(ASCII_QUERY, cands)  # noqa: E731
    gc.collect()
    gc.disable()
    faults = []
    result = call()
    for _ in range(2):
        before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        result = call()
        faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
    del result
    return {"measure": measure_key, "impl": impl, "candidates": n, "second": faults[0], "third": faults[1],
            "per_1000": max(faults) * 1000 / n}


def faults_workloads(n: int) -> list[dict]:
    rows = []
    for measure_key in MEASURES:
        rows += [run_child("--faults-child", measure_key, impl, n) for impl in ["quillmatch", "control"]]
    return rows


# ---------------------------------------------------------------------------------------------
# Reporting.


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def versions() -> dict[str, str]:
    out = {}
    for name in ["quillmatch", "rapidfuzz", "Levenshtein", "jellyfish", "polyleven", "editdistance", "numpy", "matplotlib"]:
        try:
            out[name] = importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            out[name] = "not installed"
    return out


def environment() -> dict:
    gil = getattr(sys, "_is_gil_enabled", lambda: True)()
    return {
        "cpu": cpu_model(),
        "cpu_count": os.cpu_count(),
        "affinity": len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None,
        "python": sys.version.replace("\n", " "),
        "gil": gil,
        "quillmatch_file": quillmatch.__file__,
        "versions": versions(),
    }


def fmt_ns(ns: float) -> str:
    if ns < 100:
        return f"{ns:.1f}"
    return f"{ns:,.0f}"


def fmt_ratio(x: float | None) -> str:
    return "" if x is None else f"{x:.2f}"


def table(headers: list[str], rows: list[list[str]]) -> str:
    lines = ["| " + " | ".join(headers) + " |", "|" + "|".join("---" for _ in headers) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in rows]
    return "\n".join(lines)


def workload_table(workloads: list[Workload], section: str) -> str:
    pairwise = section == "pairwise"
    headers = ["Workload", "Pairs" if pairwise else "Candidates", "Measure", "Implementation",
               "ns per call" if pairwise else "ns per candidate", "× quillmatch"]
    if pairwise:
        headers.append("× floor")
    rows = []
    for w in workloads:
        if w.section != section:
            continue
        for r in w.rows:
            cells = [w.name, f"{w.size:,}", MEASURES[w.measure].title, r.impl, fmt_ns(r.ns), fmt_ratio(r.vs_quillmatch)]
            if pairwise:
                cells.append(fmt_ratio(r.vs_floor))
            rows.append(cells)
    return table(headers, rows)


# ---------------------------------------------------------------------------------------------
# Goals and the README's tables. Both read the JSON form of a run (to_json), so that they can be
# made again from a saved results file, and a run before some change can stand beside one after.

# The cells of the table that the speed goals were set against, in its order.
GOAL_CELLS = [
    ("pairwise", "Latin-1 30-60"),
    ("pairwise", "Cyrillic 30-60"),
    ("pairwise", "Latin-1 30-60, case_insensitive"),
    ("pairwise", "ASCII 200-600"),
    ("batch", "Latin-1 4-16"),
    ("batch", "Latin-1 4-16, case_insensitive"),
    ("batch", "Latin-1 30-60"),
    ("pairwise", "ASCII 4-16"),
    ("batch", "ASCII 4-16"),
    # Wide alphabets and long text.
    ("pairwise", "CJK-2000 4-16"),
    ("pairwise", "CJK-2000 30-60"),
    ("pairwise", "Hangul 30-60"),
    ("pairwise", "emoji-336 4-16"),
    ("pairwise", "emoji-336 30-60"),
    ("pairwise", "Latin-1 200-600"),
    ("pairwise", "Cyrillic 200-600"),
    ("batch", "Latin-1 200-600"),
    ("batch", "emoji-336 4-16"),
    ("batch", "CJK-2000 30-60"),
    ("batch", "CJK-2000 4-16, case_insensitive"),
    ("pairwise", "ASCII 30-60, case_insensitive"),
    ("pairwise", "ASCII 200-600, case_insensitive"),
]
# Long pairwise cells where the distances' goal is set on the unrelated half: the near copies are
# bounded by the full scan the definitions ask for, and are reported.
LONG_PAIRWISE = ["ASCII 200-600", "Latin-1 200-600", "Cyrillic 200-600", "ASCII 200-600, case_insensitive"]
TWICE_CELLS = {("pairwise", "ASCII 4-16", "levenshtein"), ("pairwise", "ASCII 4-16", "osa")} | {
    ("batch", "ASCII 4-16", m) for m in MEASURES
}
# The peers trim common prefixes and suffixes and band the distances on long strings, which
# quillmatch's definitions leave out: reported, not a goal.
REPORTED_CELLS = {("pairwise", name + half, m) for name in LONG_PAIRWISE for half in ("", NEAR) for m in ("levenshtein", "osa")}
GOAL_CELLS += [("pairwise", name + UNRELATED) for name in LONG_PAIRWISE]
FLOOR_GOAL = 3.0
MEMORY_GOAL = 40.0


def is_peer(impl: str) -> bool:
    return not impl.startswith(QM) and impl != FLOOR


def speedup(w: dict) -> tuple[float, str] | None:
    """(fastest peer's time / quillmatch's time, that peer) of one workload in JSON form."""
    peers = [r for r in w["rows"] if is_peer(r["impl"])]
    if not peers:
        return None
    fastest = min(peers, key=lambda r: r["ns"])
    qm = next(r for r in w["rows"] if r["impl"] == QM)
    return fastest["ns"] / qm["ns"], fastest["impl"]


def by_key(workloads: list[dict]) -> dict[tuple[str, str, str], dict]:
    return {(w["section"], w["name"], w["measure"]): w for w in workloads}


def goals(workloads: list[dict], memory: list[dict], faults: list[dict]) -> list[dict]:
    """The project's speed and memory goals, each with what this run measured. A goal is
    something to work towards, not a check: an unmet one is not an error."""
    out = []
    index = by_key(workloads)
    for section, name in GOAL_CELLS:
        for m in MEASURES.values():
            key = (section, name, m.key)
            found = index.get(key) and speedup(index[key])
            if not found:
                continue
            x, peer = found
            measured = f"{x:.2f}× ({peer})"
            if key in REPORTED_CELLS:
                out.append(goal(f"{section} {name} {m.title}: shown beside the peers, which trim and band", measured, None))
            else:
                need = 2 if key in TWICE_CELLS else 1
                out.append(goal(f"{section} {name} {m.title}: ≥{need}× the fastest peer", measured, x >= need))
    for m in MEASURES.values():
        w = index.get(("pairwise", "ASCII 4-16", m.key))
        if w:
            vs_floor = next(r["vs_floor"] for r in w["rows"] if r["impl"] == QM)
            out.append(goal(f"pairwise ASCII 4-16 {m.title}: within {FLOOR_GOAL:g}× of operator.is_", f"{vs_floor:.2f}×",
                            vs_floor <= FLOOR_GOAL))
    for row in memory:
        if row.get("impl") == "quillmatch" and "bytes_per_candidate" in row:
            b = row["bytes_per_candidate"]
            out.append(goal(f"memory, {MEASURES[row['measure']].title} batch of {row['candidates']:,}: "
                            f"≤{MEMORY_GOAL:g} bytes per candidate beside the result list", f"{b:.1f} B", b <= MEMORY_GOAL))
    controls = {row["measure"]: row for row in faults if row.get("impl") == "control" and "per_1000" in row}
    for row in faults:
        control = controls.get(row["measure"])
        if row.get("impl") == "quillmatch" and "per_1000" in row and control:
            beside = max(row[call] - control[call] for call in ("second", "third"))
            per_1000 = beside * 1000 / row["candidates"]
            out.append(goal(f"page faults, {MEASURES[row['measure']].title} batch of {row['candidates']:,}: second and "
                            f"third call each < {FAULTS_PER_1000_GOAL:g} per 1,000 candidates beside the control",
                            f"{per_1000:.2f} ({row['second']:,} and {row['third']:,}; control "
                            f"{control['second']:,} and {control['third']:,})",
                            per_1000 < FAULTS_PER_1000_GOAL))
    return out


def goal(text: str, measured: str, met: bool | None) -> dict:
    """met None: a figure shown for comparison, not a goal."""
    return {"goal": text, "measured": measured, "met": met}


def goal_status(g: dict) -> str:
    if g["met"] is None:
        return "reported"
    return "met" if g["met"] else "not met yet"


def ratio_cell(x: float | None, before: float | None) -> str:
    """Below 1 (a peer is faster) in bold; the earlier run's figure after it in brackets."""
    if x is None:
        return ""
    text = f"**{x:.2f}**" if x < 1 else f"{x:.2f}"
    return text + (f" ({before:.2f})" if before is not None else "")


def ratio_table(workloads: list[dict], section: str, before: list[dict] | None = None) -> str:
    """One row per workload, one column per measure: fastest peer's time / quillmatch's."""
    index, old = by_key(workloads), by_key(before or [])
    names = list(dict.fromkeys(w["name"] for w in workloads if w["section"] == section))
    sizes = {w["name"]: w.get("size", 0) for w in workloads if w["section"] == section}
    rows = []
    for name in names:
        cells = [name, f"{sizes[name]:,}"]
        for m in MEASURES:
            now = index.get((section, name, m)) and speedup(index[(section, name, m)])
            was = old.get((section, name, m)) and speedup(old[(section, name, m)])
            cells.append(ratio_cell(now[0] if now else None, was[0] if was else None))
        rows.append(cells)
    return table(["Workload", "Pairs" if section == "pairwise" else "Candidates"] + [m.title for m in MEASURES.values()], rows)


def goals_table(goal_rows: list[dict], before: list[dict] | None = None) -> str:
    if before is None:
        return table(["Goal", "Measured", "Status"], [[g["goal"], g["measured"], goal_status(g)] for g in goal_rows])
    old = {g["goal"]: g for g in before}
    return table(["Goal", "Before", "Measured", "Status"],
                 [[g["goal"], old[g["goal"]]["measured"] if g["goal"] in old else "", g["measured"], goal_status(g)]
                  for g in goal_rows])


def behind_list(workloads: list[dict]) -> list[str]:
    """Every cell where a peer is faster, with that peer."""
    out = []
    for w in workloads:
        found = speedup(w)
        if found and found[0] < 1:
            out.append(f"- {w['section']} {w['name']}, {MEASURES[w['measure']].title}: {found[0]:.2f} ({found[1]})")
    return out


TABLES_BEGIN = "<!-- The tables below are written by `python bench/bench.py --readme`; edit bench.py, not them. -->"
TABLES_END = "<!-- End of the tables written by bench.py. -->"
SUMMARY_BEGIN = "<!-- The summary below is written by `python bench/bench.py --readme`; edit bench.py, not it. -->"
SUMMARY_END = "<!-- End of the summary written by bench.py. -->"


def run_line(results: dict, since: str = "", bold: bool = True) -> str:
    env = results["environment"]
    return (f"Measured with {env['cpu']}, {env['affinity']} usable CPUs, Python {env['python'].split()[0]}"
            f"{' (--quick)' if results['quick'] else ''}. Each figure is the fastest peer's time divided by "
            f"quillmatch's (above 1: quillmatch is faster; below 1{', in bold' if bold else ''}: a peer is){since}.")


def tables_block(results: dict, before: dict | None = None, before_label: str = "") -> str:
    """The documentation's performance tables from a results file, with an earlier run's figures
    in brackets when one is given."""
    workloads = results["workloads"]
    old = before["workloads"] if before else None
    since = f"; in brackets the same from {before_label}" if before else ""
    parts = [
        TABLES_BEGIN,
        "",
        run_line(results, since),
        "",
        "Pairwise, time per call in a Python loop:",
        "",
        ratio_table(workloads, "pairwise", old),
        "",
        "Batch, one query against many candidates, single-threaded, time per candidate:",
        "",
        ratio_table(workloads, "batch", old),
        "",
        "Goals:",
        "",
        goals_table(results["goals"], before["goals"] if before else None),
        "",
        TABLES_END,
    ]
    return "\n".join(parts)


def summary_table(workloads: list[dict]) -> str:
    """Per kind of call and measure: the median over the workloads of the fastest peer's time /
    quillmatch's, its range, and in how many workloads quillmatch is ahead."""
    rows = []
    for section, label in (("pairwise", "Pairwise"), ("batch", "Batch")):
        cells = [label]
        for m in MEASURES:
            found = [speedup(w) for w in workloads if w["section"] == section and w["measure"] == m]
            ratios = sorted(x for x, _ in filter(None, found))
            if not ratios:
                cells.append("")
                continue
            ahead = sum(x >= 1 for x in ratios)
            cells.append(f"{statistics.median(ratios):.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f}; "
                         f"ahead in {ahead} of {len(ratios)})")
        rows.append(cells)
    return table(["Calls"] + [m.title for m in MEASURES.values()], rows)


def summary_block(results: dict) -> str:
    """The README's short summary of a results file."""
    return "\n".join([
        SUMMARY_BEGIN,
        "",
        run_line(results, bold=False) + " Median over the workloads, then the lowest and highest:",
        "",
        summary_table(results["workloads"]),
        "",
        SUMMARY_END,
    ])


def replace_block(text: str, block: str, begin: str, end: str) -> str:
    start, stop = text.index(begin), text.index(end) + len(end)
    return text[:start] + block + text[stop:]


def child_table(headers: list[str], rows: list[dict], figures: Callable[[dict], list[str]]) -> str:
    """Rows measured in child processes: measure, implementation, candidates, then figures(row),
    or for a child that failed, its error in the last column."""
    cells = []
    for row in rows:
        head = [MEASURES[row["measure"]].title, row["impl"]]
        if "error" in row:
            cells.append(head + [""] * (len(headers) - 3) + ["failed: " + row["error"].replace("|", "/").replace("\n", " ")])
        else:
            cells.append(head + [f"{row.get('candidates', 0):,}"] + figures(row))
    return table(headers, cells)


def markdown(report: dict) -> str:
    env = report["environment"]
    report_json = to_json(report)
    parts = [
        "# quillmatch benchmark" + (" (--quick)" if report["quick"] else ""),
        "",
        f"- CPU: {env['cpu']}; os.cpu_count() = {env['cpu_count']}, usable (sched_getaffinity) = {env['affinity']}",
        f"- Python {env['python']} (GIL {'enabled' if env['gil'] else 'disabled'})",
        "- Versions: " + ", ".join(f"{k} {v}" for k, v in env["versions"].items()),
        f"- Repeats per workload: {report['repeats']} (median reported); target sample time {report['target_s']} s",
        *([f"- Whole run: {report['elapsed_s']:.0f} s"] if "elapsed_s" in report else []),
        "",
        "## Peer functions and the measures they are timed for",
        "",
        table(
            ["Measure", "Peer function", "Timed", "Why"],
            [
                [MEASURES[p.measure].title, p.label, "yes" if p.included else "no", "; ".join([p.reason] + p.notes)]
                for p in report["peers_obj"]
            ],
        ),
    ]
    if report["notes"]:
        parts += [""] + [f"- {n}" for n in report["notes"]]
    parts += [
        "",
        "## Summary: the fastest peer's time / quillmatch's (below 1, in bold: a peer is faster)",
        "",
        "Pairwise:",
        "",
        ratio_table(report_json["workloads"], "pairwise"),
        "",
        "Batch:",
        "",
        ratio_table(report_json["workloads"], "batch"),
        "",
        "## Pairwise (time per call includes the Python loop; × floor is against operator.is_ in the same loop)",
        "",
        workload_table(report["workloads_obj"], "pairwise"),
        "",
        "## Batch: one query against many candidates (single-threaded; × quillmatch > 1 means quillmatch is faster)",
        "",
        workload_table(report["workloads_obj"], "batch"),
        "",
        "## Share of a batch call spent detached",
        "",
        "Estimated as 1 − (ingestion + result list) / batch: ingestion timed with `_ingest_borrow(cands)` "
        "(the batch's own candidate conversion and reference release, both attached), the result list "
        "with `array.tolist()` of the same typecode (PyList_New plus one PyLong_FromUnsignedLongLong or "
        "PyFloat_FromDouble per element). `_ingest_owned` copies every string, which a batch never does, "
        "and `_ingest_borrow_and_deref` adds the view array, which a batch builds while detached.",
        "",
        table(
            ["Measure", "Candidates", "Batch ms", "Ingestion ms", "Result list ms", "Detached share"],
            [
                [MEASURES[d["measure"]].title, f"{d['candidates']:,}", f"{d['batch_ms']:.2f}", f"{d['ingest_ms']:.2f}", f"{d['result_list_ms']:.2f}", f"{d['detached_share']:.1%}"]
                for d in report["detached"]
            ],
        ),
        "",
        "## Threads: each thread calls the batch on its own list of candidates",
        "",
        f"os.cpu_count() = {env['cpu_count']}, len(os.sched_getaffinity(0)) = {env['affinity']}. "
        "Bound: min(n, 1 / attached share), the speed-up the detached share allows when the attached part is serialised.",
        "",
        table(
            ["Measure", "Threads", "Candidates per second", "× 1 thread", "Bound"],
            [
                [MEASURES[t["measure"]].title, str(n), f"{t['per_second'][n]:,.0f}", f"{t['speedup'][n]:.2f}", f"{t['bound'][n]:.2f}"]
                for t in report["threads"]
                for n in t["per_second"]
            ],
        ),
        "",
        "## Memory: peak resident memory one batch call adds, beside its result",
        "",
        "Fresh process per row, candidates built before; peak = VmHWM after the call − VmRSS before it "
        "(peak mark reset just before). The result's own size (list or array, plus its element objects that "
        "are not cached small ints, at allocator block size) is subtracted. `control` builds an equal result "
        "list with `array.tolist()` and nothing else, so it shows the error of the subtraction. Working memory "
        "that is freed before the result list is built does not add to a peak that the result list sets, so "
        "for Jaro-Winkler (a new float per candidate) the figure can understate the working memory; the "
        "distance rows, whose lists hold cached small ints, show it whole.",
        "",
        child_table(
            ["Measure", "Implementation", "Candidates", "Peak added MiB", "Result MiB", "Bytes per candidate beside the result"],
            report["memory"],
            lambda m: [f"{m['peak_added_bytes'] / 2**20:.1f}", f"{m['result_bytes'] / 2**20:.1f}", f"{m['bytes_per_candidate']:.1f}"],
        ),
        "",
        "## Page faults of consecutive batch calls",
        "",
        "Fresh process per row, short ASCII candidates; minor page faults "
        "(getrusage) of the second and the third of three identical calls, each result kept until the next "
        "call returns. `control` builds an equal result list with `array.tolist()` and nothing else.",
        "",
        child_table(
            ["Measure", "Implementation", "Candidates", "Second call", "Third call", "Most per 1,000 candidates"],
            report["faults"],
            lambda f: [f"{f['second']:,}", f"{f['third']:,}", f"{f['per_1000']:.2f}"],
        ),
        "",
        "## Goals",
        "",
        "What the project aims for, and where this run stands; a goal not met yet is work to do, not a failed check. "
        "\"reported\": shown beside the peers, not a goal.",
        "",
        goals_table(report["goals"]),
        "",
        "## Cells where a peer is faster",
        "",
        *(behind_list(report_json["workloads"]) or ["None."]),
    ]
    return "\n".join(parts) + "\n"


def plot(report: dict, path: str) -> None:
    """One panel per section and measure: a bar per peer path and workload, as peer time over
    quillmatch time on a log axis."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    sections = [("pairwise", "pairwise"), ("batch", "batch, one query against many")]
    workloads = report["workloads_obj"]
    from matplotlib.ticker import FixedLocator, FuncFormatter, NullFormatter

    most = max(sum(1 for w in workloads if w.section == section and w.measure == m) for section, _ in sections for m in MEASURES)
    height = max(13, 0.9 * most)
    fig, axes = plt.subplots(2, len(MEASURES), figsize=(7 * len(MEASURES), height), squeeze=False)
    cmap = plt.get_cmap("tab10")
    # One range and plain tick labels on every panel, so that bars compare across panels.
    ratios = [r.vs_quillmatch for w in workloads for r in w.rows if r.impl not in (QM, FLOOR)] or [1.0]
    xlim = (min(0.5, min(ratios)) * 0.8, max(2.0, max(ratios)) * 1.6)
    ticks = [t * 10.0**e for e in range(-3, 4) for t in (1, 2, 5) if xlim[0] <= t * 10.0**e <= xlim[1]]
    for row, (section, section_title) in enumerate(sections):
        for col, measure in enumerate(MEASURES.values()):
            ax = axes[row][col]
            ws = [w for w in workloads if w.section == section and w.measure == measure.key]
            impls = []
            for w in ws:
                impls += [r.impl for r in w.rows if r.impl not in impls and r.impl not in (QM, FLOOR)]
            bar = 0.8 / max(1, len(impls))
            for j, impl in enumerate(impls):
                ys, xs = [], []
                for i, w in enumerate(ws):
                    r = next((r for r in w.rows if r.impl == impl), None)
                    if r:
                        ys.append(i - 0.4 + (j + 0.5) * bar)
                        xs.append(r.vs_quillmatch)
                ax.barh(ys, xs, height=bar * 0.9, color=cmap(j % 10), label=impl)
                for y, x in zip(ys, xs):
                    ax.text(x * 1.04, y, f"{x:.2g}", va="center", fontsize=6)
            ax.set_yticks(range(len(ws)))
            ax.set_yticklabels([w.name for w in ws], fontsize=8)
            ax.set_ylim(len(ws) - 0.5, -0.5)
            ax.set_xscale("log")
            ax.set_xlim(*xlim)
            ax.xaxis.set_major_locator(FixedLocator(ticks))
            ax.xaxis.set_major_formatter(FuncFormatter(lambda x, _: f"{x:g}"))
            ax.xaxis.set_minor_formatter(NullFormatter())
            ax.axvline(1, color="black", linewidth=1)
            ax.axvline(2, color="grey", linewidth=1, linestyle="--")
            ax.set_axisbelow(True)
            ax.grid(axis="x", which="both", alpha=0.3)
            ax.set_title(f"{measure.title}, {section_title}", fontsize=10)
            ax.set_xlabel("peer time / quillmatch time (> 1: quillmatch faster; dashed: 2×)", fontsize=8)
            if impls:
                ax.legend(fontsize=7, loc="upper center", bbox_to_anchor=(0.5, -0.12 * 13 / height), ncol=2, frameon=False)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)


# ---------------------------------------------------------------------------------------------


def selected(only: str | None, *words: str) -> bool:
    """Whether a workload named by `words` ("pairwise", its name, the measure's title) is to run:
    every one without --only, otherwise those where the pattern is found in the words joined by
    spaces ("pairwise CJK-2000 30-60 Levenshtein")."""
    return only is None or re.search(only, " ".join(words)) is not None


def run(quick: bool, log=print, only: str | None = None) -> dict:
    repeats = 3 if quick else 7
    target = 0.01 if quick else 0.04
    suites = pairwise_suites(quick)
    report: dict[str, Any] = {"quick": quick, "repeats": repeats, "target_s": target, "notes": []}
    report["environment"] = environment()

    samples = {key: [p for _, pairs, fold in suites if not fold for p in pairs[:20]] for key in MEASURES}
    peers = discover_peers(samples)
    report["peers_obj"] = peers
    workloads: list[Workload] = []
    notes = report["notes"]

    for name, pairs, fold in suites:
        for measure in MEASURES.values():
            if not selected(only, "pairwise", name, measure.title):
                continue
            log(f"pairwise {name} {measure.title}")
            workloads.append(pairwise_workload(name, measure, pairs, included(peers, measure.key), repeats, target, fold, notes))

    paths = {
        (measure.key, fold): batch_paths(measure, included(peers, measure.key), notes, fold)
        for measure in MEASURES.values()
        for fold in (False, True)
    }
    for cell in batch_cells(quick):
        measures = [m for m in MEASURES.values() if selected(only, "batch", cell.name, m.title)]
        if not measures:
            continue
        query, cands = cell.make()
        for measure in measures:
            log(f"batch {cell.name} {measure.title}")
            kept = checked_paths(measure, paths[(measure.key, cell.fold)], notes, query, cands, cell.fold, cell.name)
            workloads.append(batch_workload(cell.name, measure, query, cands, kept, repeats, target))
        del cands
    report["notes"] = sorted(set(notes))
    report["workloads_obj"] = workloads

    n_threads_cands = 100_000
    report["detached"], report["threads"], report["memory"], report["faults"] = [], [], [], []
    threaded = [m for m in MEASURES.values() if selected(only, "threads", m.title)]
    lists = [make_candidates("ascii", n_threads_cands, seed=100 + i) for i in range(4)] if threaded else []
    for measure in threaded:
        log(f"threads {measure.title}")
        share = detached_share(measure, ASCII_QUERY, lists[0], repeats, target)
        report["detached"].append(share)
        report["threads"].append(thread_scaling(measure, lists, 4 if quick else 12, repeats, share["detached_share"]))
    del lists

    if selected(only, "memory"):
        log("memory")
        report["memory"] = memory_workloads(100_000 if quick else 1_000_000, not quick, peers)
    if selected(only, "faults"):
        log("page faults")
        report["faults"] = faults_workloads(20_000 if quick else 100_000)
    report["goals"] = goals(to_json(report)["workloads"], report["memory"], report["faults"])
    return report


def to_json(report: dict) -> dict:
    out = {k: v for k, v in report.items() if not k.endswith("_obj") and k != "goals"}
    out["goals"] = report.get("goals", [])
    out["peers"] = [
        {"measure": p.measure, "function": p.label, "timed": p.included, "reason": p.reason, "notes": p.notes}
        for p in report["peers_obj"]
    ]
    out["workloads"] = [
        {
            "section": w.section,
            "name": w.name,
            "measure": w.measure,
            "unit": "ns per call" if w.section == "pairwise" else "ns per candidate",
            "size": w.size,
            "rows": [vars(r) for r in w.rows],
        }
        for w in report["workloads_obj"]
    ]
    return out


def free_threaded_main(args, started: float) -> int:
    counts = [int(n) for n in args.thread_counts.split(",")]
    section = free_threaded_section(counts=counts, repeats=args.repeats,
                                    log=lambda msg: print(f"[{time.perf_counter() - started:6.1f} s] {msg}", file=sys.stderr))
    print(free_threaded_markdown(section))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"environment": environment(), "free_threaded": section}, f, indent=1)
    print(f"finished in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    return 0


RESULTS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
PERFORMANCE_PAGE = os.path.join(ROOT, "docs", "performance.md")


def readme_main(args) -> int:
    with open(args.readme) as f:
        results = json.load(f)
    before = None
    if args.before:
        with open(args.before) as f:
            before = json.load(f)
    label = f"`{os.path.relpath(args.before, ROOT)}`" if args.before else ""
    for run_results in filter(None, [results, before]):  # the goals as this script now defines them
        run_results["goals"] = goals(run_results["workloads"], run_results["memory"], run_results["faults"])
    summary, tables = summary_block(results), tables_block(results, before, label)
    if not args.write_readme:
        print(summary, tables, sep="\n\n")
        return 0
    for path, block, begin, end in [(README, summary, SUMMARY_BEGIN, SUMMARY_END),
                                    (PERFORMANCE_PAGE, tables, TABLES_BEGIN, TABLES_END)]:
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(replace_block(text, block, begin, end))
        print(f"rewrote the figures in {path}", file=sys.stderr)
    return 0


def save(report: dict, name: str) -> None:
    """bench/results/NAME.md, NAME.json and, with matplotlib, NAME.png."""
    os.makedirs(RESULTS_DIR, exist_ok=True)
    base = os.path.join(RESULTS_DIR, name)
    with open(base + ".md", "w") as f:
        f.write(markdown(report))
    with open(base + ".json", "w") as f:
        json.dump(to_json(report), f, indent=1)
    try:
        plot(report, base + ".png")
    except ImportError as error:
        print(f"no plot: {error}", file=sys.stderr)
    print(f"wrote {base}.md and .json", file=sys.stderr)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repeats and smaller inputs (about a minute)")
    parser.add_argument("--save", nargs="?", const="bench", metavar="NAME",
                        help="also write bench/results/NAME.md, .json and .png (NAME: bench)")
    parser.add_argument("--json", metavar="FILE", help="write the results as JSON")
    parser.add_argument("--plot", metavar="FILE.png", help="draw the ratios to quillmatch (needs matplotlib)")
    parser.add_argument("--only", metavar="REGEX",
                        help="run only the workloads whose section, name and measure (as in \"pairwise CJK-2000 "
                             "30-60 Levenshtein\", \"batch names 4-16, case_insensitive OSA\", \"threads OSA\", "
                             "\"memory\", \"faults\") match the regular expression")
    parser.add_argument("--threads", action="store_true", help="only the free-threaded throughput section")
    parser.add_argument("--thread-counts", metavar="N,N,...", default=",".join(map(str, FREE_THREADED_COUNTS)),
                        help="with --threads: the thread counts to measure, the first one the base")
    parser.add_argument("--repeats", type=int, default=5, help="with --threads: repeats per cell (median taken)")
    parser.add_argument("--readme", metavar="RESULTS.json", help="print the README's summary and the docs' tables from a saved run, and run nothing")
    parser.add_argument("--before", metavar="BEFORE.json", help="with --readme: an earlier run, shown in brackets")
    parser.add_argument("--write-readme", action="store_true", help="with --readme: replace them in README.md and docs/performance.md")
    parser.add_argument("--memory-child", nargs=3, metavar=("MEASURE", "IMPL", "N"), help=argparse.SUPPRESS)
    parser.add_argument("--faults-child", nargs=3, metavar=("MEASURE", "IMPL", "N"), help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.memory_child:
        measure_key, impl, n = args.memory_child
        print(json.dumps(memory_child(measure_key, impl, int(n))))
        return 0
    if args.faults_child:
        measure_key, impl, n = args.faults_child
        print(json.dumps(faults_child(measure_key, impl, int(n))))
        return 0
    if args.readme:
        return readme_main(args)
    started = time.perf_counter()
    if args.threads:
        return free_threaded_main(args, started)
    report = run(args.quick, log=lambda msg: print(f"[{time.perf_counter() - started:6.1f} s] {msg}", file=sys.stderr),
                 only=args.only)
    report["elapsed_s"] = time.perf_counter() - started
    print(markdown(report))
    if args.save:
        save(report, args.save)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(to_json(report), f, indent=1)
    if args.plot:
        try:
            plot(report, args.plot)
        except ImportError as error:
            print(f"no plot: {error}", file=sys.stderr)
    print(f"finished in {time.perf_counter() - started:.0f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
