#!/usr/bin/env python3
"""Writes Python's str.lower() as the reference that lowercase_test compares
quillmatch::lowercase with.

Usage: dump_python_lower.py OUTPUT

The output is text, one record per line, code points in hexadecimal:
  unidata_version 15.0.0        unicodedata's Unicode version
  python 3.12.1                 the interpreter that wrote it
  c 130 69 307                  a scalar value that unicodedata assigns (not Cn),
                                then the code points of chr(c).lower()
  s 391 3a3 301 ; 3b1 3c2 301   a string around capital sigma ; its lower()

The strings are random, from a fixed seed, over an alphabet that mixes capital
sigma with cased, case-ignorable, both, and neither characters, all of them
old enough to have the same properties in every Unicode version that a
supported Python ships.
"""

import random
import sys
import unicodedata

SIGMA_ALPHABET = (
    "\u03a3" * 6                                 # capital sigma, often
    + "A" "z" "\u0391" "\u03c9" "\u00c4" "\u0130" "\u0414" "\U00010400"   # cased
    + "'" "." ":" "\u0301" "\u00ad" "\u2019" "\u200d" "\U0001f3fb"        # case-ignorable
    + "\u0345" "\u02b0"                          # both cased and case-ignorable
    + " " "1" "-" "\u05d0" "\u4e00" "\U0001f600"   # neither
)
SIGMA_STRINGS = 20000
SIGMA_MAX_LENGTH = 8


def hexes(s: str) -> str:
    return " ".join(f"{ord(ch):x}" for ch in s)


def scalar_values():
    for cp in range(0x110000):
        if not 0xD800 <= cp <= 0xDFFF:
            yield cp


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    lines = [f"unidata_version {unicodedata.unidata_version}",
             f"python {sys.version.split()[0]}"]
    for cp in scalar_values():
        if unicodedata.category(chr(cp)) != "Cn":
            lines.append(f"c {cp:x} {hexes(chr(cp).lower())}")
    rng = random.Random(20240611)
    for _ in range(SIGMA_STRINGS):
        s = "".join(rng.choice(SIGMA_ALPHABET) for _ in range(rng.randint(1, SIGMA_MAX_LENGTH)))
        lines.append(f"s {hexes(s)} ; {hexes(s.lower())}")
    with open(sys.argv[1], "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
