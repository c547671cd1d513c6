"""quillmatch_search: every result held against the pairwise functions.

The reference for each search is the plain one: score every (query, choice)
pair with the pairwise function of quillmatch, then sort or filter in Python.
"""

import _thread
import math
import os
import pickle
import random
import signal
import subprocess
import sys
import textwrap
import threading

import pytest

np = pytest.importorskip("numpy")
hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

import quillmatch  # noqa: E402
import quillmatch_search as qs  # noqa: E402

from reference import levenshtein, osa  # noqa: E402

MEASURES = ["levenshtein", "osa", "jaro_winkler"]


def pairwise(measure, fold, p=None):
    if measure == "levenshtein":
        return lambda a, b: quillmatch.levenshtein_bp(a, b, case_insensitive=fold)
    if measure == "osa":
        return lambda a, b: quillmatch.damerau_bp(a, b, case_insensitive=fold)
    return lambda a, b: quillmatch.jaro_winkler_similarity(a, b, p=p, case_insensitive=fold)


def better_key(measure):
    """Sort key: best first, ties by the lower index."""
    if measure == "jaro_winkler":
        return lambda item: (-item[1], item[0])
    return lambda item: (item[1], item[0])


def reaches(measure, score, threshold):
    return score >= threshold if measure == "jaro_winkler" else score <= threshold


def reference_matrix(measure, fold, queries, choices, p=None):
    f = pairwise(measure, fold, p)
    return [[f(q, c) for c in choices] for q in queries]


def check_all(collection, queries, choices, p=None):
    expected = reference_matrix(collection.measure, collection.case_insensitive, queries, choices, p)
    got = collection.all(queries)
    dtype = np.float64 if collection.measure == "jaro_winkler" else np.int32
    assert got.dtype == dtype and got.shape == (len(queries), len(choices))
    assert got.tolist() == expected
    return expected


def check_topk(collection, queries, matrix, k):
    got = collection.topk(queries, k)
    width = min(k, len(collection))
    assert got.indices.shape == got.scores.shape == (len(queries), width)
    assert got.indices.dtype == np.int64
    key = better_key(collection.measure)
    for r, row in enumerate(matrix):
        best = sorted(enumerate(row), key=key)[:width]
        assert got.indices[r].tolist() == [i for i, _ in best], (queries[r], k)
        assert got.scores[r].tolist() == [s for _, s in best], (queries[r], k)


def check_within(collection, queries, matrix, threshold):
    kw = {"min_similarity" if collection.measure == "jaro_winkler" else "max_distance": threshold}
    got = collection.within(queries, **kw)
    assert got.indptr.tolist()[0] == 0 and len(got.indptr) == len(queries) + 1
    for r, row in enumerate(matrix):
        expected = [(i, s) for i, s in enumerate(row) if reaches(collection.measure, s, threshold)]
        lo, hi = got.indptr[r], got.indptr[r + 1]
        assert got.indices[lo:hi].tolist() == [i for i, _ in expected], (queries[r], threshold)
        assert got.scores[lo:hi].tolist() == [s for _, s in expected], (queries[r], threshold)


def check_pairs(collection, choices, threshold, p=None):
    kw = {"min_similarity" if collection.measure == "jaro_winkler" else "max_distance": threshold}
    got = collection.pairs(**kw)
    f = pairwise(collection.measure, collection.case_insensitive, p)
    expected = [
        (i, j, f(choices[i], choices[j]))
        for i in range(len(choices))
        for j in range(i + 1, len(choices))
        if reaches(collection.measure, f(choices[i], choices[j]), threshold)
    ]
    assert list(zip(got.first.tolist(), got.second.tolist(), got.scores.tolist())) == expected, threshold


# Duplicates, the empty string, case, folding that changes lengths (U+0130,
# sharp s, final sigma), Latin-1, Cyrillic, CJK and strings across the 64 and
# 128 code point boundaries.
CHOICES = [
    "martha", "MARTHA", "marhta", "", "martha", "Straße", "STRASSE", "strasse", "\u0130stanbul",
    "istanbul", "ΣΑΣ", "σας", "café", "CAFE", "Москва", "москва", "東京都", "東京", "a", "ab", "ba",
    "x" * 63 + "bc", "x" * 63 + "cb", "y" * 64, "y" * 65, "q" * 130, "q" * 129 + "r", "dwayne", "duane",
]
QUERIES = ["martha", "MARHTA", "", "strasse", "ISTANBUL", "σασ", "cafe", "москва", "東京", "b", "x" * 64 + "c", "y" * 65, "q" * 131]


