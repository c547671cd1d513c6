"""The batch functions end to end: known answers, agreement with the pairwise
functions, the candidate-list conversion (shared with the ingestion probes)
and its errors, the detached section for long lists, threads, and reference
counts."""

import collections
import collections.abc
import json
import random
import sys
import threading
import time

import pytest

import quillmatch
from address_space import VM_SIZE_SOURCE
from sequences import BreaksAfter, OnlyGetitem
from quillmatch import (
    damerau_batch,
    damerau_bp,
    jaro_winkler_batch,
    jaro_winkler_similarity,
    levenshtein_batch,
    levenshtein_bp,
)

DETACH_THRESHOLD = 10000

BATCHES = [
    pytest.param(levenshtein_batch, levenshtein_bp, id="levenshtein"),
    pytest.param(damerau_batch, damerau_bp, id="damerau"),
    pytest.param(jaro_winkler_batch, jaro_winkler_similarity, id="jaro_winkler"),
]

# Every function that takes a candidate list, called with just that list;
# what it returns for no candidates and for TWO_CANDIDATES.
TWO_CANDIDATES = ["abd", "x\u00e9"]
CANDIDATE_TAKERS = [
    pytest.param(
        lambda candidates: levenshtein_batch("abc", candidates),
        [],
        [levenshtein_bp("abc", c) for c in TWO_CANDIDATES],
        id="levenshtein_batch",
    ),
    pytest.param(
        lambda candidates: damerau_batch("abc", candidates),
        [],
        [damerau_bp("abc", c) for c in TWO_CANDIDATES],
        id="damerau_batch",
    ),
    pytest.param(
        lambda candidates: jaro_winkler_batch("abc", candidates),
        [],
        [jaro_winkler_similarity("abc", c) for c in TWO_CANDIDATES],
        id="jaro_winkler_batch",
    ),
    pytest.param(quillmatch._ingest_owned, 0, 2, id="_ingest_owned"),
    pytest.param(quillmatch._ingest_borrow, 0, 2, id="_ingest_borrow"),
    pytest.param(quillmatch._ingest_borrow_and_deref, 0, 6, id="_ingest_borrow_and_deref"),
]

GIL_ENABLED = getattr(sys, "_is_gil_enabled", lambda: True)()

STR_REFUSED = "a str cannot be extracted into a list of candidates"


def fresh_text(text):
    """A new str object of its own, never interned or cached."""
    return "".join([text, "#"])[:-1]


class StrSubclass(str):
    pass


class HookedList(list):
    """A list that calls `after_last()` when its iterator is exhausted: inside
    a batch call, once the conversion has taken every item and before any
    candidate is scored."""

    def __init__(self, items, after_last):
        super().__init__(items)
        self.after_last = after_last

    def __iter__(self):
        yield from list.__iter__(self)
        self.after_last()


# --- known answers -------------------------------------------------------------


@pytest.mark.parametrize(
    "batch, query, candidates, kwargs, expected",
    [
        (levenshtein_batch, "saturday", ["sunday", "", "SATURDAY", "saturday", "\u00e9"], {}, [3, 8, 8, 0, 8]),
        (
            levenshtein_batch,
            "saturday",
            ["sunday", "", "SATURDAY", "saturday", "\u00e9"],
            {"case_insensitive": True},
            [3, 8, 0, 0, 8],
        ),
        (levenshtein_batch, "cafe", ["CAF\u00c9", "caf\u00e9", "CAFE"], {"case_insensitive": True}, [1, 1, 0]),
        (levenshtein_batch, "cafe", ["CAF\u00c9", "caf\u00e9", "CAFE"], {}, [4, 1, 4]),
        (levenshtein_batch, "Stra\u00dfe", ["STRASSE", "strasse", "stra\u00dfe"], {"case_insensitive": True}, [2, 2, 0]),
        (levenshtein_batch, "a" * 64, ["a" * 63 + "b"], {}, [1]),
        (levenshtein_batch, "a" * 65, ["a" * 64 + "b"], {}, [1]),
        # An empty query scores a candidate as the pairwise function does, so
        # folding counts U+0130 as the two code points it lowercases to.
        (levenshtein_batch, "", ["\u0130", "abc", ""], {"case_insensitive": True}, [2, 3, 0]),
        (levenshtein_batch, "", ["\u0130", "abc", ""], {}, [1, 3, 0]),
        (damerau_batch, "", ["\u0130", "abc", ""], {"case_insensitive": True}, [2, 3, 0]),
        (damerau_batch, "", ["\u0130", "abc", ""], {}, [1, 3, 0]),
        (damerau_batch, "saturday", ["sunday", "", "SATURDAY", "saturday", "\u00e9"], {}, [3, 8, 8, 0, 8]),
        (damerau_batch, "abcd", ["acbd", "badc", "dcba", "ABDC"], {}, [1, 2, 3, 4]),
        (damerau_batch, "ABCD", ["acbd", "badc", "dcba", "abdc"], {"case_insensitive": True}, [1, 2, 3, 1]),
        (damerau_batch, "ca", ["abc", "ac", "CA"], {"case_insensitive": True}, [3, 1, 0]),
        (damerau_batch, "abcd", ["acbd", "acbd", "badc"], {}, [1, 1, 2]),
        (damerau_batch, "a" * 65, ["a" * 64 + "b"], {}, [1]),
        (damerau_batch, "cafe", ["CAF\u00c9", "caf\u00e9", "CAFE"], {"case_insensitive": False}, [4, 1, 4]),
        (jaro_winkler_batch, "", ["", "a"], {}, [1.0, 0.0]),
        (jaro_winkler_batch, "abc", ["", "abc"], {}, [0.0, 1.0]),
        (jaro_winkler_batch, "MARTHA", ["MARHTA", "", "marhta"], {}, [0.9611111111111111, 0.0, 0.0]),
        (
            jaro_winkler_batch,
            "MARTHA",
            ["MARHTA", "", "marhta"],
            {"case_insensitive": True},
            [0.9611111111111111, 0.0, 0.9611111111111111],
        ),
        (jaro_winkler_batch, "MARTHA", ["M\u00c1RTHA"], {"case_insensitive": True}, [0.9]),
        (jaro_winkler_batch, "MARTHA", ["MARHTA"], {"p": 0.25}, [0.9861111111111112]),
        (jaro_winkler_batch, "MARTHA", ["MARHTA"], {"p": 0}, [0.9444444444444445]),
        (jaro_winkler_batch, "MARTHA", ["MARHTA"], {"p": None}, [0.9611111111111111]),
    ],
)
def test_known_scores(batch, query, candidates, kwargs, expected):
    assert batch(query, candidates, **kwargs) == expected


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("count", [0, 1, 5, DETACH_THRESHOLD])
def test_one_element_of_the_right_type_per_candidate(batch, pairwise, count):
    result = batch("kitten", ["sitting"] * count)
    assert type(result) is list
    assert len(result) == count
    element_type = float if batch is jaro_winkler_batch else int
    assert all(type(score) is element_type for score in result)


