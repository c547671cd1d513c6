"""Many threads at once: every function called from 12 threads together, long
(detached) batches among pairwise calls and failing calls, each outcome held
against the one computed beforehand on one thread; and batches whose candidate
lists other threads change, clear and drop meanwhile. The thread switch
interval is cut to a microsecond, so that threads interleave as finely as the
interpreter allows.

A candidate released while the core still reads it would show as a wrong
score only by chance in a plain build; under tools/run-sanitized or
tools/run-debug-malloc such a read is caught for certain."""

import ctypes
import gc
import queue
import random
import sys
import threading
import weakref

import pytest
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

THREADS = 12
DETACH_THRESHOLD = 10000
WAIT = 60  # seconds; only a hang comes anywhere near it

BATCHES = [
    pytest.param(levenshtein_batch, levenshtein_bp, id="levenshtein"),
    pytest.param(damerau_batch, damerau_bp, id="damerau"),
    pytest.param(jaro_winkler_batch, jaro_winkler_similarity, id="jaro_winkler"),
]


@pytest.fixture(autouse=True)
def fine_switching():
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield
    sys.setswitchinterval(interval)


def outcome(call):
    """What a call gives, in a form that compares by value."""
    try:
        return ("returned", call())
    except (TypeError, ValueError, LookupError) as error:
        return (type(error), str(error), getattr(error, "__notes__", None))


