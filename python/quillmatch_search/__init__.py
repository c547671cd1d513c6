"""Many queries against a prepared collection of choices.

A :class:`Collection` is built once from a sequence of ``str`` for one
measure (``"levenshtein"``, ``"osa"`` or ``"jaro_winkler"``) and the same
options as the pairwise functions of :mod:`quillmatch`; it is immutable and
may be shared by any number of threads. Its searches answer with numpy
arrays:

* :meth:`Collection.topk`: the k best choices of each query;
* :meth:`Collection.within`: every choice within a distance or at or above a
  similarity, as a sparse (CSR) result;
* :meth:`Collection.all`: the dense score matrix;
* :meth:`Collection.pairs`: the self-join of the collection under a
  threshold, each pair once.

Every score equals, bit for bit, what the pairwise function
(``quillmatch.levenshtein_bp``, ``quillmatch.damerau_bp``,
``quillmatch.jaro_winkler_similarity``) returns for (query, choice) with the
same options, the query as ``str_1``. Distances are ``int32``, similarities
``float64``, choice indices ``int64``.

Searches run in native threads (``workers=``, 1 by default, -1 for every core
this process may use) with the calling thread detached from the interpreter.
They look for Ctrl-C between chunks of work, so that a long call ends soon
with ``KeyboardInterrupt`` and the collection stays usable, and can report
progress through ``progress=callable(done, total)``, called on the calling
thread.
"""

from __future__ import annotations

import math
import operator
from collections.abc import Callable, Iterator, Sequence
from typing import NamedTuple, Union

try:
    import numpy as np
    import numpy.typing as npt
except ImportError as error:  # pragma: no cover - depends on the environment
    raise ImportError(
        "quillmatch_search needs numpy, which quillmatch itself does not: "
        "pip install 'quillmatch[search]'"
    ) from error

from . import _native

__all__ = ["Collection", "Matches", "SparseMatches", "Pairs", "MEASURES"]

#: The measures a collection can be built for.
MEASURES = ("levenshtein", "osa", "jaro_winkler")
_MEASURE_CODES = {name: code for code, name in enumerate(MEASURES)}

Queries = Union[str, Sequence[str]]
Progress = Callable[[int, int], object]
Scores = Union["npt.NDArray[np.int32]", "npt.NDArray[np.float64]"]


class Matches(NamedTuple):
    """Choices and their scores, in one row."""

    indices: npt.NDArray[np.int64]
    scores: npt.NDArray[np.int32] | npt.NDArray[np.float64]


class SparseMatches(NamedTuple):
    """The matches of many queries in compressed sparse rows: query r matched
    the choices ``indices[indptr[r]:indptr[r + 1]]`` (in increasing index)
    with the scores ``scores[indptr[r]:indptr[r + 1]]``."""

    indptr: npt.NDArray[np.int64]
    indices: npt.NDArray[np.int64]
    scores: npt.NDArray[np.int32] | npt.NDArray[np.float64]


class Pairs(NamedTuple):
    """Pairs of choices ``first[n] < second[n]``, sorted by ``first`` and then
    ``second``, with their scores."""

    first: npt.NDArray[np.int64]
    second: npt.NDArray[np.int64]
    scores: npt.NDArray[np.int32] | npt.NDArray[np.float64]


def _as_bool(value: object, name: str) -> bool:
    if isinstance(value, (bool, np.bool_)):
        return bool(value)
    raise TypeError(f"{name} must be a bool, not {type(value).__name__}")


def _is_sequence(value: object) -> bool:
    return isinstance(value, (Sequence, np.ndarray)) and not isinstance(value, (str, bytes, bytearray))


def _workers(workers: object) -> int:
    if isinstance(workers, bool):
        raise TypeError("workers must be an int, not bool")
    n = operator.index(workers)  # type: ignore[arg-type]
    if n == -1:
        return int(_native.cores())
    if n < 1:
        raise ValueError(f"workers must be -1 (every core this process may use) or at least 1, not {n}")
    return n


def _progress(progress: object) -> Progress | None:
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be a callable or None, not {type(progress).__name__}")
    return progress


def _queries(queries: object) -> tuple[bool, Sequence[str]]:
    """(single, the queries as a sequence)."""
    if isinstance(queries, str):
        return True, (queries,)
    if not _is_sequence(queries):
        raise TypeError(f"queries must be a str or a sequence of str, not {type(queries).__name__}")
    return False, queries  # type: ignore[return-value]