def test_scores_more_distinct_than_the_shared_floats_hold_are_all_right():
    # Equal scores share a float, from a table of at most a few thousand; a
    # list with more distinct scores than that gets the rest as floats of
    # their own, and every one is the pairwise score.
    rng = random.Random(11)
    query = "".join(rng.choices("abcdefgh", k=60))
    candidates = ["".join(rng.choices("abcdefghijkl", k=rng.randint(1, 200))) for _ in range(20000)]
    result = jaro_winkler_batch(query, candidates)
    assert len(set(result)) > 4096
    assert result == [jaro_winkler_similarity(query, c) for c in candidates]
    assert all(type(score) is float for score in result)


@pytest.mark.parametrize("batch, pairwise", BATCHES)
def test_repeated_objects_are_scored_at_every_position(batch, pairwise):
    near, far = fresh_text("sitting"), fresh_text("xylophone")
    candidates = [near, far, near, near, far]
    assert batch("kitten", candidates) == [pairwise("kitten", c) for c in candidates]


@pytest.mark.parametrize(
    "kwargs, candidates",
    [
        ({"p": 0.3}, []),
        ({"p": 0.3}, ["abc"] * DETACH_THRESHOLD),
        ({"p": 1}, ["abc"]),
        ({"p": -0.5, "case_insensitive": True}, ["abc"]),
        ({"p": float("nan")}, []),
    ],
)
def test_invalid_prefix_scale_is_value_error_even_without_candidates(kwargs, candidates):
    with pytest.raises(ValueError) as info:
        jaro_winkler_batch("abc", candidates, **kwargs)
    value = float(kwargs["p"])
    text = "NaN" if value != value else repr(value)
    assert info.value.args == (f"InvalidPrefixScale {{ value: {text} }}",)
    assert not hasattr(info.value, "__notes__")


# --- agreement with the pairwise functions --------------------------------------

# ASCII, non-ASCII (Latin-1, BMP, astral) and letters whose lowercase form
# differs or is longer.
ALPHABETS = {
    "ascii": "abcAB c",
    "non-ascii": "a\u00e9\u20ac\U0001f600b",
    "folding": "aAbB\u00e9\u00c9\u0130i\u03a3\u03c3\u0391 '",
    "mixed": "xyzXYZ\u00ff\u0100\u4e2d\U00010400",
}
LENGTHS = [0, 1, 2, 4, 5, 17, 63, 64, 65, 100, 130]


def near_variant(text, rng, alphabet):
    """`text` with a few random edits, so that many scores are high."""
    chars = list(text)
    for _ in range(rng.randint(0, 3)):
        i = rng.randint(0, len(chars))
        op = rng.choice("ids") if chars else "i"
        if op == "i":
            chars.insert(i, rng.choice(alphabet))
        elif i < len(chars):
            if op == "d":
                del chars[i]
            else:
                chars[i] = rng.choice(alphabet)
    return "".join(chars)


def random_batch(rng, alphabet):
    query = "".join(rng.choice(alphabet) for _ in range(rng.choice(LENGTHS)))
    candidates = []
    for _ in range(30):
        if rng.random() < 0.5:
            candidates.append(near_variant(query, rng, alphabet))
        else:
            candidates.append("".join(rng.choice(alphabet) for _ in range(rng.choice(LENGTHS))))
    return query, candidates


