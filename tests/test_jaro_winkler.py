"""jaro_winkler_similarity end to end: its signature, a few known scores
through the whole stack, the prefix-scale and cutoff boundaries, and the
conversions of its float parameters. The kernels themselves are the core's
tests' business."""

import inspect
import math

import pytest
from stand_ins import Floatish, Index

from quillmatch import jaro_winkler_similarity

MARTHA = 0.9611111111111111


def test_signature():
    parameters = inspect.signature(jaro_winkler_similarity).parameters
    assert list(parameters) == ["str_1", "str_2", "p", "max_len", "case_insensitive", "score_cutoff"]
    assert {p.kind for p in parameters.values()} == {inspect.Parameter.POSITIONAL_OR_KEYWORD}
    assert [p.default for p in parameters.values()][2:] == [None] * 4
    assert jaro_winkler_similarity.__doc__ is None
    assert jaro_winkler_similarity.__module__ == "quillmatch"


@pytest.mark.parametrize(
    "str_1, str_2, kwargs, expected",
    [
        ("MARTHA", "MARHTA", {}, MARTHA),
        ("MARHTA", "MARTHA", {}, MARTHA),
        ("MARTHA", "MARHTA", {"p": 0.25}, 0.9861111111111112),
        ("MARTHA", "MARHTA", {"p": 0.0}, 0.9444444444444445),
        ("MARTHA", "MARHTA", {"p": -0.0}, 0.9444444444444445),
        ("MARTHA", "MARHTA", {"p": 0}, 0.9444444444444445),
        ("MARTHA", "MARHTA", {"p": Index(0)}, 0.9444444444444445),
        ("MARTHA", "MARHTA", {"p": Floatish(0.25)}, 0.9861111111111112),
        ("MARTHA", "marhta", {"case_insensitive": True}, MARTHA),
        ("DWAYNE", "DUANE", {}, 0.8400000000000001),
        ("DIXON", "DICKSONX", {}, 0.8133333333333332),
        ("ABC", "abc", {"case_insensitive": True}, 1.0),
        ("ABC", "abc", {}, 0.0),
        ("", "", {"score_cutoff": 1.5}, 1.0),
        ("", "a", {}, 0.0),
        ("ab", "ba", {}, 0.0),
        ("M\u00c1RTHA", "MARTHA", {"case_insensitive": True}, 0.9),
        ("a" * 65, "a" * 65, {"max_len": 65}, 1.0),
    ],
)
def test_known_scores(str_1, str_2, kwargs, expected):
    score = jaro_winkler_similarity(str_1, str_2, **kwargs)
    assert type(score) is float
    assert score == expected


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"p": 1}, "InvalidPrefixScale { value: 1.0 }"),
        ({"p": True}, "InvalidPrefixScale { value: 1.0 }"),
        ({"p": math.nextafter(0.25, 1.0)}, "InvalidPrefixScale { value: 0.25000000000000006 }"),
        ({"p": -0.1}, "InvalidPrefixScale { value: -0.1 }"),
        ({"p": math.nan}, "InvalidPrefixScale { value: NaN }"),
        ({"p": math.inf}, "InvalidPrefixScale { value: inf }"),
        ({"p": 1e16}, "InvalidPrefixScale { value: 1e16 }"),
        ({"p": -2.5e-5}, "InvalidPrefixScale { value: -2.5e-5 }"),
        # The prefix scale is checked before the limit.
        ({"p": 0.3, "max_len": 1}, "InvalidPrefixScale { value: 0.3 }"),
        ({"max_len": 5}, 'InputTooLong { which: "str_1", len: 6, limit: 5 }'),
    ],
)
def test_core_errors_become_value_error(kwargs, message):
    with pytest.raises(ValueError) as info:
        jaro_winkler_similarity("MARTHA", "MARHTA", **kwargs)
    assert info.value.args == (message,)
    assert not hasattr(info.value, "__notes__")


def test_cutoff_equal_to_the_score_keeps_it_one_ulp_above_drops_it():
    assert jaro_winkler_similarity("MARTHA", "MARHTA", score_cutoff=MARTHA) == MARTHA
    assert jaro_winkler_similarity("MARTHA", "MARHTA", score_cutoff=math.nextafter(MARTHA, 1.0)) == 0.0
    assert jaro_winkler_similarity("MARTHA", "MARHTA", score_cutoff=math.nan) == MARTHA


@pytest.mark.parametrize(
    "kwargs, error_type, param",
    [
        ({"p": "0.1"}, TypeError, "p"),
        ({"p": Floatish("no")}, TypeError, "p"),
        ({"p": 10**400}, OverflowError, "p"),
        ({"score_cutoff": [0.5]}, TypeError, "score_cutoff"),
        ({"max_len": 1.5}, TypeError, "max_len"),
        ({"case_insensitive": 1}, TypeError, "case_insensitive"),
        # Conversion errors come before the core's refusal of the scale.
        ({"p": 0.3, "score_cutoff": "x"}, TypeError, "score_cutoff"),
    ],
)
def test_conversion_errors_are_noted(kwargs, error_type, param):
    with pytest.raises(error_type) as info:
        jaro_winkler_similarity("MARTHA", "MARHTA", **kwargs)
    assert type(info.value) is error_type
    assert info.value.__notes__ == [f"while processing '{param}'"]