class Collection:
    """Choices prepared once for one measure, searched many times.

    ``choices`` is any sequence of ``str``; the indices in every result are
    positions in it. ``measure`` is ``"levenshtein"``, ``"osa"`` (optimal
    string alignment) or ``"jaro_winkler"``; ``case_insensitive`` lowercases
    choices and queries as the pairwise functions do; ``prefix_weight`` is
    the Jaro-Winkler prefix scale (``p`` of the pairwise function: 0.1 when
    None, refused as there outside 0.0 to 0.25) and only for
    ``"jaro_winkler"``.

    The collection keeps its own copy of the text and no reference to the
    strings. It cannot be pickled: build it where it is used.
    """

    __slots__ = ("_native", "_measure", "_case_insensitive", "_prefix_weight", "_size", "_distance")

    def __init__(
        self,
        choices: Sequence[str],
        measure: str = "levenshtein",
        *,
        case_insensitive: bool = False,
        prefix_weight: float | None = None,
    ) -> None:
        if not isinstance(measure, str):
            raise TypeError(f"measure must be a str, not {type(measure).__name__}")
        if measure not in _MEASURE_CODES:
            raise ValueError(f"measure must be one of 'levenshtein', 'osa', 'jaro_winkler', not {measure!r}")
        fold = _as_bool(case_insensitive, "case_insensitive")
        if prefix_weight is not None and measure != "jaro_winkler":
            raise ValueError("prefix_weight applies only to measure='jaro_winkler'")
        if not _is_sequence(choices):
            raise TypeError(f"choices must be a sequence of str, not {type(choices).__name__}")
        self._native = _native.build(choices, _MEASURE_CODES[measure], fold, prefix_weight)
        self._measure = measure
        self._case_insensitive = fold
        if measure == "jaro_winkler":
            self._prefix_weight: float | None = 0.1 if prefix_weight is None else float(prefix_weight)
        else:
            self._prefix_weight = None
        self._size = len(choices)
        self._distance = measure != "jaro_winkler"

    def __len__(self) -> int:
        return self._size

    def __repr__(self) -> str:
        options = f", case_insensitive={self._case_insensitive}"
        if self._prefix_weight is not None:
            options += f", prefix_weight={self._prefix_weight!r}"
        return f"<quillmatch_search.Collection of {self._size} choices, measure={self._measure!r}{options}>"

    def __reduce__(self) -> str | tuple[object, ...]:
        raise TypeError("a quillmatch_search.Collection cannot be pickled: build it where it is used")

    @property
    def measure(self) -> str:
        """``"levenshtein"``, ``"osa"`` or ``"jaro_winkler"``."""
        return self._measure

    @property
    def case_insensitive(self) -> bool:
        """Whether choices and queries are lowercased before scoring."""
        return self._case_insensitive

    @property
    def prefix_weight(self) -> float | None:
        """The Jaro-Winkler prefix scale in force; None for the distances."""
        return self._prefix_weight

    @property
    def nbytes(self) -> int:
        """Bytes the collection holds: its text and its layout."""
        return int(_native.memory(self._native))

    def _scores(self, buffer: bytearray) -> Scores:
        if self._distance:
            return np.frombuffer(buffer, dtype=np.int32)
        return np.frombuffer(buffer, dtype=np.float64)

    def _threshold(self, max_distance: object, min_similarity: object) -> int | float:
        if (max_distance is None) == (min_similarity is None):
            raise ValueError("give exactly one of max_distance and min_similarity")
        if self._distance:
            if max_distance is None:
                raise ValueError(f"a {self._measure} collection takes max_distance, not min_similarity")
            if isinstance(max_distance, bool):
                raise TypeError("max_distance must be an int, not bool")
            k = operator.index(max_distance)  # type: ignore[arg-type]
            if k < 0:
                raise ValueError(f"max_distance must be at least 0, not {k}")
            return k
        if min_similarity is None:
            raise ValueError("a jaro_winkler collection takes min_similarity, not max_distance")
        if isinstance(min_similarity, bool) or not isinstance(min_similarity, (int, float, np.integer, np.floating)):
            raise TypeError(f"min_similarity must be a real number, not {type(min_similarity).__name__}")
        s = float(min_similarity)
        if math.isnan(s):
            raise ValueError("min_similarity must not be NaN")
        if s < 0.0:
            raise ValueError(f"min_similarity must be at least 0.0, not {s!r}")
        return s

    def topk(
        self, queries: Queries, k: int, *, workers: int = 1, progress: Progress | None = None
    ) -> Matches:
        """The ``k`` best choices of each query, best first (smaller distance,
        larger similarity), ties broken by the lower choice index.

        Arrays of shape ``(len(queries), min(k, len(self)))``, or
        ``(min(k, len(self)),)`` for a single ``str`` query.
        """
        if isinstance(k, bool):
            raise TypeError("k must be an int, not bool")
        k = operator.index(k)
        if k < 1:
            raise ValueError(f"k must be at least 1, not {k}")
        single, rows = _queries(queries)
        n_workers = _workers(workers)
        indices, scores, width = _native.topk(self._native, rows, k, n_workers, _progress(progress))
        shape = (width,) if single else (len(rows), width)
        return Matches(np.frombuffer(indices, dtype=np.int64).reshape(shape), self._scores(scores).reshape(shape))

    def within(
        self,
        queries: Queries,
        *,
        max_distance: int | None = None,
        min_similarity: float | None = None,
        workers: int = 1,
        progress: Progress | None = None,
    ) -> SparseMatches | Matches:
        """Every choice within ``max_distance`` (the distances) or at or above
        ``min_similarity`` (Jaro-Winkler) of each query, in choice order.

        A :class:`SparseMatches` for a sequence of queries; for a single
        ``str`` query, the :class:`Matches` of its one row.
        """
        threshold = self._threshold(max_distance, min_similarity)
        single, rows = _queries(queries)
        n_workers = _workers(workers)
        indptr, indices, scores = _native.within(self._native, rows, threshold, n_workers, _progress(progress))
        found = np.frombuffer(indices, dtype=np.int64)
        if single:
            return Matches(found, self._scores(scores))
        return SparseMatches(np.frombuffer(indptr, dtype=np.int64), found, self._scores(scores))

    def all(self, queries: Queries, *, workers: int = 1, progress: Progress | None = None) -> Scores:
        """The dense score matrix, shape ``(len(queries), len(self))``, or
        ``(len(self),)`` for a single ``str`` query."""
        single, rows = _queries(queries)
        n_workers = _workers(workers)
        scores = self._scores(_native.all(self._native, rows, n_workers, _progress(progress)))
        return scores if single else scores.reshape(len(rows), self._size)

    def pairs(
        self,
        *,
        max_distance: int | None = None,
        min_similarity: float | None = None,
        workers: int = 1,
        progress: Progress | None = None,
    ) -> Pairs:
        """Every pair of choices ``i < j`` within the threshold, each once,
        sorted by ``i`` and then ``j``: the self-join that deduplication
        needs. ``progress`` counts choices."""
        threshold = self._threshold(max_distance, min_similarity)
        n_workers = _workers(workers)
        first, second, scores = _native.pairs(self._native, threshold, n_workers, _progress(progress))
        return Pairs(np.frombuffer(first, dtype=np.int64), np.frombuffer(second, dtype=np.int64), self._scores(scores))

    def topk_chunks(
        self, queries: Sequence[str], k: int, *, chunk_size: int = 1024, workers: int = 1
    ) -> Iterator[tuple[int, Matches]]:
        """:meth:`topk` a chunk of queries at a time: yields ``(start,
        matches)`` where ``matches`` holds rows ``start`` to ``start +
        len(chunk)`` of the whole result."""
        for start, chunk in _chunks(queries, chunk_size):
            yield start, self.topk(chunk, k, workers=workers)

    def within_chunks(
        self,
        queries: Sequence[str],
        *,
        max_distance: int | None = None,
        min_similarity: float | None = None,
        chunk_size: int = 1024,
        workers: int = 1,
    ) -> Iterator[tuple[int, SparseMatches]]:
        """:meth:`within` a chunk of queries at a time: yields ``(start,
        matches)``, each a :class:`SparseMatches` of its chunk's rows."""
        for start, chunk in _chunks(queries, chunk_size):
            found = self.within(chunk, max_distance=max_distance, min_similarity=min_similarity, workers=workers)
            assert isinstance(found, SparseMatches)
            yield start, found

    def all_chunks(
        self, queries: Sequence[str], *, chunk_size: int = 1024, workers: int = 1
    ) -> Iterator[tuple[int, Scores]]:
        """:meth:`all` a chunk of queries at a time: yields ``(start, rows)``."""
        for start, chunk in _chunks(queries, chunk_size):
            yield start, self.all(chunk, workers=workers)


def _chunks(queries: Sequence[str], chunk_size: int) -> Iterator[tuple[int, list[str]]]:
    if isinstance(queries, str) or not _is_sequence(queries):
        raise TypeError(f"queries must be a sequence of str, not {type(queries).__name__}")
    if isinstance(chunk_size, bool):
        raise TypeError("chunk_size must be an int, not bool")
    size = operator.index(chunk_size)
    if size < 1:
        raise ValueError(f"chunk_size must be at least 1, not {size}")
    rows = list(queries)
    for start in range(0, len(rows), size):
        yield start, rows[start : start + size]