def pairwise_kwargs(batch, rng):
    """Options that both the batch and the pairwise function take."""
    if batch is jaro_winkler_batch:
        return {"p": rng.choice([None, 0.0, 0.1, 0.25, 0.05])}
    return {}


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("alphabet", list(ALPHABETS.values()), ids=list(ALPHABETS))
@pytest.mark.parametrize("case_insensitive", [None, False, True])
def test_batch_scores_are_the_pairwise_scores(batch, pairwise, alphabet, case_insensitive):
    rng = random.Random(len(alphabet) * 7 + (case_insensitive is True))
    for _ in range(12):
        query, candidates = random_batch(rng, alphabet)
        kwargs = {**pairwise_kwargs(batch, rng), "case_insensitive": case_insensitive}
        expected = [pairwise(query, c, **kwargs) for c in candidates]
        # == on floats: the batch must give the pairwise bits exactly.
        assert batch(query, candidates, **kwargs) == expected, (query, kwargs)


# Lists that are ASCII throughout, and the same lists with one candidate
# that is not ASCII at either end, or with str subclasses (which keep their
# text apart from the object) among them: whichever shape, every candidate
# scores what the pairwise function gives.
CANDIDATE_SHAPES = {
    "all-ascii": lambda words: words,
    "non-ascii-first": lambda words: ["caf\u00e9"] + words,
    "non-ascii-last": lambda words: words + ["\u0436\u0443\u043a"],
    "ascii-str-subclasses": lambda words: [StrSubclass(w) if i % 3 == 0 else w for i, w in enumerate(words)],
    "non-ascii-str-subclass-last": lambda words: words + [StrSubclass("na\u00efve")],
    "tuple": lambda words: tuple(words),
}


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("count", [40, DETACH_THRESHOLD])
@pytest.mark.parametrize("shape", CANDIDATE_SHAPES)
@pytest.mark.parametrize("fold", [False, True])
def test_ascii_candidates_mixed_with_others_anywhere_score_as_pairwise(batch, pairwise, count, shape, fold):
    rng = random.Random(count)
    # Empty candidates and candidates on both sides of 64 characters among them.
    words = ["".join(rng.choices("abcKXYZ", k=rng.choice([0, 3, 9, 16, 64, 65, 80]))) for _ in range(count)]
    candidates = CANDIDATE_SHAPES[shape](words)
    got = batch("KiTten", candidates, case_insensitive=fold)
    assert got == [pairwise("KiTten", c, case_insensitive=fold) for c in candidates]


def long_list(rng, query, alphabet, count):
    pool = [near_variant(query, rng, alphabet) for _ in range(60)]
    pool += ["".join(rng.choice(alphabet) for _ in range(rng.choice(LENGTHS))) for _ in range(60)]
    return [rng.choice(pool) for _ in range(count)]


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("query", ["Kitten sat", "Stra\u00dfe \u0130stanbul", "b" * 70])
@pytest.mark.parametrize("case_insensitive", [None, True])
def test_attached_and_detached_lists_score_alike(batch, pairwise, query, case_insensitive):
    rng = random.Random(query)
    candidates = long_list(rng, query, ALPHABETS["folding"] + "KitensaSr", DETACH_THRESHOLD)
    kwargs = {"case_insensitive": case_insensitive}
    cache = {}
    expected = [cache.setdefault(c, pairwise(query, c, **kwargs)) for c in candidates]
    assert batch(query, candidates[: DETACH_THRESHOLD - 1], **kwargs) == expected[:-1]  # attached
    assert batch(query, candidates, **kwargs) == expected  # detached


# --- the candidate-list conversion ------------------------------------------------


class LenRaises(OnlyGetitem):
    def __len__(self):
        raise RuntimeError("no length")


class LenAbsurd(OnlyGetitem):
    def __len__(self):
        return sys.maxsize


class LenOverflows(OnlyGetitem):
    def __len__(self):
        return 2**100


class LenNegative(OnlyGetitem):
    def __len__(self):
        return -1


class IterRaises(OnlyGetitem):
    def __iter__(self):
        raise LookupError("no iterator")


class IterNotIterator(OnlyGetitem):
    def __iter__(self):
        return 5


class RaisesStopIteration(OnlyGetitem):
    """Its iterator ends by raising StopIteration from a Python __next__."""

    def __iter__(self):
        return _ItemsIterator(self.items)


class _ItemsIterator:
    def __init__(self, items):
        self.rest = list(items)

    def __iter__(self):
        return self

    def __next__(self):
        if not self.rest:
            raise StopIteration
        return self.rest.pop(0)


class DictWithGetitem(dict):
    def __getitem__(self, index):
        return "abc"


class OnlyIter:
    def __iter__(self):
        return iter(["abc"])


# Registration makes isinstance true, but the gate is the sequence protocol.
collections.abc.Sequence.register(OnlyIter)


class Outer:
    class Inner:
        pass


