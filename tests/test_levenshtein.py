"""levenshtein_bp end to end: a few known answers through the whole stack and
the core's refusals as ValueError. Correctness over many inputs is the
distance tests' business."""

import pytest

from quillmatch import levenshtein_bp


@pytest.mark.parametrize(
    "str_1, str_2, kwargs, expected",
    [
        ("saturday", "sunday", {}, 3),
        ("café", "cafe", {}, 1),
        ("ABC", "abc", {}, 3),
        ("ABC", "abc", {"case_insensitive": False}, 3),
        ("ABC", "abc", {"case_insensitive": True}, 0),
        ("Straße", "STRASSE", {"case_insensitive": True}, 2),
        ("", "", {}, 0),
        ("\u0130", "i", {"max_len": 1}, 1),
        ("saturday", "sunday", {"score_cutoff": 2}, 3),
        ("saturday", "sunday", {"score_cutoff": 0}, 1),
        ("abcde", "ab", {"max_len": 5}, 3),  # a length equal to the limit passes
    ],
)
def test_known_distances(str_1, str_2, kwargs, expected):
    result = levenshtein_bp(str_1, str_2, **kwargs)
    assert type(result) is int
    assert result == expected


@pytest.mark.parametrize(
    "str_1, str_2, kwargs, message",
    [
        ("abcdefg", "ab", {"max_len": 5}, 'InputTooLong { which: "str_1", len: 7, limit: 5 }'),
        ("ab", "abcdefg", {"max_len": 5}, 'InputTooLong { which: "str_2", len: 7, limit: 5 }'),
        ("abcdefg", "abcdefgh", {"max_len": 0}, 'InputTooLong { which: "str_1", len: 7, limit: 0 }'),
        ("ééé", "a", {"max_len": 2}, 'InputTooLong { which: "str_1", len: 3, limit: 2 }'),
        # U+0130 lowercases to two code points.
        ("\u0130", "i", {"max_len": 1, "case_insensitive": True}, 'InputTooLong { which: "str_1", len: 2, limit: 1 }'),
    ],
)
def test_core_errors_become_value_error(str_1, str_2, kwargs, message):
    with pytest.raises(ValueError) as info:
        levenshtein_bp(str_1, str_2, **kwargs)
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert not hasattr(info.value, "__notes__")
