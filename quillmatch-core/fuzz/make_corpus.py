#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

Each seed is the option header of its target followed by UTF-8 strings
separated by the byte 0xFF (fuzz_input.h describes the layout; valid UTF-8
reads as itself). The seeds are the known cases of the unit tests: small
inputs at the edges the fuzzer should start from. Rerun after changing a
seed; the output is committed.

    python3 quillmatch-core/fuzz/make_corpus.py
"""

import pathlib
import shutil

SEP = b"\xff"

# case_insensitive in the low two bits of every target's flags byte.
FOLD_FALSE, FOLD_TRUE = 1, 2


def strings(*texts):
    return SEP.join(t.encode("utf-8") for t in texts)


# Alphabets of narrow() in fuzz_input.h: every code point becomes a or b,
# or one of "aAbB".
AB, AB_CASES = 1, 2

PANGRAM = "the quick brown fox jumps over the lazy dog; "


# wide=True narrows to a wide alphabet (narrow_to_wide() in fuzz_input.h).
def distances(a, b, fold=0, cutoff=None, cutoff_from_top=False, max_len=None, alphabet=0, scripts=False, wide=False,
              caseless=False):
    flags = fold | alphabet << 5 | (128 if scripts else 0) | (0xC0 if wide else 0) | (0xE0 if caseless else 0)
    if cutoff is not None:
        flags |= 4 | (8 if cutoff_from_top else 0)
    if max_len is not None:
        flags |= 16
    return bytes([flags, cutoff or 0, max_len or 0]) + strings(a, b)


# The prefix-scale selector byte (fuzz_input.h, prefix_scale_option).
P_ABSENT, P_025, P_ABOVE_025, P_NAN, P_1E20, P_2_5, P_LARGEST = 0, 3, 4, 7, 13, 15, 255
# score_cutoff modes of fuzz_jaro_winkler, in bits 3-5 of its flags.
CUT_EQUAL, CUT_ULP_ABOVE, CUT_SPECIAL = 1, 2, 5
# The score_cutoff mode that leaves the cutoff absent and narrows both
# strings to code points spread over many blocks (narrow_to_wide()).
CUT_NONE_WIDE = 7


def jaro_winkler(a, b, fold=0, p=P_ABSENT, cutoff_mode=0, cutoff_byte=0, max_len=None, alphabet=0):
    flags = fold | (cutoff_mode << 3) | (4 if max_len is not None else 0) | alphabet << 6
    return bytes([flags, p, cutoff_byte, max_len or 0]) + strings(a, b)


# Text for the targets' caseless=True, which narrows every code point to a
# caseless one except those with c % 64 >= 60, such as "<", which become
# capitals (narrow_to_caseless() in fuzz_input.h): `length` letters, the
# same for the same seed, with "<" at `capitals`.
def caseless(length, seed, capitals=()):
    state = seed
    letters = []
    for _ in range(length):
        state = (state * 1103515245 + 12345) % 2**31
        letters.append(chr(ord("a") + (state >> 16) % 26))
    for k in capitals:
        letters[k] = "<"
    return "".join(letters)


# Repeats the candidate list of fuzz_batch past one sorting chunk (512
# candidates) of the distance batches.
LONG_LIST = 0xFF


def batch(query, candidates, fold=0, p=P_ABSENT, repeat=0, alphabet=0, scripts=False, wide=False, caseless=False):
    flags = fold | alphabet << 2 | (16 if scripts else 0) | (64 if wide else 0) | (32 if caseless else 0)
    return bytes([flags, p, repeat]) + b"".join(s.encode("utf-8") + SEP for s in [query, *candidates])


SEEDS = {
    "fuzz_distances": {
        "saturday": distances("saturday", "sunday"),
        "strasse_folded": distances("Straße", "STRASSE", fold=FOLD_TRUE),
        "cutoff": distances("abc", "xyz", cutoff=1),
        "cutoff_largest": distances("abc", "xyz", cutoff=0, cutoff_from_top=True),
        "limit_before_cutoff": distances("abcdef", "abc", cutoff=0, max_len=2),
        "folding_lengthens": distances("\u0130\u03a3A\u03a3", "i\u0307\u03c3a\u03c2", fold=FOLD_TRUE, max_len=4),
        "restricted": distances("ca" + "x" * 70, "abc" + "x" * 70),
        "word_boundary": distances("x" * 63 + "bc", "x" * 63 + "cb"),
        "code_points": distances("ab\u20ac\U0001F600", "a\u20acb\U0001F600", fold=FOLD_FALSE),
        "latin1_long": distances("caf\u00e9" * 20, "CAF\u00c9" * 19 + "cafe", fold=FOLD_TRUE),
        "narrow_long": distances(PANGRAM * 3, PANGRAM[::-1] * 3, alphabet=AB),
        "cyrillic": distances("борис пастернак",
                              "БОРИС ПАСТЕРНАК", fold=FOLD_TRUE),
        "scripts": distances(PANGRAM, PANGRAM[::-1], fold=FOLD_TRUE, scripts=True),
        "scripts_long": distances(PANGRAM * 2, PANGRAM[5:] * 2, scripts=True),
        "three_words_one_code_point": distances("ab" * 64 + "c", "c"),
        "two_words_short_text": distances("\u0430\u0431" * 32 + "\u0432", "\u0431\u0430"),
        "exactly_128_swaps": distances("ab" * 64, "ba" * 64, alphabet=AB),
        "exactly_129_cyrillic": distances(("борис пастернак " * 9)[:129], ("пастернак борис " * 9)[:128]),
        "folding_to_two_words": distances("\u0130" * 64, "i\u0307" * 63 + "i", fold=FOLD_TRUE),
        "folding_to_three_words": distances("\u0130A" * 44, "i\u0307a" * 43, fold=FOLD_TRUE),
        "wide_64": distances(PANGRAM[:40] + PANGRAM[:24], PANGRAM[3:50], fold=FOLD_TRUE, wide=True),
        "wide_65": distances((PANGRAM * 2)[:65], PANGRAM[2:47], wide=True),
        "caseless_folded": distances(caseless(300, 1), caseless(300, 1, capitals=[200]), fold=FOLD_TRUE, caseless=True),
        "distinct_high": distances("\u0100" + "".join(map(chr, range(0x4E00, 0x4E00 + 199))),
                                   "".join(map(chr, range(0x4E00 + 50, 0x4E00 + 99)))),
    },
    "fuzz_jaro_winkler": {
        "martha": jaro_winkler("MARTHA", "MARHTA"),
        "martha_cutoff_equal": jaro_winkler("MARTHA", "MARHTA", p=P_025, cutoff_mode=CUT_EQUAL),
        "dixon_cutoff_above": jaro_winkler("DIXON", "DICKSONX", cutoff_mode=CUT_ULP_ABOVE),
        "bit_parallel": jaro_winkler("the quick brown fox", "the quack brown fix!"),
        "word_limit": jaro_winkler("ab" * 32, "ba" * 32 + "a", max_len=65),
        "folded": jaro_winkler("M\u00c1RTHA", "m\u00e1rhta", fold=FOLD_TRUE),
        "folded_limit": jaro_winkler("\u0130", "i", fold=FOLD_TRUE, max_len=1),
        "empty_cutoff": jaro_winkler("", "", cutoff_mode=CUT_SPECIAL, cutoff_byte=4),
        "p_above_bound": jaro_winkler("abc", "abc", p=P_ABOVE_025, max_len=1),
        "p_nan": jaro_winkler("abc", "abd", p=P_NAN),
        "p_scientific": jaro_winkler("abc", "abd", p=P_1E20),
        "p_positional": jaro_winkler("abc", "abd", p=P_2_5),
        "narrow": jaro_winkler(PANGRAM, PANGRAM[::-1], fold=FOLD_TRUE, alphabet=AB_CASES),
        # Patterns of one word and of several, windows across word boundaries.
        "latin1_words": jaro_winkler("gr\u00e4fin " * 5, "gr\u00e4fn\u00ef " * 4),
        "cyrillic_two_words": jaro_winkler("\u0437\u043e\u044f" * 43, "\u044f\u043e\u0437" * 40 + "z"),
        "mixed_long_folded": jaro_winkler("\u0130\u212a\u03a3a" * 33, "i\u0307k\u03c3A" * 30, fold=FOLD_TRUE),
        "wide_alphabet": jaro_winkler(PANGRAM, PANGRAM[5:] + PANGRAM[:5], cutoff_mode=CUT_NONE_WIDE),
        "wide_alphabet_folded": jaro_winkler(PANGRAM * 2, PANGRAM[::-1], fold=FOLD_TRUE, cutoff_mode=CUT_NONE_WIDE),
        "cjk_emoji_runs": jaro_winkler("\u4e00\u5a1f\u6b3e\u7c5d\U0001F300\U0001F600" * 6,
                                       "\u5a1f\u4e00\u7c5d\u6b3e\U0001F600\U0001F300" * 5 + "a"),
    },
    "fuzz_batch": {
        "saturday": batch("saturday", ["sunday", "", "SATURDAY", "saturday", "\u00e9"]),
        "saturday_folded": batch("saturday", ["sunday", "", "SATURDAY", "saturday", "\u00e9"], fold=FOLD_TRUE),
        "martha_folded": batch("MARTHA", ["MARHTA", "", "marhta", "M\u00c1RTHA"], fold=FOLD_TRUE),
        "transpositions": batch("abcd", ["acbd", "badc", "dcba", "ABDC"], p=P_025),
        "empty_query_folded": batch("", ["\u0130", "abc", ""], fold=FOLD_TRUE),
        # Candidates at the lanes' limits, some with a capital.
        "caseless_folded": batch(caseless(20, 2),
                                 [caseless(n, n, capitals={5: [1], 64: [54], 255: [149], 257: [36, 231]}.get(n, []))
                                  for n in (1, 5, 16, 63, 64, 65, 255, 256, 257)],
                                 fold=FOLD_TRUE, repeat=LONG_LIST, caseless=True),
        "caseless_long_query": batch(caseless(100, 4, capitals=[72]),
                                     [caseless(100, 4, capitals=[72]), caseless(300, 5), caseless(500, 6, capitals=[107])],
                                     fold=FOLD_TRUE, caseless=True),
        "word_limit": batch("a" * 64, ["a" * 63 + "b", "a" * 65, "b" + "a" * 64]),
        "non_ascii_query": batch("Stra\u00dfe", ["STRASSE", "strasse", "stra\u00dfe", "\U0001F600"], fold=FOLD_TRUE),
        "p_invalid": batch("abc", [], p=P_LARGEST),
        "narrow": batch(PANGRAM[:20], [PANGRAM[k:k + 9 * k % 60] for k in range(12)], alphabet=AB),
        "scripts": batch(PANGRAM[:30], [PANGRAM[k:k + 7 * k % 50] for k in range(12)], fold=FOLD_TRUE, scripts=True),
        "kelvin": batch("kelvin", ["KELVIN", "KELVIN", "İk", "kélvin"], fold=FOLD_TRUE),
        "latin1_query": batch("gr\u00e4fin m\u00fcller", ["GR\u00c4FIN", "m\u00fcller gr\u00e4fin", "grafin", "\u212a" * 3, "\u00e4" * 70], fold=FOLD_TRUE),
        "long_non_ascii_query": batch("\u0437\u043e\u044f " * 33, ["\u0437\u043e\u044f", "\u044f " * 70, "zoya " * 30, "\u0130" * 65]),
        "long_query_lanes": batch(PANGRAM * 3, [PANGRAM[k:k + 70] for k in range(0, 40, 4)] + ["", "\u00c9" * 3],
                                  fold=FOLD_TRUE, repeat=LONG_LIST),
        "query_of_129": batch("ab" * 64 + "c", ["ab" * 64, "ba" * 65, "c" + "ab" * 64, "AB" * 30, "a"]),
        "wide": batch(PANGRAM[:40], [PANGRAM[k:k + 9 * k % 70] for k in range(12)], wide=True),
        "wide_folded": batch(PANGRAM[:12], [PANGRAM[k:k + 5 * k % 20] for k in range(12)], fold=FOLD_TRUE, wide=True),
        "long_list": batch("abcAB", ["a", "AB" * 5, "x" * 64, "b\u00e9", "", "BA" * 33], fold=FOLD_TRUE, repeat=LONG_LIST),
    },
}


def main():
    root = pathlib.Path(__file__).resolve().parent / "corpus"
    for target, seeds in SEEDS.items():
        folder = root / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
