"""The type stubs (the quillmatch-stubs package installed beside the module),
checked by running mypy on code that uses the module."""

import os
import re
import subprocess
import sys
import textwrap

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
]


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
            str(tmp_path / "mypy-cache"),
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
        env={**os.environ, "MYPY_CACHE_DIR": str(tmp_path / "mypy-cache")},
        timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr


def test_correct_use_passes(tmp_path):
    done = run_mypy(tmp_path, CORRECT_USE)
    assert done.returncode == 0, done.stdout + done.stderr
    assert done.stdout == ""


def test_every_mistake_is_reported_on_its_line(tmp_path):
    source = f"from quillmatch import {', '.join(quillmatch.__all__)}\n" + "\n".join(WRONG_USE) + "\n"
    done = run_mypy(tmp_path, source)
    assert done.returncode == 1, done.stdout + done.stderr
    reported = {int(line) for line in re.findall(r"^\S*use_quillmatch\.py:(\d+): error:", done.stdout, re.M)}
    expected = set(range(2, 2 + len(WRONG_USE)))
    assert reported == expected, done.stdout
