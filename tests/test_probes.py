"""The ingestion probes: what they count, when they let go of the candidates,
and that they stay attached. Their refusals are the candidate-list
conversion's, tested for every function that takes candidates in
test_batch.py."""

import sys
import threading

import pytest

from quillmatch import _ingest_borrow, _ingest_borrow_and_deref, _ingest_owned

PROBES = [_ingest_owned, _ingest_borrow, _ingest_borrow_and_deref]

GIL_ENABLED = getattr(sys, "_is_gil_enabled", lambda: True)()


def fresh_text(text):
    """A new str object of its own, never interned or cached."""
    return "".join([text, "#"])[:-1]


def utf8_length(candidates):
    return sum(len(c.encode()) for c in candidates)


SAME = fresh_text("same")

CASES = [
    pytest.param([], id="empty-list"),
    pytest.param((), id="empty-tuple"),
    pytest.param(b"", id="empty-bytes"),
    pytest.param(["ab", "\u00e9", ""], id="utf8-bytes-not-characters"),
    pytest.param(("\u4e2d", "\U0001f600", "a\u20acb"), id="three-and-four-byte-forms"),
    pytest.param([SAME] * 5, id="one-object-five-times"),
    pytest.param(["x" * 1000, "", "y"] * 4000, id="12000-candidates"),
]


@pytest.mark.parametrize("candidates", CASES)
def test_counts_and_byte_lengths(candidates):
    assert _ingest_owned(candidates) == len(candidates)
    assert _ingest_borrow(candidates) == len(candidates)
    assert _ingest_borrow_and_deref(candidates) == utf8_length(candidates)


def test_known_answers():
    assert [probe(["ab", "\u00e9", ""]) for probe in PROBES] == [3, 3, 4]
    assert [type(probe([])) for probe in PROBES] == [int, int, int]


@pytest.mark.parametrize("probe", PROBES)
@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (([], []), {}, "{}() takes 1 positional arguments but 2 were given"),
        ((), {}, "{}() missing 1 required positional argument: 'candidates'"),
        (([],), {"candidates": []}, "{}() got multiple values for argument 'candidates'"),
        ((), {"items": []}, "{}() got an unexpected keyword argument 'items'"),
    ],
)
def test_binding_errors(probe, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        probe(*args, **kwargs)
    assert str(info.value) == message.format(probe.__name__)


@pytest.mark.parametrize("probe", PROBES)
def test_candidates_by_keyword(probe):
    assert probe(candidates=["ab"]) == (2 if probe is _ingest_borrow_and_deref else 1)


class Tracked(str):
    def __del__(self):
        self.log.append(("released", str(self)))


def logged_candidates(log, count):
    """A sequence whose items exist only while the probe holds them; the log
    shows when each is taken and when it is released."""

    class Candidates:
        def __getitem__(self, index):
            raise IndexError(index)

        def __iter__(self):
            for i in range(count):
                log.append(("taken", f"c{i}"))
                yield Tracked(f"c{i}")

    Tracked.log = log
    return Candidates()


@pytest.mark.parametrize(
    "probe, held",
    [(_ingest_owned, False), (_ingest_borrow, True), (_ingest_borrow_and_deref, True)],
)
def test_owned_copies_let_go_at_once_held_texts_at_the_end(probe, held):
    log = []
    probe(logged_candidates(log, 3))
    taken = [("taken", f"c{i}") for i in range(3)]
    released = [("released", f"c{i}") for i in range(3)]
    if held:
        assert log == taken + released
    else:
        assert log == [entry for pair in zip(taken, released) for entry in pair]


@pytest.mark.parametrize("probe", PROBES)
@pytest.mark.parametrize("bad", [None, 1, "x\ud800"], ids=["success", "not-a-str", "no-utf8"])
@pytest.mark.parametrize("count", [6, 10002])
def test_reference_counts_are_unchanged(probe, bad, count):
    distinct = [fresh_text("sitting"), fresh_text("k\u00e9tten"), fresh_text("")]
    candidates = [distinct[i % 3] for i in range(count)]
    if bad is not None:
        candidates[count // 2] = bad
    before = [sys.getrefcount(value) for value in distinct]
    for _ in range(2):
        try:
            probe(candidates)
        except (TypeError, UnicodeEncodeError):
            assert bad is not None
    assert [sys.getrefcount(value) for value in distinct] == before


@pytest.fixture
def slow_switching():
    """A switch interval far longer than any test: a thread that holds the GIL
    keeps it until it blocks or detaches, so another thread runs only then."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    try:
        yield
    finally:
        sys.setswitchinterval(before)


@pytest.mark.skipif(not GIL_ENABLED, reason="without a GIL every thread runs anyway")
@pytest.mark.parametrize("probe", PROBES)
def test_probes_stay_attached_even_for_long_lists(probe, slow_switching):
    candidates = [fresh_text("x" * 100)] * 1_000_000
    go = threading.Event()
    observed = []

    def observer():
        go.wait()
        observed.append("ran")

    thread = threading.Thread(target=observer)
    thread.start()
    try:
        # From go.set() on, the observer waits only for the GIL, which this
        # thread gives up only by blocking or detaching: so the observer can
        # have run by the end of the call only if the probe detached in it.
        go.set()
        probe(candidates)
        during = list(observed)
    finally:
        go.set()
        thread.join()
    assert during == []
    assert observed == ["ran"]
