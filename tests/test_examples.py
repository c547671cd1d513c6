"""The programs in examples/ on small data, the module's functions on Dask
workers, and every Python session in README.md (run through doctest)."""

import doctest
import json
import re
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

import quillmatch
from reference import levenshtein

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
README = ROOT / "README.md"

# The examples are scripts, not a package: they import each other by module name.
sys.path.insert(0, str(EXAMPLES))
import dedupe  # noqa: E402
import fuzzy_search  # noqa: E402


def run_program(*args):
    return subprocess.run([sys.executable, *map(str, args)], capture_output=True, text=True, timeout=120, cwd=ROOT)


def run_example(*args):
    done = run_program(*args)
    assert done.returncode == 0, done.stdout + done.stderr
    return done.stdout


# --- fuzzy_search.py

WORDS = ["apple", "APPLE", "apply", "maple", "ample", "pale", "banana", "Apples"]


@pytest.mark.parametrize(
    "query, k, max_distance, expected",
    [
        # Four words lie one edit from "aple"; Jaro-Winkler puts the two
        # spellings of "apple" (0.9467) before "ample" (0.94) and "maple"
        # (0.9333), and the word itself breaks the tie of the two.
        ("aple", 3, 2, ["APPLE", "apple", "ample"]),
        ("APLE", 3, 2, ["APPLE", "apple", "ample"]),
        ("aple", 10, 1, ["APPLE", "apple", "ample", "maple"]),
        ("aple", 10, 0, []),
        ("bananas", 5, 2, ["banana"]),
    ],
)
def test_fuzzy_search_ranks_the_words_within_the_cutoff(query, k, max_distance, expected):
    matches = fuzzy_search.search(query, WORDS, k=k, max_distance=max_distance)
    assert [match.word for match in matches] == expected
    for match in matches:
        assert match.distance == levenshtein(query.lower(), match.word.lower())
        assert match.similarity == quillmatch.jaro_winkler_similarity(query, match.word, case_insensitive=True)


def test_fuzzy_search_keeps_every_word_within_the_cutoff():
    matches = fuzzy_search.search("aple", WORDS, k=len(WORDS), max_distance=2)
    within = {word for word in WORDS if levenshtein("aple", word.lower()) <= 2}
    assert {match.word for match in matches} == within
    assert [match.distance for match in matches] == sorted(match.distance for match in matches)


def test_fuzzy_search_runs_as_a_program():
    output = run_example(EXAMPLES / "fuzzy_search.py", "Kolumbus", "-k", "2")
    assert output.splitlines()[1].split() == ["Columbus", "distance", "1", "similarity", "0.9167"]


# --- dedupe.py

# Rows 1, 3 and 5 form one group although rows 3 and 5 score below 0.9:
# both are alike to row 1. Rows 4 and 6 are alike but fall into different
# blocks (c and k), so blocking keeps them apart.
NAMES_CSV = """\
id,name
1,Jon Smith
2,Alice Walker
3,JOHN SMYTH
4,Catherine Zeta
5,Jon Smithe
6,Katherine Zeta
7,alice  walker
8,Bob Stone
9,"Adams, Zoë"
10,"ADAMS, ZOE"
"""
EXPECTED_GROUPS = [
    ["Jon Smith", "JOHN SMYTH", "Jon Smithe"],
    ["Alice Walker", "alice  walker"],
    ["Adams, Zoë", "ADAMS, ZOE"],
]


@pytest.fixture
def names_csv(tmp_path):
    path = tmp_path / "names.csv"
    path.write_text(NAMES_CSV, encoding="utf-8")
    return path


def named(names, groups):
    return [[names[row] for row in group] for group in groups]


def test_the_fixture_shows_a_chain_and_a_blocked_pair():
    similarity = quillmatch.jaro_winkler_similarity
    assert similarity("JOHN SMYTH", "Jon Smithe", case_insensitive=True) < dedupe.DEFAULT_THRESHOLD
    assert similarity("Catherine Zeta", "Katherine Zeta") >= dedupe.DEFAULT_THRESHOLD


@pytest.mark.parametrize("workers", [None, 1, 3])
def test_dedupe_groups_the_near_duplicates(names_csv, workers):
    names = dedupe.read_names(names_csv)
    groups = dedupe.find_groups(names, workers=workers)
    assert named(names, groups) == EXPECTED_GROUPS


