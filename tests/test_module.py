"""The module object: what import produces, the exported functions'
metadata, and the exec step that installs them."""

import importlib.util
import inspect
import pickle
import shutil
import subprocess
import sys
import types

import pytest

import quillmatch

# Every exported function in the order the exec step adds it, with its text
# signature exactly as stored.
SIGNATURES = {
    "levenshtein_bp": "levenshtein_bp(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)",
    "damerau_bp": "damerau_bp(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)",
    "jaro_winkler_similarity": (
        "jaro_winkler_similarity(str_1, str_2, p=None, max_len=None, case_insensitive=None, score_cutoff=None)"
    ),
    "levenshtein_batch": "levenshtein_batch(query, candidates, case_insensitive=None)",
    "damerau_batch": "damerau_batch(query, candidates, case_insensitive=None)",
    "jaro_winkler_batch": "jaro_winkler_batch(query, candidates, p=None, case_insensitive=None)",
    "_ingest_owned": "_ingest_owned(candidates)",
    "_ingest_borrow": "_ingest_borrow(candidates)",
    "_ingest_borrow_and_deref": "_ingest_borrow_and_deref(candidates)",
}

# The nine exported functions, in the order the exec step adds them.
EXPORTED = [
    "levenshtein_bp",
    "damerau_bp",
    "jaro_winkler_similarity",
    "levenshtein_batch",
    "damerau_batch",
    "jaro_winkler_batch",
    "_ingest_owned",
    "_ingest_borrow",
    "_ingest_borrow_and_deref",
]


def test_every_function_is_a_builtin_function_of_the_module():
    assert list(SIGNATURES) == EXPORTED
    for name in EXPORTED:
        assert type(getattr(quillmatch, name)) is types.BuiltinFunctionType


def test_all_lists_the_functions_in_table_order():
    assert quillmatch.__all__ == EXPORTED
    assert type(quillmatch.__all__) is list


def test_module_has_nothing_public_but_its_functions():
    public = {name for name in vars(quillmatch) if not name.startswith("__")}
    assert public == set(quillmatch.__all__)


def test_module_doc_is_the_empty_string():
    assert quillmatch.__doc__ == ""


@pytest.mark.parametrize("name", EXPORTED)
def test_function_metadata(name):
    function = getattr(quillmatch, name)
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == "quillmatch"
    assert function.__doc__ is None
    assert function.__text_signature__ == SIGNATURES[name][len(name) :]


@pytest.mark.parametrize("name", EXPORTED)
def test_inspect_signature_matches_the_table(name):
    # Expected parameters read straight off the table's text.
    listed = SIGNATURES[name][len(name) + 1 : -1].split(", ")
    parameters = list(inspect.signature(getattr(quillmatch, name)).parameters.values())
    assert [p.name for p in parameters] == [entry.split("=")[0] for entry in listed]
    for parameter, entry in zip(parameters, listed):
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        if entry.endswith("=None"):
            assert parameter.default is None
        else:
            assert parameter.default is inspect.Parameter.empty


@pytest.mark.parametrize("name", EXPORTED)
def test_pickle_round_trips_to_the_same_function(name):
    function = getattr(quillmatch, name)
    assert pickle.loads(pickle.dumps(function)) is function


@pytest.mark.skipif(not hasattr(sys, "_is_gil_enabled"), reason="needs sys._is_gil_enabled (3.13+)")
def test_import_leaves_the_gil_state_unchanged(run_python):
    done = run_python(
        "import sys\n"
        "before = sys._is_gil_enabled()\n"
        "import quillmatch\n"
        "print(before, sys._is_gil_enabled())\n"
    )
    assert done.returncode == 0, done.stderr
    before, after = done.stdout.split()
    assert after == before


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm")
def test_only_the_init_function_is_exported():
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", quillmatch.__file__], capture_output=True, text=True, check=True
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_quillmatch"]


def fresh_module():
    """A new, not yet executed quillmatch module object, and its loader."""
    found = importlib.util.find_spec("quillmatch")
    return found.loader, importlib.util.module_from_spec(found)


