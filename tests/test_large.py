"""Large inputs: strings of a million code points, batches of millions of
candidates, candidates of very different lengths in one batch, sequences that
claim an absurd length, and a long sequence whose iterator fails halfway.
Memory is measured in a fresh interpreter of its own (not under
AddressSanitizer, whose shadow memory and quarantine would be measured)."""

import json
import random
import string

import pytest

from address_space import VM_SIZE_SOURCE
from quillmatch import (
    damerau_batch,
    damerau_bp,
    jaro_winkler_batch,
    jaro_winkler_similarity,
    levenshtein_batch,
    levenshtein_bp,
)

MILLION = 1_000_000
DETACH_THRESHOLD = 10000
MiB = 2**20

BATCHES = [
    pytest.param(levenshtein_batch, levenshtein_bp, id="levenshtein"),
    pytest.param(damerau_batch, damerau_bp, id="damerau"),
    pytest.param(jaro_winkler_batch, jaro_winkler_similarity, id="jaro_winkler"),
]

# 64 distinct code points; none of them is a filler below or "~".
WORD = string.ascii_letters + string.digits + "+/"
FILLERS = ["-", "\u00e9", "\U0001d11e"]  # one, two and four UTF-8 bytes


def edited(text, positions, by="~"):
    chars = list(text)
    for i in positions:
        chars[i] = by
    return "".join(chars)


def embedded(word, at, filler, length=MILLION):
    return filler * at + word + filler * (length - at - len(word))


# --- pairwise: a million code points against 64 --------------------------------

# The long string is the word surrounded by filler; the short one is the word
# with k code points replaced by one that the long string lacks. An alignment
# matches at most 64 - k code points of the short string, so at least
# len(long) - (64 - k) edits are needed (a transposition saves nothing: it
# needs code points that both strings have); deleting the filler and
# substituting the k code points is that many. So the distance is
# len(long) - 64 + k, for Levenshtein and for optimal string alignment.


@pytest.mark.parametrize("measure", [levenshtein_bp, damerau_bp])
@pytest.mark.parametrize("filler", FILLERS)
@pytest.mark.parametrize("at, positions", [(0, []), (400_000, [0, 30, 63]), (MILLION - 64, [5, 6, 7, 8])])
def test_distance_of_a_million_code_points_to_a_short_string(measure, filler, at, positions):
    long, short = embedded(WORD, at, filler), edited(WORD, positions)
    expected = MILLION - 64 + len(positions)
    assert measure(long, short) == expected
    assert measure(short, long) == expected


@pytest.mark.parametrize("measure", [levenshtein_bp, damerau_bp])
def test_distance_of_a_million_folded_code_points(measure):
    long, short = embedded(WORD.upper(), 123_456, "\u00c9"), edited(WORD.lower(), [1, 40])
    assert measure(long, short, case_insensitive=True) == MILLION - 64 + 2
    assert measure("a" * MILLION, "a" * 64) == MILLION - 64


def jaro(matches, len_1, len_2):
    """The Jaro value for `matches` matches and no transpositions, in the
    module's order of operations."""
    return (1.0 + (matches / len_2 + matches / len_1)) / 3.0


@pytest.mark.parametrize("filler", FILLERS)
@pytest.mark.parametrize(
    "at, expected",
    [
        # Matched within the window of 499999 positions: 61 matches, no
        # transpositions, no common prefix (the long string starts with filler).
        (400_000, jaro(61, MILLION, 64)),
        # Every code point of the word lies beyond the window: nothing matches.
        (600_000, 0.0),
    ],
)
def test_jaro_winkler_of_a_million_code_points(filler, at, expected):
    long, short = embedded(WORD, at, filler), edited(WORD, [0, 30, 63])
    assert jaro_winkler_similarity(long, short) == expected
    assert jaro_winkler_similarity(short, long) == expected


def test_jaro_winkler_of_a_million_code_points_with_a_common_prefix():
    long = WORD + "\u00e9" * (MILLION - 64)
    # 64 matches and four common code points; the Jaro value stays below the
    # boost threshold of 0.7, so the prefix adds nothing.
    assert jaro_winkler_similarity(long, WORD) == jaro(64, MILLION, 64) < 0.7
    assert jaro_winkler_similarity(WORD, long, p=0.25) == jaro(64, 64, MILLION)


# --- batches of millions of candidates -------------------------------------------

DISTINCT = ["kitten", "sitting\u00e9", "", "Stra\u00dfe \U0001f600", "k" * 70]


@pytest.mark.parametrize("batch, pairwise", BATCHES)
def test_three_million_candidates(batch, pairwise):
    repeats = 3 * MILLION // len(DISTINCT)
    candidates = DISTINCT * repeats
    result = batch("kitten", candidates, case_insensitive=True)
    assert len(result) == len(candidates)
    expected = [pairwise("kitten", c, case_insensitive=True) for c in DISTINCT]
    assert result[: len(DISTINCT)] == expected
    assert result[-len(DISTINCT) :] == expected
    assert result == expected * repeats


# --- candidates of very different lengths ------------------------------------------

