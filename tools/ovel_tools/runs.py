"""Runs of timed_test1a as its JSON records them (`timed_test1a --json FILE`): {"context", "log",
"analysis"}, the analysis holding every figure and judgement the program made, which the tools
read and never make again; and the comparison of two runs size by size. The program defines the
record, and its reader refuses a bad one: the tools read only the fields they show."""

import math
from dataclasses import dataclass

from .strict_json import load_json

SIGNIFICANCE = 0.05

# Debian's package of the statistics library that the U test comes from, named when it is missing.
SCIPY_PACKAGE = "python3-scipy"

SCHEDULES = ("default", "interleaved")
SUMMARY = "summary"  # the schedule of a record made by summarize-runs, which has no log


def is_integer(value):
    """True for a JSON integer (a bool is not one)."""
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    """True for a finite JSON number, integer or not (a bool is not one)."""
    return (is_integer(value) or isinstance(value, float)) and math.isfinite(value)


def number(value):
    """`value`, a finite JSON number; TypeError when it is not one."""
    if not is_number(value):
        raise TypeError(f"{value!r} is not a finite number")
    return value


def size(value):
    """`value`, a size: a whole number above zero; TypeError when it is not one."""
    if not (is_integer(value) and value > 0):
        raise TypeError(f"size {value!r} is not a whole number above zero")
    return value


def check_run(run, source):
    """Raises ValueError, naming `source`, unless `run` is a record of the program's (or a summary
    of summarize-runs', which has no log): a context, an analysis of a schedule it writes and its
    measurements; the tools read the fields they show as they need them (`read`)."""
    if isinstance(run, dict) and "measurements" in run and "analysis" not in run:
        raise ValueError(f"{source}: a record of the earlier shape (measurements without an "
                         "analysis): convert it to a context and a log, then analyse it with "
                         "replay_run")
    if not (isinstance(run, dict) and isinstance(run.get("analysis"), dict)
            and isinstance(run.get("context"), dict)):
        raise ValueError(f"{source}: not a run JSON (no 'context' or 'analysis')")
    schedule = run["analysis"].get("schedule")
    if schedule not in (*SCHEDULES, SUMMARY):
        raise ValueError(f"{source}: analysis is not an object with a schedule of "
                         f"{', '.join(SCHEDULES)} or {SUMMARY}")
    if schedule != SUMMARY and not isinstance(run.get("log"), dict):
        raise ValueError(f"{source}: no log (the program records what it measured)")
    if not isinstance(run["analysis"].get("measurements"), list):
        raise ValueError(f"{source}: analysis.measurements is not a list")
    if not run["analysis"]["measurements"]:
        raise ValueError(f"{source}: no measurement (the program records one per size)")


def load_run(path):
    """The record at `path`, checked by check_run. Raises OSError when the file cannot be read,
    ValueError (one line, naming the file) when it is not a record."""
    run = load_json(path)
    check_run(run, path)
    return run


def read(path, reading):
    """reading(run) of the record at `path` (load_run). A field that `reading` needs, missing or
    of the wrong type, raises ValueError naming the file on one line, never a traceback."""
    run = load_run(path)
    try:
        return reading(run)
    except (LookupError, TypeError, ValueError, AttributeError, ArithmeticError) as error:
        what = f"it lacks {error}" if isinstance(error, KeyError) else str(error)
        raise ValueError(f"{path}: not a record as the program writes it: {what}") from None


def measurements(run):
    """The run's measurements in size order."""
    return sorted(run["analysis"]["measurements"], key=lambda m: size(m["size"]))


def run_label(context):
    """Compiler, build type, date and host of a run, for a legend or a table."""
    date = context.get("date", "?").replace("T", " ")[:16]
    parts = [context.get("compiler"), context.get("build_type"), date, context.get("host")]
    return ", ".join(str(p) for p in parts if p)


def ns_per_item(measurement):
    """Nanoseconds per item of one measurement (baseline subtracted)."""
    return number(measurement["ms"]) * 1e6 / size(measurement["size"])


