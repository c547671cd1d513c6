"""A first look at quillmatch: each of its six functions once.

    python examples/demo.py

Two distances and a similarity of a pair of strings, then the same three
measures of one query against a few candidates.
"""

import argparse
from collections.abc import Sequence

import quillmatch


def show(call: str, result: object) -> None:
    print(f"{call} = {result!r}")


def main(argv: Sequence[str] | None = None) -> None:
    argparse.ArgumentParser(description=__doc__.splitlines()[0]).parse_args(argv)
    show("levenshtein_bp('kitten', 'sitting')", quillmatch.levenshtein_bp("kitten", "sitting"))
    show(
        "levenshtein_bp('Straße', 'STRASSE', case_insensitive=True)",
        quillmatch.levenshtein_bp("Straße", "STRASSE", case_insensitive=True),
    )
    show("damerau_bp('MARTHA', 'MARHTA')", quillmatch.damerau_bp("MARTHA", "MARHTA"))
    show("jaro_winkler_similarity('MARTHA', 'MARHTA')", quillmatch.jaro_winkler_similarity("MARTHA", "MARHTA"))
    try:
        quillmatch.levenshtein_bp("abcdefg", "ab", max_len=5)
    except ValueError as error:
        print(f"levenshtein_bp('abcdefg', 'ab', max_len=5) raises ValueError: {error}")
    words = ["apply", "maple", "APPLE", "banana"]
    show(f"levenshtein_batch('apple', {words}, case_insensitive=True)",
         quillmatch.levenshtein_batch("apple", words, case_insensitive=True))
    show(f"damerau_batch('apple', {words})", quillmatch.damerau_batch("apple", words))
    show(f"jaro_winkler_batch('apple', {words})", quillmatch.jaro_winkler_batch("apple", words))


if __name__ == "__main__":
    main()