def test_a_threshold_of_one_joins_only_equal_names(names_csv):
    names = dedupe.read_names(names_csv) + ["jon smith"]
    # Equal after lowercasing and collapsing white space. An int threshold
    # must compare as a number (int.__le__ of a float is NotImplemented).
    expected = [["Jon Smith", "jon smith"], ["Alice Walker", "alice  walker"]]
    assert named(names, dedupe.find_groups(names, threshold=1)) == expected


@pytest.mark.parametrize(
    "count, pairs, groups",
    [
        (7, [(3, 1), (4, 1), (6, 5)], [[1, 3, 4], [5, 6]]),
        (5, [(0, 4), (1, 2), (2, 3), (3, 4)], [[0, 1, 2, 3, 4]]),
        (3, [(1, 1)], []),
        (4, [], []),
    ],
)
def test_group_rows_joins_pairs_transitively(count, pairs, groups):
    assert dedupe.group_rows(count, pairs) == groups


def test_block_pairs_finds_each_pair_once():
    names = ["jon smith", "john smith", "bob", "jon smithe", "jon smith"]
    similar = [
        (i, j)
        for i in range(len(names))
        for j in range(i + 1, len(names))
        if quillmatch.jaro_winkler_similarity(names[i], names[j]) >= 0.9
    ]
    assert len(similar) == 6
    assert dedupe.block_pairs(names) == similar
    assert dedupe.block_pairs(names, workers=1) == similar
    assert dedupe.block_pairs(names[:1]) == dedupe.block_pairs([]) == []


def test_pair_count_counts_the_pairs_within_blocks():
    assert dedupe.pair_count(dedupe.make_blocks(["a1", "a2", "a3", "b1", "b2", "c"])) == 3 + 1


# --- refusals: bad arguments and bad input files end the programs with status 2

BAD_FILES = {
    "no_name_column.csv": "id,full_name\n1,Jon Smith\n".encode(),
    "empty.csv": b"",
    "latin1.csv": "id,name\n1,Zo\u00eb\n".encode("latin-1"),
    "short_row.csv": b"id,name\n1,Jon\n2\n",
}


@pytest.fixture
def bad_files(tmp_path):
    for name, content in BAD_FILES.items():
        (tmp_path / name).write_bytes(content)
    return tmp_path


USAGE_REFUSALS = [
    ("fuzzy_search.py", ["aple", "-k", "0"], "argument -k: must be at least 1, not 0"),
    ("fuzzy_search.py", ["aple", "--max-distance", "-1"], "argument --max-distance: must be at least 0, not -1"),
    ("fuzzy_search.py", ["aple", "-k", "two"], "argument -k: invalid int value: 'two'"),
    ("dedupe.py", ["--workers", "0"], "argument --workers: must be at least 1, not 0"),
    ("dedupe.py", ["--workers", "1.5"], "argument --workers: invalid int value: '1.5'"),
    ("dedupe.py", ["--threshold", "1.5"], "argument --threshold: must be from 0.0 to 1.0, not 1.5"),
    ("dedupe.py", ["--threshold", "-0.1"], "argument --threshold: must be from 0.0 to 1.0, not -0.1"),
    ("dedupe.py", ["--threshold", "nan"], "argument --threshold: must be from 0.0 to 1.0, not nan"),
]

FILE_REFUSALS = [
    ("fuzzy_search.py", ["aple", "--words", "{dir}/missing.txt"], "{dir}/missing.txt: No such file or directory"),
    ("fuzzy_search.py", ["aple", "--words", "{dir}/latin1.csv"], "{dir}/latin1.csv: not a UTF-8 text file ("),
    ("dedupe.py", ["{dir}/missing.csv"], "{dir}/missing.csv: No such file or directory"),
    ("dedupe.py", ["{dir}"], "{dir}: Is a directory"),
    ("dedupe.py", ["{dir}/no_name_column.csv"], "{dir}/no_name_column.csv: no column 'name' in the first line (columns: id, full_name)"),
    ("dedupe.py", ["{dir}/no_name_column.csv", "--column", "full"], "no column 'full' in the first line (columns: id, full_name)"),
    ("dedupe.py", ["{dir}/empty.csv"], "{dir}/empty.csv: no column 'name' in the first line (columns: none)"),
    ("dedupe.py", ["{dir}/latin1.csv"], "{dir}/latin1.csv: not a UTF-8 CSV file ("),
    ("dedupe.py", ["{dir}/short_row.csv"], "{dir}/short_row.csv: line 3 has no 'name' field"),
]


@pytest.mark.parametrize("program, args, message", USAGE_REFUSALS)
def test_programs_refuse_bad_arguments_with_usage_and_status_2(program, args, message):
    done = run_program(EXAMPLES / program, *args)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith("usage: ")
    assert done.stderr.splitlines()[-1].startswith(f"{program}: error: {message}")