def test_exec_appends_to_an_existing_all():
    loader, module = fresh_module()
    module.__all__ = ["already_there"]
    loader.exec_module(module)
    assert module.__all__ == ["already_there", *EXPORTED]
    assert module.levenshtein_bp("kitten", "sitting") == 3


def test_exec_refuses_an_all_that_is_not_a_list():
    loader, module = fresh_module()
    module.__all__ = ("levenshtein_bp",)
    with pytest.raises(TypeError) as info:
        loader.exec_module(module)
    assert str(info.value) == "'tuple' object is not an instance of 'list'"


@pytest.mark.parametrize(
    "error, creates_all",
    [
        (AttributeError, True),
        (type("MissingAll", (AttributeError,), {}), True),
        (RuntimeError, False),
        (KeyError, False),
    ],
)
def test_exec_creates_all_only_when_it_is_missing(error, creates_all):
    loader, module = fresh_module()

    def module_getattr(name):
        raise error(name)

    module.__getattr__ = module_getattr  # consulted for attributes the module lacks
    if creates_all:
        loader.exec_module(module)
        assert module.__all__ == EXPORTED
    else:
        with pytest.raises(error):
            loader.exec_module(module)


def test_exec_refuses_an_object_that_is_not_a_module(testing):
    with pytest.raises(TypeError) as info:
        testing.exec_quillmatch(types.SimpleNamespace())
    assert str(info.value) == "'SimpleNamespace' object is not an instance of 'module'"


def test_exec_accepts_a_module_subclass(testing):
    class Module(types.ModuleType):
        pass

    module = Module("quillmatch_copy")
    testing.exec_quillmatch(module)
    assert module.__all__ == EXPORTED
    assert module.levenshtein_bp.__module__ == "quillmatch_copy"


# Calls of every exported function with their expected results, run in a
# child interpreter against function objects whose module is gone.
SURVIVOR_SCRIPT = r"""
import gc, sys, threading
import quillmatch

calls = [
    ("levenshtein_bp", ("kitten", "sitting"), 3),
    ("damerau_bp", ("ca", "ac"), 1),
    ("jaro_winkler_similarity", ("abc", "abc"), 1.0),
    ("levenshtein_batch", ("ab", ["ab", "b"]), [0, 1]),
    ("damerau_batch", ("ab", ("ba",)), [1]),
    ("jaro_winkler_batch", ("abc", ["abc"]), [1.0]),
    ("_ingest_owned", (["a", "bc"],), 2),
    ("_ingest_borrow", (["a", "bc"],), 2),
    ("_ingest_borrow_and_deref", (["a", "bc"],), 3),
]
assert [name for name, _, _ in calls] == quillmatch.__all__
functions = [getattr(quillmatch, name) for name in quillmatch.__all__]

def check(function_list):
    for function, (name, args, expected) in zip(function_list, calls):
        assert function(*args) == expected, name

for name in quillmatch.__all__:
    delattr(quillmatch, name)
module = sys.modules.pop("quillmatch")
module.__dict__.clear()
del module, quillmatch
gc.collect()
check(functions)

import quillmatch as again
assert all(new is not old for new, old in zip((getattr(again, n) for n in again.__all__), functions))
check(functions)
check([getattr(again, n) for n in again.__all__])

# Still called from other threads while the interpreter exits.
def call_forever():
    while True:
        check(functions)

threading.Thread(target=call_forever, daemon=True).start()
print("ok")
"""


def test_function_objects_survive_their_module_and_the_interpreter_exit(run_python):
    done = run_python(SURVIVOR_SCRIPT)
    assert (done.returncode, done.stdout, done.stderr) == (0, "ok\n", "")


FREE_THREADED_313 = sys.version_info[:2] == (3, 13) and not getattr(sys, "_is_gil_enabled", lambda: True)()


@pytest.mark.skipif(not FREE_THREADED_313, reason="function objects are made immortal on free-threaded 3.13 only")
@pytest.mark.parametrize("name", EXPORTED)
def test_function_objects_are_not_reference_counted_on_free_threaded_3_13(name):
    function = getattr(quillmatch, name)
    before = sys.getrefcount(function)
    held = [function] * 1000
    assert sys.getrefcount(function) == before
    del held
