"""The process around the module: forking while other threads run detached
batches, and the interpreter exiting while daemon threads are in them. Each
case runs in a fresh interpreter, so that a hang or an abort fails the test
instead of the test run."""

import os
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

from daemon_exit import INTERPRETER_READS_FREED_THREAD_STATES, freed_memory_is_poisoned

THREADS = 8
CANDIDATES = 20_000  # at least the detach threshold

# The part of the scripts that keeps THREADS threads scoring detached batches,
# each against a list of its own, until `stop` is set. Every list repeats one
# str object, its thread's `own` text, so that its reference count shows how
# many references the batches hold. The first batch is scored before the
# threads start: a fork during an import in another thread can leave the
# child waiting on the import's lock, whatever the module does, and a first
# batch imported collections.abc once.
BATCH_THREADS = f"""
import sys
import threading
import warnings

import quillmatch

# Forking a process with threads is what these scripts are about.
warnings.filterwarnings("ignore", category=DeprecationWarning)

THREADS = {THREADS}
CANDIDATES = {CANDIDATES}
own = [str(t) + "-acgtacgtacgtacgtacgtacgtacgtacgt" for t in range(THREADS)]
lists = [[text] * CANDIDATES for text in own]
stop = threading.Event()
running = threading.Barrier(THREADS + 1)

def references():
    return [sys.getrefcount(text) for text in own]

at_rest = references()
quillmatch.levenshtein_batch("acgtacgtacgt", lists[0])

def score_until_stopped(candidates):
    running.wait()
    while not stop.is_set():
        quillmatch.levenshtein_batch("acgtacgtacgt", candidates)

threads = [threading.Thread(target=score_until_stopped, args=(c,)) for c in lists]
for thread in threads:
    thread.start()
running.wait()
"""

# Forks again and again while the batch threads run. Each child makes its own
# calls, a pairwise one first (entering the module empties the release queue)
# and then a detached batch, and checks that what the release queue held for
# the threads it lacks was released at most once: a thread's text may still be
# held by a batch that was running at the fork, but never released beyond
# what the batches took. The parent gives up on the first child that does not
# finish in good time: a hang is for good.
FORK_SCRIPT = (
    BATCH_THREADS
    + """
import os
import time

FORKS = 100
WAIT = 60  # seconds; only a hang comes anywhere near it

def child():
    if quillmatch.levenshtein_bp("kitten", "sitting") != 3:
        return 1
    if quillmatch.levenshtein_batch("a", lists[0]) != [len(own[0]) - 1] * CANDIDATES:
        return 2
    held = [now - before for now, before in zip(references(), at_rest)]
    if not all(0 <= extra <= CANDIDATES for extra in held):
        return 3
    return 0

def wait_for(pid):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.001)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return "hung"

outcomes = []
for _ in range(FORKS):
    pid = os.fork()
    if pid == 0:
        os._exit(child())
    outcomes.append(wait_for(pid))
    if outcomes[-1] == "hung":
        break
stop.set()
for thread in threads:
    thread.join()
print(outcomes.count(0), [outcome for outcome in outcomes if outcome != 0])
"""
)

# A pool of fork-started workers, made while the batch threads run; every
# worker scores batches of its own. A worker that hangs holds up map() for
# good, so the first try that takes too long ends the script.
POOL_SCRIPT = (
    BATCH_THREADS
    + """
import multiprocessing

TRIES = 10
WAIT = 60  # seconds; only a hang comes anywhere near it

def work(i):
    return quillmatch.levenshtein_batch("a" * i, lists[i % THREADS])[0]

if __name__ == "__main__":
    context = multiprocessing.get_context("fork")
    finished = 0
    for _ in range(TRIES):
        pool = context.Pool(4)
        try:
            distances = pool.map_async(work, range(1, 9)).get(timeout=WAIT)
        except multiprocessing.TimeoutError:
            break
        finally:
            pool.terminate()
            pool.join()
        assert distances == [len(own[i % THREADS]) - i for i in range(1, 9)], distances
        finished += 1
    stop.set()
    for thread in threads:
        thread.join()
    print(finished)
"""
)


# Under gcc 12's AddressSanitizer runtime a child forked while another thread
# allocates can wait for good on a lock of the sanitizer's own allocator.
ASAN_FORK_HANG = "AddressSanitizer's allocator is not fork-safe while other threads allocate"


def test_children_forked_while_batches_run_finish_their_calls(run_python, sanitized):
    if sanitized:
        pytest.skip(ASAN_FORK_HANG)
    done = run_python(FORK_SCRIPT, timeout=600)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == "100 []", done.stdout


def test_a_fork_started_pool_made_while_batches_run_finishes_its_work(run_python, sanitized):
    if sanitized:
        pytest.skip(ASAN_FORK_HANG)
    done = run_python(POOL_SCRIPT, timeout=900)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["10"], done.stdout


# Daemon threads score detached batches while the main thread exits. With
# several of them always waiting to attach again, finalization begins while
# some wait inside PyEval_RestoreThread, and Python 3.11 to 3.13 end those
# threads there with pthread_exit. Its forced unwinding must pass the module's
# frames: meeting a noexcept frame, or a catch-all that keeps it, would abort
# the whole process ("terminate called without an active exception"). The
# threads start with their first batches, which on the free-threaded build
# used to import collections.abc while the interpreter exited, and could hang
# it on the lock of sys.modules; the import of the module makes that import
# now.
EXIT_SCRIPT = f"""
import threading

import quillmatch

candidates = ["acgt" * 10] * 10_000
running = threading.Barrier({THREADS} + 1)

def score_forever():
    running.wait()
    while True:
        quillmatch.levenshtein_batch("acgt" * 5, candidates)

for _ in range({THREADS}):
    threading.Thread(target=score_forever, daemon=True).start()
running.wait()
for _ in range(20):
    quillmatch.levenshtein_batch("acgt" * 5, candidates)
print("exiting")
"""

EXIT_RUNS = 100


def test_daemon_threads_in_detached_batches_at_exit_never_abort(run_python, sanitized):
    if sys.version_info < (3, 14) and freed_memory_is_poisoned(sanitized):
        pytest.skip(INTERPRETER_READS_FREED_THREAD_STATES)
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        runs = list(pool.map(lambda _: run_python(EXIT_SCRIPT, timeout=300), range(EXIT_RUNS)))
    failed = [run for run in runs if run.returncode != 0 or run.stdout != "exiting\n"]
    assert not failed, (
        f"{len(failed)} of {EXIT_RUNS} runs failed; the first: "
        f"exit status {failed[0].returncode}, stderr {failed[0].stderr!r}"
    )
