"""Sphinx configuration of quillmatch's documentation site.

    python -m pip install ".[docs]"
    python -m sphinx -W -b html docs build/docs          # the site, in build/docs/index.html
    python -m sphinx -W -b doctest docs build/docs-doctest   # every session on its pages
"""

import doctest
import sys
from pathlib import Path

DOCS = Path(__file__).resolve().parent
ROOT = DOCS.parent
sys.path.insert(0, str(DOCS / "_ext"))

project = "quillmatch"
copyright = "the quillmatch developers"
author = "the quillmatch developers"

extensions = [
    "myst_parser",
    "sphinx.ext.doctest",
    "stub_reference",
    "python_sessions",
]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_build"]
myst_heading_anchors = 3
myst_enable_extensions = ["colon_fence"]

# Where the stubs' docstrings come from (stub_reference).
stub_files = {
    "quillmatch": ROOT / "stubs" / "quillmatch-stubs" / "__init__.pyi",
}

# The sessions on these pages run from the top of the checkout, as the
# README's do, so that they can import the examples.
doctest_global_setup = f"""
import doctest as _doctest, os as _os, sys as _sys
_os.chdir({str(ROOT)!r})
_sys.path.insert(0, {str(ROOT / "examples")!r})

def _compares_notes():
    error = ValueError("message")
    error.add_note("note")
    session = ">>> raise error\\nTraceback (most recent call last):\\n  ...\\nValueError: message\\nnote\\n"
    test = _doctest.DocTestParser().get_doctest(session, {{"error": error}}, "probe", None, 0)
    return _doctest.DocTestRunner().run(test, out=lambda text: None).failed == 0

doctest_compares_notes = _compares_notes()
"""
# Exceptions are compared with their whole message and notes, as the
# README's sessions are: the messages are part of the interface.
doctest_default_flags = doctest.ELLIPSIS

html_theme = "furo"
html_title = "quillmatch"
