"""Every ```python block that holds a >>> session is a doctest.

The pages are written like the README: a code block of a Python session,
which GitHub and the site both show as Python. This marks each such block for
sphinx.ext.doctest, so that `sphinx-build -b doctest` runs them all, in page
order, each page in a namespace of its own. A session that shows an
exception's notes is skipped where doctest compares only the last line of an
exception (early 3.11 releases, Debian 12's 3.11.2 among them), which with
notes is the last note.
"""

from docutils import nodes
from sphinx.application import Sphinx
from sphinx.transforms import SphinxTransform


class PythonSessions(SphinxTransform):
    default_priority = 400

    def apply(self) -> None:
        for block in self.document.findall(nodes.literal_block):
            if block.get("language") == "python" and block.astext().lstrip().startswith(">>>"):
                block["testnodetype"] = "doctest"
                block["groups"] = ["default"]
                if "\nwhile processing '" in block.astext():
                    # conf.py's doctest_global_setup tells whether this
                    # interpreter's doctest can compare an exception's notes.
                    block["skipif"] = "not doctest_compares_notes"


def setup(app: Sphinx) -> dict[str, object]:
    app.add_transform(PythonSessions)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
