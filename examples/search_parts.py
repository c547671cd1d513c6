"""What the workers of examples/search_dask.py run: a part of the choices
built into a collection once and kept, and each search of that part."""

from typing import NamedTuple

import numpy as np
import quillmatch_search


class Part(NamedTuple):
    """A part of the choices as one worker keeps it: its collection, and the
    index of its first choice in the whole list."""

    collection: quillmatch_search.Collection
    offset: int


def build_part(choices: list[str], offset: int, measure: str, case_insensitive: bool) -> Part:
    return Part(quillmatch_search.Collection(choices, measure, case_insensitive=case_insensitive), offset)


def part_topk(part: Part, queries: list[str], k: int) -> tuple[np.ndarray, np.ndarray]:
    """The part's top k of each query, its indices made indices of the whole list."""
    found = part.collection.topk(queries, k)
    return found.indices + part.offset, found.scores
