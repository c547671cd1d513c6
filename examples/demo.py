"""A first look at quillmatch: pairwise distances, similarity and a batch."""

import quillmatch

print("levenshtein_bp('kitten', 'sitting') =", quillmatch.levenshtein_bp("kitten", "sitting"))
print(
    "levenshtein_bp('Straße', 'STRASSE', case_insensitive=True) =",
    quillmatch.levenshtein_bp("Straße", "STRASSE", case_insensitive=True),
)
try:
    quillmatch.levenshtein_bp("abcdefg", "ab", max_len=5)
except ValueError as error:
    print("max_len=5 refuses a 7-character string:", error)

for name in ("damerau_bp", "jaro_winkler_similarity"):
    if hasattr(quillmatch, name):
        print(f"{name}('MARTHA', 'MARHTA') =", getattr(quillmatch, name)("MARTHA", "MARHTA"))
if hasattr(quillmatch, "levenshtein_batch"):
    print("levenshtein_batch:", quillmatch.levenshtein_batch("apple", ["apply", "maple", "APPLE"]))
