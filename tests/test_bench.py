"""Smoke test of bench/bench.py: its inputs, workloads, meaning checks, goals and tables run on
tiny inputs with quillmatch alone (the peer libraries are optional there), and on made-up
timings where a figure has to land in a given row."""

import importlib.util
import json
import os
import re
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


def fake_peer(bench, measure_key, fn):
    return bench.Peer(measure_key, "fake", "fake", "wrong", fn=fn, included=True)


def test_pairwise_rows_are_quillmatch_and_the_floor(bench):
    pairs = bench.make_pairs(1, 20, 4, 16, [bench.ASCII])
    work = bench.pairwise_workload("tiny", bench.MEASURES["levenshtein"], pairs, [], repeats=2, target=0.001)
    assert [r.impl for r in work.rows] == [bench.FLOOR, bench.QM]
    assert work.row(bench.QM).vs_quillmatch == 1.0
    assert work.row(bench.FLOOR).vs_floor == 1.0
    assert work.size == 20
    assert "| tiny | 20 | Levenshtein | quillmatch |" in bench.workload_table([work], "pairwise")


def test_pairwise_leaves_out_a_peer_that_differs_on_the_workloads_own_pairs(bench):
    measure = bench.MEASURES["osa"]
    pairs = bench.make_pairs(2, 20, 30, 60, [bench.CYRILLIC], fold=True)
    # Right on unfolded text, wrong once both sides are lowercased first.
    peer = fake_peer(bench, "osa", lambda a, b: measure.pairwise(a, b) + (a != a.upper()))
    notes = []
    work = bench.pairwise_workload("Cyrillic", measure, pairs, [peer], 1, 0.001, fold=True, notes=notes)
    assert [r.impl for r in work.rows] == [bench.FLOOR, bench.QM]
    assert len(notes) == 1 and notes[0].startswith("OSA, pairwise Cyrillic: fake.wrong left out")


def test_batch_rows_without_peers(bench):
    measure = bench.MEASURES["jaro_winkler"]
    notes = []
    paths = bench.checked_paths(measure, bench.batch_paths(measure, [], notes), notes)
    cands = bench.make_candidates("mixed", 200)
    work = bench.batch_workload("tiny", measure, bench.MIXED_QUERY, cands, paths, repeats=1, target=0.001)
    assert notes == []
    assert [r.impl for r in work.rows] == [bench.QM, f"{bench.QM} [jaro_winkler_similarity(q, c) for c]"]
    assert "| tiny | 200 | Jaro-Winkler | quillmatch |" in bench.workload_table([work], "batch")


@pytest.mark.parametrize("measure_key", ["levenshtein", "osa", "jaro_winkler"])
def test_folded_batch_paths_agree_and_a_wrong_peer_is_left_out(bench, measure_key):
    measure = bench.MEASURES[measure_key]
    query = "MüllerStröm"
    cands = bench.make_script_candidates(5, 60, query.lower(), bench.LATIN1, 4, 16, fold=True)
    zero = fake_peer(bench, measure_key, lambda a, b: 0)
    notes = []
    paths = bench.batch_paths(measure, [zero], notes, fold=True)
    kept = bench.checked_paths(measure, paths, notes, query, cands, fold=True, name="Latin-1 4-16, case_insensitive")
    assert [p.label for p in kept] == [bench.QM, f"{bench.QM} [{measure.pairwise.__name__}(q, c) for c]"]
    assert notes == [f"{measure.title}, batch Latin-1 4-16, case_insensitive: [fake.wrong(q, c) for c] left out, "
                     f"its results differ from quillmatch's batch"]
    # The folded path is not the unfolded one: the mixed case changes some results.
    assert kept[0].run(query, cands) != measure.batch(query, cands)


def test_fixed_length_pairs_sit_on_both_sides_of_each_switch(bench):
    suites = {name: pairs for name, pairs, _ in bench.pairwise_suites(quick=True)}
    for script in ["ASCII", "Cyrillic"]:
        for length in bench.SWITCH_LENGTHS:
            pairs = suites[f"{script} {length} vs {length}"]
            assert {(len(a), len(b)) for a, b in pairs} == {(length, length)}
    for total in bench.CUTOFF_TOTALS:
        pairs = suites[f"ASCII {bench.CUTOFF_PATTERN} vs {total - bench.CUTOFF_PATTERN} ({total} bytes)"]
        assert {len(a.encode()) + len(b.encode()) for a, b in pairs} == {total}
        assert all(a.isascii() and b.isascii() and len(a) <= 64 for a, b in pairs)
    # Half near copies: a near copy shares more of its letters with its pair than a random word does.
    near = suites["Cyrillic 16 vs 16"][0]
    assert sum(x == y for x, y in zip(*near)) > 4


