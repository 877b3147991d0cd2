"""The timings of a timed_test1a run, from its printed table or from the JSON it writes."""

import json
import re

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
    JSON of a run (`timed_test1a --json`)."""
    with open(path) as f:
        text = f.read()
    if text.lstrip().startswith("{"):
        run = json.loads(text)
        return {m["size"]: (m["ms"], m["baseline_ms"]) for m in run["measurements"]}
    return parse_program_output(text)
