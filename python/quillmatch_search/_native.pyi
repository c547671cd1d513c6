# The native half of quillmatch_search; its arguments are checked by the
# Python half, which is the module to use.
from collections.abc import Callable, Sequence
from typing import Any

def build(choices: Sequence[str], measure: int, case_insensitive: bool, prefix_weight: float | None, /) -> Any: ...
def memory(collection: Any, /) -> int: ...
def cores() -> int: ...
def topk(
    collection: Any, queries: Sequence[str], k: int, workers: int, progress: Callable[[int, int], object] | None, /
) -> tuple[bytearray, bytearray, int]: ...
def all(
    collection: Any, queries: Sequence[str], workers: int, progress: Callable[[int, int], object] | None, /
) -> bytearray: ...
def within(
    collection: Any,
    queries: Sequence[str],
    threshold: float,
    workers: int,
    progress: Callable[[int, int], object] | None,
    /,
) -> tuple[bytearray, bytearray, bytearray]: ...
def pairs(
    collection: Any, threshold: float, workers: int, progress: Callable[[int, int], object] | None, /
) -> tuple[bytearray, bytearray, bytearray]: ...
