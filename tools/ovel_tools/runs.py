"""Runs of timed_test1a as its JSON records them (`timed_test1a --json FILE`), and the comparison
of two runs size by size."""

import math
from dataclasses import dataclass

from .strict_json import load_json, parse_json

SIGNIFICANCE = 0.05

# The sizes the program measures: 1, 2, 4, ..., LARGEST_SIZE.
LARGEST_SIZE = 1048576
# The timer counts passes per second, so no time it reports lies beyond a second either way.
LONGEST_MS = 1000.0
# The program keeps its per-second counts as signed 64-bit integers.
LARGEST_COUNT = 2**63 - 1

# Debian's package of the statistics library that the U test comes from, named when it is missing.
SCIPY_PACKAGE = "python3-scipy"

# Context fields the program writes, by the type each must have where present.
_CONTEXT_STRINGS = ("date", "host", "cpu_model", "compiler", "build_type", "ovel_version")
_CONTEXT_COUNTS = ("cpu_count", "disturbed")


def is_integer(value):
    """True for a JSON integer (a bool is not one)."""
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    """True for a finite JSON number, integer or not (a bool is not one)."""
    return (is_integer(value) or isinstance(value, float)) and math.isfinite(value)


def _check_measurement(m, where):
    """Raises ValueError, saying `where`, unless `m` is a measurement as the program writes it."""
    if not isinstance(m, dict):
        raise ValueError(f"{where} is not an object")
    missing = {"size", "ms", "baseline_ms", "counts"} - m.keys()
    if missing:
        raise ValueError(f"{where} lacks {', '.join(sorted(missing))}")
    size = m["size"]
    if not is_integer(size) or not 1 <= size <= LARGEST_SIZE or size & (size - 1):
        raise ValueError(f"{where}: size {size!r} is not a size the program measures (a power "
                         f"of two from 1 to {LARGEST_SIZE})")
    for key in ("ms", "baseline_ms"):
        if not (is_number(m[key]) and abs(m[key]) <= LONGEST_MS):
            raise ValueError(f"{where}: {key} {m[key]!r} is not a finite number of milliseconds "
                             f"from -{LONGEST_MS:g} to {LONGEST_MS:g}")
    for key in ("ratio", "cpu_share", "baseline_cpu_share"):
        if m.get(key) is not None and not is_number(m[key]):
            raise ValueError(f"{where}: {key} {m[key]!r} is neither a finite number nor null")
    for key in ("counts", "baseline_counts"):
        if key not in m:
            continue
        counts = m[key]
        if not isinstance(counts, list) or not counts:
            raise ValueError(f"{where}: {key} is not a non-empty list")
        if not all(is_integer(c) and 0 <= c <= LARGEST_COUNT for c in counts):
            raise ValueError(f"{where}: {key} holds something other than counts from 0 to "
                             "2^63 - 1")


def check_run(run, source):
    """Raises ValueError, naming `source`, unless `run` is a run as the program writes it: an
    object with a `context` object and a non-empty list of `measurements`, each with a size the
    program measures listed once, times within a second and a non-empty list of per-second counts
    that fit its 64-bit integers; the fields that are there have the types the program gives them."""
    if not isinstance(run, dict) or "measurements" not in run or "context" not in run:
        raise ValueError(f"{source}: not a run JSON (no 'context' or 'measurements')")
    context, measurements = run["context"], run["measurements"]
    if not isinstance(context, dict):
        raise ValueError(f"{source}: context is not an object")
    for key in _CONTEXT_STRINGS:
        if key in context and not isinstance(context[key], str):
            raise ValueError(f"{source}: context.{key} {context[key]!r} is not a string")
    for key in _CONTEXT_COUNTS:
        if key in context and not (is_integer(context[key]) and context[key] >= 0):
            raise ValueError(f"{source}: context.{key} {context[key]!r} is not a count")
    arguments = context.get("arguments", [])
    if not isinstance(arguments, list) or not all(isinstance(a, str) for a in arguments):
        raise ValueError(f"{source}: context.arguments is not a list of strings")
    threshold = context.get("cpu_share_threshold")
    if threshold is not None and not is_number(threshold):
        raise ValueError(f"{source}: context.cpu_share_threshold {threshold!r} is not a finite "
                         "number")
    if not isinstance(measurements, list):
        raise ValueError(f"{source}: measurements is not a list")
    if not measurements:
        raise ValueError(f"{source}: no measurement (the program records one per size)")
    seen = set()
    for position, m in enumerate(measurements):
        _check_measurement(m, f"{source}: measurement {position + 1}")
        if m["size"] in seen:
            raise ValueError(f"{source}: size {m['size']} is measured twice")
        seen.add(m["size"])