@pytest.mark.parametrize("fold", [False, True])
@pytest.mark.parametrize("measure", MEASURES)
def test_every_search_equals_the_pairwise_functions(measure, fold):
    c = qs.Collection(CHOICES, measure, case_insensitive=fold)
    matrix = check_all(c, QUERIES, CHOICES)
    for k in (1, 2, 5, len(CHOICES), len(CHOICES) + 7):
        check_topk(c, QUERIES, matrix, k)
    # Thresholds at, just above and just below every score that occurs.
    scores = sorted({s for row in matrix for s in row})
    if measure == "jaro_winkler":
        thresholds = {0.0, 1.0} | set(scores) | {math.nextafter(s, 2.0) for s in scores} | {math.nextafter(s, -1.0) for s in scores if s > 0}
    else:
        thresholds = {0} | set(scores) | {s + 1 for s in scores} | {s - 1 for s in scores if s > 0}
    for t in sorted(thresholds):
        check_within(c, QUERIES, matrix, t)
    for t in sorted(thresholds)[:: max(1, len(thresholds) // 12)]:
        check_pairs(c, CHOICES, t)


def test_prefix_weight_reaches_every_score():
    c = qs.Collection(CHOICES, "jaro_winkler", prefix_weight=0.25)
    assert c.prefix_weight == 0.25
    matrix = check_all(c, QUERIES, CHOICES, p=0.25)
    check_topk(c, QUERIES, matrix, 3)
    check_within(c, QUERIES, matrix, 0.9)
    check_pairs(c, CHOICES, 0.8, p=0.25)


def random_word(rng, letters, n):
    return "".join(rng.choice(letters) for _ in range(n))


def jaro_winkler_pool(seed, count, longest):
    """Names over a small mixed alphabet: many matches in every window, accents,
    Cyrillic and a letter that folds to two code points."""
    rng = random.Random(seed)
    letters = "aabbcdeAB\u00e9\u00c9\u0436\u0416\u6771\u0130 "
    return [random_word(rng, letters, rng.randint(0, longest)) for _ in range(count)]


# Query lengths on both sides of the lanes' widths (16 and 32 code points).
EDGE_LENGTHS = [1, 2, 15, 16, 17, 31, 32, 33, 0, 40]


@pytest.mark.parametrize("rows", [1, 5, 8, 16, 17, 40])
@pytest.mark.parametrize("fold", [False, True])
def test_jaro_winkler_queries_in_blocks_of_every_fill(rows, fold):
    # Whole and partial blocks of each lane width, the rows no block takes
    # (empty, longer than 32) among them, against choices up to and past the
    # blocks' longest text.
    rng = random.Random(rows)
    pool = jaro_winkler_pool(7, 60, 70) + ["", "a", "x" * 64, "x" * 65]
    queries = []
    for i in range(rows):
        n = EDGE_LENGTHS[i % len(EDGE_LENGTHS)] if i < 2 * len(EDGE_LENGTHS) else rng.randint(0, 36)
        queries.append(random_word(rng, "abAB\u00e9x", n))
    for p in (None, 0.0 if rows == 16 else 0.25):
        c = qs.Collection(pool, "jaro_winkler", case_insensitive=fold, prefix_weight=p)
        matrix = check_all(c, queries, pool, p=p)
        for k in (1, 5, len(pool) + 1):
            check_topk(c, queries, matrix, k)
        scores = sorted({s for row in matrix for s in row if s > 0.6})
        for t in scores[:: max(1, len(scores) // 8)]:
            for threshold in (t, math.nextafter(t, 2.0), math.nextafter(t, -1.0)):
                check_within(c, queries, matrix, threshold)
        check_pairs(c, pool, 0.8, p=p)


def test_distances_equal_the_plain_dynamic_programming_too():
    c = qs.Collection(CHOICES, "levenshtein")
    o = qs.Collection(CHOICES, "osa")
    assert c.all(QUERIES).tolist() == [[levenshtein(q, x) for x in CHOICES] for q in QUERIES]
    assert o.all(QUERIES).tolist() == [[osa(q, x) for x in CHOICES] for q in QUERIES]


@pytest.mark.parametrize("measure", MEASURES)
def test_ties_go_to_the_lower_index(measure):
    choices = ["abcd", "abce", "abcd", "abcf", "abcd"]
    c = qs.Collection(choices, measure)
    got = c.topk("abcd", 4)
    assert got.indices.tolist() == [0, 2, 4, 1]
    far = c.topk("abcz", 5)
    assert far.indices.tolist() == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("measure", MEASURES)
def test_an_empty_collection(measure):
    c = qs.Collection([], measure)
    assert len(c) == 0
    assert c.topk(["a", "b"], 3).indices.shape == (2, 0)
    assert c.topk("a", 3).scores.shape == (0,)
    assert c.all(["a", "b"]).shape == (2, 0)
    kw = {"min_similarity": 0.0} if measure == "jaro_winkler" else {"max_distance": 5}
    found = c.within(["a", "b"], **kw)
    assert found.indptr.tolist() == [0, 0, 0] and found.indices.size == 0
    assert c.pairs(**kw).first.size == 0


@pytest.mark.parametrize("measure", MEASURES)
def test_no_queries(measure):
    c = qs.Collection(["a", "b"], measure)
    assert c.topk([], 2).indices.shape == (0, 2)
    assert c.all([]).shape == (0, 2)
    kw = {"min_similarity": 0.5} if measure == "jaro_winkler" else {"max_distance": 1}
    assert c.within([], **kw).indptr.tolist() == [0]


def test_a_single_str_query_drops_the_leading_axis():
    c = qs.Collection(["apple", "apply", "maple"])
    top = c.topk("appel", 2)
    assert top.indices.shape == (2,) and top.indices.tolist() == [0, 1]
    assert c.all("appel").tolist() == [2, 2, 3]
    near = c.within("appel", max_distance=2)
    assert isinstance(near, qs.Matches)
    assert near.indices.tolist() == [0, 1] and near.scores.tolist() == [2, 2]


def test_attributes_and_queries_as_tuples_and_arrays():
    c = qs.Collection(("a", "bb"), "jaro_winkler", case_insensitive=True)
    assert (len(c), c.measure, c.case_insensitive, c.prefix_weight) == (2, "jaro_winkler", True, 0.1)
    assert qs.Collection(["a"]).prefix_weight is None
    assert c.all(np.array(["A", "BB"])).tolist() == [[1.0, 0.0], [0.0, 1.0]]
    assert c.nbytes > 0


@pytest.mark.parametrize("workers", [1, 2, 3, 8, -1])
@pytest.mark.parametrize("measure", MEASURES)
def test_workers_give_the_same_results(measure, workers):
    rng = np.random.default_rng(7)
    letters = list("abcdeé")
    choices = ["".join(rng.choice(letters, size=rng.integers(0, 9))) for _ in range(9000)]
    queries = choices[:3] + ["abc", ""]
    c = qs.Collection(choices, measure)
    one = c.topk(queries, 7, workers=1)
    many = c.topk(queries, 7, workers=workers)
    assert one.indices.tolist() == many.indices.tolist() and one.scores.tolist() == many.scores.tolist()
    assert c.all(queries, workers=workers).tolist() == c.all(queries).tolist()
    kw = {"min_similarity": 0.9} if measure == "jaro_winkler" else {"max_distance": 1}
    a, b = c.within(queries, **kw), c.within(queries, workers=workers, **kw)
    assert [x.tolist() for x in a] == [x.tolist() for x in b]
    small = qs.Collection(choices[:700], measure)
    a, b = small.pairs(**kw), small.pairs(workers=workers, **kw)
    assert [x.tolist() for x in a] == [x.tolist() for x in b]
    f = pairwise(measure, False)
    assert all(f(choices[i], choices[j]) == s for i, j, s in zip(*(x.tolist() for x in b)))


text = st.text(alphabet=st.sampled_from(list("abcAB") + ["é", "É", "ß", "İ", "Σ", "ж", "東", "\U0001F600"]), max_size=12)


@settings(max_examples=150, deadline=None)
@given(
    choices=st.lists(text, max_size=25),
    queries=st.lists(text, min_size=1, max_size=20),
    measure=st.sampled_from(MEASURES),
    fold=st.booleans(),
    k=st.integers(1, 30),
    threshold=st.integers(0, 6),
)
def test_differential_against_the_pairwise_functions(choices, queries, measure, fold, k, threshold):
    c = qs.Collection(choices, measure, case_insensitive=fold)
    matrix = check_all(c, queries, choices)
    check_topk(c, queries, matrix, k)
    t = threshold / 6 if measure == "jaro_winkler" else threshold
    check_within(c, queries, matrix, t)
    check_pairs(c, choices, t)


def block_words(seed):
    """Queries of 1 to 40 code points, six of each length, from ASCII, Latin-1,
    Cyrillic, CJK and astral code points and U+0130 (which folds to two, so a
    query can cross 16 or 32 code points by folding); choices that repeat
    some queries and near copies of them, for ties."""
    rng = random.Random(seed)
    alphabet = ["a", "b", "A", "é", "ж", "東", "\U0001F600", "İ"]
    queries = [random_word(rng, alphabet, n) for n in (1, 2, 4, 15, 16, 17, 24, 31, 32, 33, 40) for _ in range(6)]
    choices = [random_word(rng, alphabet, rng.randrange(41)) for _ in range(80)]
    for q in queries[::5]:
        choices += [q, q + rng.choice(alphabet), q]
    return queries, choices


@pytest.mark.parametrize("fold", [False, True])
@pytest.mark.parametrize("measure", ["levenshtein", "osa"])
def test_many_queries_of_any_code_points(measure, fold):
    queries, choices = block_words(3)
    c = qs.Collection(choices, measure, case_insensitive=fold)
    matrix = check_all(c, queries, choices)
    for k in (1, 3, len(choices) + 5):
        check_topk(c, queries, matrix, k)
    for t in (0, 1, 2, 5):
        check_within(c, queries, matrix, t)
    for workers in (2, 3):
        assert c.all(queries, workers=workers).tolist() == matrix
        top = c.topk(queries, 3, workers=workers)
        assert top.indices.tolist() == c.topk(queries, 3).indices.tolist()


def test_long_strings_take_every_path():
    rng = np.random.default_rng(3)
    letters = list("abcé東")
    choices = ["".join(rng.choice(letters, size=rng.integers(50, 140))) for _ in range(60)]
    queries = choices[:2] + ["".join(rng.choice(letters, size=200))]
    for measure in MEASURES:
        c = qs.Collection(choices, measure)
        matrix = check_all(c, queries, choices)
        check_topk(c, queries, matrix, 4)
        check_within(c, queries, matrix, 0.6 if measure == "jaro_winkler" else 80)


ERRORS = [
    (lambda: qs.Collection(["a"], "hamming"), ValueError, "measure must be one of 'levenshtein', 'osa', 'jaro_winkler', not 'hamming'"),
    (lambda: qs.Collection(["a"], 3), TypeError, "measure must be a str, not int"),
    (lambda: qs.Collection("abc"), TypeError, "choices must be a sequence of str, not str"),
    (lambda: qs.Collection({"a", "b"}), TypeError, "choices must be a sequence of str, not set"),
    (lambda: qs.Collection(["a", 1]), TypeError, "choices[1] must be str, not int"),
    (lambda: qs.Collection(["a", None]), TypeError, "choices[1] must be str, not NoneType"),
    (lambda: qs.Collection(["a"], case_insensitive=1), TypeError, "case_insensitive must be a bool, not int"),
    (lambda: qs.Collection(["a"], "levenshtein", prefix_weight=0.1), ValueError, "prefix_weight applies only to measure='jaro_winkler'"),
    (lambda: qs.Collection(["a"], "jaro_winkler", prefix_weight=0.3), ValueError, "InvalidPrefixScale { value: 0.3 }"),
    (lambda: qs.Collection(["a"], "jaro_winkler", prefix_weight=float("nan")), ValueError, "InvalidPrefixScale { value: NaN }"),
    (lambda: qs.Collection(["a"]).topk("a", 0), ValueError, "k must be at least 1, not 0"),
    (lambda: qs.Collection(["a"]).topk("a", -3), ValueError, "k must be at least 1, not -3"),
    (lambda: qs.Collection(["a"]).topk("a", 1.5), TypeError, "'float' object cannot be interpreted as an integer"),
    (lambda: qs.Collection(["a"]).topk(["a", 2], 1), TypeError, "queries[1] must be str, not int"),
    (lambda: qs.Collection(["a"]).topk(5, 1), TypeError, "queries must be a str or a sequence of str, not int"),
    (lambda: qs.Collection(["a"]).all(["a"], workers=0), ValueError, "workers must be -1 (every core this process may use) or at least 1, not 0"),
    (lambda: qs.Collection(["a"]).all(["a"], workers=-2), ValueError, "workers must be -1 (every core this process may use) or at least 1, not -2"),
    (lambda: qs.Collection(["a"]).all(["a"], progress=3), TypeError, "progress must be a callable or None, not int"),
    (lambda: qs.Collection(["a"]).within("a"), ValueError, "give exactly one of max_distance and min_similarity"),
    (lambda: qs.Collection(["a"]).within("a", max_distance=1, min_similarity=0.5), ValueError, "give exactly one of max_distance and min_similarity"),
    (lambda: qs.Collection(["a"]).within("a", max_distance=-1), ValueError, "max_distance must be at least 0, not -1"),
    (lambda: qs.Collection(["a"]).within("a", min_similarity=0.5), ValueError, "a levenshtein collection takes max_distance, not min_similarity"),
    (lambda: qs.Collection(["a"], "jaro_winkler").pairs(max_distance=1), ValueError, "a jaro_winkler collection takes min_similarity, not max_distance"),
    (lambda: qs.Collection(["a"], "jaro_winkler").within("a", min_similarity=float("nan")), ValueError, "min_similarity must not be NaN"),
    (lambda: qs.Collection(["a"], "jaro_winkler").pairs(min_similarity=-0.5), ValueError, "min_similarity must be at least 0.0, not -0.5"),
    (lambda: qs.Collection(["a"], "jaro_winkler").pairs(min_similarity="0.5"), TypeError, "min_similarity must be a real number, not str"),
    (lambda: pickle.dumps(qs.Collection(["a"])), TypeError, "a quillmatch_search.Collection cannot be pickled: build it where it is used"),
]


@pytest.mark.parametrize("call, error, message", ERRORS)
def test_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    assert str(caught.value) == message


def test_a_lone_surrogate_is_refused_by_its_index():
    with pytest.raises(ValueError, match=r"queries\[0\] has no UTF-8 form"):
        qs.Collection(["a"]).topk(["\ud800"], 1)


def test_progress_counts_queries_up_to_the_total():
    c = qs.Collection([f"name {i}" for i in range(3000)])
    queries = [f"name {i}" for i in range(0, 3000, 10)]
    calls = []
    c.all(queries, progress=lambda done, total: calls.append((done, total)))
    assert calls and calls[-1] == (len(queries), len(queries))
    assert all(total == len(queries) for _, total in calls)
    assert [d for d, _ in calls] == sorted(d for d, _ in calls)


def test_pairs_progress_counts_choices():
    c = qs.Collection([f"n{i}" for i in range(500)])
    calls = []
    c.pairs(max_distance=1, progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (500, 500)


@pytest.mark.parametrize("workers", [1, 4])
def test_an_exception_from_progress_stops_the_call(workers):
    c = qs.Collection(["abcdefghij" * 3] * 20000)

    def fail(done, total):
        raise LookupError("stop here")

    with pytest.raises(LookupError, match="stop here"):
        c.topk(["abc"] * 50, 3, workers=workers, progress=fail)
    assert c.topk("abcdefghij" * 3, 2).indices.tolist() == [0, 1]


@pytest.mark.parametrize("workers", [1, 4])
def test_a_signal_during_a_call_raises_keyboard_interrupt(workers):
    c = qs.Collection([f"choice number {i}" for i in range(20000)])
    raised = []

    def interrupt(done, total):
        if not raised:
            raised.append(done)
            _thread.interrupt_main()  # what Ctrl-C does: the next look for signals raises

    with pytest.raises(KeyboardInterrupt):
        c.all([f"query {i}" for i in range(200)], workers=workers, progress=interrupt)
    assert raised
    assert c.topk("choice number 7", 1).indices.tolist() == [7]


def test_sigint_from_outside_ends_a_long_call(tmp_path):
    script = textwrap.dedent(
        """
        import sys, quillmatch_search as qs
        # Long strings, so that the call would run for minutes with a small result.
        c = qs.Collection(["ab" * 1500 + str(i) for i in range(200)], "osa")
        started = []
        def progress(done, total):
            if not started:
                started.append(1)
                print("started", flush=True)
        try:
            c.all(["ba" * 1500 + str(i) for i in range(5000)], workers=2, progress=progress)
        except KeyboardInterrupt:
            print("interrupted", c.topk("ab" * 1500 + "5", 1).indices.tolist(), flush=True)
        else:
            print("finished", flush=True)
        """
    )
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline() == "started\n"
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
    assert out == "interrupted [5]\n"
    assert child.returncode == 0


def test_many_threads_share_one_collection():
    rng = np.random.default_rng(11)
    choices = ["".join(rng.choice(list("abcdé"), size=rng.integers(1, 10))) for _ in range(5000)]
    queries = choices[:40]
    collections = {m: qs.Collection(choices, m, case_insensitive=True) for m in MEASURES}
    expected = {m: (c.topk(queries, 5), c.all(queries[:5])) for m, c in collections.items()}
    failures = []
    barrier = threading.Barrier(8)

    def hammer(seed):
        barrier.wait()
        for round in range(3):
            for m, c in collections.items():
                top = c.topk(queries, 5, workers=1 + (seed + round) % 3)
                if top.indices.tolist() != expected[m][0].indices.tolist():
                    failures.append((m, "topk"))
                if c.all(queries[:5]).tolist() != expected[m][1].tolist():
                    failures.append((m, "all"))

    threads = [threading.Thread(target=hammer, args=(s,)) for s in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_results_are_writable_arrays_of_their_own():
    c = qs.Collection(["a", "b"])
    m = c.all(["a"])
    m[0, 0] = 9
    assert c.all(["a"]).tolist() == [[0, 1]]


def test_chunked_forms_give_the_whole_result_in_pieces():
    c = qs.Collection([f"item {i}" for i in range(300)], "jaro_winkler")
    queries = [f"item {i}" for i in range(0, 300, 7)]
    whole = c.topk(queries, 3)
    pieces = list(c.topk_chunks(queries, 3, chunk_size=10))
    assert [start for start, _ in pieces] == list(range(0, len(queries), 10))
    assert np.concatenate([m.indices for _, m in pieces]).tolist() == whole.indices.tolist()
    rows = np.concatenate([m for _, m in c.all_chunks(queries, chunk_size=8)])
    assert rows.tolist() == c.all(queries).tolist()
    near = c.within(queries, min_similarity=0.95)
    got = []
    for start, part in c.within_chunks(queries, min_similarity=0.95, chunk_size=6):
        for r in range(len(part.indptr) - 1):
            got.append(part.indices[part.indptr[r] : part.indptr[r + 1]].tolist())
    assert got == [near.indices[near.indptr[r] : near.indptr[r + 1]].tolist() for r in range(len(queries))]


def test_the_module_needs_numpy_and_says_so(tmp_path):
    blocker = tmp_path / "numpy.py"
    blocker.write_text("raise ImportError('no numpy here')\n")
    run = subprocess.run(
        [sys.executable, "-c", "import quillmatch_search"],
        env={**os.environ, "PYTHONPATH": str(tmp_path)},
        capture_output=True,
        text=True,
    )
    assert run.returncode == 1
    assert "quillmatch_search needs numpy, which quillmatch itself does not: pip install 'quillmatch[search]'" in run.stderr
