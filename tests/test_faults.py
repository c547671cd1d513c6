"""Faults at the module boundary: the fault exception, the report on stderr,
MemoryError for failed allocations, and the last-resort abort. Faults are
provoked through _quillmatch_testing, which runs the module's own barrier."""

import importlib.util
import json
import re
import signal

import pytest

from address_space import VM_SIZE_SOURCE

GENERIC_MESSAGE = "internal fault in native code"

# name, message of the fault exception, how the report introduces the location
FAULTS = [
    ("raise_fault", "fault raised for testing", "at"),
    ("raise_fault_without_message", GENERIC_MESSAGE, "at"),
    ("raise_std_exception", "runtime_error raised for testing", "C++ exception caught at"),
    ("raise_opaque", GENERIC_MESSAGE, "unidentified C++ exception caught at"),
]


def raised_by(function, *args):
    try:
        function(*args)
    except BaseException as error:  # noqa: B036 - the fault exception is the point
        return error
    pytest.fail(f"{function.__name__} returned instead of raising")


@pytest.fixture
def fault_class(testing):
    return type(raised_by(testing.raise_fault))


@pytest.mark.parametrize("name, message, place", FAULTS)
def test_fault_becomes_the_fault_exception_after_a_report(testing, fault_class, capfd, name, message, place):
    capfd.readouterr()
    error = raised_by(getattr(testing, name))
    assert type(error) is fault_class
    assert error.args == (message,)
    report = capfd.readouterr().err
    assert re.fullmatch(
        rf"quillmatch: internal fault: {re.escape(message)}\n  {re.escape(place)} \S+:\d+ in .+\n", report
    ), report


def test_report_names_the_faults_own_source_location(testing, capfd):
    capfd.readouterr()
    raised_by(testing.raise_fault)
    assert re.search(r"  at \S*testing_module\.cpp:\d+ in .*raise_fault", capfd.readouterr().err)


def test_except_exception_does_not_catch_a_fault(testing):
    with pytest.raises(BaseException) as info:
        try:
            testing.raise_fault()
        except Exception:
            pytest.fail("the fault exception was caught by `except Exception`")
    assert not isinstance(info.value, Exception)


def test_fault_class(fault_class):
    assert fault_class.__bases__ == (BaseException,)
    assert fault_class.__name__ == "NativeFault"
    assert fault_class.__module__ == "quillmatch_native"
    # Its module part names nothing that could be imported.
    assert importlib.util.find_spec(fault_class.__module__) is None
    assert "native code" in fault_class.__doc__
    assert "SystemExit" in fault_class.__doc__ and "BaseException" in fault_class.__doc__


def test_every_fault_raises_the_same_class(testing, fault_class):
    for name, _, _ in FAULTS * 2:
        assert type(raised_by(getattr(testing, name))) is fault_class


def test_threads_racing_on_first_use_share_one_fault_class(testing, run_python):
    done = run_python(
        "import threading, _quillmatch_testing as t\n"
        "start = threading.Barrier(16)\n"
        "classes = []\n"
        "def worker():\n"
        "    start.wait()\n"
        "    for _ in range(100):\n"
        "        try:\n"
        "            t.raise_fault()\n"
        "        except BaseException as error:\n"
        "            classes.append(type(error))\n"
        "threads = [threading.Thread(target=worker) for _ in range(16)]\n"
        "for thread in threads: thread.start()\n"
        "for thread in threads: thread.join()\n"
        "print(len(classes), len(set(map(id, classes))))\n"
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["1600", "1"]


def test_bad_alloc_becomes_memory_error_without_a_report(testing, capfd):
    capfd.readouterr()
    error = raised_by(testing.raise_bad_alloc)
    assert type(error) is MemoryError
    assert capfd.readouterr().err == ""


def test_fault_raised_by_called_python_code_is_raised_anew(testing, fault_class, capfd):
    inner = []

    def body():
        try:
            testing.raise_fault()
        except BaseException as error:
            inner.append(error)
            raise

    capfd.readouterr()
    error = raised_by(testing.call, body)
    assert type(error) is fault_class
    assert error is not inner[0]
    assert error.args == inner[0].args == ("fault raised for testing",)
    report = capfd.readouterr().err
    banner = "quillmatch: the fault exception was raised by Python code called from native code:\n"
    assert banner in report
    traceback = report[report.index(banner) + len(banner) :]
    assert traceback.startswith("Traceback (most recent call last):")
    assert "in body" in traceback


def test_fault_class_raised_by_python_keeps_its_message(testing, fault_class, capfd):
    def body():
        raise fault_class("raised in Python")

    error = raised_by(testing.call, body)
    assert type(error) is fault_class
    assert error.args == ("raised in Python",)
    assert "raised in Python" in capfd.readouterr().err


def test_other_exceptions_from_called_code_pass_unchanged(testing, capfd):
    capfd.readouterr()
    original = ZeroDivisionError("plain error")

    def body():
        raise original

    assert raised_by(testing.call, body) is original
    assert capfd.readouterr().err == ""


def test_fault_during_a_conversion_is_not_noted(testing, fault_class):
    class FaultingIndex:
        def __index__(self):
            testing.raise_fault()

    error = raised_by(testing.size, FaultingIndex())
    assert type(error) is fault_class
    assert not hasattr(error, "__notes__")


@pytest.mark.parametrize("value, expected", [(None, None), (7, 7), (True, 1), (2**64 - 1, 2**64 - 1)])
def test_testing_size_round_trips_the_size_conversion(testing, value, expected):
    assert testing.size(value) == expected
    assert testing.size() is None


def test_escaped_fault_aborts_after_a_report(testing, run_python):
    done = run_python("import _quillmatch_testing\n_quillmatch_testing.abort_at_boundary()\n")
    assert done.returncode == -signal.SIGABRT
    assert "quillmatch: fatal: fault escaped at the module boundary" in done.stderr


# The pattern's code points alone take 80 MB; the limit leaves far less room.
MEMORY_LIMIT_SCRIPT = """
import json
import resource

import quillmatch

""" + VM_SIZE_SOURCE + """
pattern = "a" * 20_000_000
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm_size() + 48 * 2**20, hard))
before = vm_size()
outcomes = []
for _ in range(5):
    try:
        quillmatch.levenshtein_bp(pattern, "b")
        outcomes.append("returned")
    except MemoryError:
        outcomes.append("MemoryError")
growth = vm_size() - before
small = quillmatch.levenshtein_bp("kitten", "sitting")
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
print(json.dumps([outcomes, growth, small]))
"""


@pytest.mark.unsanitized
def test_failed_allocation_raises_memory_error_and_leaks_nothing(run_python):
    done = run_python(MEMORY_LIMIT_SCRIPT)
    assert done.returncode == 0, done.stderr
    outcomes, growth, small = json.loads(done.stdout)
    assert outcomes == ["MemoryError"] * 5
    assert growth < 4 * 2**20
    assert small == 3