def run_threads(targets):
    """Runs every target on a thread of its own, all released together;
    re-raises the first exception that a thread raised."""
    start = threading.Barrier(len(targets))
    failures = []

    def run(target):
        try:
            start.wait()
            target()
        except BaseException as error:  # noqa: B036 - re-raised below
            failures.append(error)

    threads = [threading.Thread(target=run, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


# --- every function at once ---------------------------------------------------------


def mixed_calls():
    """Calls of every function: long lists that detach, short ones, pairwise
    calls, and calls that fail in binding, in conversion or in the core."""
    rng = random.Random(7)
    alphabet = "abcdeKITsn \u00e9\u00c9\u0130\u03a3\U0001f600"
    pool = ["".join(rng.choices(alphabet, k=rng.choice([0, 3, 8, 20, 64, 65, 150]))) for _ in range(40)]
    long_list = [pool[rng.randrange(len(pool))] for _ in range(DETACH_THRESHOLD + 500)]
    bad_item = long_list[:5000] + [3] + long_list[5000:]
    breaks = BreaksAfter(long_list, 6000)
    query, long_query = "Kitten sat", "Stra\u00dfe " * 12
    calls = [
        lambda: jaro_winkler_batch(query, long_list, p=0.3),
        lambda: jaro_winkler_batch(query, long_list, p=0.2),
        lambda: jaro_winkler_similarity(query, query, p=0.5),
    ]
    for batch in (levenshtein_batch, damerau_batch, jaro_winkler_batch):
        calls += [
            lambda b=batch: b(query, long_list),
            lambda b=batch: b(long_query, long_list, case_insensitive=True),
            lambda b=batch: b(query, tuple(pool), case_insensitive=True),
            lambda b=batch: b(query, bad_item),
            lambda b=batch: b(query, breaks),
            lambda b=batch: b(query, {"a"}),
            lambda b=batch: b(query, long_list, case_insensitive=1),
            lambda b=batch: b(query),
        ]
    for pairwise in (levenshtein_bp, damerau_bp, jaro_winkler_similarity):
        calls += [lambda p=pairwise, a=a, b=b: p(a, b, case_insensitive=True) for a, b in zip(pool[::3], pool[1::3])]
        calls += [
            lambda p=pairwise: p(long_query, query, max_len=Index(20)),
            lambda p=pairwise: p(query, None),
            lambda p=pairwise: p(query, "x\ud800"),
            lambda p=pairwise: p(query, query, foo=1),
        ]
    for probe in (_ingest_owned, _ingest_borrow, _ingest_borrow_and_deref):
        calls += [lambda p=probe: p(long_list), lambda p=probe: p(bad_item), lambda p=probe: p(breaks)]
    return calls


def test_every_function_from_many_threads_gives_the_single_thread_outcomes():
    calls = mixed_calls()
    expected = [outcome(call) for call in calls]
    assert {kind for kind, *_ in expected} == {"returned", TypeError, ValueError, LookupError, UnicodeEncodeError}
    mismatches = []

    def work(seed):
        order = list(range(len(calls))) * 2
        random.Random(seed).shuffle(order)
        for k in order:
            got = outcome(calls[k])
            if got != expected[k]:
                mismatches.append((seed, k, got, expected[k]))

    run_threads([lambda seed=seed: work(seed) for seed in range(THREADS)])
    assert mismatches == []


# --- candidate lists changed by other threads ------------------------------------------


class Counted(str):
    """A str whose live instances can be counted, and that calls the module
    from __del__, which runs on whichever thread lets go of the last
    reference: for a candidate that only a batch still holds, the thread that
    ran the batch.

    The count comes from weak references without callbacks, which the
    interpreter clears without running Python code. __del__ cannot keep it:
    on the free-threaded build, finalizers of objects that another thread
    released may run nested deep inside each other and hit RecursionError,
    and a lock taken there could be one the same thread already holds."""

    instances = []  # a weak reference to every instance ever made
    scores = set()  # what the module returned to the finalizers

    def __new__(cls, text):
        made = super().__new__(cls, text)
        cls.instances.append(weakref.ref(made))
        return made

    def __del__(self):
        Counted.scores.add(levenshtein_bp("kitten", "sitting"))

    @classmethod
    def alive(cls):
        cls.instances = [ref for ref in cls.instances if ref() is not None]
        return len(cls.instances)


class Signalling(list):
    """A list that tells the waiting threads when a call has started taking its
    items in and when it has taken the last one."""

    def __init__(self, items):
        super().__init__(items)
        self.started = threading.Event()
        self.converted = threading.Event()

    def __iter__(self):
        self.started.set()
        # A loop rather than `yield from`, which takes every item in without
        # once letting another thread run.
        for item in list.__iter__(self):
            yield item
        self.converted.set()


REPLACEMENTS = ["zzz", "kitten", "\U0001f600" * 3, ""]


def replace_items(candidates, rng):
    for _ in range(50):
        candidates[rng.randrange(len(candidates))] = Counted(rng.choice(REPLACEMENTS))


def append_items(candidates, rng):
    candidates.extend(Counted(rng.choice(REPLACEMENTS)) for _ in range(50))


def clear_items(candidates, rng):
    candidates.clear()


def refill_and_clear(candidates, rng):
    candidates[:] = [Counted(rng.choice(REPLACEMENTS)) for _ in range(20)]
    candidates.clear()


def batch_stress(batch, pairwise, change, wait_for, limit=None, rounds=3, batchers=3, changers=3):
    """Runs `batchers` threads that each call `batch` on a fresh list per
    round, while `changers` threads per batcher apply `change` to that list
    over and over: from the moment the list's `wait_for` event is set until the
    call returns, at most `limit` times. Every item is a new Counted object,
    so the list holds the only references to the items until the call takes
    its own, and the changers and the batcher drop the list after the call.
    Returns the texts and the result of every call, and the pairwise score of
    every text that a list ever held."""
    rng = random.Random(3)
    alphabet = "kitensag \u00e9\u4e2d"
    distinct = ["".join(rng.choices(alphabet, k=rng.choice([1, 6, 12, 70]))) for _ in range(30)]
    texts = [[rng.choice(distinct) for _ in range(DETACH_THRESHOLD + 100)] for _ in range(rounds)]
    queues = [queue.Queue() for _ in range(batchers)]
    calls = []

    def batcher(slot):
        for round_texts in texts:
            candidates = Signalling(Counted(text) for text in round_texts)
            done = threading.Event()
            for _ in range(changers):
                queues[slot].put((candidates, done))
            try:
                calls.append((round_texts, batch("kitten sat", candidates)))
            finally:
                done.set()
            del candidates
        for _ in range(changers):
            queues[slot].put(None)

    def changer(slot, seed):
        change_rng = random.Random(seed)
        while (job := queues[slot].get()) is not None:
            candidates, done = job
            del job
            assert getattr(candidates, wait_for).wait(WAIT)
            changes = 0
            while not done.is_set() and (limit is None or changes < limit):
                change(candidates, change_rng)
                changes += 1
            del candidates
            assert done.wait(WAIT)

    gc.collect()
    alive = Counted.alive()
    run_threads(
        [lambda s=slot: batcher(s) for slot in range(batchers)]
        + [lambda s=slot, c=c: changer(s, 10 * s + c) for slot in range(batchers) for c in range(changers)]
    )
    assert len(calls) == rounds * batchers
    # Every candidate the batches held was released, once.
    gc.collect()
    assert Counted.alive() == alive
    assert Counted.scores == {3}
    scores = {text: pairwise("kitten sat", text) for text in {*distinct, *REPLACEMENTS}}
    return calls, scores


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("change", [replace_items, append_items, refill_and_clear])
def test_lists_changed_after_conversion_keep_their_scores(batch, pairwise, change):
    calls, scores = batch_stress(batch, pairwise, change, wait_for="converted")
    for texts, result in calls:
        assert result == [scores[text] for text in texts]


@pytest.mark.parametrize("batch, pairwise", BATCHES)
def test_items_replaced_during_conversion_are_scored_as_taken(batch, pairwise):
    calls, scores = batch_stress(batch, pairwise, replace_items, wait_for="started")
    replaced = {scores[text] for text in REPLACEMENTS}
    for texts, result in calls:
        # Each position holds the score of its original item or of one that
        # replaced it before the iterator got there.
        assert len(result) == len(texts)
        assert all(got == scores[text] or got in replaced for text, got in zip(texts, result))


@pytest.mark.parametrize("batch, pairwise", BATCHES)
def test_items_appended_during_conversion_are_scored_after_the_others(batch, pairwise):
    # Bounded, so that the iterator reaches the end.
    calls, scores = batch_stress(batch, pairwise, append_items, wait_for="started", limit=40)
    appended = {scores[text] for text in REPLACEMENTS}
    for texts, result in calls:
        assert result[: len(texts)] == [scores[text] for text in texts]
        assert set(result[len(texts) :]) <= appended


@pytest.mark.parametrize("batch, pairwise", BATCHES)
def test_a_list_cleared_during_conversion_is_scored_up_to_the_clearing(batch, pairwise):
    calls, scores = batch_stress(batch, pairwise, clear_items, wait_for="started", limit=1)
    for texts, result in calls:
        # The iterator stops at the clearing; what it took is scored.
        assert result == [scores[text] for text in texts[: len(result)]]


@pytest.mark.parametrize("batch, pairwise", BATCHES)
@pytest.mark.parametrize("size", [500, DETACH_THRESHOLD + 100])
def test_a_tuples_items_stay_valid_while_other_threads_drop_every_other_reference(batch, pairwise, size):
    """The batch holds the tuple, not each item: its items must stay alive
    through the call, while the threads that made them drop the tuple and the
    items and make new strings of the same sizes meanwhile, and be released
    once, after it."""
    rng = random.Random(11)
    alphabet = "kitensag \u00e9\u4e2d"
    distinct = ["".join(rng.choices(alphabet, k=rng.choice([1, 6, 12, 70]))) for _ in range(30)]
    rounds, droppers = 3, 3
    texts = [[rng.choice(distinct) for _ in range(size)] for _ in range(rounds)]
    scores = {text: pairwise("kitten sat", text) for text in distinct}
    jobs = [queue.Queue() for _ in range(droppers)]
    results = []

    def batcher():
        for round_texts in texts:
            items = [Counted(text) for text in round_texts]
            held = [tuple(items)]
            calling = threading.Event()
            for job in jobs:
                job.put((items, held[0], calling))
            del items
            calling.set()
            # The call's argument is then the batcher's only reference.
            results.append((round_texts, batch("kitten sat", held.pop())))
        for job in jobs:
            job.put(None)

    def dropper(job):
        while (work := job.get()) is not None:
            items, candidates, calling = work
            del work
            assert calling.wait(WAIT)
            del candidates
            items.clear()
            del items
            churn = [Counted(text) for text in distinct * 50]
            del churn

    gc.collect()
    alive = Counted.alive()
    run_threads([batcher] + [lambda j=job: dropper(j) for job in jobs])
    assert [result for _, result in results] == [[scores[text] for text in t] for t, _ in results]
    gc.collect()
    assert Counted.alive() == alive
    assert Counted.scores <= {3}


FREE_THREADED = not getattr(sys, "_is_gil_enabled", lambda: True)()


def owning_thread(obj):
    """The free-threaded build's record of the thread that owns `obj`'s local
    reference count: the first word of its header, 0 once the object's counts
    have been merged into its shared count for good."""
    return ctypes.c_size_t.from_address(id(obj)).value


def test_a_detached_batch_has_released_its_references_when_it_returns():
    """Each thread's strings are back at their reference counts as soon as
    its own detached batch returns, whatever the other threads' batches do
    meanwhile; and no thread releases references for another, so that on the
    free-threaded build each thread's strings stay owned by that thread."""
    mismatches = []
    disowned = []
    reading_headers = threading.Lock()

    def work(seed):
        rng = random.Random(seed)
        candidates = ["".join(rng.choices("kitensag\u00e9", k=rng.randint(2, 12))) for _ in range(DETACH_THRESHOLD + 100)]
        before = [sys.getrefcount(text) for text in candidates]
        for _ in range(40):
            levenshtein_batch("kitten", candidates)
            after = [sys.getrefcount(text) for text in candidates]
            if after != before:
                mismatches.append((seed, sum(a != b for a, b in zip(after, before))))
        if FREE_THREADED:
            with reading_headers:  # ctypes itself is not made for many threads at once
                owner = owning_thread(object())
                disowned.append(sum(owning_thread(text) != owner for text in candidates))

    run_threads([lambda seed=seed: work(seed) for seed in range(8)])
    assert mismatches == []
    assert disowned == ([0] * 8 if FREE_THREADED else [])


# --- the interpreter exiting while a batch is detached ------------------------------

# A daemon thread scores batch after batch while the interpreter exits. The
# finalizer in sys keeps the interpreter finalizing for a good second, so
# batches end (and want to attach again) after no thread may attach any more.
# Python before 3.14 ends such a thread with pthread_exit, which unwinds the
# thread's C++ frames as if by an exception and, inside the module's noexcept
# frames, used to abort the whole process at exit.
DAEMON_AT_EXIT_SCRIPT = """
import os
import sys
import threading
import time

import quillmatch

candidates = ["acgt" * 120] * 10_000
started = threading.Event()

def score_forever():
    while True:
        quillmatch.levenshtein_batch("acgt" * 20, candidates)
        started.set()

threading.Thread(target=score_forever, daemon=True).start()
assert started.wait(60)

class SlowFinalizer:
    def __del__(self, sleep=time.sleep, write=os.write):
        write(1, b"finalizing\\n")
        sleep(1.0)
        write(1, b"finalized\\n")

sys.slow_finalizer = SlowFinalizer()

# A long batch on the finalizing thread itself must still return.
class BatchInFinalizer:
    def __del__(self, batch=quillmatch.levenshtein_batch, write=os.write):
        write(1, b"%d\\n" % len(batch("a", ["b"] * 20_000)))

sys.batch_in_finalizer = BatchInFinalizer()
"""


def test_a_daemon_thread_detached_while_the_interpreter_exits(run_python):
    done = run_python(DAEMON_AT_EXIT_SCRIPT, timeout=60)
    assert done.returncode == 0, done.stderr
    assert sorted(done.stdout.split()) == ["20000", "finalized", "finalizing"]
