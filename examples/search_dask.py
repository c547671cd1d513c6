"""The best matches of many queries among many choices, on a Dask cluster.

    python examples/search_dask.py "jon smith" "zoe adams"          # examples/data/names.csv, a local cluster
    python examples/search_dask.py QUERY... --csv people.csv --scheduler tcp://10.0.0.5:8786 -k 3

The choices are split into one part per worker. Each worker builds the
quillmatch_search collection of its part once, when the DistributedCollection
is made, and keeps it in its memory; every later search sends only the
queries there, and brings back each part's top k with the choices' indices
in the whole list. Merging the parts' lists is exact: the k best of the
union, best first, ties broken by the lower index, as one collection of all
the choices would answer.

A collection is native memory that cannot be pickled, so every task that
uses a part is pinned to the worker that holds it; a worker that leaves
takes its part with it, and the searches then fail until the collection is
built again. The workers must be able to import quillmatch with its search
module (`pip install 'quillmatch[search]'` there) and search_parts, the
module of the tasks' functions, which DistributedCollection sends them
itself with `Client.upload_file`.
"""

from __future__ import annotations

import argparse
from collections.abc import Sequence
from pathlib import Path
import numpy as np
import quillmatch_search
from dask.distributed import Client, LocalCluster
from search_parts import build_part, part_topk

# What the workers are sent. Not search_parts.__file__: a scheduler that runs
# in this process (a LocalCluster's) loads the uploaded copy in its place.
PARTS_SOURCE = str(Path(__file__).resolve().with_name("search_parts.py"))


def merge_topk(results: Sequence[tuple[np.ndarray, np.ndarray]], k: int, similarity: bool) -> quillmatch_search.Matches:
    """The k best of the parts' lists, row by row: better score first, then the lower index."""
    indices = np.concatenate([r[0] for r in results], axis=1)
    scores = np.concatenate([r[1] for r in results], axis=1)
    order = np.lexsort((indices, -scores if similarity else scores), axis=-1)[:, :k]
    return quillmatch_search.Matches(np.take_along_axis(indices, order, 1), np.take_along_axis(scores, order, 1))


class DistributedCollection:
    """A quillmatch_search collection split over the workers of `client`."""

    def __init__(self, client: Client, choices: Sequence[str], measure: str = "levenshtein", *, case_insensitive: bool = False) -> None:
        # Refuses what a collection refuses, here rather than on the workers.
        quillmatch_search.Collection(choices[:1], measure, case_insensitive=case_insensitive)
        client.upload_file(PARTS_SOURCE)
        self.client = client
        self.similarity = measure == "jaro_winkler"
        self.size = len(choices)
        workers = sorted(client.scheduler_info()["workers"])
        bounds = [len(choices) * w // len(workers) for w in range(len(workers) + 1)]
        self.parts = [
            (worker, client.submit(build_part, list(choices[lo:hi]), lo, measure, case_insensitive,
                                   workers=[worker], allow_other_workers=False, pure=False))
            for worker, lo, hi in zip(workers, bounds, bounds[1:])
        ]

    def topk(self, queries: Sequence[str], k: int) -> quillmatch_search.Matches:
        """Arrays of shape (len(queries), min(k, len(choices))), as Collection.topk gives them."""
        tasks = [
            self.client.submit(part_topk, part, list(queries), k, workers=[worker], allow_other_workers=False, pure=False)
            for worker, part in self.parts
        ]
        return merge_topk(self.client.gather(tasks), min(k, self.size), self.similarity)


def main(argv: Sequence[str] | None = None) -> None:
    # Only the program reads CSV files: the workers import this module without dedupe.
    from dedupe import SAMPLE_CSV, int_at_least, read_names_or_exit

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("queries", nargs="+", metavar="QUERY")
    parser.add_argument("--csv", default=str(SAMPLE_CSV), help="the choices (default: %(default)s)")
    parser.add_argument("--column", default="name", help="their column (default %(default)s)")
    parser.add_argument("-k", type=int_at_least(1), default=3, help="matches per query (default %(default)s)")
    parser.add_argument("--measure", choices=quillmatch_search.MEASURES, default="jaro_winkler")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (default: start a local cluster)")
    args = parser.parse_args(argv)
    names = read_names_or_exit(parser, args.csv, args.column)

    def run(client: Client) -> quillmatch_search.Matches:
        return DistributedCollection(client, names, args.measure, case_insensitive=True).topk(args.queries, args.k)

    if args.scheduler:
        with Client(args.scheduler) as client:
            found = run(client)
    else:
        with (
            LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as cluster,
            Client(cluster) as client,
        ):
            found = run(client)
    for query, indices, scores in zip(args.queries, found.indices, found.scores):
        print(f"{query!r}: " + ", ".join(f"{names[i]!r} ({s:.4g})" for i, s in zip(indices.tolist(), scores.tolist())))


if __name__ == "__main__":
    main()