@pytest.mark.parametrize("take, empty_result, two_result", CANDIDATE_TAKERS)
@pytest.mark.parametrize(
    "make",
    [
        pytest.param(lambda: list(TWO_CANDIDATES), id="list"),
        pytest.param(lambda: tuple(TWO_CANDIDATES), id="tuple"),
        pytest.param(lambda: collections.deque(TWO_CANDIDATES), id="deque"),
        pytest.param(lambda: type("ListSub", (list,), {})(TWO_CANDIDATES), id="list-subclass"),
        pytest.param(lambda: type("TupleSub", (tuple,), {})(TWO_CANDIDATES), id="tuple-subclass"),
        pytest.param(lambda: tuple(StrSubclass(c) for c in TWO_CANDIDATES), id="tuple-of-str-subclasses"),
        pytest.param(lambda: [StrSubclass(c) for c in TWO_CANDIDATES], id="str-subclass-items"),
        pytest.param(lambda: OnlyGetitem(TWO_CANDIDATES), id="only-getitem"),
        pytest.param(lambda: LenRaises(TWO_CANDIDATES), id="len-raises"),
        pytest.param(lambda: LenAbsurd(TWO_CANDIDATES), id="len-absurd"),
        pytest.param(lambda: LenOverflows(TWO_CANDIDATES), id="len-overflows"),
        pytest.param(lambda: LenNegative(TWO_CANDIDATES), id="len-negative"),
        pytest.param(lambda: RaisesStopIteration(TWO_CANDIDATES), id="stop-iteration"),
    ],
)
def test_sequences_of_str_are_accepted(take, empty_result, two_result, make):
    assert take(make()) == two_result


@pytest.mark.parametrize("take, empty_result, two_result", CANDIDATE_TAKERS)
@pytest.mark.parametrize("make", [lambda: b"", lambda: [], lambda: (), lambda: range(0), lambda: OnlyGetitem([])])
def test_empty_sequences_are_accepted(take, empty_result, two_result, make):
    result = take(make())
    assert type(result) is type(empty_result)
    assert result == empty_result


def generator():
    yield "abc"


@pytest.mark.parametrize("take, empty_result, two_result", CANDIDATE_TAKERS)
@pytest.mark.parametrize(
    "candidates, error_type, message",
    [
        ("abd", TypeError, STR_REFUSED),
        ("", TypeError, STR_REFUSED),
        (StrSubclass("abd"), TypeError, STR_REFUSED),
        ({"abd"}, TypeError, "'set' object is not an instance of 'Sequence'"),
        (frozenset(), TypeError, "'frozenset' object is not an instance of 'Sequence'"),
        ({"abd": 1}, TypeError, "'dict' object is not an instance of 'Sequence'"),
        (DictWithGetitem(), TypeError, "'DictWithGetitem' object is not an instance of 'Sequence'"),
        ({}.keys(), TypeError, "'dict_keys' object is not an instance of 'Sequence'"),
        (generator(), TypeError, "'generator' object is not an instance of 'Sequence'"),
        ((c for c in ["abd"]), TypeError, "'generator' object is not an instance of 'Sequence'"),
        (iter(["abd"]), TypeError, "'list_iterator' object is not an instance of 'Sequence'"),
        (OnlyIter(), TypeError, "'OnlyIter' object is not an instance of 'Sequence'"),
        (Outer.Inner(), TypeError, "'Outer.Inner' object is not an instance of 'Sequence'"),
        (None, TypeError, "'None' is not an instance of 'Sequence'"),
        (3, TypeError, "'int' object is not an instance of 'Sequence'"),
        (b"ab", TypeError, "'int' object is not an instance of 'str'"),
        (range(2), TypeError, "'int' object is not an instance of 'str'"),
        (["a", 1], TypeError, "'int' object is not an instance of 'str'"),
        (["a", None], TypeError, "'None' is not an instance of 'str'"),
        (["a", b"b"], TypeError, "'bytes' object is not an instance of 'str'"),
        ([["a"]], TypeError, "'list' object is not an instance of 'str'"),
        (["a", "x\ud800"], UnicodeEncodeError, None),
        (IterRaises(["a"]), LookupError, "no iterator"),
        (BreaksAfter(["a", "b", "c"], 2), LookupError, "broken after 2"),
        (IterNotIterator(["a"]), TypeError, None),
    ],
)
def test_refused_candidates(take, empty_result, two_result, candidates, error_type, message):
    with pytest.raises(BaseException) as info:
        take(candidates)
    assert type(info.value) is error_type
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == ["while processing 'candidates'"]


class Recorder:
    """Records every call of its dunder methods."""

    def __init__(self):
        self.calls = []

    def __getitem__(self, index):
        self.calls.append("__getitem__")
        raise IndexError(index)

    def __len__(self):
        self.calls.append("__len__")
        return 0

    def __iter__(self):
        self.calls.append("__iter__")
        return iter([])


def fake_numpy_bool(calls):
    def truth(self):
        calls.append("__bool__")
        return True

    return type("bool", (), {"__module__": "numpy", "__bool__": truth})()