def compared(run):
    """What compare-runs shows of a run: its label and, by size, its ms per pass, the samples
    they rest on and whether the program judged the size disturbed."""
    by_size = {}
    for m in measurements(run):
        samples = [number(s) for s in m["samples_ms"]]
        if not samples:
            raise ValueError(f"size {m['size']} has no samples")
        disturbed = m.get("disturbed", False)
        if not isinstance(disturbed, bool):
            raise TypeError(f"disturbed {disturbed!r} is neither true nor false")
        by_size[m["size"]] = (number(m["ms"]), samples, disturbed)
    return run_label(run["context"]), by_size


@dataclass
class size_comparison:
    """Two runs' figures at one size and the verdict of the test on their samples."""

    size: int
    base_ms: float
    new_ms: float
    change: float | None  # percent, NEW against BASE; None where BASE's time is not positive
    p: float  # two-sided Mann-Whitney U over the samples the two times rest on
    slower: str | None  # "BASE" or "NEW" when p < SIGNIFICANCE, else None
    disturbed: bool  # the program judged either time disturbed


def percent_change(base_ms, new_ms):
    """The change from `base_ms` to `new_ms` in percent; None where either time is zero or below
    (at small sizes the baseline dominates and a percentage of it means nothing)."""
    if base_ms <= 0 or new_ms <= 0:
        return None
    return 100.0 * (new_ms - base_ms) / base_ms


def compare(base, new):
    """One size_comparison per size that both runs measured (`compared`'s sizes), in size order.

    The test compares the samples each time rests on (the analysis' samples_ms: a default run's
    per-second times, an interleaved run's per-round times) with SciPy's Mann-Whitney U test,
    two-sided, method 'auto'. SciPy is imported here, where the test runs, so that the tools that
    need no test run without it: ImportError when it is missing."""
    from scipy.stats import mannwhitneyu

    rows = []
    for n in sorted(base.keys() & new.keys()):
        (b_ms, b, b_disturbed), (n_ms, m, n_disturbed) = base[n], new[n]
        test = mannwhitneyu(b, m, alternative="two-sided")
        slower = None
        if test.pvalue < SIGNIFICANCE:
            # U counts the pairs in which BASE's sample was the longer.
            slower = "BASE" if test.statistic > len(b) * len(m) / 2 else "NEW"
        rows.append(size_comparison(n, b_ms, n_ms, percent_change(b_ms, n_ms),
                                    float(test.pvalue), slower, b_disturbed or n_disturbed))
    return rows


# compare-runs' table: (heading, its rule, the cell of a size_comparison).
COMPARISON_COLUMNS = [
    ("N", "--:", lambda r: f"{r.size}{' *' if r.disturbed else ''}"),
    ("BASE ms/pass", "--:", lambda r: f"{r.base_ms:.4f}"),
    ("NEW ms/pass", "--:", lambda r: f"{r.new_ms:.4f}"),
    ("change", "--:", lambda r: "n/a" if r.change is None else f"{r.change:+.1f}%"),
    ("p", "--:", lambda r: f"{r.p:.2g}"),
    ("slower", ":--", lambda r: r.slower or "no significant difference"),
]


def markdown_table(rows):
    """The comparison as a Markdown table."""
    lines = ["| " + " | ".join(heading for heading, _, _ in COMPARISON_COLUMNS) + " |",
             "|" + "|".join(rule for _, rule, _ in COMPARISON_COLUMNS) + "|"]
    lines += ["| " + " | ".join(cell(r) for _, _, cell in COMPARISON_COLUMNS) + " |" for r in rows]
    if any(r.disturbed for r in rows):
        lines += ["", "\\* the program judged a pass or baseline of that size disturbed: the "
                  "process had less of a CPU than the run's threshold."]
    return "\n".join(lines)


def significantly_slower(rows, percent):
    """The sizes at which NEW is significantly slower (p < SIGNIFICANCE, NEW's samples the longer)
    and its ms per pass more than `percent` percent above BASE's: a change of exactly `percent`
    is allowed. Sizes without a percentage (a time of zero or below) never count."""
    return [r.size for r in rows
            if r.slower == "NEW" and r.change is not None and r.change > percent]