def test_script_workloads_hold_their_script_and_lengths(bench):
    suites = bench.pairwise_suites(quick=True)
    for name, pairs, fold in suites:
        script, lengths = name.split(",")[0].split(" ")[:2]
        if "vs" in name:
            continue
        lo, hi = map(int, lengths.split("-"))
        whole = name.removesuffix(bench.NEAR).removesuffix(bench.UNRELATED)
        assert fold == whole.endswith(bench.FOLD)
        alphabet = "".join(bench.alphabets_of(script))
        letters = set(alphabet) | (set("".join(c.upper() for c in alphabet)) if fold else set())
        firsts = [a for a, _ in pairs]
        # Mixing the case may lengthen a word ("ß".upper() is "SS").
        assert all(lo <= len(a) <= (2 * hi if fold else hi) for a in firsts), name
        assert set("".join(firsts)) <= letters, name
        if fold and script in ("ASCII", "Latin-1", "Cyrillic"):
            assert any(a != a.lower() for a in firsts), name


def test_batch_cells_match_the_pairwise_names_and_build_their_inputs(bench):
    pairwise = {name for name, _, _ in bench.pairwise_suites(quick=True)}
    cells = {cell.name: cell for cell in bench.batch_cells(quick=True)}
    # The byte cutoff and the halves of long pairs are pairwise cells only; every batch cell has a
    # pairwise namesake.
    halves = (bench.NEAR, bench.UNRELATED)
    assert set(cells) == {n for n in pairwise if "bytes" not in n and not n.endswith(halves)}
    query, cands = cells["Cyrillic 65 vs 65"].make()
    assert len(query) == 65 and {len(c) for c in cands} == {65}
    query, cands = cells["Latin-1 4-16, case_insensitive"].make()
    assert query.lower() == bench.MIXED_QUERY and query != bench.MIXED_QUERY
    assert cells["Latin-1 4-16, case_insensitive"].fold and not cells["Latin-1 4-16"].fold
    assert cells["ASCII 4-16"].make()[0] == bench.ASCII_QUERY


def test_meaning_check_refuses_an_unrestricted_damerau_distance(bench):
    osa = bench.MEASURES["osa"]

    def unrestricted(a, b):
        return 2 if (a, b) == ("ca", "abc") else osa.pairwise(a, b)

    assert bench.check_peer(osa, osa.pairwise, [])[0]
    included, reason, _ = bench.check_peer(osa, unrestricted, [])
    assert not included
    assert "unrestricted Damerau-Levenshtein" in reason


def test_faults_child_counts_the_second_and_third_call(bench):
    row = bench.faults_child("levenshtein", "quillmatch", 300)
    assert row["candidates"] == 300
    assert all(isinstance(row[k], int) and row[k] >= 0 for k in ("second", "third"))
    assert row["per_1000"] == max(row["second"], row["third"]) * 1000 / 300


def workload(bench, section, name, measure, qm_ns, peer_ns, floor_ns=None):
    rows = [{"impl": bench.QM, "ns": qm_ns, "vs_floor": qm_ns / floor_ns if floor_ns else None},
            {"impl": f"{bench.QM} [pairwise(q, c) for c]", "ns": qm_ns / 10},  # not a peer
            {"impl": "peer.slow", "ns": peer_ns * 3},
            {"impl": "peer.fast", "ns": peer_ns}]
    if floor_ns:
        rows.append({"impl": bench.FLOOR, "ns": floor_ns})
    return {"section": section, "name": name, "measure": measure, "size": 10, "rows": rows}


@pytest.fixture
def results(bench):
    workloads = [
        workload(bench, "pairwise", "ASCII 4-16", "levenshtein", 100, 250, floor_ns=20),
        workload(bench, "pairwise", "ASCII 4-16", "jaro_winkler", 100, 150, floor_ns=50),
        workload(bench, "pairwise", "ASCII 200-600", "osa", 100, 50),
        workload(bench, "pairwise", "ASCII 200-600", "jaro_winkler", 100, 50),
        workload(bench, "batch", "ASCII 4-16", "osa", 100, 150),
        workload(bench, "batch", "Latin-1 4-16", "osa", 100, 120),
    ]
    memory = [{"measure": "osa", "impl": "quillmatch", "candidates": 1000, "bytes_per_candidate": 41.0},
              {"measure": "osa", "impl": "control", "candidates": 1000, "bytes_per_candidate": 0.5}]
    faults = [{"measure": "osa", "impl": "quillmatch", "candidates": 10_000, "second": 12, "third": 3, "per_1000": 1.2},
              {"measure": "osa", "impl": "control", "candidates": 10_000, "second": 5, "third": 0, "per_1000": 0.5}]
    return {"quick": True, "environment": {"cpu": "a CPU", "affinity": 2, "python": "3.12.1 (main)"},
            "workloads": workloads, "memory": memory, "faults": faults}


