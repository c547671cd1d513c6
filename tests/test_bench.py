"""Smoke test of bench/bench.py: its workloads, meaning check and tables run on tiny inputs
with quillmatch alone (the peer libraries are optional there)."""

import importlib.util
import sys
from pathlib import Path

import pytest

BENCH = Path(__file__).resolve().parent.parent / "bench" / "bench.py"


@pytest.fixture(scope="module")
def bench():
    found = importlib.util.spec_from_file_location("quillmatch_bench", BENCH)
    module = importlib.util.module_from_spec(found)
    sys.modules[found.name] = module  # dataclasses look their module up there
    try:
        found.loader.exec_module(module)
        yield module
    finally:
        del sys.modules[found.name]


def test_pairwise_rows_are_quillmatch_and_the_floor(bench):
    pairs = bench.make_pairs(1, 20, 4, 16, [bench.ASCII])
    work = bench.pairwise_workload("tiny", bench.MEASURES["levenshtein"], pairs, [], repeats=2, target=0.001)
    assert [r.impl for r in work.rows] == [bench.FLOOR, bench.QM]
    assert work.row(bench.QM).vs_quillmatch == 1.0
    assert work.row(bench.FLOOR).vs_floor == 1.0
    assert "| tiny | Levenshtein | quillmatch |" in bench.workload_table([work], "pairwise")


def test_batch_rows_without_peers(bench):
    measure = bench.MEASURES["jaro_winkler"]
    notes = []
    paths = bench.checked_paths(measure, bench.batch_paths(measure, [], notes), notes)
    cands = bench.make_candidates("mixed", 200)
    work = bench.batch_workload("tiny", measure, bench.MIXED_QUERY, cands, paths, repeats=1, target=0.001)
    assert notes == []
    assert [r.impl for r in work.rows] == [bench.QM, f"{bench.QM} [jaro_winkler_similarity(q, c) for c]"]
    assert "| tiny | Jaro-Winkler | quillmatch |" in bench.workload_table([work], "batch")


def test_meaning_check_refuses_an_unrestricted_damerau_distance(bench):
    osa = bench.MEASURES["osa"]

    def unrestricted(a, b):
        return 2 if (a, b) == ("ca", "abc") else osa.pairwise(a, b)

    assert bench.check_peer(osa, osa.pairwise, [])[0]
    included, reason, _ = bench.check_peer(osa, unrestricted, [])
    assert not included
    assert "unrestricted Damerau-Levenshtein" in reason


def test_goals_read_as_goals_with_their_status(bench):
    assert [bench.goal_status(bench.goal("a goal", "1.0×", met)) for met in (True, False)] == ["met", "not met yet"]


def test_free_threaded_section_rows_and_table(bench):
    section = bench.free_threaded_section(counts=[1, 2], repeats=1, target=0.001, n_pairs=20, n_cands=50,
                                          log=lambda message: None)
    rows = section["rows"]
    assert [(r["workload"], r["threads"]) for r in rows[:2]] == [(bench.FREE_THREADED_CONTROL, 1),
                                                                  (bench.FREE_THREADED_CONTROL, 2)]
    assert len(rows) == 5 * 2
    assert all(r["per_second"] > 0 for r in rows)
    assert all(r["speedup"] == 1.0 and r["vs_control"] == 1.0 for r in rows if r["threads"] == 1)
    assert all(r["vs_control"] == 1.0 for r in rows if r["workload"] == bench.FREE_THREADED_CONTROL)
    text = bench.free_threaded_markdown(section)
    assert "| Workload | Threads | Throughput | Speed-up | × control |" in text
    assert "| batch of 50, one shared list | 2 |" in text
