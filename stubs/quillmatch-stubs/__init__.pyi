# Type information for the quillmatch extension module.
from collections.abc import Sequence
from typing import SupportsFloat, SupportsIndex

__all__ = [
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

def levenshtein_bp(
    str_1: str,
    str_2: str,
    max_len: SupportsIndex | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: SupportsIndex | None = None,
) -> int: ...
def damerau_bp(
    str_1: str,
    str_2: str,
    max_len: SupportsIndex | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: SupportsIndex | None = None,
) -> int: ...
def jaro_winkler_similarity(
    str_1: str,
    str_2: str,
    p: SupportsFloat | SupportsIndex | None = None,
    max_len: SupportsIndex | None = None,
    case_insensitive: bool | None = None,
    score_cutoff: SupportsFloat | SupportsIndex | None = None,
) -> float: ...
def levenshtein_batch(
    query: str, candidates: Sequence[str], case_insensitive: bool | None = None
) -> list[int]: ...
def damerau_batch(
    query: str, candidates: Sequence[str], case_insensitive: bool | None = None
) -> list[int]: ...
def jaro_winkler_batch(
    query: str,
    candidates: Sequence[str],
    p: SupportsFloat | SupportsIndex | None = None,
    case_insensitive: bool | None = None,
) -> list[float]: ...
def _ingest_owned(candidates: Sequence[str]) -> int: ...
def _ingest_borrow(candidates: Sequence[str]) -> int: ...
def _ingest_borrow_and_deref(candidates: Sequence[str]) -> int: ...