@pytest.mark.parametrize("program, args, message", FILE_REFUSALS)
def test_programs_refuse_bad_input_files_in_one_line_with_status_2(bad_files, program, args, message):
    done = run_program(EXAMPLES / program, *(arg.format(dir=bad_files) for arg in args))
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith(f"{program}: error: ")
    assert message.format(dir=bad_files) in done.stderr


def test_dask_program_refuses_bad_arguments_and_files(bad_files):
    pytest.importorskip("dask.distributed")
    done = run_program(EXAMPLES / "dedupe_dask.py", "--threads-per-worker", "0")
    assert done.returncode == 2
    assert done.stderr.splitlines()[-1] == "dedupe_dask.py: error: argument --threads-per-worker: must be at least 1, not 0"
    done = run_program(EXAMPLES / "dedupe_dask.py", bad_files / "no_name_column.csv")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == (
        f"dedupe_dask.py: error: {bad_files}/no_name_column.csv: no column 'name' in the first line"
        " (columns: id, full_name)\n"
    )


def unused_loopback_port():
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        return listener.getsockname()[1]


DASK_REFUSALS = [
    (["--scheduler", "nonsense"], "argument --scheduler: missing port number in address 'nonsense'"),
    (["--scheduler", "foo://127.0.0.1:1"], "argument --scheduler: unknown address scheme 'foo'"),
    (
        ["--scheduler", "tcp://127.0.0.1:{port}", "--connect-timeout", "0.5"],
        "cannot reach the scheduler: Timed out trying to connect to tcp://127.0.0.1:{port} after 0.5 s",
    ),
]


@pytest.mark.parametrize("args, message", DASK_REFUSALS)
def test_dask_program_refuses_a_scheduler_in_one_line(args, message):
    pytest.importorskip("dask.distributed")
    port = unused_loopback_port()
    done = run_program(EXAMPLES / "dedupe_dask.py", *(arg.format(port=port) for arg in args))
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith("dedupe_dask.py: error: " + message.format(port=port)), done.stderr


def test_dask_program_without_dask_says_so_in_one_line():
    # As where Dask is not installed: an entry of None stops its import.
    program = (
        "import os, runpy, sys; sys.modules['dask'] = None; sys.argv[0] = sys.argv.pop(1);"
        " sys.path.insert(0, os.path.dirname(sys.argv[0])); runpy.run_path(sys.argv[0], run_name='__main__')"
    )
    done = run_program("-c", program, EXAMPLES / "dedupe_dask.py")
    assert (done.returncode, done.stdout) == (2, "")
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith("dedupe_dask.py: error: Dask is not installed ("), done.stderr
    assert done.stderr.endswith('python -m pip install "dask[distributed]"\n')
    # Its help needs no Dask either.
    done = run_program("-c", program, EXAMPLES / "dedupe_dask.py", "--help")
    assert done.returncode == 0 and "--connect-timeout SECONDS" in done.stdout, done.stderr


# --- dedupe_dask.py, and the module's functions on Dask workers


@pytest.fixture(scope="module")
def dask_session(tmp_path_factory):
    """What tests/dask_session.py found on a LocalCluster of two worker processes."""
    pytest.importorskip("dask.distributed")
    path = tmp_path_factory.mktemp("dask") / "names.csv"
    path.write_text(NAMES_CSV, encoding="utf-8")
    return json.loads(run_example(Path(__file__).with_name("dask_session.py"), path))


def test_dedupe_on_dask_gives_the_same_groups(dask_session, names_csv):
    names = dedupe.read_names(names_csv)
    assert named(names, dask_session["groups"]) == EXPECTED_GROUPS
    assert dask_session["groups"] == dask_session["threaded_groups"]
    assert dask_session["sample_groups"] == dask_session["threaded_sample_groups"]
    assert len(dask_session["sample_groups"]) == 5


def test_dedupe_on_a_separately_started_cluster(dask_session, names_csv):
    cluster = dask_session["separate_cluster"]
    assert cluster["worker_count"] == 2
    assert cluster["worker_hosts"] == ["127.0.0.1"]
    # The workers run elsewhere: the code they score with has to be sent.
    assert cluster["workers_could_import_dedupe_before"] == [False, False]
    assert named(dedupe.read_names(names_csv), cluster["groups"]) == EXPECTED_GROUPS
    assert cluster["groups"] == dask_session["threaded_groups"]
    assert cluster["program_output"].startswith("3 groups of near-duplicates among 10 names:\n")
    assert cluster["program_output"] == cluster["threaded_program_output"]
    # Both ran to the end without a traceback; what else the Dask client may
    # log on a slow machine (a connection's timeout as it closes) is its own.
    assert cluster["program_status"] == [0, 0, 0, 0]
    assert "Traceback" not in cluster["program_errors"]