def test_goals_read_as_goals_with_their_status(bench, results):
    rows = bench.goals(results["workloads"], results["memory"], results["faults"])
    status = {g["goal"]: (g["measured"], bench.goal_status(g)) for g in rows}
    assert status == {
        "pairwise ASCII 200-600 OSA: shown beside the peers, which trim and band": ("0.50× (peer.fast)", "reported"),
        "pairwise ASCII 200-600 Jaro-Winkler: ≥1× the fastest peer": ("0.50× (peer.fast)", "not met yet"),
        "batch Latin-1 4-16 OSA: ≥1× the fastest peer": ("1.20× (peer.fast)", "met"),
        "pairwise ASCII 4-16 Levenshtein: ≥2× the fastest peer": ("2.50× (peer.fast)", "met"),
        "pairwise ASCII 4-16 Jaro-Winkler: ≥1× the fastest peer": ("1.50× (peer.fast)", "met"),
        "batch ASCII 4-16 OSA: ≥2× the fastest peer": ("1.50× (peer.fast)", "not met yet"),
        "pairwise ASCII 4-16 Levenshtein: within 3× of operator.is_": ("5.00×", "not met yet"),
        "pairwise ASCII 4-16 Jaro-Winkler: within 3× of operator.is_": ("2.00×", "met"),
        "memory, OSA batch of 1,000: ≤40 bytes per candidate beside the result list": ("41.0 B", "not met yet"),
        "page faults, OSA batch of 10,000: second and third call each < 1 per 1,000 candidates beside the control":
            ("0.70 (12 and 3; control 5 and 0)", "met"),
    }


def test_tables_show_every_cell_with_the_earlier_run_in_brackets(bench, results):
    before = {**results, "workloads": [dict(w, rows=[dict(r) for r in w["rows"]]) for w in results["workloads"]]}
    for w in before["workloads"]:
        next(r for r in w["rows"] if r["impl"] == bench.QM)["ns"] *= 2
    for run in (results, before):
        run["goals"] = bench.goals(run["workloads"], run["memory"], run["faults"])
    block = bench.tables_block(results, before, "`before.json`")
    assert block.startswith(bench.TABLES_BEGIN) and block.endswith(bench.TABLES_END)
    assert "| ASCII 4-16 | 10 | 2.50 (1.25) |  | 1.50 (0.75) |" in block
    assert "| ASCII 200-600 | 10 |  | **0.50** (0.25) | **0.50** (0.25) |" in block
    assert "| Latin-1 4-16 | 10 |  | 1.20 (0.60) |  |" in block
    assert "| batch Latin-1 4-16 OSA: ≥1× the fastest peer | 0.60× (peer.fast) | 1.20× (peer.fast) | met |" in block
    page = f"before\n{bench.TABLES_BEGIN}\nold tables\n{bench.TABLES_END}\nafter\n"
    assert bench.replace_block(page, block, bench.TABLES_BEGIN, bench.TABLES_END) == f"before\n{block}\nafter\n"


def test_summary_gives_median_range_and_count_per_measure(bench, results):
    block = bench.summary_block(results)
    assert block.startswith(bench.SUMMARY_BEGIN) and block.endswith(bench.SUMMARY_END)
    # Pairwise OSA: one workload at 0.50; Jaro-Winkler: 1.50 and 0.50.
    assert "| Pairwise | 2.50 (2.50 to 2.50; ahead in 1 of 1) | 0.50 (0.50 to 0.50; ahead in 0 of 1) |" \
           " 1.00 (0.50 to 1.50; ahead in 1 of 2) |" in block
    assert "| Batch |  | 1.35 (1.20 to 1.50; ahead in 2 of 2) |  |" in block


def load_run(bench, path):
    with open(path) as f:
        results = json.load(f)
    results["goals"] = bench.goals(results["workloads"], results["memory"], results["faults"])
    return results


def test_the_saved_run_is_what_the_readme_and_the_docs_show(bench):
    # Both are written by --readme RESULTS.json [--before BEFORE.json] --write-readme.
    results = load_run(bench, os.path.join(bench.RESULTS_DIR, "bench.json"))
    with open(bench.README) as f:
        assert bench.summary_block(results) in f.read()
    with open(bench.PERFORMANCE_PAGE) as f:
        page = f.read()
    found = re.search(r"in brackets the same from `([^`]+)`", page)
    before = load_run(bench, os.path.join(bench.ROOT, found.group(1))) if found else None
    assert bench.tables_block(results, before, f"`{found.group(1)}`" if found else "") in page


def test_free_threaded_section_rows_and_table(bench):
    section = bench.free_threaded_section(counts=[1, 2], repeats=1, target=0.001, n_pairs=20, n_cands=50,
                                          n_small=30, log=lambda message: None)
    rows = section["rows"]
    assert [(r["workload"], r["threads"]) for r in rows[:2]] == [(bench.FREE_THREADED_CONTROL, 1),
                                                                  (bench.FREE_THREADED_CONTROL, 2)]
    assert len(rows) == 13 * 2
    assert len(section["load_average"]["before"]) == 3
    assert all(r["per_second"] > 0 for r in rows)
    assert all(r["speedup"] == 1.0 and r["vs_control"] == 1.0 for r in rows if r["threads"] == 1)
    assert all(r["vs_control"] == 1.0 for r in rows if r["workload"] == bench.FREE_THREADED_CONTROL)
    text = bench.free_threaded_markdown(section)
    assert "| Workload | Threads | Throughput | Speed-up | × control |" in text
    assert "| jaro_winkler_batch of 50, one shared tuple | 2 |" in text
    assert "| levenshtein_batch of 30, a list each thread made | 2 |" in text
    assert "| Workload | 1 thread | 2 threads |" in text
    assert "| pairwise, `operator.is_` (control) | " in text
