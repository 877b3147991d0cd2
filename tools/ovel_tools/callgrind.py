"""Instruction counts from callgrind: running a program under it and reading callgrind_annotate's
caller tree."""

import os
import re
import subprocess
import tempfile
from dataclasses import dataclass, field

# One line of the caller tree: inclusive cost, its share, a marker ('<' caller, '*' the function
# itself) and "file:function (Nx) [object]".
_TREE_LINE = re.compile(r"\s*([\d,]+)\s+\(\s*[\d.]+%\)\s+([<*>])\s+(.*)")
_CALLS = re.compile(r" \(([\d,]+)x\)$")
_OBJECT = re.compile(r" \[[^\]]*\]$")
_FILE = re.compile(r"^[^:]*:(?!:)")


@dataclass
class function_cost:
    """A function of the caller tree: its inclusive instruction count and its callers."""

    name: str
    inclusive: int
    callers: list = field(default_factory=list)  # (caller's name, number of calls)

    @property
    def calls(self):
        """Calls from every caller shown."""
        return sum(calls for _, calls in self.callers)


def _symbol(text):
    """The function's name without the source file before it and the object file after it."""
    return _FILE.sub("", _OBJECT.sub("", text.strip()), count=1)


def parse_caller_tree(text):
    """Every function of `callgrind_annotate --inclusive=yes --tree=caller` output, with its
    inclusive cost and its callers (the '<' lines just above its '*' line)."""
    functions = []
    callers = []
    for line in text.splitlines():
        m = _TREE_LINE.match(line)
        if not m:
            callers = []
            continue
        cost, marker, rest = int(m.group(1).replace(",", "")), m.group(2), m.group(3)
        if marker == "<":
            rest = _OBJECT.sub("", rest)
            c = _CALLS.search(rest)
            calls = int(c.group(1).replace(",", "")) if c else 0
            callers.append((_symbol(_CALLS.sub("", rest)), calls))
        elif marker == "*":
            functions.append(function_cost(_symbol(rest), cost, callers))
            callers = []
    return functions


def annotate(program, arguments):
    """Runs `program` with `arguments` under callgrind; returns callgrind_annotate's caller tree
    with inclusive costs. The program's own output is discarded."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", program]
                       + list(arguments),
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return subprocess.run(
            ["callgrind_annotate", "--inclusive=yes", "--tree=caller", "--threshold=100", out],
            check=True, capture_output=True, text=True).stdout
