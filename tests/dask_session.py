"""What tests/test_examples.py checks on a real Dask cluster, run in a process
of its own: a Dask client leaves caches and threads behind in the process
that ran it, which later tests that count references and memory blocks
would see.

    python tests/dask_session.py NAMES.csv     prints one JSON object

Starts a LocalCluster of two worker processes, deduplicates NAMES.csv and the
committed sample with examples/dedupe_dask.py and with examples/dedupe.py,
and sends quillmatch's functions to the workers.
"""

import json
import os
import pickle
import sys
from pathlib import Path

# The workers start with this process's sys.path and import dedupe from it.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))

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
            "groups": dedupe_dask.find_groups_dask(client, names, rows_per_unit=1),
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
    results.update(
        pid=os.getpid(),
        threaded_groups=dedupe.find_groups(names),
        threaded_sample_groups=dedupe.find_groups(sample),
        jaro_winkler_batch_here=quillmatch.jaro_winkler_batch("kitten", words),
    )
    print(json.dumps(results))


if __name__ == "__main__":
    main(sys.argv[1])