def parse_run(text, source):
    """The run JSON in `text`, checked by check_run; errors name `source`."""
    run = parse_json(text, source)
    check_run(run, source)
    return run


def load_run(path):
    """The run JSON at `path`: {"context": {...}, "measurements": [...]}, checked by check_run.
    Raises OSError when the file cannot be read, ValueError (one line, naming the file) when it
    is not a sound run."""
    run = load_json(path)
    check_run(run, path)
    return run


def run_label(context):
    """Compiler, build type, date and host of a run, for a legend or a table."""
    date = context.get("date", "?").replace("T", " ")[:16]
    parts = [context.get("compiler"), context.get("build_type"), date, context.get("host")]
    return ", ".join(str(p) for p in parts if p)


def ns_per_item(measurement):
    """Nanoseconds per item of one measurement (baseline subtracted)."""
    return measurement["ms"] * 1e6 / measurement["size"]


@dataclass
class size_comparison:
    """Two runs' figures at one size and the verdict of the test on their per-second counts."""

    size: int
    base_ms: float
    new_ms: float
    change: float | None  # percent, NEW against BASE; None where BASE's time is not positive
    p: float  # two-sided Mann-Whitney U over the per-second counts
    slower: str | None  # "BASE" or "NEW" when p < SIGNIFICANCE, else None
    disturbed: bool  # a pass or baseline of this size had less CPU than its run's threshold


def percent_change(base_ms, new_ms):
    """The change from `base_ms` to `new_ms` in percent; None where either time is zero or below
    (at small sizes the baseline dominates and a percentage of it means nothing)."""
    if base_ms <= 0 or new_ms <= 0:
        return None
    return 100.0 * (new_ms - base_ms) / base_ms


def disturbed(run, measurement):
    """True when the pass or its baseline had less of a CPU than the run's threshold: the rule,
    the same in every tool, by which a time is marked or set aside."""
    threshold = run["context"].get("cpu_share_threshold")
    shares = [measurement.get(key) for key in ("cpu_share", "baseline_cpu_share")]
    return threshold is not None and any(s is not None and s < threshold for s in shares)


def compare(base, new):
    """One size_comparison per size that both runs measured, in size order.

    The test compares the two runs' per-second iteration counts (more per second is faster) with
    SciPy's Mann-Whitney U test, two-sided, method 'auto' (with ten counts each and with ties it
    takes the normal approximation corrected for ties). SciPy is imported here, where the test
    runs, so that the tools that need no test run without it: ImportError when it is missing."""
    from scipy.stats import mannwhitneyu

    base_by_size = {m["size"]: m for m in base["measurements"]}
    rows = []
    for m in sorted(new["measurements"], key=lambda x: x["size"]):
        n = m["size"]
        if n not in base_by_size:
            continue
        b = base_by_size[n]
        test = mannwhitneyu(b["counts"], m["counts"], alternative="two-sided")
        slower = None
        if test.pvalue < SIGNIFICANCE:
            # U counts the pairs in which BASE made more passes per second than NEW.
            half = len(b["counts"]) * len(m["counts"]) / 2
            slower = "NEW" if test.statistic > half else "BASE"
        rows.append(size_comparison(n, b["ms"], m["ms"], percent_change(b["ms"], m["ms"]),
                                    float(test.pvalue), slower,
                                    disturbed(base, b) or disturbed(new, m)))
    return rows


def sizes_only_in(run, other):
    """The sizes that `run` measured and `other` did not, in order."""
    theirs = {m["size"] for m in other["measurements"]}
    return sorted(m["size"] for m in run["measurements"] if m["size"] not in theirs)


def markdown_table(rows):
    """The comparison as a Markdown table."""
    lines = ["| N | BASE ms/pass | NEW ms/pass | change | p | slower |",
             "|--:|--:|--:|--:|--:|:--|"]
    for r in rows:
        change = "n/a" if r.change is None else f"{r.change:+.1f}%"
        mark = " *" if r.disturbed else ""
        verdict = r.slower if r.slower else "no significant difference"
        lines.append(f"| {r.size}{mark} | {r.base_ms:.4f} | {r.new_ms:.4f} | {change} "
                     f"| {r.p:.2g} | {verdict} |")
    if any(r.disturbed for r in rows):
        lines += ["", "\\* the process had less of a CPU than the run's threshold during a pass "
                  "or baseline measurement of that size."]
    return "\n".join(lines)


def significantly_slower(rows, percent):
    """The sizes at which NEW is significantly slower (p < SIGNIFICANCE, NEW's counts the lower)
    and its ms per pass more than `percent` percent above BASE's: a change of exactly `percent`
    is allowed. Sizes without a percentage (a time of zero or below) never count."""
    return [r.size for r in rows
            if r.slower == "NEW" and r.change is not None and r.change > percent]
