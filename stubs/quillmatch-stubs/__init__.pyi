# Type information for the quillmatch extension module.
#
# The docstrings here are what editors show for the module's functions (the
# compiled functions carry only their signatures), and what the documentation
# site's API reference is made from.
from collections.abc import Iterator
from typing import Protocol, SupportsFloat, SupportsIndex, type_check_only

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

@type_check_only
class _Candidates(Protocol):
    """What the batch functions take as candidates: a sized, indexable sequence
    whose items are strings, such as a list or tuple of str, a numpy array of
    str or a pandas Series of str. Sets, dicts and generators are refused at
    run time, and so is a single str."""

    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> str: ...
    def __iter__(self) -> Iterator[str]: ...

@type_check_only
class _BoolScalar(Protocol):
    """A numpy boolean (numpy.True_, numpy.False_, an element of a bool
    array), accepted for case_insensitive without importing numpy."""

    def item(self) -> bool: ...
    def __bool__(self) -> bool: ...

_CaseInsensitive = bool | _BoolScalar | None

def levenshtein_bp(
    str_1: str,
    str_2: str,
    max_len: SupportsIndex | None = None,
    case_insensitive: _CaseInsensitive = None,
    score_cutoff: SupportsIndex | None = None,
) -> int:
    """The Levenshtein distance between str_1 and str_2: the least number of
    insertions, deletions and substitutions of one code point that turn one
    into the other.

    max_len: refuse a string longer than this many code points (counted after
    lowercasing) with ValueError ``InputTooLong { which: "str_1", len: 7,
    limit: 5 }``; str_1 is tested first, and a length equal to the limit
    passes.

    case_insensitive: True lowercases both strings first (full Unicode
    lowercasing); also a numpy boolean. None or False: compare as given.

    score_cutoff: an int k; a distance above k is returned as k + 1.

    Raises TypeError, OverflowError or UnicodeEncodeError for a bad argument,
    with a note naming the parameter, and ValueError for a string over
    max_len.
    """

def damerau_bp(
    str_1: str,
    str_2: str,
    max_len: SupportsIndex | None = None,
    case_insensitive: _CaseInsensitive = None,
    score_cutoff: SupportsIndex | None = None,
) -> int:
    """The optimal string alignment distance between str_1 and str_2: the
    Levenshtein distance in which a transposition of two adjacent code points
    also counts as one edit, and no substring is edited twice ("ca" to "abc"
    is 3).

    max_len, case_insensitive and score_cutoff are those of levenshtein_bp.
    """

def jaro_winkler_similarity(
    str_1: str,
    str_2: str,
    p: SupportsFloat | SupportsIndex | None = None,
    max_len: SupportsIndex | None = None,
    case_insensitive: _CaseInsensitive = None,
    score_cutoff: SupportsFloat | SupportsIndex | None = None,
) -> float:
    """The Jaro-Winkler similarity of str_1 and str_2, from 0.0 (nothing in
    common) to 1.0 (equal): the Jaro similarity, raised for a common prefix of
    up to 4 code points when it is above 0.7. Two empty strings score 1.0.

    p: the prefix scale, from 0.0 to 0.25; None means 0.1. Any other value
    (NaN included) raises ValueError ``InvalidPrefixScale { value: 0.3 }``,
    checked before anything else.

    score_cutoff: a score below it is returned as 0.0.

    max_len and case_insensitive are those of levenshtein_bp.
    """

def levenshtein_batch(query: str, candidates: _Candidates, case_insensitive: _CaseInsensitive = None) -> list[int]:
    """levenshtein_bp(query, candidate) for every candidate, in candidate
    order, with the query prepared once.

    candidates: a sequence of str (a list, a tuple, a numpy array of str, a
    pandas Series of str without missing values); not a str, a set or a
    generator. A list of 10000 or more candidates is scored with the thread
    detached from the interpreter, so that other threads run meanwhile.
    """

def damerau_batch(query: str, candidates: _Candidates, case_insensitive: _CaseInsensitive = None) -> list[int]:
    """damerau_bp(query, candidate) for every candidate, in candidate order,
    with the query prepared once. candidates as for levenshtein_batch.
    """

def jaro_winkler_batch(
    query: str,
    candidates: _Candidates,
    p: SupportsFloat | SupportsIndex | None = None,
    case_insensitive: _CaseInsensitive = None,
) -> list[float]:
    """jaro_winkler_similarity(query, candidate, p) for every candidate, in
    candidate order, with the query prepared once; the same bits as the
    pairwise function. p is checked even when there are no candidates.
    candidates as for levenshtein_batch.
    """

def _ingest_owned(candidates: _Candidates) -> int:
    """Internal probe: copies every candidate's text and returns their number."""

def _ingest_borrow(candidates: _Candidates) -> int:
    """Internal probe: holds every candidate and returns their number."""

def _ingest_borrow_and_deref(candidates: _Candidates) -> int:
    """Internal probe: holds every candidate, makes the views a batch scores,
    and returns their total length in UTF-8 bytes."""