MIXED_ALPHABET = "abcdeABCDE \u00e9\u00c9\u4e2d\U0001f600"
MIXED_LENGTHS = [1, 2, 3, 7, 16, 17, 31, 63, 64, 65, 127, 128, 129, 500, 1000, 2500, 4999, 5000]


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("query_length", [10, 64, 65, 300])
def test_candidates_from_one_to_five_thousand_code_points(batch, pairwise, query_length):
    rng = random.Random(query_length)
    letters = lambda n: "".join(rng.choices(MIXED_ALPHABET, k=n))  # noqa: E731
    distinct = [letters(n) for n in MIXED_LENGTHS for _ in range(4)]
    rng.shuffle(distinct)
    query = letters(query_length)
    expected = [pairwise(query, c) for c in distinct]
    # A multiple of the distinct candidates that is long enough to detach.
    repeats = -(-DETACH_THRESHOLD // len(distinct))
    assert batch(query, distinct) == expected
    assert batch(query, distinct * repeats) == expected * repeats


# --- memory, measured in a fresh interpreter ---------------------------------------

MEMORY_HELPERS = """
import json
import resource
import sys

import quillmatch

MiB = 2**20

def peak_rss():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024

def peak_address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmPeak:"):
                return int(line.split()[1]) * 1024

def fresh_text(text):
    return "".join([text, "#"])[:-1]

TAKERS = [
    lambda c: quillmatch.levenshtein_batch("kitten", c),
    lambda c: quillmatch.damerau_batch("kitten", c),
    lambda c: quillmatch.jaro_winkler_batch("kitten", c),
    quillmatch._ingest_owned,
    quillmatch._ingest_borrow,
    quillmatch._ingest_borrow_and_deref,
]
"""

# A sequence that claims to be enormous but holds a few thousand items. The
# length is only a capacity hint: the call must neither fail nor reserve
# anything like it.
ABSURD_LENGTH_SCRIPT = (
    MEMORY_HELPERS
    + """
class Claims:
    def __init__(self, items, length):
        self.items = items
        self.length = length

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return self.length

items = ["kitten", "sitting", "\\u00e9"] * 1000
expected = [taker(items) for taker in TAKERS]
rss, address_space = peak_rss(), peak_address_space()
same = [taker(Claims(items, length)) == answer
        for length in (2**62, sys.maxsize) for taker, answer in zip(TAKERS, expected)]
print(json.dumps([same, (peak_rss() - rss) / MiB, (peak_address_space() - address_space) / MiB]))
"""
)


def test_an_absurd_length_is_not_reserved(run_python, sanitized):
    done = run_python(ABSURD_LENGTH_SCRIPT)
    assert done.returncode == 0, done.stderr
    same, rss_growth, address_space_growth = json.loads(done.stdout)
    assert same == [True] * 12
    if not sanitized:
        assert rss_growth < 200, rss_growth
        assert address_space_growth < 200, address_space_growth


# Two million items, the second million never reached: every call takes in a
# million candidates (24 MB of held texts, 16 MB of owned copies) and lets go
# of them when the iterator fails. Leaking them would add that much per call.
ITERATOR_FAILS_HALFWAY_SCRIPT = (
    MEMORY_HELPERS
    + """
class BreaksHalfway:
    def __init__(self, items):
        self.items = items

    def __getitem__(self, index):
        return self.items[index]

    def __len__(self):
        return len(self.items)

    def __iter__(self):
        yield from self.items[: len(self.items) // 2]
        raise LookupError("broken halfway")

pool = [fresh_text("kitten"), fresh_text("sitting\\u00e9"), fresh_text("")]
candidates = BreaksHalfway(pool * 666_667)

def errors():
    seen = []
    for taker in TAKERS:
        try:
            taker(candidates)
            seen.append("returned")
        except LookupError as error:
            seen.append([str(error), error.__notes__])
    return seen

watched = [candidates, *pool]
refcounts = [sys.getrefcount(value) for value in watched]
first = errors()
rss = peak_rss()
for _ in range(4):
    assert errors() == first
print(json.dumps([first, [sys.getrefcount(value) for value in watched] == refcounts,
                  (peak_rss() - rss) / MiB]))
"""
)


def test_iterator_failing_halfway_through_a_long_sequence_leaks_nothing(run_python, sanitized):
    done = run_python(ITERATOR_FAILS_HALFWAY_SCRIPT)
    assert done.returncode == 0, done.stderr
    first, refcounts_kept, rss_growth = json.loads(done.stdout)
    assert first == [["broken halfway", ["while processing 'candidates'"]]] * 6
    assert refcounts_kept
    if not sanitized:  # the sanitizer's own leak check stands in
        assert rss_growth < 16, rss_growth


# --- a pattern of many distinct code points ------------------------------------

# 300,000 distinct astral code points as the pattern: the table of a pattern
# holds a few words per position, never a row of 4,688 words for each of its
# code points (10 GB here). With 1 GiB of address space beyond what the
# process has mapped already (the free-threaded build's allocator reserves
# much of it up front), a table of that kind fails with MemoryError; every
# call here must return its distance instead.
# The text "x" shares nothing with the pattern; the other text shares ten code
# points in order, and its "x" replaces one more of the pattern's.
DISTINCT_CODE_POINTS_SCRIPT = """
import json
import resource

import quillmatch

""" + VM_SIZE_SOURCE + """
pattern = "".join(chr(0x10000 + i) for i in range(300_000))
texts = ["x", pattern[1000:1010] + "x"]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 2**30, hard))
results = []
for pairwise, batch in [(quillmatch.levenshtein_bp, quillmatch.levenshtein_batch),
                        (quillmatch.damerau_bp, quillmatch.damerau_batch)]:
    try:
        results.append([pairwise(pattern, text) for text in texts] + batch(pattern, texts))
    except MemoryError:
        results.append("MemoryError")
print(json.dumps(results))
"""


@pytest.mark.unsanitized
def test_a_pattern_of_300000_distinct_code_points_takes_memory_of_its_length(run_python):
    done = run_python(DISTINCT_CODE_POINTS_SCRIPT)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [[300_000, 299_990, 300_000, 299_990]] * 2
