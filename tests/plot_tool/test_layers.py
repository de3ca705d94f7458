"""The package's layers only look down: records below everything that makes or reads them,
the analysis apart from the collecting, the modes and the command line on top."""

import ast
import unittest
from pathlib import Path

from support import TOOL

PACKAGE = TOOL.parent / "splitbench_plot"
BASE = {"__init__", "stages", "limits", "report_lines", "console", "signals", "processes",
        "number_reader", "number_text", "own_folder"}
COMMAND = {"cli", "option_types", "options", "program_paths"}
# What each layer may import, itself included.
MAY_IMPORT = {
    "base": {"base"},
    "results": {"base", "results"},
    "settings": {"base", "results", "settings"},
    "collect": {"base", "results", "settings", "collect"},
    "analyse": {"base", "results", "analyse"},
    "present": {"base", "results", "analyse", "present"},
    "modes": {"base", "results", "settings", "collect", "analyse", "present", "modes",
              "command"},
    "command": {"base", "results", "settings", "collect", "analyse", "present", "modes",
                "command"},
}


def layer_of(parts: tuple[str, ...]) -> str:
    """The layer of a module named by its parts below the package: ('present', 'chart')."""
    if not parts or parts[0] in BASE:
        return "base"
    if len(parts) > 1 or parts[0] in MAY_IMPORT:
        return parts[0]
    return "command" if parts[0] in COMMAND else "settings" if parts[0] == "settings" else ""


def module_of(parts: tuple[str, ...]) -> tuple[str, ...]:
    """`from .. import VERSION` names the package itself; `from . import tables`, a module."""
    place = PACKAGE.joinpath(*parts)
    if place.is_dir() or place.with_suffix(".py").is_file():
        return parts
    return parts[:-1]


def imported(path: Path) -> list[tuple[int, tuple[str, ...]]]:
    """(line, module parts below the package) of every import of the package in a file."""
    own = path.relative_to(PACKAGE).with_suffix("").parts
    found = []
    for node in ast.walk(ast.parse(path.read_text(), str(path))):
        if isinstance(node, ast.ImportFrom):
            module = node.module or ""
            if node.level:
                where = own[:len(own) - node.level] + tuple(module.split("."))
                names = [where + (alias.name,) for alias in node.names] if not module \
                    else [where]
                found += [(node.lineno, module_of(tuple(p for p in n if p))) for n in names]
            elif module.startswith("splitbench_plot"):
                found.append((node.lineno, tuple(module.split(".")[1:])))
        elif isinstance(node, ast.Import):
            found += [(node.lineno, tuple(alias.name.split(".")[1:])) for alias in node.names
                      if alias.name.startswith("splitbench_plot")]
    return found


class Layers(unittest.TestCase):
    maxDiff = None

    def test_every_module_imports_only_its_own_layer_and_those_below(self):
        crossings = []
        for path in sorted(PACKAGE.rglob("*.py")):
            own = path.relative_to(PACKAGE).with_suffix("").parts
            layer = layer_of(own)
            self.assertIn(layer, MAY_IMPORT, f"{path}: in no layer; place it in this test")
            for line, target in imported(path):
                if layer_of(target) not in MAY_IMPORT[layer]:
                    crossings.append(f"{path.relative_to(PACKAGE)}:{line}: {layer} imports "
                                     f"{'.'.join(target)} ({layer_of(target)})")
        self.assertEqual(crossings, [])

    def test_no_module_imports_itself_back(self):
        # Every import counts, those inside a function too: a module whose records another
        # module builds from must not need that module to load.
        graph: dict[tuple[str, ...], set[tuple[str, ...]]] = {}
        for path in sorted(PACKAGE.rglob("*.py")):
            own = path.relative_to(PACKAGE).with_suffix("").parts
            if own[-1] == "__init__":
                own = own[:-1]
            graph[own] = {target for _, target in imported(path) if target and target != own}
        circles = []
        for start in graph:
            seen, todo = set(), list(graph[start])
            while todo:
                module = todo.pop()
                if module == start:
                    circles.append(".".join(start))
                    break
                if module not in seen:
                    seen.add(module)
                    todo += graph.get(module, set())
        self.assertEqual(circles, [])


if __name__ == "__main__":
    unittest.main()
