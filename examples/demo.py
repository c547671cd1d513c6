"""A first look at quillmatch: pairwise distances, a similarity and a batch."""

import quillmatch

print("levenshtein_bp('kitten', 'sitting') =", quillmatch.levenshtein_bp("kitten", "sitting"))
print(
    "levenshtein_bp('Straße', 'STRASSE', case_insensitive=True) =",
    quillmatch.levenshtein_bp("Straße", "STRASSE", case_insensitive=True),
)
print("damerau_bp('MARTHA', 'MARHTA') =", quillmatch.damerau_bp("MARTHA", "MARHTA"))
print("jaro_winkler_similarity('MARTHA', 'MARHTA') =", quillmatch.jaro_winkler_similarity("MARTHA", "MARHTA"))
try:
    quillmatch.levenshtein_bp("abcdefg", "ab", max_len=5)
except ValueError as error:
    print("max_len=5 refuses a 7-character string:", error)
words = ["apply", "maple", "APPLE", "banana"]
print(f"levenshtein_batch('apple', {words}, case_insensitive=True) =",
      quillmatch.levenshtein_batch("apple", words, case_insensitive=True))
