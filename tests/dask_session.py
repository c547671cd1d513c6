"""What tests/test_examples.py checks on a real Dask cluster, run in a process
of its own: a Dask client leaves caches and threads behind in the process
that ran it, which later tests that count references and memory blocks
would see.

    python tests/dask_session.py NAMES.csv     prints one JSON object

Starts a LocalCluster of two worker processes, deduplicates NAMES.csv and the
committed sample with examples/dedupe_dask.py and with examples/dedupe.py,
and sends quillmatch's functions to the workers. Then does the same on a
cluster started as its users start one: `dask scheduler` and two
`dask worker` processes on loopback, run from a folder of their own with
nothing of this checkout on their path.
"""

import contextlib
import importlib.util
import json
import os
import pickle
import subprocess
import sys
import tempfile
import time
from pathlib import Path

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"
# The workers of a LocalCluster start with this process's sys.path.
sys.path.insert(0, str(EXAMPLES))

import dedupe  # noqa: E402
import quillmatch  # noqa: E402


def main(csv_path):
    from dask.distributed import Client, LocalCluster

    import dedupe_dask

    names = dedupe.read_names(csv_path)
    sample = dedupe.read_names(dedupe.SAMPLE_CSV)
    words = ["sitting", "mitten", "kitchen"]
    with (
        LocalCluster(n_workers=2, processes=True, threads_per_worker=2, dashboard_address=None) as cluster,
        Client(cluster) as client,
    ):
        results = {
            "groups": dedupe_dask.find_groups_dask(client, names),
            "topk": distributed_topk(client, sample),
            "sample_groups": dedupe_dask.find_groups_dask(client, sample),
            "worker_pids": list(client.run(os.getpid).values()),
            "round_trips_to_the_same_object": {
                name: client.submit(pickle.loads, pickle.dumps(getattr(quillmatch, name)), pure=False).result()
                is getattr(quillmatch, name)
                for name in quillmatch.__all__
            },
            "levenshtein_on_a_worker": client.submit(quillmatch.levenshtein_bp, "kitten", "sitting").result(),
            "jaro_winkler_batch_on_a_worker": client.submit(quillmatch.jaro_winkler_batch, "kitten", words).result(),
        }
    results["separate_cluster"] = on_a_separate_cluster(csv_path, names)
    results.update(
        pid=os.getpid(),
        threaded_groups=dedupe.find_groups(names),
        threaded_sample_groups=dedupe.find_groups(sample),
        topk_here=topk_of_one_collection(sample),
        jaro_winkler_batch_here=quillmatch.jaro_winkler_batch("kitten", words),
    )
    print(json.dumps(results))


SEARCH_QUERIES = ["jon smith", "MULLER HANS", "zoe adams"]


def distributed_topk(client, choices):
    """search_dask's top 3 of SEARCH_QUERIES among `choices`, split over the workers, for each measure."""
    import search_dask

    out = {}
    for measure in ("levenshtein", "jaro_winkler"):
        found = search_dask.DistributedCollection(client, choices, measure, case_insensitive=True).topk(SEARCH_QUERIES, 3)
        out[measure] = [found.indices.tolist(), found.scores.tolist()]
    return out


def topk_of_one_collection(choices):
    import quillmatch_search

    out = {}
    for measure in ("levenshtein", "jaro_winkler"):
        found = quillmatch_search.Collection(choices, measure, case_insensitive=True).topk(SEARCH_QUERIES, 3)
        out[measure] = [found.indices.tolist(), found.scores.tolist()]
    return out


def can_import_dedupe():
    return importlib.util.find_spec("dedupe") is not None


@contextlib.contextmanager
def separate_cluster(folder):
    """The address of a scheduler and two single-process workers started in `folder`."""
    env = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    scheduler_file = Path(folder) / "scheduler.json"
    dask = [sys.executable, "-m", "dask"]
    common = ["--host", "127.0.0.1", "--no-dashboard"]
    processes = []
    try:
        processes.append(subprocess.Popen(
            [*dask, "scheduler", *common, "--port", "0", "--scheduler-file", str(scheduler_file)],
            cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        ))
        for _ in range(2):
            processes.append(subprocess.Popen(
                [*dask, "worker", *common, "--nthreads", "2", "--scheduler-file", str(scheduler_file)],
                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            ))
        yield scheduler_address(scheduler_file, processes[0])
    finally:
        for process in processes:
            process.terminate()
        for process in processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def scheduler_address(scheduler_file, scheduler, seconds=60):
    """The address that a starting scheduler writes to its scheduler file."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and scheduler.poll() is None:
        with contextlib.suppress(OSError, ValueError, KeyError):
            return json.loads(scheduler_file.read_text())["address"]
        time.sleep(0.1)
    raise RuntimeError("the dask scheduler did not start")


def on_a_separate_cluster(csv_path, names):
    from dask.distributed import Client

    import dedupe_dask

    with tempfile.TemporaryDirectory() as folder, separate_cluster(folder) as address:
        with Client(address, timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            workers = client.scheduler_info()["workers"]
            imported_before = list(client.run(can_import_dedupe).values())
            groups = dedupe_dask.find_groups_dask(client, names)
            topk = distributed_topk(client, dedupe.read_names(EXAMPLES / "data" / "names.csv"))
        program = subprocess.run(
            [sys.executable, str(EXAMPLES / "dedupe_dask.py"), str(csv_path), "--scheduler", address],
            capture_output=True, text=True, timeout=120, cwd=folder,
        )
        search_program = subprocess.run(
            [sys.executable, str(EXAMPLES / "search_dask.py"), *SEARCH_QUERIES, "--scheduler", address, "-k", "2"],
            capture_output=True, text=True, timeout=120, cwd=folder,
        )
        search_here = subprocess.run(
            [sys.executable, str(EXAMPLES / "search_dask.py"), *SEARCH_QUERIES, "-k", "2"],
            capture_output=True, text=True, timeout=120, cwd=folder,
        )
        threaded = subprocess.run(
            [sys.executable, str(EXAMPLES / "dedupe.py"), str(csv_path)],
            capture_output=True, text=True, timeout=120, cwd=folder,
        )
    return {
        "worker_count": len(workers),
        "worker_hosts": sorted({worker["host"] for worker in workers.values()}),
        "workers_could_import_dedupe_before": imported_before,
        "groups": groups,
        "program_output": program.stdout,
        "threaded_program_output": threaded.stdout,
        "program_status": [program.returncode, threaded.returncode, search_program.returncode, search_here.returncode],
        "program_errors": program.stderr + threaded.stderr + search_program.stderr + search_here.stderr,
        "topk": topk,
        "search_program_output": search_program.stdout,
        "search_program_output_on_a_local_cluster": search_here.stdout,
    }


if __name__ == "__main__":
    main(sys.argv[1])
