"""Reference and memory leaks: every exported function, called many times on
success and on every kind of failure, leaves the reference counts of its
arguments (and of the candidates inside them) and the number of memory blocks
that CPython's allocator holds exactly as they were."""

import gc
import itertools
import sys

import pytest

import quillmatch
from sequences import BreaksAfter
from stand_ins import Index
from quillmatch import (
    _ingest_borrow,
    _ingest_borrow_and_deref,
    _ingest_owned,
    damerau_batch,
    damerau_bp,
    jaro_winkler_batch,
    jaro_winkler_similarity,
    levenshtein_batch,
    levenshtein_bp,
)

WARM_UP = 5
LOOPS = 200
DETACH_THRESHOLD = 10000


def fresh_text(text):
    """A new str object of its own, never interned or cached."""
    return "".join([text, "#"])[:-1]


class BrokenIndex:
    def __index__(self):
        raise ZeroDivisionError("no index")


class BrokenFloat:
    def __float__(self):
        raise ZeroDivisionError("no float")


def broken_truth(self):
    raise ZeroDivisionError("truth unknown")


# A numpy boolean scalar by name and module, whose truth slot fails.
BrokenNumpyBool = type("bool", (), {"__module__": "numpy", "__bool__": broken_truth})


class BreaksHalfway(BreaksAfter):
    """A sized sequence whose iterator yields half of its items, then fails."""

    def __init__(self, items):
        super().__init__(items, len(items) // 2)

    def __len__(self):
        return len(self.items)


SHORT = fresh_text("kitten")
OTHER = fresh_text("sitting")
LONG = fresh_text("Stra\u00dfe \u0130stanbul " * 8)  # non-ASCII, more than 64 code points
SURROGATE = fresh_text("x\ud800")
POOL = [fresh_text("sitting"), fresh_text("k\u00e9tten"), fresh_text(""), fresh_text("M\u00c1RTHA" * 12)]


def candidates(count, bad=None):
    """`count` candidates drawn from POOL, with `bad` in the middle."""
    items = [POOL[i % len(POOL)] for i in range(count)]
    if bad is not None:
        items[count // 2] = bad
    return items


SHORT_LIST = candidates(9)
LONG_LIST = candidates(DETACH_THRESHOLD + 1)
BAD_ITEM_LIST = candidates(DETACH_THRESHOLD + 1, bad=Index(1))
SURROGATE_LIST = candidates(11, bad=SURROGATE)
BREAKS_HALFWAY = BreaksHalfway(candidates(DETACH_THRESHOLD + 1))


def pairwise_cases(function, cutoff):
    name = function.__name__
    return [
        pytest.param(function, (SHORT, OTHER), {}, None, id=f"{name}-success"),
        pytest.param(
            function,
            (LONG, SHORT),
            {"max_len": Index(1000), "case_insensitive": True, "score_cutoff": cutoff},
            None,
            id=f"{name}-success-folded-with-options",
        ),
        pytest.param(function, (SHORT,), {}, TypeError, id=f"{name}-missing"),
        pytest.param(function, (SHORT, OTHER), {"foo": Index(1)}, TypeError, id=f"{name}-unexpected-keyword"),
        pytest.param(function, (SHORT, OTHER), {"str_1": LONG}, TypeError, id=f"{name}-multiple-values"),
        pytest.param(function, (SHORT, OTHER) + (None,) * 5, {}, TypeError, id=f"{name}-too-many"),
        pytest.param(function, (Index(1), OTHER), {}, TypeError, id=f"{name}-str_1-not-a-str"),
        pytest.param(function, (SHORT, SURROGATE), {}, UnicodeEncodeError, id=f"{name}-str_2-no-utf8"),
        pytest.param(function, (SHORT, OTHER), {"max_len": BrokenIndex()}, ZeroDivisionError, id=f"{name}-failing-index"),
        pytest.param(function, (SHORT, OTHER), {"max_len": -1}, OverflowError, id=f"{name}-negative-max_len"),
        pytest.param(function, (SHORT, OTHER), {"case_insensitive": Index(1)}, TypeError, id=f"{name}-not-a-bool"),
        pytest.param(
            function, (SHORT, OTHER), {"case_insensitive": BrokenNumpyBool()}, ZeroDivisionError, id=f"{name}-failing-bool"
        ),
        pytest.param(function, (LONG, SHORT), {"max_len": Index(7)}, ValueError, id=f"{name}-input-too-long"),
    ]


def batch_cases(function):
    name = function.__name__
    return [
        pytest.param(function, (SHORT, SHORT_LIST), {}, None, id=f"{name}-success"),
        pytest.param(function, (SHORT, LONG_LIST), {"case_insensitive": True}, None, id=f"{name}-success-detached"),
        pytest.param(function, (SHORT,), {}, TypeError, id=f"{name}-missing"),
        pytest.param(function, (SHORT, SHORT_LIST), {"foo": Index(1)}, TypeError, id=f"{name}-unexpected-keyword"),
        pytest.param(function, (Index(1), SHORT_LIST), {}, TypeError, id=f"{name}-query-not-a-str"),
        pytest.param(function, (SURROGATE, SHORT_LIST), {}, UnicodeEncodeError, id=f"{name}-query-no-utf8"),
        pytest.param(function, (SHORT, LONG), {}, TypeError, id=f"{name}-str-refused"),
        pytest.param(function, (SHORT, frozenset(POOL)), {}, TypeError, id=f"{name}-no-sequence"),
        pytest.param(function, (SHORT, BAD_ITEM_LIST), {}, TypeError, id=f"{name}-item-halfway-not-a-str"),
        pytest.param(function, (SHORT, SURROGATE_LIST), {}, UnicodeEncodeError, id=f"{name}-item-no-utf8"),
        pytest.param(function, (SHORT, BREAKS_HALFWAY), {}, LookupError, id=f"{name}-iterator-fails-halfway"),
        pytest.param(function, (SHORT, tuple(LONG_LIST)), {}, None, id=f"{name}-tuple-detached"),
        pytest.param(function, (SHORT, tuple(BAD_ITEM_LIST)), {}, TypeError, id=f"{name}-tuple-item-not-a-str"),
        pytest.param(function, (SHORT, tuple(SURROGATE_LIST)), {}, UnicodeEncodeError, id=f"{name}-tuple-item-no-utf8"),
        pytest.param(function, (SHORT, LONG_LIST), {"case_insensitive": Index(1)}, TypeError, id=f"{name}-not-a-bool"),
        pytest.param(
            function, (SHORT, LONG_LIST), {"case_insensitive": BrokenNumpyBool()}, ZeroDivisionError, id=f"{name}-failing-bool"
        ),
    ]


def probe_cases(function):
    name = function.__name__
    return [
        pytest.param(function, (SHORT_LIST,), {}, None, id=f"{name}-success"),
        pytest.param(function, (LONG_LIST,), {}, None, id=f"{name}-success-long"),
        pytest.param(function, (SHORT_LIST, SHORT_LIST), {}, TypeError, id=f"{name}-too-many"),
        pytest.param(function, (), {"items": SHORT_LIST}, TypeError, id=f"{name}-unexpected-keyword"),
        pytest.param(function, (LONG,), {}, TypeError, id=f"{name}-str-refused"),
        pytest.param(function, (BAD_ITEM_LIST,), {}, TypeError, id=f"{name}-item-halfway-not-a-str"),
        pytest.param(function, (SURROGATE_LIST,), {}, UnicodeEncodeError, id=f"{name}-item-no-utf8"),
        pytest.param(function, (BREAKS_HALFWAY,), {}, LookupError, id=f"{name}-iterator-fails-halfway"),
        pytest.param(function, (tuple(LONG_LIST),), {}, None, id=f"{name}-tuple"),
        pytest.param(function, (tuple(BAD_ITEM_LIST),), {}, TypeError, id=f"{name}-tuple-item-not-a-str"),
    ]


CASES = [
    *pairwise_cases(levenshtein_bp, Index(5)),
    *pairwise_cases(damerau_bp, Index(5)),
    *pairwise_cases(jaro_winkler_similarity, 0.5),
    pytest.param(jaro_winkler_similarity, (SHORT, OTHER), {"p": 0.3}, ValueError, id="jaro_winkler_similarity-bad-p"),
    pytest.param(jaro_winkler_similarity, (SHORT, OTHER), {"p": BrokenFloat()}, ZeroDivisionError, id="jaro_winkler_similarity-failing-float"),
    pytest.param(
        jaro_winkler_similarity, (SHORT, OTHER), {"score_cutoff": LONG}, TypeError, id="jaro_winkler_similarity-cutoff-not-a-number"
    ),
    *batch_cases(levenshtein_batch),
    *batch_cases(damerau_batch),
    *batch_cases(jaro_winkler_batch),
    pytest.param(jaro_winkler_batch, (SHORT, SHORT_LIST), {"p": 0.3}, ValueError, id="jaro_winkler_batch-bad-p"),
    pytest.param(jaro_winkler_batch, (SHORT, LONG_LIST), {"p": 0.3}, ValueError, id="jaro_winkler_batch-bad-p-detached"),
    pytest.param(jaro_winkler_batch, (SHORT, LONG_LIST), {"p": BrokenFloat()}, ZeroDivisionError, id="jaro_winkler_batch-failing-float"),
    *probe_cases(_ingest_owned),
    *probe_cases(_ingest_borrow),
    *probe_cases(_ingest_borrow_and_deref),
]


def test_every_exported_function_has_cases():
    covered = {param.values[0].__name__ for param in CASES}
    assert covered == set(quillmatch.__all__)


def watched_objects(args, kwargs):
    """The arguments and, for sequences, the distinct objects inside them;
    not None, booleans and numbers, which are shared with the whole
    interpreter (and before 3.12 have reference counts that move with it)."""
    objects = {}
    for value in (*args, *kwargs.values()):
        objects[id(value)] = value
        items = getattr(value, "items", value)
        if isinstance(items, (list, tuple, frozenset)):
            for item in items:
                objects[id(item)] = item
    return [value for value in objects.values() if value is not None and type(value) not in (bool, int, float)]


def call_once(function, args, kwargs, error):
    try:
        function(*args, **kwargs)
    except BaseException as raised:  # noqa: B036 - any other exception is a failure
        if type(raised) is not error:
            raise
        return
    assert error is None, f"{function.__name__} returned instead of raising {error.__name__}"


def counts(watched):
    return [sys.getrefcount(value) for value in watched]


def blocks_allocated_by(run):
    """How many more memory blocks CPython's allocator holds after `run()`.
    Always 0 where pymalloc is not used (PYTHONMALLOC=malloc, as under the
    sanitizers, whose leak check takes over): nothing is counted there."""
    gc.collect()
    before = sys.getallocatedblocks()
    run()
    gc.collect()
    after = sys.getallocatedblocks()
    # `before` is an int object of its own, allocated just after the count.
    return after - before - 1 if before else after


@pytest.mark.parametrize("function, args, kwargs, error", CASES)
def test_repeated_calls_leak_nothing(function, args, kwargs, error):
    watched = watched_objects(args, kwargs)

    def call_many(loops):
        for _ in itertools.repeat(None, loops):
            call_once(function, args, kwargs, error)

    call_many(WARM_UP)
    gc.collect()  # what earlier tests left behind may hold the arguments too
    refcounts = counts(watched)
    assert blocks_allocated_by(lambda: call_many(LOOPS)) == 0
    assert counts(watched) == refcounts
