"""Fuzzy search: the best few matches for a query among a list of words.

    python examples/fuzzy_search.py                  # "aple" in the built-in word list
    python examples/fuzzy_search.py Kolumbus -k 3    # any query
    python examples/fuzzy_search.py appel --words words.txt --max-distance 1

`--words` takes any UTF-8 file of one word a line (on Debian, the package
wamerican installs such a list as /usr/share/dict/words).

Both strings are lowercased before they are compared, so "APPLE" is as good
a match for "apple" as "apple" itself. The words are prepared once, in a
quillmatch_search collection, which is what a program that answers many
queries keeps. The ranking takes two steps: the words within `max_distance`
edits (a search that skips every word whose length alone puts it further
away), then a Jaro-Winkler similarity for those few words, which orders
words at the same distance (a shared prefix counts for more).
"""

import argparse
from typing import NamedTuple, Sequence

import quillmatch_search
from quillmatch import jaro_winkler_batch

SAMPLE_WORDS = [
    "apple", "APPLE", "apply", "ample", "maple", "staple", "applet", "appeal",
    "pale", "plea", "banana", "bandana", "cabana", "orange", "arrange",
    "grape", "grapefruit", "pear", "peer", "pearl", "peach", "beach", "reach",
    "cherry", "sherry", "berry", "strawberry", "blueberry", "melon", "lemon",
    "Columbus", "Colombo", "column", "kitten", "sitting", "mitten", "written",
]


class Match(NamedTuple):
    word: str
    distance: int
    similarity: float


class Searcher:
    """The words, prepared once for any number of queries."""

    def __init__(self, words: Sequence[str]) -> None:
        self.words = list(words)
        self.collection = quillmatch_search.Collection(self.words, "levenshtein", case_insensitive=True)

    def search(self, query: str, k: int = 5, max_distance: int = 2) -> list[Match]:
        """The best `k` words within `max_distance` edits of `query`, case-insensitively:
        fewest edits first, then highest Jaro-Winkler similarity, then the word itself."""
        near = self.collection.within(query, max_distance=max_distance)
        found = [self.words[index] for index in near.indices.tolist()]
        similarities = jaro_winkler_batch(query, found, case_insensitive=True)
        matches = sorted(
            (Match(word, distance, similarity) for word, distance, similarity in zip(found, near.scores.tolist(), similarities)),
            key=lambda match: (match.distance, -match.similarity, match.word),
        )
        return matches[:k]


def search(query: str, words: Sequence[str], k: int = 5, max_distance: int = 2) -> list[Match]:
    """Searcher(words).search(query, k, max_distance), for a single query."""
    return Searcher(words).search(query, k, max_distance)


def read_words(path: str) -> list[str]:
    with open(path, encoding="utf-8") as file:
        return [line.strip() for line in file if line.strip()]


def read_words_or_exit(parser: argparse.ArgumentParser, path: str) -> list[str]:
    """The words of the file, or the program's end with a one-line message and status 2."""
    try:
        return read_words(path)
    except OSError as error:
        message = f"{path}: {error.strerror}"
    except UnicodeDecodeError as error:
        message = f"{path}: not a UTF-8 text file ({error})"
    parser.exit(2, f"{parser.prog}: error: {message}\n")


def main(argv: Sequence[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("query", nargs="?", default="aple", help="the word to look for (default %(default)s)")
    parser.add_argument("--words", help="a file with one word a line (default: a built-in sample)")
    parser.add_argument("-k", type=int, default=5, help="how many matches to show (default 5)")
    parser.add_argument("--max-distance", type=int, default=2, help="most edits allowed (default 2)")
    args = parser.parse_args(argv)
    if args.k < 1:
        parser.error(f"argument -k: must be at least 1, not {args.k}")
    if args.max_distance < 0:
        parser.error(f"argument --max-distance: must be at least 0, not {args.max_distance}")
    words = read_words_or_exit(parser, args.words) if args.words else SAMPLE_WORDS
    matches = search(args.query, words, k=args.k, max_distance=args.max_distance)
    print(f"best matches for {args.query!r} among {len(words)} words:")
    for match in matches:
        print(f"  {match.word:<16} distance {match.distance}  similarity {match.similarity:.4f}")
    if not matches:
        print(f"  none within {args.max_distance} edits")


if __name__ == "__main__":
    main()
