"""Both distances end to end from Python: known answers, the core's refusals
as ValueError, and plain dynamic programming on random strings."""

import random

import pytest

import quillmatch
from reference import levenshtein, osa

MEASURES = [
    pytest.param(quillmatch.levenshtein_bp, levenshtein, id="levenshtein"),
    pytest.param(quillmatch.damerau_bp, osa, id="damerau"),
]

# Small alphabets make matches frequent; they mix ASCII, Latin-1, other BMP
# and astral code points, and letters whose lowercase form differs.
ALPHABETS = ["ab", "abcd", "aB\u00e9\u00c9", "a\u20ac\U0001f600b", "xyz\u00ff\u0100\u4e2d\U00010400"]
FOLDING_ALPHABET = "aAbB\u00e9\u00c9\u0130i\u03a3\u03c3\u0391 '"
LENGTHS = [0, 1, 2, 15, 63, 64, 65, 127, 128, 129, 180]


def swapped_neighbours(s: str, rng: random.Random) -> str:
    chars = list(s)
    for _ in range(rng.randint(0, 4) if len(chars) > 1 else 0):
        i = rng.randrange(len(chars) - 1)
        chars[i], chars[i + 1] = chars[i + 1], chars[i]
    return "".join(chars)


def random_pairs(seed: int, alphabet: str):
    rng = random.Random(seed)
    for n in LENGTHS:
        a = "".join(rng.choice(alphabet) for _ in range(n))
        b = swapped_neighbours(a, rng) if rng.random() < 0.5 else "".join(
            rng.choice(alphabet) for _ in range(rng.randint(0, 190))
        )
        yield a, b, rng


@pytest.mark.parametrize("measure, reference", MEASURES)
@pytest.mark.parametrize("alphabet", ALPHABETS)
def test_matches_reference_both_ways_with_cutoffs(measure, reference, alphabet):
    for a, b, rng in random_pairs(len(alphabet), alphabet):
        expected = reference(a, b)
        assert measure(a, b) == expected, (a, b)
        assert measure(b, a) == expected, (b, a)
        k = rng.randint(0, expected + 2)
        assert measure(a, b, score_cutoff=k) == min(expected, k + 1), (a, b, k)


@pytest.mark.parametrize("measure, reference", MEASURES)
def test_folding_is_str_lower(measure, reference):
    for a, b, _ in random_pairs(7, FOLDING_ALPHABET):
        assert measure(a, b, case_insensitive=True) == reference(a.lower(), b.lower()), (a, b)
        assert measure(a, b, case_insensitive=False) == reference(a, b), (a, b)


@pytest.mark.parametrize("measure, reference", MEASURES)
def test_limit_counts_code_points_after_folding(measure, reference):
    for a, b, _ in random_pairs(11, FOLDING_ALPHABET):
        la, lb = len(a.lower()), len(b.lower())
        limit = max(la, lb)
        assert measure(a, b, max_len=limit, case_insensitive=True) == reference(a.lower(), b.lower())
        if limit == 0:
            continue
        which, length = ("str_1", la) if la == limit else ("str_2", lb)
        message = f'InputTooLong {{ which: "{which}", len: {length}, limit: {limit - 1} }}'
        with pytest.raises(ValueError) as info:
            measure(a, b, max_len=limit - 1, case_insensitive=True)
        assert info.value.args == (message,)


@pytest.mark.parametrize(
    "a, b, kwargs, lev, dam",
    [
        ("saturday", "sunday", {}, 3, 3),
        ("flaw", "lawn", {}, 2, 2),
        ("ca", "abc", {}, 3, 3),
        ("ab", "ba", {}, 2, 1),
        ("abcd", "badc", {"score_cutoff": 1}, 2, 2),
        ("abcd", "badc", {"score_cutoff": 0}, 1, 1),
        ("ABC", "abc", {"case_insensitive": True}, 0, 0),
        ("Ab", "bA", {"case_insensitive": True}, 2, 1),
        ("Straße", "STRASSE", {"case_insensitive": True}, 2, 2),
        ("café", "cafe", {}, 1, 1),
        ("€uro", "euro", {}, 1, 1),
        ("x" * 63 + "bc", "x" * 63 + "cb", {}, 2, 1),
        ("a" * 65, "b" + "a" * 64, {}, 1, 1),
        ("abc", "abcdefg", {"score_cutoff": 3}, 4, 4),
        ("abc", "xyz", {"score_cutoff": 2**64 - 1}, 3, 3),
        ("", "", {}, 0, 0),
        ("ABC", "abc", {}, 3, 3),
        ("ABC", "abc", {"case_insensitive": False}, 3, 3),
        ("\u0130", "i", {"max_len": 1}, 1, 1),
        ("saturday", "sunday", {"score_cutoff": 2}, 3, 3),
        ("saturday", "sunday", {"score_cutoff": 0}, 1, 1),
        ("abcde", "ab", {"max_len": 5}, 3, 3),  # a length equal to the limit passes
    ],
)
def test_known_distances(a, b, kwargs, lev, dam):
    for measure, expected in ((quillmatch.levenshtein_bp, lev), (quillmatch.damerau_bp, dam)):
        result = measure(a, b, **kwargs)
        assert type(result) is int
        assert result == expected


@pytest.mark.parametrize("measure", [quillmatch.levenshtein_bp, quillmatch.damerau_bp])
@pytest.mark.parametrize(
    "str_1, str_2, kwargs, message",
    [
        ("abcdefg", "ab", {"max_len": 5}, 'InputTooLong { which: "str_1", len: 7, limit: 5 }'),
        ("ab", "abcdefg", {"max_len": 5}, 'InputTooLong { which: "str_2", len: 7, limit: 5 }'),
        ("abcdefg", "abcdefgh", {"max_len": 0}, 'InputTooLong { which: "str_1", len: 7, limit: 0 }'),
        ("ééé", "a", {"max_len": 2}, 'InputTooLong { which: "str_1", len: 3, limit: 2 }'),
        # U+0130 lowercases to two code points.
        ("\u0130", "i", {"max_len": 1, "case_insensitive": True}, 'InputTooLong { which: "str_1", len: 2, limit: 1 }'),
        # The limit is checked before the cutoff.
        ("abcdef", "abc", {"max_len": 2, "score_cutoff": 0}, 'InputTooLong { which: "str_1", len: 6, limit: 2 }'),
    ],
)
def test_core_errors_become_value_error(measure, str_1, str_2, kwargs, message):
    with pytest.raises(ValueError) as info:
        measure(str_1, str_2, **kwargs)
    assert type(info.value) is ValueError
    assert info.value.args == (message,)
    assert not hasattr(info.value, "__notes__")


def test_long_strings():
    rng = random.Random(3)
    a = "".join(rng.choice("abcé中") for _ in range(700))
    b = swapped_neighbours(swapped_neighbours(a, rng), rng)[5:] + "zz"
    assert quillmatch.levenshtein_bp(a, b) == levenshtein(a, b)
    assert quillmatch.damerau_bp(a, b) == osa(a, b)
