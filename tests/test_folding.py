"""Case folding is Python's own str.lower(), seen end to end through the module."""

import random
import sys
import unicodedata

import pytest

from quillmatch import levenshtein_bp


def folds_to(text: str, expected: str) -> bool:
    # `expected` is already lowercase, so it folds to itself; a distance of 0
    # with folding on both sides then means that `text` folds to exactly it.
    assert expected.lower() == expected
    return levenshtein_bp(text, expected, case_insensitive=True) == 0


def test_every_assigned_code_point():
    mismatches = []
    for c in range(sys.maxunicode + 1):
        ch = chr(c)
        if unicodedata.category(ch) in ("Cn", "Cs"):
            continue
        lowered = ch.lower()
        if lowered.lower() != lowered:
            continue  # not a fixed point of lower(): the check above cannot say
        if not folds_to(ch, lowered):
            mismatches.append(f"U+{c:04X}")
    assert mismatches == []


@pytest.mark.parametrize(
    "text",
    [
        "\u03a3",  # alone: not preceded by a cased letter
        "\u03a3\u0391\u03a3",  # medial at the start, final at the end
        "\u039f\u0394\u039f\u03a3 \u03a3\u039f\u03a6\u039f\u03a3",  # word-final and word-initial
        "A\u03a3B",  # medial
        "A\u0301\u03a3",  # a case-ignorable mark between the letter and sigma
        "A\u03a3\u0301",  # final, with a mark after it
        "A\u03a3'B",  # an apostrophe is case-ignorable, so B still follows
        "1\u03a3",  # a digit is not cased
        "\u02b0\u03a3",  # cased and case-ignorable at once: skipped as ignorable
        "\u0130\u03a3",
    ],
)
def test_final_sigma(text):
    assert folds_to(text, text.lower())


def test_random_strings_around_sigma():
    rng = random.Random(12)
    alphabet = "\u03a3\u03c3\u03c2A a.'\u0301\u00ad1\u0130\u02b0"
    for _ in range(3000):
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 9)))
        assert folds_to(text, text.lower()), ascii(text)
