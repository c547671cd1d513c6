"""First use under contention: in many fresh interpreters at once, several
threads, released together by a barrier, make the module create its
process-wide objects at the same moment: the interned names of the exec step,
the name of add_note for the first conversion note, collections.abc.Sequence
for the first batch (also while its import is slow, blocked or failing), and
the fault exception class. Every process runs under a timeout, so a deadlock
fails the test instead of hanging it."""

import json
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import quillmatch

PROCESSES = 4  # per scenario
THREADS = 8  # per process
TIMEOUT = 120  # seconds per process; a deadlock is the only way to reach it

FIRST_USE_SCRIPT = """
import importlib.util
import json
import sys
import threading
import time

THREADS = int(sys.argv[2])


def outcome(call):
    try:
        return ["returned", call()]
    except BaseException as error:  # the fault exception is no Exception
        if not isinstance(error, Exception):
            fault_classes.add(type(error))
        return [type(error).__name__, isinstance(error, Exception), list(error.args),
                getattr(error, "__notes__", None)]


def together(*steps):
    # Every thread runs every step; all threads start each step at once.
    start = threading.Barrier(THREADS)
    results = [[] for _ in range(THREADS)]

    def run(i):
        for step in steps:
            start.wait()
            results[i].append(outcome(step))

    threads = [threading.Thread(target=run, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


fault_classes = set()


def batch_steps(quillmatch):
    return [
        lambda: quillmatch.levenshtein_batch("kitten", ["sitting", "kitten"]),
        lambda: quillmatch.damerau_batch("ab", {"ab"}),
        lambda: quillmatch._ingest_owned("abc"),
    ]


def first_calls():
    import quillmatch
    return {"threads": together(
        lambda: quillmatch.levenshtein_bp(1, "b"),
        *batch_steps(quillmatch),
        lambda: quillmatch.jaro_winkler_batch("MARTHA", ["MARHTA"] * 10000)[-1],
    )}


def exec_steps():
    # Each thread makes a module object of its own from the extension: the
    # exec step of each wants the interned names at once.
    import importlib.util
    found = importlib.util.find_spec("quillmatch")

    def load():
        module = importlib.util.module_from_spec(found)
        found.loader.exec_module(module)
        return [module.__all__, module.__doc__, module.levenshtein_bp("kitten", "sitting")]

    return {"threads": together(load)}


def without_sequence(block):
    # Before the module is imported, which imports collections.abc first,
    # make that import blocked or failing, or, for "slow", refused to the
    # main thread (so that the threads' first batches import it) and slow for
    # the threads. The module object itself is kept and put back: on some
    # versions collections.abc has no file of its own (collections creates
    # it), so it cannot be imported anew.
    import collections.abc
    sequence_module = sys.modules.pop("collections.abc")
    if block == "blocked":
        sys.modules["collections.abc"] = None

        def restore():
            blocked = sys.modules["collections.abc"] is None
            sys.modules["collections.abc"] = sequence_module
            return blocked

        return restore

    class Loader:
        def create_module(self, found):
            return sequence_module

        def exec_module(self, module):
            pass

    class Finder:
        calls = 0

        def find_spec(self, name, path=None, target=None):
            if name != "collections.abc":
                return None
            if block == "slow" and threading.current_thread() is threading.main_thread():
                raise ImportError("not while the module is imported")
            Finder.calls += 1
            time.sleep(0.05)
            if block == "failing":
                raise RuntimeError("collections.abc is unavailable")
            return importlib.util.spec_from_loader(name, Loader())

    finder = Finder()
    sys.meta_path.insert(0, finder)

    def restore():
        sys.meta_path.remove(finder)
        sys.modules["collections.abc"] = sequence_module
        return Finder.calls > 0

    return restore


def sequence_import(block):
    restore = without_sequence(block)
    import quillmatch
    threads = together(*batch_steps(quillmatch))
    obstacle_used = restore()
    after = together(*batch_steps(quillmatch))
    return {"threads": threads, "obstacle used": obstacle_used, "after": after,
            "fault classes": len(fault_classes)}


scenario = sys.argv[1]
if scenario == "first calls":
    report = first_calls()
elif scenario == "exec":
    report = exec_steps()
else:
    report = sequence_import(scenario)
print(json.dumps(report))
"""

NOTED = ["while processing 'candidates'"]
STR_REFUSED = ["TypeError", True, ["a str cannot be extracted into a list of candidates"], NOTED]
NOT_A_SEQUENCE = ["TypeError", True, ["'set' object is not an instance of 'Sequence'"], NOTED]
BATCH_STEPS = [["returned", [3, 0]], NOT_A_SEQUENCE, STR_REFUSED]
FAULT = ["NativeFault", False, ["collections.abc.Sequence could not be imported"], None]
FAULTING_BATCH_STEPS = [FAULT, FAULT, STR_REFUSED]


def run_scenario(scenario):
    return subprocess.run(
        [sys.executable, "-c", FIRST_USE_SCRIPT, scenario, str(THREADS)],
        capture_output=True,
        text=True,
        timeout=TIMEOUT,
    )


def run_in_parallel(scenario):
    with ThreadPoolExecutor(PROCESSES) as pool:
        done = list(pool.map(run_scenario, [scenario] * PROCESSES))
    for process in done:
        assert process.returncode == 0, process.stderr
    return [json.loads(process.stdout) for process in done]


def test_first_calls_from_many_threads():
    for report in run_in_parallel("first calls"):
        assert report["threads"] == [
            [
                ["TypeError", True, ["'int' object is not an instance of 'str'"], ["while processing 'str_1'"]],
                *BATCH_STEPS,
                ["returned", 0.9611111111111111],
            ]
        ] * THREADS


def test_modules_made_by_many_threads_at_once():
    for report in run_in_parallel("exec"):
        assert report["threads"] == [[["returned", [quillmatch.__all__, "", 3]]]] * THREADS


def test_slow_import_of_sequence():
    for report in run_in_parallel("slow"):
        assert report["obstacle used"], "the slow finder was never asked"
        assert report["threads"] == [BATCH_STEPS] * THREADS
        assert report["after"] == [BATCH_STEPS] * THREADS


@pytest.mark.parametrize("block", ["blocked", "failing"])
def test_failed_import_of_sequence_faults_every_thread_and_is_tried_again(block):
    for report in run_in_parallel(block):
        # Every thread faults with the one fault class; the str refusal needs
        # no Sequence. Once the import works again, so do the calls.
        assert report["obstacle used"]
        assert report["threads"] == [FAULTING_BATCH_STEPS] * THREADS
        assert report["fault classes"] == 1
        assert report["after"] == [BATCH_STEPS] * THREADS
