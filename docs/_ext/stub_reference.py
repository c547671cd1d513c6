"""The API reference, made from the type stubs.

The compiled functions carry only their signatures; their documentation is
the stubs' docstrings (what editors show). The directive

    ```{stub-reference} quillmatch
    ```

(on a MyST page) lists every function of that module's stub file (conf.py's `stub_files`) in
the order of its `__all__`, with the signature as the stub writes it (type
aliases written out) and the docstring as the body, then its public classes
with their public methods, and last its private protocol classes, which name
the types of some parameters.
"""

import ast
from pathlib import Path

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.application import Sphinx
from sphinx.util.docutils import SphinxDirective
from sphinx.util.parsing import nested_parse_to_nodes


class AliasesWrittenOut(ast.NodeTransformer):
    def __init__(self, aliases: dict[str, ast.expr]):
        self.aliases = aliases

    def visit_Name(self, node: ast.Name) -> ast.expr:
        return self.aliases.get(node.id, node)


def stub_entries(path: Path, module: str) -> list[str]:
    tree = ast.parse(path.read_text(encoding="utf-8"))
    aliases: dict[str, ast.expr] = {}
    order: list[str] = []
    functions: dict[str, ast.FunctionDef] = {}
    protocols: list[ast.ClassDef] = []
    for node in tree.body:
        if isinstance(node, ast.Assign) and len(node.targets) == 1 and isinstance(node.targets[0], ast.Name):
            name = node.targets[0].id
            if name == "__all__":
                order = list(ast.literal_eval(node.value))
            else:
                aliases[name] = node.value
        elif isinstance(node, ast.FunctionDef):
            functions[node.name] = node
        elif isinstance(node, ast.ClassDef):
            protocols.append(node)
    write_out = AliasesWrittenOut(aliases)
    lines = []
    for name in order:
        function = functions[name]
        arguments = ast.unparse(write_out.visit(function.args))
        returns = ast.unparse(write_out.visit(function.returns)) if function.returns else "None"
        lines += entry("function", f"{name}({arguments}) -> {returns}", module, ast.get_docstring(function))
    # Public classes in __all__ order, then the private ones (protocols that
    # name the types of parameters), which are not indexed.
    protocols.sort(key=lambda c: (c.name not in order, order.index(c.name) if c.name in order else 0))
    for protocol in protocols:
        private = protocol.name.startswith("_")
        members = []
        for member in protocol.body:
            if isinstance(member, ast.FunctionDef) and (private or not member.name.startswith("_")):
                arguments = ast.unparse(write_out.visit(member.args))
                returns = ast.unparse(write_out.visit(member.returns)) if member.returns else "None"
                members += entry("method", f"{member.name}({arguments}) -> {returns}", None,
                                 ast.get_docstring(member), index=not private)
        lines += entry("class", protocol.name, module, ast.get_docstring(protocol), members, index=not private)
    return lines


def entry(kind: str, signature: str, module: str | None, docstring: str | None, members=(),
          index: bool = True) -> list[str]:
    """One MyST directive: the page's own markup parses the directive's content."""
    fence = "````" if members else "```"
    lines = [f"{fence}{{py:{kind}}} {signature}"]
    if module:
        lines.append(f":module: {module}")
    if not index:
        lines.append(":no-index:")
    lines.append("")
    lines += (docstring or "").splitlines()
    lines += list(members)
    return lines + [fence, ""]


class StubReference(SphinxDirective):
    required_arguments = 1

    def run(self) -> list[nodes.Node]:
        module = self.arguments[0]
        path = Path(self.config.stub_files[module])
        self.env.note_dependency(str(path))
        text = StringList(stub_entries(path, module), str(path))
        return nested_parse_to_nodes(self.state, text, allow_section_headings=False)


def setup(app: Sphinx) -> dict[str, object]:
    app.add_config_value("stub_files", {}, "env")
    app.add_directive("stub-reference", StubReference)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
