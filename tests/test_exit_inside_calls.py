"""The interpreter exiting while a daemon thread is inside a call of the
module, stopped in Python code that the call runs: an argument's conversion,
the candidate sequence's protocol, a note added to a conversion error, a
__del__ run by a reference the call releases, the import that a first use
makes, the fault report.

Python 3.11 to 3.13 end such a thread with pthread_exit when it wants the
interpreter back after finalization has begun. The forced unwinding that
pthread_exit starts runs up through the module's frames with the thread
holding no thread state: a noexcept frame on the way aborts the process
("terminate called without an active exception"), and a reference released
on the way crashes it. Each case runs in a fresh interpreter whose daemon
thread stays inside the call for good, while a module-level object keeps
finalization going until that thread has been ended."""

import inspect
import os
import sys
from concurrent.futures import ThreadPoolExecutor

import pytest

import quillmatch
from daemon_exit import INTERPRETER_READS_FREED_THREAD_STATES, freed_memory_is_poisoned

# Whether the interpreter ends daemon threads at exit; 3.14 parks them
# instead, and then there is no end to wait for.
ENDS_DAEMON_THREADS = sys.version_info < (3, 14)

PRELUDE = f"""
import collections.abc
import os
import sys
import threading
import time

ENDS_DAEMON_THREADS = {ENDS_DAEMON_THREADS}
stalled = []

def stall():
    # The daemon thread stays here until the interpreter ends it, on waking
    # from one of these sleeps once finalization has begun.
    stalled.append(threading.current_thread().name)
    while True:
        time.sleep(0.02)

class KeepsFinalizing:
    # Dropped with the attributes of sys while the interpreter finalizes,
    # which it holds up until the threads in `started` are gone (or, if the
    # interpreter parks them, a while). Not a global of the main module:
    # the daemon thread's frames, never cleared, keep those alive. What it
    # uses is bound at definition, as globals may be gone when it runs.
    started = []  # native thread ids, as str

    def __del__(self, listdir=os.listdir, sleep=time.sleep, write=os.write,
                polls=6000 if ENDS_DAEMON_THREADS else 0):
        def running():
            return not set(self.started).isdisjoint(listdir("/proc/self/task"))
        # A bounded number of polls, 5 ms apart, so that a thread that is never
        # ended cannot hold the exit forever.
        for _ in range(polls):
            if not running():
                break
            sleep(0.005)
        write(1, b"still running\\n" if running() else b"ended\\n")

sys.keeps_finalizing = KeepsFinalizing()

# A candidate whose release by the call is its last: __del__ stalls.
class Fading(str):
    def __del__(self):
        stall()

# A sequence that makes new candidates as it is iterated, so that the call
# holds the only reference to each.
class FadingCandidates:
    def __init__(self, n):
        self.n = n
    def __len__(self):
        return self.n
    def __getitem__(self, i):
        raise IndexError
    def __iter__(self):
        return (Fading("b") for _ in range(self.n))
"""

# Starts `call` in a daemon thread and exits once it is inside the stall.
RUN_ONE = """
def run():
    CALL

thread = threading.Thread(target=run, daemon=True)
thread.start()
KeepsFinalizing.started.append(str(thread.native_id))
while not stalled:
    if not thread.is_alive():
        sys.exit("the call returned without reaching Python code")
    time.sleep(0.001)
print("inside", flush=True)
"""

SEQUENCE_LEN = """
class Candidates:
    def __len__(self):
        stall()
    def __getitem__(self, i):
        if i > 0:
            raise IndexError
        return "b"
"""