def test_top_k_merged_from_the_workers_parts_is_one_collections(dask_session):
    assert set(dask_session["topk"]) == {"levenshtein", "jaro_winkler"}
    assert dask_session["topk"] == dask_session["topk_here"]
    assert dask_session["separate_cluster"]["topk"] == dask_session["topk_here"]
    cluster = dask_session["separate_cluster"]
    lines = cluster["search_program_output"].splitlines()
    assert len(lines) == 3 and lines[0].startswith("'jon smith': ")
    assert cluster["search_program_output"] == cluster["search_program_output_on_a_local_cluster"]


def test_functions_go_to_a_worker_and_back_by_reference(dask_session):
    assert dask_session["round_trips_to_the_same_object"] == dict.fromkeys(quillmatch.__all__, True)


def test_functions_run_on_a_worker(dask_session):
    assert len(dask_session["worker_pids"]) == 2
    assert dask_session["pid"] not in dask_session["worker_pids"]
    assert dask_session["levenshtein_on_a_worker"] == 3
    assert dask_session["jaro_winkler_batch_on_a_worker"] == dask_session["jaro_winkler_batch_here"]


def test_both_dedupe_programs_print_the_same_groups():
    pytest.importorskip("dask.distributed")
    threaded = run_example(EXAMPLES / "dedupe.py", "--workers", "2")
    assert threaded.splitlines()[0] == "5 groups of near-duplicates among 20 names:"
    assert run_example(EXAMPLES / "dedupe_dask.py", "--threads-per-worker", "1") == threaded


def test_the_demo_calls_each_public_function():
    output = run_example(EXAMPLES / "demo.py")
    assert "levenshtein_bp('kitten', 'sitting') = 3" in output
    called = {line.split("(")[0] for line in output.splitlines()}
    public = {name for name in quillmatch.__all__ if not name.startswith("_")}
    assert called == public


def test_the_demo_has_help_and_refuses_arguments():
    assert run_example(EXAMPLES / "demo.py", "--help").startswith("usage: demo.py [-h]")
    done = run_program(EXAMPLES / "demo.py", "kitten")
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.splitlines()[-1] == "demo.py: error: unrecognized arguments: kitten"


# --- README.md


def python_blocks():
    """Every ```python block of the README, with the number of its first line."""
    text = README.read_text(encoding="utf-8")
    return [
        pytest.param(line, match.group(1), id=f"README.md:{line}")
        for match in re.finditer(r"^```python\n(.*?)^```", text, re.S | re.M)
        for line in [text.count("\n", 0, match.start(1)) + 1]
    ]


def doctest_compares_notes():
    """Whether this interpreter's doctest compares an exception's notes. Early
    3.11 releases (Debian 12's 3.11.2) compare only the last line of the
    exception's text, which is its last note when it has any."""
    error = ValueError("message")
    error.add_note("note")
    session = ">>> raise error\nTraceback (most recent call last):\n  ...\nValueError: message\nnote\n"
    test = doctest.DocTestParser().get_doctest(session, {"error": error}, "probe", None, 0)
    return doctest.DocTestRunner().run(test, out=lambda text: None).failed == 0


# Packages that some sessions show and that the test extra does not install.
OPTIONAL_PACKAGES = ["pandas"]


@pytest.mark.parametrize("line, block", python_blocks())
def test_readme_sessions(line, block, monkeypatch):
    if "\nwhile processing '" in block and not doctest_compares_notes():
        pytest.skip("this interpreter's doctest cannot compare exception notes")
    for package in OPTIONAL_PACKAGES:
        if re.search(rf"^>>> import {package}\b", block, re.M):
            pytest.importorskip(package)
    # The sessions run from the top of the checkout, and may extend sys.path.
    monkeypatch.chdir(ROOT)
    monkeypatch.setattr(sys, "path", list(sys.path))
    test = doctest.DocTestParser().get_doctest(block, {}, f"README.md:{line}", str(README), line - 1)
    assert test.examples, f"the block at README.md:{line} has no >>> session"
    report = []
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    result = runner.run(test, out=report.append)
    assert result.failed == 0, "".join(report)
