"""The type stubs (the quillmatch-stubs package installed beside the module),
checked by running mypy on code that uses the module."""

import importlib.metadata
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy is part of the test extra")

import quillmatch  # noqa: E402  (after the skip)

CORRECT_USE = """
from collections.abc import Sequence

import quillmatch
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

names: list[str] = quillmatch.__all__
candidates: Sequence[str] = ("sitting", "mitten")

distance: int = levenshtein_bp("kitten", "sitting")
distance = levenshtein_bp("kitten", "sitting", max_len=10, case_insensitive=True, score_cutoff=2)
distance = damerau_bp(str_1="ab", str_2="ba", max_len=None, case_insensitive=False, score_cutoff=None)
similarity: float = jaro_winkler_similarity("MARTHA", "MARHTA")
similarity = jaro_winkler_similarity("a", "b", p=0.1, max_len=3, case_insensitive=None, score_cutoff=0.5)
similarity = jaro_winkler_similarity("a", "b", p=0, score_cutoff=1)
distances: list[int] = levenshtein_batch("kitten", ["sitting", "mitten"])
distances = damerau_batch("kitten", candidates, case_insensitive=True)
similarities: list[float] = jaro_winkler_batch("kitten", candidates, p=0.2, case_insensitive=False)
count: int = _ingest_owned(candidates) + _ingest_borrow(["a"]) + _ingest_borrow_and_deref(("a", "b"))
"""

# numpy's own types: arrays of str as candidates, numpy booleans as flags.
NUMPY_USE = """
import numpy
import numpy.typing as npt

from quillmatch import damerau_bp, jaro_winkler_batch, levenshtein_batch

words: npt.NDArray[numpy.str_] = numpy.array(["apple", "maple"])
flags = numpy.array([True, False])
distances: list[int] = levenshtein_batch("aple", words, case_insensitive=numpy.True_)
similarities: list[float] = jaro_winkler_batch("aple", numpy.array(["x"]), case_insensitive=flags[1])
distance: int = damerau_bp("ab", "ba", case_insensitive=numpy.False_)
"""

PANDAS_USE = """
import pandas as pd

from quillmatch import levenshtein_batch

names = pd.Series(["Jon Smith", None, "John Smith"])
distances: list[int] = levenshtein_batch("jon smith", names.dropna(), case_insensitive=True)
distances = levenshtein_batch("jon smith", names.fillna(""))
"""

# Each line is a mistake that mypy must report on that line.
WRONG_USE = [
    "levenshtein_bp(1, 'a')",
    "damerau_bp('a', 'b', max_len='3')",
    "jaro_winkler_similarity('a', 'b', p='0.1')",
    "levenshtein_batch('a', [1, 2])",
    "jaro_winkler_batch('a', ['b'], case_insensitive=1.5)",
    "_ingest_owned()",
    "levenshtein_bp('a', 'b', cutoff=1)",
    "text: str = damerau_bp('a', 'b')",
    "ints: list[int] = jaro_winkler_batch('a', ['b'])",
    "levenshtein_batch('a', {'b'})",
    "levenshtein_batch('a', {1: 'b'})",
    "levenshtein_batch('a', (word for word in ['b']))",
]

# With numpy's types: what the module refuses at run time. (An array's items
# are typed Any, so an array of numbers cannot be told from one of str.)
NUMPY_WRONG_USE = [
    "levenshtein_bp('a', 'b', case_insensitive=numpy.int64(1))",
    "levenshtein_batch('a', numpy.float64(1.0))",
]


# mypy's reading of numpy's and the standard library's stubs is most of every
# run where mypy is not compiled (the free-threaded interpreter): one cache
# for all the runs of this file leaves that to the first.
MYPY_CACHE = None


@pytest.fixture(scope="module", autouse=True)
def _shared_mypy_cache(tmp_path_factory):
    global MYPY_CACHE
    MYPY_CACHE = tmp_path_factory.mktemp("mypy-cache")


def run_mypy(tmp_path, source):
    path = tmp_path / "use_quillmatch.py"
    path.write_text(textwrap.dedent(source))
    return subprocess.run(
        [
            sys.executable,
            "-m",
            "mypy",
            "--strict",
            "--no-error-summary",
            "--cache-dir",
            str(MYPY_CACHE),
            str(path),
        ],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=300,
    )


def test_stubs_match_the_runtime_module(tmp_path):
    # stubtest imports the module and compares every stub with the runtime
    # object: names, parameters (from __text_signature__) and defaults.
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "quillmatch"],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        env={**os.environ, "MYPY_CACHE_DIR": str(MYPY_CACHE)},
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_correct_use_passes(tmp_path):
    done = run_mypy(tmp_path, CORRECT_USE)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == ""