# name: (what the script defines before importing quillmatch, the call)
CASES = {
    "max_len __index__": (
        "class Stalls:\n    def __index__(self):\n        stall()",
        "quillmatch.levenshtein_bp('a', 'b', max_len=Stalls())",
    ),
    "score_cutoff __index__": (
        "class Stalls:\n    def __index__(self):\n        stall()",
        "quillmatch.damerau_bp('a', 'b', score_cutoff=Stalls())",
    ),
    "p __float__": (
        "class Stalls:\n    def __float__(self):\n        stall()",
        "quillmatch.jaro_winkler_similarity('a', 'b', p=Stalls())",
    ),
    "score_cutoff __float__": (
        "class Stalls:\n    def __float__(self):\n        stall()",
        "quillmatch.jaro_winkler_similarity('a', 'b', score_cutoff=Stalls())",
    ),
    "batch p __float__": (
        "class Stalls:\n    def __float__(self):\n        stall()",
        "quillmatch.jaro_winkler_batch('a', ['b'], p=Stalls())",
    ),
    # Recognised as numpy's boolean by its names: its truth slot decides.
    "numpy boolean truth slot": (
        "class bool:\n    __module__ = 'numpy'\n    def __bool__(self):\n        stall()",
        "quillmatch.levenshtein_bp('a', 'b', case_insensitive=bool())",
    ),
    "add_note of a conversion error": (
        "class Refused(Exception):\n    def add_note(self, note):\n        stall()\n"
        "class Stalls:\n    def __index__(self):\n        raise Refused",
        "quillmatch.levenshtein_bp('a', 'b', max_len=Stalls())",
    ),
    "rendering an unexpected keyword": (
        "class Name(str):\n    def __str__(self):\n        stall()",
        "quillmatch.levenshtein_bp('a', 'b', **{Name('limit'): 1})",
    ),
    "sequence __len__": (SEQUENCE_LEN, "quillmatch.levenshtein_batch('a', Candidates())"),
    "sequence __len__ in a probe": (SEQUENCE_LEN, "quillmatch._ingest_owned(Candidates())"),
    # A generator: the call holds the iterator and the first candidate.
    "sequence __iter__ after an item": (
        "class Candidates:\n    def __len__(self):\n        return 2\n"
        "    def __getitem__(self, i):\n        raise IndexError\n"
        "    def __iter__(self):\n        yield 'b'\n        stall()",
        "quillmatch.levenshtein_batch('a', Candidates())",
    ),
    "sequence __iter__ in a probe": (
        "class Candidates:\n    def __len__(self):\n        return 2\n"
        "    def __getitem__(self, i):\n        raise IndexError\n"
        "    def __iter__(self):\n        yield 'b'\n        stall()",
        "quillmatch._ingest_borrow(Candidates())",
    ),
    "sequence __getitem__ after an item": (
        "class Candidates:\n    def __len__(self):\n        return 2\n"
        "    def __getitem__(self, i):\n        if i > 0:\n            stall()\n        return 'b'",
        "quillmatch.damerau_batch('a', Candidates())",
    ),
    "__del__ of a candidate released by a batch": ("", "quillmatch.levenshtein_batch('a', FadingCandidates(3))"),
    "__del__ of a candidate released after a detached batch": (
        "",
        "quillmatch.jaro_winkler_batch('a', FadingCandidates(10_000))",
    ),
    "__del__ of a candidate copied by a probe": ("", "quillmatch._ingest_owned(FadingCandidates(3))"),
    "__del__ of a candidate held by a probe": ("", "quillmatch._ingest_borrow_and_deref(FadingCandidates(3))"),
    # The import of collections.abc that a first use makes: refused to the
    # main thread, which imports the module, and slow for the daemon thread.
    "first-use import of collections.abc": (
        "sys.modules.pop('collections.abc')\n"
        "class Finder:\n"
        "    def find_spec(self, name, path=None, target=None):\n"
        "        if name != 'collections.abc':\n            return None\n"
        "        if threading.current_thread() is threading.main_thread():\n"
        "            raise ImportError('not for the main thread')\n"
        "        stall()\n"
        "sys.meta_path.insert(0, Finder())",
        "quillmatch.levenshtein_batch('a', ['b'])",
    ),
}

# The fault report goes through sys.stderr, which for the daemon thread
# stalls. _quillmatch_testing.call() treats the fault exception that Python
# code raises as a fault of its own.
FAULT_REPORT_CASE = (
    "import _quillmatch_testing as testing\n"
    "try:\n    testing.raise_fault()\nexcept BaseException as error:\n    Fault = type(error)\n"
    "def raises():\n    raise Fault('raised by Python code')\n"
    "class Stderr:\n"
    "    def write(self, text):\n"
    "        if threading.current_thread() is not threading.main_thread():\n            stall()\n"
    "        return sys.__stderr__.write(text)\n"
    "    def flush(self):\n        sys.__stderr__.flush()\n"
    "sys.stderr = Stderr()",
    "testing.call(raises)",
)