@pytest.mark.parametrize(
    "call, param, candidates_touched",
    [
        (lambda c, ci: levenshtein_batch(None, c, case_insensitive=ci), "query", False),
        (lambda c, ci: damerau_batch("x\ud800", c, case_insensitive=ci), "query", False),
        (lambda c, ci: levenshtein_batch("a", [c, 1], case_insensitive=ci), "candidates", False),
        (lambda c, ci: jaro_winkler_batch("a", c, p="0.1", case_insensitive=ci), "p", True),
        (lambda c, ci: jaro_winkler_batch("a", c, p=0.1, case_insensitive=1), "case_insensitive", True),
        # A conversion error wins over the invalid prefix scale, which only
        # the core can find.
        (lambda c, ci: jaro_winkler_batch("a", c, p=0.3, case_insensitive=1), "case_insensitive", True),
    ],
)
def test_conversion_stops_at_the_first_bad_argument(call, param, candidates_touched):
    recorder, truth_calls = Recorder(), []
    with pytest.raises((TypeError, UnicodeEncodeError)) as info:
        call(recorder, fake_numpy_bool(truth_calls))
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert bool(recorder.calls) is candidates_touched
    assert truth_calls == []


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: levenshtein_batch(), "levenshtein_batch() missing 2 required positional arguments: 'query' and 'candidates'"),
        (lambda: damerau_batch("a"), "damerau_batch() missing 1 required positional argument: 'candidates'"),
        (
            lambda: levenshtein_batch("a", [], None, None),
            "levenshtein_batch() takes from 2 to 3 positional arguments but 4 were given",
        ),
        (
            lambda: jaro_winkler_batch("a", [], None, None, None),
            "jaro_winkler_batch() takes from 2 to 4 positional arguments but 5 were given",
        ),
        (lambda: jaro_winkler_batch("a", [], q=1), "jaro_winkler_batch() got an unexpected keyword argument 'q'"),
        (
            lambda: damerau_batch("a", [], query="b"),
            "damerau_batch() got multiple values for argument 'query'",
        ),
        # Binding errors come before every conversion.
        (lambda: levenshtein_batch(1, {"a"}, foo=1), "levenshtein_batch() got an unexpected keyword argument 'foo'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


def test_every_parameter_binds_by_keyword():
    assert jaro_winkler_batch(case_insensitive=True, p=0.1, candidates=["MARHTA"], query="martha") == [
        0.9611111111111111
    ]
    assert levenshtein_batch(candidates=["sitting"], query="kitten") == [3]


# --- threads -------------------------------------------------------------------


class Ticker:
    """A Python thread that notes the time about once a millisecond, whenever
    it gets to run Python code."""

    def __init__(self):
        self.ticks = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            self.ticks.append(time.perf_counter())
            time.sleep(0.001)

    def __enter__(self):
        self._thread.start()
        while not self.ticks:
            time.sleep(0.001)
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

    def between(self, start, end):
        return [t for t in self.ticks if start < t < end]


def timed_call(batch, query, items):
    """Runs the batch. Returns its result and the window from the end of the
    conversion (taken inside the call) to its return."""
    marks = []
    result = batch(query, HookedList(items, after_last=lambda: marks.append(time.perf_counter())))
    return result, marks[0], time.perf_counter()


def slow_batch_input(count):
    # A query longer than 64 code points takes the multi-word scan for every
    # candidate, and long candidates make the scoring take a good while.
    rng = random.Random(11)
    query = "".join(rng.choice("acgt") for _ in range(80))
    pool = ["".join(rng.choice("acgt") for _ in range(3000)) for _ in range(8)]
    return query, [pool[i % len(pool)] for i in range(count)]


def middle_quarters(start, end):
    quarter = (end - start) / 4
    return (start + quarter, start + 2 * quarter), (start + 2 * quarter, start + 3 * quarter)


def test_other_threads_run_while_a_long_list_is_scored():
    query, items = slow_batch_input(DETACH_THRESHOLD)
    with Ticker() as ticker:
        result, start, end = timed_call(levenshtein_batch, query, items)
    assert result == [levenshtein_bp(query, c) for c in items[:8]] * (DETACH_THRESHOLD // 8)
    # The other thread kept running all through the scoring, not only at its
    # edges.
    for window in middle_quarters(start, end):
        assert ticker.between(*window), (end - start, window)


@pytest.mark.skipif(not GIL_ENABLED, reason="without a GIL every thread runs anyway")
def test_a_short_list_is_scored_attached():
    query, items = slow_batch_input(DETACH_THRESHOLD - 1)
    with Ticker() as ticker:
        _, start, end = timed_call(levenshtein_batch, query, items)
    # Holding the GIL throughout, the call let no other Python code run.
    for window in middle_quarters(start, end):
        assert not ticker.between(*window), (end - start, window)


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("count", [50, DETACH_THRESHOLD])
@pytest.mark.parametrize("change", ["clear", "append"])
def test_changes_to_the_list_after_conversion_do_not_reach_the_scores(batch, pairwise, count, change):
    rng = random.Random(count)
    query = "kitten sat on the mat"
    originals = long_list(rng, query, "abcdefghijklmnopqrstuvwxyz \u00e9", count)
    expected = [pairwise(query, c) for c in originals]
    converted, changed, done = threading.Event(), threading.Event(), threading.Event()

    def change_the_list():
        converted.wait()
        # Once right after the conversion (the call waits for it), then over
        # and over while the candidates are scored.
        while True:
            if change == "clear":
                candidates.clear()
            else:
                candidates.extend(["zzz", "kitten"] * 10)
            changed.set()
            if done.is_set():
                return
            time.sleep(0.0005)

    def after_last():
        converted.set()
        assert changed.wait(30)

    candidates = HookedList(originals, after_last)
    changer = threading.Thread(target=change_the_list)
    changer.start()
    try:
        result = batch(query, candidates)
    finally:
        done.set()
        converted.set()
        changer.join()
    assert result == expected
    assert list(candidates) != originals


# --- reference counts ----------------------------------------------------------


class DelCounting(str):
    deleted = 0

    def __del__(self):
        type(self).deleted += 1


def counted_candidates(count, bad_at=None):
    """`count` candidates drawn from a few fresh strings (and a str subclass
    with __del__), with a refused item at `bad_at`."""
    distinct = [fresh_text("sitting"), fresh_text("k\u00e9tten"), DelCounting(fresh_text("mitten")), fresh_text("")]
    candidates = [distinct[i % len(distinct)] for i in range(count)]
    if bad_at is not None:
        candidates[bad_at] = 1
    return distinct, candidates


REFCOUNT_CASES = [
    (batch, failure)
    for batch in (levenshtein_batch, damerau_batch, jaro_winkler_batch)
    for failure in (None, "item halfway", "iterator halfway", "case_insensitive")
] + [(jaro_winkler_batch, "prefix scale")]


@pytest.mark.parametrize(
    "batch, failure", REFCOUNT_CASES, ids=[f"{b.__name__}-{f}" for b, f in REFCOUNT_CASES]
)
@pytest.mark.parametrize("count", [8, DETACH_THRESHOLD + 3])
def test_reference_counts_are_unchanged(batch, failure, count):
    query = fresh_text("kitten")
    distinct, candidates = counted_candidates(count, bad_at=count // 2 if failure == "item halfway" else None)
    kwargs = {}
    if failure == "iterator halfway":
        candidates = BreaksAfter(candidates, count // 2)
    elif failure == "case_insensitive":
        kwargs["case_insensitive"] = 1
    elif failure == "prefix scale":
        kwargs["p"] = 0.3
    watched = [query, *distinct]
    before = [sys.getrefcount(value) for value in watched]
    deleted_before = DelCounting.deleted
    for _ in range(2):
        if failure is None:
            assert len(batch(query, candidates, **kwargs)) == count
        else:
            with pytest.raises((TypeError, LookupError, ValueError)):
                batch(query, candidates, **kwargs)
    assert [sys.getrefcount(value) for value in watched] == before
    assert DelCounting.deleted == deleted_before


def test_a_str_subclass_is_deleted_once_the_last_list_lets_go():
    _, candidates = counted_candidates(DETACH_THRESHOLD)
    deleted_before = DelCounting.deleted
    levenshtein_batch("kitten", candidates)
    assert DelCounting.deleted == deleted_before
    del candidates, _
    assert DelCounting.deleted == deleted_before + 1


# The batch holds the only references to its candidates once the list has
# been cleared at the end of the conversion, so the release of the last
# reference to Noisy happens inside the call: deferred while detached, carried
# out once attached again. Its __del__ calls the module, including a batch
# long enough to detach and defer releases of its own.
DELETED_DURING_CALL_SCRIPT = """
import quillmatch

log = []

class Noisy(str):
    def __del__(self):
        log.append(("del", quillmatch.levenshtein_bp("kitten", "sitting"),
                    quillmatch.levenshtein_batch("a", ["b", "a"] * 5000)[:2]))

class ClearedAfterConversion(list):
    def __iter__(self):
        yield from list.__iter__(self)
        self.clear()

candidates = ClearedAfterConversion([Noisy("abc")] + ["abd"] * {count})
result = quillmatch.levenshtein_batch("abc", candidates)
log.append(("returned", result[:2], len(result)))
print(log)
"""


@pytest.mark.parametrize("count", [10, DETACH_THRESHOLD])
def test_del_of_a_candidate_released_by_the_call_may_call_the_module(run_python, count):
    done = run_python(DELETED_DURING_CALL_SCRIPT.replace("{count}", str(count)), timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == str([("del", 3, [1, 0]), ("returned", [0, 1], count + 1)])


# --- faults --------------------------------------------------------------------

# The query's code points alone take 40 MB, and the limit leaves far less
# room, so scoring the first candidate runs out of memory, detached. The
# C++ exception unwinds through the detached section, which attaches the
# thread again before MemoryError is raised; nothing it held is kept.
DETACHED_MEMORY_ERROR_SCRIPT = """
import json
import resource
import sys

import quillmatch

""" + VM_SIZE_SOURCE + """
query = "\\u00e9" * 10_000_000
candidates = ["\\u00e9b"] * 10_000
refcounts = [sys.getrefcount(query), sys.getrefcount(candidates[0])]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 48 * 2**20, hard))
outcomes = []
sizes = []
for _ in range(3):
    for batch in [quillmatch.levenshtein_batch, quillmatch.damerau_batch, quillmatch.jaro_winkler_batch]:
        try:
            batch(query, candidates)
            outcomes.append("returned")
        except MemoryError:
            outcomes.append("MemoryError")
    sizes.append(vm_size())
# The first round leaves the allocator holding on to what it mapped; after
# that, a leak would show as growth from round to round.
growth = sizes[-1] - sizes[0]
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
after = [sys.getrefcount(query), sys.getrefcount(candidates[0])]
small = quillmatch.levenshtein_batch("kitten", ["sitting"] * 10_000)[:1]
print(json.dumps([outcomes, growth, after == refcounts, small]))
"""


@pytest.mark.unsanitized
def test_memory_exhausted_while_detached_raises_memory_error_attached(run_python):
    done = run_python(DETACHED_MEMORY_ERROR_SCRIPT)
    assert done.returncode == 0, done.stderr
    outcomes, growth, refcounts_kept, small = json.loads(done.stdout)
    assert outcomes == ["MemoryError"] * 9
    assert growth < 4 * 2**20
    assert refcounts_kept
    assert small == [3]


# collections.abc cannot be imported on first use: the call faults, and the
# import is tried again on the next call. The fault exception class got that
# way is then raised by Python code that the conversion calls.
SEQUENCE_IMPORT_FAULT_SCRIPT = """
import collections.abc
import sys

# Blocked already while the module is imported, which imports it first.
saved = sys.modules["collections.abc"]
sys.modules["collections.abc"] = None
import quillmatch

def outcome(call):
    try:
        return ("returned", call())
    except BaseException as error:
        outcome.error = error
        return (type(error).__name__, isinstance(error, Exception), error.args,
                getattr(error, "__notes__", None))

print(outcome(lambda: quillmatch._ingest_borrow("no")))
print(outcome(lambda: quillmatch.levenshtein_batch("a", ["b"])))
fault_class = type(outcome.error)
print(outcome(lambda: quillmatch._ingest_owned([])))
sys.modules["collections.abc"] = saved
print(outcome(lambda: quillmatch.levenshtein_batch("a", ["b"])))
sys.modules["collections.abc"] = None
print(outcome(lambda: quillmatch.damerau_batch("a", {"b"})))
sys.modules["collections.abc"] = saved

class FaultingIter:
    def __getitem__(self, index):
        raise IndexError(index)
    def __iter__(self):
        yield "a"
        raise fault_class("raised by the iterator")

class FaultingLen(FaultingIter):
    def __len__(self):
        raise fault_class("raised by __len__")
    def __iter__(self):
        return iter(["a"])

print(outcome(lambda: quillmatch.levenshtein_batch("a", FaultingIter())))
print(outcome(lambda: quillmatch._ingest_owned(FaultingLen())))
"""


def test_failed_import_of_sequence_faults_and_faults_pass_through_the_conversion(run_python):
    done = run_python(SEQUENCE_IMPORT_FAULT_SCRIPT)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    message = "collections.abc.Sequence could not be imported"
    noted = ["while processing 'candidates'"]
    fault = str(("NativeFault", False, (message,), None))
    assert lines == [
        # A str is refused before the gate needs Sequence.
        str(("TypeError", True, (STR_REFUSED,), noted)),
        fault,
        fault,  # tried again, failed again
        str(("returned", [1])),
        # Once imported, it is kept.
        str(("TypeError", True, ("'set' object is not an instance of 'Sequence'",), noted)),
        # The module's own fault exception, raised by called Python code, is
        # raised anew as a fault, not noted, and not discarded with the
        # errors of __len__.
        str(("NativeFault", False, ("raised by the iterator",), None)),
        str(("NativeFault", False, ("raised by __len__",), None)),
    ]
    assert done.stderr.count(f"quillmatch: internal fault: {message}") == 2
    assert "ModuleNotFoundError" in done.stderr
    banner = "quillmatch: the fault exception was raised by Python code called from native code:"
    assert done.stderr.count(banner) == 2


# The import of the module imports collections.abc, so that no batch needs
# to: a batch still names Sequence once it can no longer be imported. An
# import interrupted by anything but an Exception fails with it.
SEQUENCE_AT_IMPORT_SCRIPT = """
import collections.abc
import sys

class Interrupting:
    def find_spec(self, name, path=None, target=None):
        if name == "collections.abc":
            raise KeyboardInterrupt

saved = sys.modules.pop("collections.abc")
sys.meta_path.insert(0, Interrupting())
try:
    import quillmatch
except KeyboardInterrupt:
    print("interrupted")
sys.meta_path.pop(0)
sys.modules["collections.abc"] = saved

import quillmatch
sys.modules["collections.abc"] = None
print(quillmatch.levenshtein_batch("a", ["b"]))
try:
    quillmatch.damerau_batch("a", {"b"})
except TypeError as error:
    print(error)
"""


def test_the_import_of_the_module_imports_sequence(run_python):
    done = run_python(SEQUENCE_AT_IMPORT_SCRIPT)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["interrupted", "[1]", "'set' object is not an instance of 'Sequence'"]
    assert done.stderr == ""


# --- arrays kept between calls ---------------------------------------------------


def test_consecutive_calls_of_every_size_on_many_threads_score_right():
    # Each thread keeps the arrays of its last batch for its next one: calls
    # of growing and shrinking sizes, across the detach threshold, through
    # all three functions in turn, must each give their own scores.
    rng = random.Random(11)
    pool = ["".join(rng.choices("abcd\u00e9K", k=rng.randint(0, 20))) for _ in range(300)]
    sizes = [0, 3, DETACH_THRESHOLD + 5, 1, DETACH_THRESHOLD - 1, 40, 2 * DETACH_THRESHOLD, 0, 7]
    expected = {}
    for pairwise in (levenshtein_bp, damerau_bp, jaro_winkler_similarity):
        expected[pairwise] = {c: pairwise("kitten", c) for c in pool}
    failures = []

    def run(seed):
        local = random.Random(seed)
        for size in sizes:
            for batch, pairwise in (param.values for param in BATCHES):
                candidates = [local.choice(pool) for _ in range(size)]
                got = batch("kitten", candidates)
                if got != [expected[pairwise][c] for c in candidates]:
                    failures.append((batch.__name__, size))

    threads = [threading.Thread(target=run, args=(seed,)) for seed in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("change", ["swap", "shrink"])
def test_a_plain_list_changed_by_another_thread_while_it_is_taken_in(batch, pairwise, change):
    # Without a GIL the list can change while the batch takes it in: each
    # candidate is whatever the list held at its place at that moment, and
    # the list ends where it ended then. With a GIL the batch sees one state.
    rng = random.Random(5)
    query = "kitten"
    first = ["".join(rng.choices("kitenKsg\u00e9", k=rng.randint(1, 12))) for _ in range(20_000)]
    other = ["".join(rng.choices("abc", k=rng.randint(1, 12))) for _ in range(20_000)]
    second = other if change == "swap" else first[: len(first) // 2]
    scores = {c: pairwise(query, c) for c in first + other}
    candidates = list(first)
    stop = threading.Event()

    def keep_changing():
        while not stop.is_set():
            candidates[:] = second
            candidates[:] = first

    changer = threading.Thread(target=keep_changing)
    changer.start()
    try:
        results = [batch(query, candidates) for _ in range(20)]
    finally:
        stop.set()
        changer.join()
    for result in results:
        assert len(second) <= len(result) <= len(first)
        for i, score in enumerate(result):
            assert score in (scores[first[i]], scores[second[i]] if i < len(second) else None)


REPEATED_BATCH_FAULTS = """
import gc, json, resource, quillmatch
batch = getattr(quillmatch, "{name}")
candidates = ["w%05d" % i for i in range(100_000)]
gc.disable()
faults = []
result = batch("kitten", candidates)
for _ in range(2):
    before = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
    result = batch("kitten", candidates)
    faults.append(resource.getrusage(resource.RUSAGE_SELF).ru_minflt - before)
print(json.dumps(faults))
"""


@pytest.mark.unsanitized
@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="glibc's allocator")
@pytest.mark.parametrize("name", ["levenshtein_batch", "damerau_batch", "jaro_winkler_batch"])
def test_the_third_of_three_equal_batches_reuses_the_pages_of_the_first(run_python, name):
    # In a fresh process the allocator's mmap threshold has not yet moved: the
    # first result lists must not each be a mapping of their own, which every
    # call would fault in anew. Each call's list reuses the pages of the list
    # dropped before it, so the third call takes no fault per page of its
    # list (100000 pointers: about 200 pages).
    done = run_python(REPEATED_BATCH_FAULTS.format(name=name))
    assert done.returncode == 0, done.stderr
    second, third = json.loads(done.stdout)
    assert third < 50, (second, third)


class CallsBatchWhileIterated:
    """A sequence whose iteration runs a batch of its own on the same thread,
    while the outer batch holds its arrays."""

    def __init__(self, items, inner):
        self.items = items
        self.inner = inner
        self.inner_results = []

    def __getitem__(self, index):
        return self.items[index]

    def __iter__(self):
        for i, item in enumerate(self.items):
            if i == len(self.items) // 2:
                batch, candidates = self.inner
                self.inner_results.append(batch("sitting", candidates))
            yield item


@pytest.mark.parametrize("count", [5, DETACH_THRESHOLD + 10])
def test_a_batch_run_while_another_is_taking_its_candidates_scores_both(count):
    rng = random.Random(12)
    outer = ["".join(rng.choices("abcK", k=rng.randint(0, 9))) for _ in range(count)]
    inner = ["".join(rng.choices("abcK", k=rng.randint(0, 9))) for _ in range(count + 3)]
    sequence = CallsBatchWhileIterated(outer, (damerau_batch, inner))
    got = levenshtein_batch("kitten", sequence)
    assert got == [levenshtein_bp("kitten", c) for c in outer]
    assert sequence.inner_results == [[damerau_bp("sitting", c) for c in inner]]
    # The next calls on this thread reuse what either call kept.
    assert jaro_winkler_batch("kitten", inner) == [jaro_winkler_similarity("kitten", c) for c in inner]
    assert levenshtein_batch("kitten", outer) == got