def test_numpy_arrays_and_booleans_pass(tmp_path):
    pytest.importorskip("numpy")
    done = run_mypy(tmp_path, NUMPY_USE)
    assert done.returncode == 0, done.stdout + done.stderr


def test_pandas_series_pass(tmp_path):
    # pandas carries no types of its own; they come with pandas-stubs.
    pytest.importorskip("pandas")
    try:
        importlib.metadata.distribution("pandas-stubs")
    except importlib.metadata.PackageNotFoundError:
        pytest.skip("pandas-stubs is not installed")
    done = run_mypy(tmp_path, PANDAS_USE)
    assert done.returncode == 0, done.stdout + done.stderr


def assert_reported_on_their_lines(tmp_path, header, mistakes):
    source = header + "\n".join(mistakes) + "\n"
    done = run_mypy(tmp_path, source)
    assert done.returncode == 1, done.stdout + done.stderr
    reported = {int(line) for line in re.findall(r"^\S*use_quillmatch\.py:(\d+): error:", done.stdout, re.M)}
    first = header.count("\n") + 1
    assert reported == set(range(first, first + len(mistakes))), done.stdout


def test_every_mistake_is_reported_on_its_line(tmp_path):
    assert_reported_on_their_lines(tmp_path, f"from quillmatch import {', '.join(quillmatch.__all__)}\n", WRONG_USE)


def test_every_numpy_mistake_is_reported_on_its_line(tmp_path):
    pytest.importorskip("numpy")
    header = "import numpy\nfrom quillmatch import levenshtein_batch, levenshtein_bp\n"
    assert_reported_on_their_lines(tmp_path, header, NUMPY_WRONG_USE)


def test_the_functions_have_docstrings_in_the_stubs():
    # Editors show these; the compiled functions carry only signatures.
    import ast

    stubs = Path(__file__).resolve().parent.parent / "stubs" / "quillmatch-stubs" / "__init__.pyi"
    functions = {node.name: ast.get_docstring(node) for node in ast.parse(stubs.read_text()).body
                 if isinstance(node, ast.FunctionDef)}
    assert sorted(functions) == sorted(quillmatch.__all__)
    assert all(functions.values()), [name for name, doc in functions.items() if not doc]
    assert all(getattr(quillmatch, name).__doc__ is None for name in quillmatch.__all__)


# --- quillmatch_search: typed inline (py.typed), its native half by a stub

SEARCH_CORRECT_USE = """
import numpy as np
import numpy.typing as npt
import quillmatch_search as qs

c = qs.Collection(["apple", "maple"], "jaro_winkler", case_insensitive=True, prefix_weight=0.2)
size: int = len(c)
measure: str = c.measure
top = c.topk(["appel"], 2, workers=-1, progress=lambda done, total: None)
indices: npt.NDArray[np.int64] = top.indices
near = c.within("appel", min_similarity=0.8)
pairs = qs.Collection(["a", "b"]).pairs(max_distance=1)
first: npt.NDArray[np.int64] = pairs.first
matrix = c.all(["a", "b"], workers=2)
for start, part in c.topk_chunks(["a"], 1, chunk_size=10):
    row: int = start
"""

SEARCH_WRONG_USE = [
    "qs.Collection([1, 2])",
    "qs.Collection(['a'], case_insensitive='yes')",
    "qs.Collection(['a']).topk(['a'], '3')",
    "qs.Collection(['a']).within('a', max_distance='2')",
    "qs.Collection(['a']).all('a', workers=None)",
    "qs.Collection(['a']).pairs(min_similarity=0.5, cutoff=1)",
]


def test_search_module_passes_mypy_strict(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", str(MYPY_CACHE),
         "-p", "quillmatch_search"],
        capture_output=True, text=True, cwd=tmp_path, timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_search_correct_use_passes(tmp_path):
    done = run_mypy(tmp_path, SEARCH_CORRECT_USE)
    assert done.returncode == 0, done.stdout + done.stderr


def test_every_search_mistake_is_reported_on_its_line(tmp_path):
    assert_reported_on_their_lines(tmp_path, "import quillmatch_search as qs\n", SEARCH_WRONG_USE)


def test_search_stubs_match_the_runtime_module(tmp_path):
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "quillmatch_search._native"],
        capture_output=True, text=True, cwd=tmp_path,
        env={**os.environ, "MYPY_CACHE_DIR": str(MYPY_CACHE)}, timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
