"""The call that gives a pairwise function just its two strings is served by
a path of its own when both are ASCII; every other call binds and converts its
arguments. Both must give the same answers, the same errors and the same
notes for every form of the same call."""

import random
import struct

import pytest
from reference import levenshtein, osa

from quillmatch import damerau_bp, jaro_winkler_similarity, levenshtein_bp

PAIRWISE = [
    pytest.param(levenshtein_bp, id="levenshtein"),
    pytest.param(damerau_bp, id="damerau"),
    pytest.param(jaro_winkler_similarity, id="jaro_winkler"),
]


class Text(str):
    """A str subclass: still text, on either path."""


def other_forms(f, a, b):
    """The same call in forms that do not take the plain path."""
    return [
        lambda: f(str_1=a, str_2=b),
        lambda: f(a, str_2=b),
        lambda: f(a, b, None),
        lambda: f(a, b, case_insensitive=None),
        lambda: f(a, b, score_cutoff=None),
    ]


def bits(value):
    """A result by value, a float by its bits."""
    return struct.pack("<d", value) if isinstance(value, float) else value


def outcome(call):
    try:
        return ("returned", bits(call()))
    except Exception as error:  # noqa: BLE001 - compared, not swallowed
        return (type(error), str(error), getattr(error, "__notes__", None))


# Lengths on both sides of each switch of the short paths: empty, the
# vector-compare pattern (16/17), the single word (64/65).
LENGTHS = [0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 30, 63, 64, 65, 100]


def ascii_pairs(seed):
    rng = random.Random(seed)
    for n in LENGTHS:
        for m in (0, 1, n, max(0, n - 3), n + 2, 17, 64):
            # A small alphabet with NUL and DEL: bytes at both ends of ASCII.
            alphabet = "ab\x00\x7fc"
            a = "".join(rng.choice(alphabet) for _ in range(n))
            b = "".join(rng.choice(alphabet) for _ in range(m))
            yield a, b


@pytest.mark.parametrize("f", PAIRWISE)
def test_plain_calls_give_what_every_other_form_gives(f):
    for a, b in ascii_pairs(5):
        want = outcome(lambda: f(a, b))
        assert want[0] == "returned"
        for other in other_forms(f, a, b):
            assert outcome(other) == want, (a, b)


@pytest.mark.parametrize("f, reference", [(levenshtein_bp, levenshtein), (damerau_bp, osa)])
def test_plain_calls_give_the_dynamic_programming_distance(f, reference):
    for a, b in ascii_pairs(6):
        assert f(a, b) == reference(a, b), (a, b)


@pytest.mark.parametrize("f", PAIRWISE)
@pytest.mark.parametrize(
    "a, b",
    [
        pytest.param(Text("kitten"), "sitting", id="str subclass first"),
        pytest.param("kitten", Text("sitting"), id="str subclass second"),
        pytest.param("kitt\u00e9n", "sitting", id="non-ASCII first"),
        pytest.param("kitten", "s\U0001f600tting", id="non-ASCII second"),
        pytest.param("", "", id="both empty"),
    ],
)
def test_the_strings_decide_nothing_but_the_path(f, a, b):
    want = outcome(lambda: f(a, b))
    assert want[0] == "returned"
    for other in other_forms(f, a, b):
        assert outcome(other) == want


@pytest.mark.parametrize("f", PAIRWISE)
@pytest.mark.parametrize(
    "a, b, param",
    [
        pytest.param(None, "b", "str_1", id="None first"),
        pytest.param("a", None, "str_2", id="None second"),
        pytest.param(b"a", "b", "str_1", id="bytes first"),
        pytest.param("a", 3, "str_2", id="int second"),
        pytest.param("x\ud800", "b", "str_1", id="lone surrogate first"),
        pytest.param("a", "x\ud800", "str_2", id="lone surrogate second"),
        pytest.param(None, "x\ud800", "str_1", id="only the first is reported"),
    ],
)
def test_two_positional_arguments_that_are_refused_are_noted_alike(f, a, b, param):
    want = outcome(lambda: f(a, b))
    assert want[0] in (TypeError, UnicodeEncodeError)
    assert want[2] == [f"while processing '{param}'"]
    assert outcome(lambda: f(str_1=a, str_2=b)) == want


@pytest.mark.parametrize("f", PAIRWISE)
def test_calls_that_only_look_plain_still_bind(f):
    name = f.__name__
    assert outcome(lambda: f("a")) == (
        TypeError,
        f"{name}() missing 1 required positional argument: 'str_2'",
        None,
    )
    assert outcome(lambda: f("a", "b", str_1="c")) == (
        TypeError,
        f"{name}() got multiple values for argument 'str_1'",
        None,
    )
    assert outcome(lambda: f("a", "b", **{})) == outcome(lambda: f("a", "b"))