# Every parameter of every exported function, given in turn each object
# below (the others valid), each call in a daemon thread of its own: any
# conversion or protocol step that runs Python code stalls there. New
# functions and parameters are covered as they are exported.
SWEEP = """
import inspect

class Index:
    def __index__(self):
        stall()

class Float:
    def __float__(self):
        stall()

class bool:
    __module__ = "numpy"
    def __bool__(self):
        stall()

class Refused(Exception):
    def add_note(self, note):
        stall()

class RefusedIndex:
    def __index__(self):
        raise Refused

class RefusedFloat:
    def __float__(self):
        raise Refused

class Length:
    def __len__(self):
        stall()
    def __getitem__(self, i):
        raise IndexError

class Iteration:
    def __len__(self):
        return 2
    def __getitem__(self, i):
        raise IndexError
    def __iter__(self):
        yield "b"
        stall()

class RefusedIteration(Iteration):
    def __iter__(self):
        yield "b"
        raise Refused

class Items:
    def __len__(self):
        return 2
    def __getitem__(self, i):
        if i > 0:
            stall()
        return "b"

OBJECTS = [Index(), Float(), bool(), RefusedIndex(), RefusedFloat(), Length(), Iteration(),
           RefusedIteration(), Items(), FadingCandidates(2)]
VALID = {"str_1": "a", "str_2": "b", "query": "a", "candidates": ["b"]}

returned = []
faults = []

def call(function, arguments):
    try:
        function(**arguments)
    except Exception:
        pass
    except BaseException as error:
        faults.append(f"{threading.current_thread().name}: {error!r}")
    returned.append(threading.current_thread().name)

threads = []
for function_name in quillmatch.__all__:
    function = getattr(quillmatch, function_name)
    parameters = inspect.signature(function).parameters
    for parameter in parameters:
        for given in OBJECTS:
            arguments = {p: VALID[p] for p, d in parameters.items() if d.default is inspect.Parameter.empty}
            arguments[parameter] = given
            name = f"{function_name} {parameter} {type(given).__name__}"
            threads.append(threading.Thread(target=call, args=(function, arguments), name=name, daemon=True))
for thread in threads:
    thread.start()
    KeepsFinalizing.started.append(str(thread.native_id))
while len(stalled) + len(returned) < len(threads):
    time.sleep(0.005)
print("inside", flush=True)
print(sorted(set(name.rsplit(" ", 1)[0] for name in stalled)), flush=True)
print(faults, flush=True)
"""


def script(setup, call):
    body = RUN_ONE.replace("CALL", call)
    return PRELUDE + setup + "\nimport quillmatch\n" + body


def sweep_script():
    return PRELUDE + "\nimport quillmatch\n" + SWEEP


@pytest.fixture(scope="module")
def runs(request):
    return request.config.getoption("exit_runs")


# Under AddressSanitizer the cases would also fail on their own: the forced
# unwinding, which pthread_exit starts unseen by the sanitizer, leaves the
# redzones of the frames it passes poisoned, and the sanitizer reports its
# own unpoisoning of the stack in a later frame (sigaltstack, called by
# __asan_handle_no_return) as a stack-buffer overflow.
@pytest.fixture(autouse=True)
def freed_memory_not_poisoned(sanitized):
    if ENDS_DAEMON_THREADS and freed_memory_is_poisoned(sanitized):
        pytest.skip(INTERPRETER_READS_FREED_THREAD_STATES)


def run_all(run_python, scripts, runs):
    """Every script `runs` times, in concurrent fresh interpreters."""
    jobs = [(name, code) for name, code in scripts.items() for _ in range(runs)]
    with ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 2)) as pool:
        done = list(pool.map(lambda job: (job[0], run_python(job[1], timeout=120)), jobs))
    outcomes = {}
    for name, process in done:
        outcomes.setdefault(name, []).append(process)
    return outcomes


def problems(name, processes, ended_once=True):
    """What went wrong in the runs of one case, a line per run that failed;
    with `ended_once`, also if in no run was the daemon thread ended."""
    found = []
    for process in processes:
        if process.returncode != 0 or "terminate" in process.stderr or "Fatal" in process.stderr:
            found.append(f"{name}: exit status {process.returncode}, stderr {process.stderr!r}")
        elif not process.stdout.startswith("inside\n"):
            found.append(f"{name}: never inside the call: {process.stdout!r}, stderr {process.stderr!r}")
    # The interpreter may park a thread that wants to attach at the very
    # moment finalization stops the other threads, rather than end it; one
    # run in which the thread was ended inside the call is enough.
    ended = any(process.stdout.endswith("ended\n") for process in processes)
    if ended_once and ENDS_DAEMON_THREADS and not found and not ended:
        found.append(f"{name}: the daemon thread was never ended: {processes[0].stdout!r}")
    return found


def test_daemon_threads_inside_calls_at_exit(run_python, runs):
    scripts = {name: script(setup, call) for name, (setup, call) in CASES.items()}
    failed = [line for name, done in run_all(run_python, scripts, runs).items() for line in problems(name, done)]
    assert not failed, "\n".join(failed)


def test_daemon_thread_inside_the_fault_report_at_exit(run_python, runs, testing):
    done = run_all(run_python, {"fault report": script(*FAULT_REPORT_CASE)}, runs)["fault report"]
    failed = problems("fault report", done)
    assert not failed, "\n".join(failed)


def test_every_parameter_of_every_function_at_exit(run_python):
    done = run_all(run_python, {"sweep": sweep_script()}, 1)["sweep"]
    # Of some hundred threads, one may well be parked rather than ended.
    failed = problems("sweep", done, ended_once=False)
    assert not failed, "\n".join(failed)
    stalled, faults = done[0].stdout.splitlines()[1:3]
    assert faults == "[]", faults
    # Every parameter but the texts runs Python code for some object.
    expected = sorted(
        f"{name} {parameter}"
        for name in quillmatch.__all__
        for parameter in inspect.signature(getattr(quillmatch, name)).parameters
        if parameter not in ("str_1", "str_2", "query")
    )
    assert stalled == repr(expected)
