"""The timings of a timed_test1a run, from its printed table or from the JSON it writes."""

import re

from . import runs

_BASELINE = re.compile(r"Baseline time: (\S+)")
_TIMING = re.compile(r"\s*(\d+)\s+(-?[\d.]+) ms")


def parse_program_output(text):
    """{size: (ms per pass, baseline ms subtracted from it)} from the program's standard output;
    each timing line follows its "Baseline time: " line."""
    timings = {}
    baseline = None
    for line in text.splitlines():
        b = _BASELINE.match(line)
        if b:
            baseline = float(b.group(1))
        m = _TIMING.match(line)
        if m:
            timings[int(m.group(1))] = (float(m.group(2)), baseline)
    return timings


def program_timings(path):
    """As parse_program_output, from a file holding either the program's printed output or the
    JSON of a run (`timed_test1a --json`), told apart by the first character other than white
    space. Raises OSError when the file cannot be read, ValueError when it is not a sound run or
    has no timing line."""
    text = runs.read_text(path)
    if text.lstrip().startswith("{"):
        run = runs.parse_run(text, path)
        return {m["size"]: (m["ms"], m["baseline_ms"]) for m in run["measurements"]}
    timings = parse_program_output(text)
    if not timings:
        raise ValueError(f"{path}: neither a run JSON nor a table of timed_test1a with a "
                         "timing line")
    return timings
