"""Runs of timed_test1a as its JSON records them (`timed_test1a --json FILE`): {"context", "log",
"analysis"}, the analysis holding every figure and judgement the program made, which the tools
read and never make again; and the comparison of two runs size by size."""

import math
from dataclasses import dataclass

from . import tables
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

SCHEDULES = ("default", "interleaved")
SUMMARY = "summary"  # the schedule of a record made by summarize-runs, which has no log

_CONTEXT_STRINGS = ("date", "host", "cpu_model", "compiler", "build_type", "ovel_version",
                    "placement")


def is_integer(value):
    """True for a JSON integer (a bool is not one)."""
    return isinstance(value, int) and not isinstance(value, bool)


def is_number(value):
    """True for a finite JSON number, integer or not (a bool is not one)."""
    return (is_integer(value) or isinstance(value, float)) and math.isfinite(value)


def is_size(value):
    """True for a size the program measures: a power of two from 1 to LARGEST_SIZE."""
    return is_integer(value) and 1 <= value <= LARGEST_SIZE and not value & (value - 1)


def interleaved(run):
    """True for a run of timed_test1a --interleave."""
    return run["analysis"]["schedule"] == "interleaved"


def _number_or_null(value):
    return value is None or is_number(value)


def _numbers(value):
    return isinstance(value, list) and all(is_number(v) for v in value)


# Fields of a measurement by what each must hold: (keys, test, what the test asks for).
_ANY_SCHEDULE = [
    (("ratio", "cpu_share", "baseline_cpu_share"), _number_or_null,
     "neither a finite number nor null"),
    (("disturbed",), lambda v: isinstance(v, bool), "neither true nor false"),
    (("ratio_sound",), lambda v: v in (True, False, None) and not is_integer(v),
     "neither true, false nor null"),
    (("ratio_reason",), lambda v: v is None or isinstance(v, str), "neither a string nor null"),
]
_BY_SCHEDULE = {
    "default": [
        (("spread", "baseline_spread", "speed", "speed_before", "speed_after", "pass_speed"),
         lambda v: v is None or (is_number(v) and v >= 0),
         "neither a finite number of zero or more nor null"),
        (("flags",), lambda v: isinstance(v, list) and all(isinstance(f, str) for f in v),
         "not a list of strings"),
    ],
    "interleaved": [
        (("ratios",), _numbers, "not a list of finite numbers"),
        (("ratio_low", "ratio_high", "trend_deviation"), _number_or_null,
         "neither a finite number nor null"),
        (("ratio_spread",), lambda v: v is None or (is_number(v) and v >= 0),
         "neither a finite number of zero or more nor null"),
        (("trend_rounds",), lambda v: v is None or (is_integer(v) and v >= 0),
         "neither a count nor null"),
        (("off_trend",), lambda v: isinstance(v, bool), "neither true nor false"),
    ],
    SUMMARY: [],
}
# What a measurement of each schedule must hold, beyond "size", "ms", "baseline_ms" and the samples.
_REQUIRED = {"default": ("disturbed", "ratio_sound", "flags", "pass_speed"),
             "interleaved": ("disturbed", "ratio_sound", "off_trend"),
             SUMMARY: ()}


def _check_measurement(m, schedule, where):
    """Raises ValueError, saying `where`, unless `m` is a measurement of `schedule` as the program
    writes it."""
    if not isinstance(m, dict):
        raise ValueError(f"{where} is not an object")
    missing = {"size", "ms", "baseline_ms", "samples_ms", *_REQUIRED[schedule]} - m.keys()
    if missing:
        raise ValueError(f"{where} lacks {', '.join(sorted(missing))}")
    if not is_size(m["size"]):
        raise ValueError(f"{where}: size {m['size']!r} is not a size the program measures (a "
                         f"power of two from 1 to {LARGEST_SIZE})")
    for key in ("ms", "baseline_ms"):
        if not (is_number(m[key]) and abs(m[key]) <= LONGEST_MS):
            raise ValueError(f"{where}: {key} {m[key]!r} is not a finite number of milliseconds "
                             f"from -{LONGEST_MS:g} to {LONGEST_MS:g}")
    if not _numbers(m["samples_ms"]) or not m["samples_ms"]:
        raise ValueError(f"{where}: samples_ms is not a non-empty list of finite numbers")
    for keys, test, asks in _ANY_SCHEDULE + _BY_SCHEDULE[schedule]:
        for key in keys:
            if key in m and not test(m[key]):
                raise ValueError(f"{where}: {key} {m[key]!r} is {asks}")


def _check_log(log, source):
    """Raises ValueError, naming `source`, unless `log` holds a schedule, the sizes and the spells
    as the program writes them."""
    if not isinstance(log, dict) or log.get("schedule") not in SCHEDULES:
        raise ValueError(f"{source}: log is not an object with a schedule of "
                         f"{' or '.join(SCHEDULES)}")
    sizes = log.get("sizes")
    if not isinstance(sizes, list) or not sizes or not all(is_size(n) for n in sizes):
        raise ValueError(f"{source}: log.sizes is not a list of sizes the program measures")
    spells = log.get("spells")
    if not isinstance(spells, list) or not spells:
        raise ValueError(f"{source}: log.spells is not a non-empty list")
    for position, spell in enumerate(spells):
        where = f"{source}: log spell {position + 1}"
        if not isinstance(spell, dict) or {"size", "counts", "cpu_share", "seconds"} - spell.keys():
            raise ValueError(f"{where} is not an object with size, counts, cpu_share and seconds")
        if spell["size"] != 0 and spell["size"] not in sizes or not is_integer(spell["size"]):
            raise ValueError(f"{where}: size {spell['size']!r} is neither 0 (a baseline) nor one "
                             "of log.sizes")
        counts = spell["counts"]
        if (not isinstance(counts, list) or not counts
                or not all(is_integer(c) and 1 <= c <= LARGEST_COUNT for c in counts)):
            raise ValueError(f"{where}: counts is not a non-empty list of counts from 1 to "
                             "2^63 - 1")
        if not is_number(spell["cpu_share"]):
            raise ValueError(f"{where}: cpu_share {spell['cpu_share']!r} is not a finite number")
        seconds = spell["seconds"]
        if not (isinstance(seconds, list) and len(seconds) == 2 and _numbers(seconds)
                and seconds[0] <= seconds[1]):
            raise ValueError(f"{where}: seconds {seconds!r} is not [first, last]")


def _check_growth(growth, measured, source):
    """Raises ValueError, naming `source`, unless `growth` is null or holds a finite exponent, a
    low and a high that are finite numbers or null, and the sizes it fitted as a list of sizes the
    run measured."""
    if growth is None:
        return
    if not isinstance(growth, dict) or not is_number(growth.get("exponent")):
        raise ValueError(f"{source}: growth is not an object with a finite exponent")
    for key in ("low", "high"):
        if not _number_or_null(growth.get(key)):
            raise ValueError(f"{source}: growth.{key} {growth[key]!r} is neither a finite number "
                             "nor null")
    for key in ("sizes", "excluded"):
        sizes = growth.get(key, [])
        if not isinstance(sizes, list) or not all(is_integer(n) and n in measured for n in sizes):
            raise ValueError(f"{source}: growth.{key} is not a list of sizes the run measured")


def check_run(run, source):
    """Raises ValueError, naming `source`, unless `run` is a record as the program writes it (or as
    summarize-runs writes a summary, which has no log): a `context` object whose fields have the
    types the program gives them; a `log` of spells, each a baseline (size 0) or a size of
    log.sizes with per-second counts that fit its 64-bit integers; an `analysis` of the same
    schedule with a non-empty list of measurements, each of a size the program measures listed
    once, times within a second, the samples they rest on, and the judgements of its schedule
    of the types the program gives them; a growth that is null or fitted over measured sizes."""
    if isinstance(run, dict) and "measurements" in run and "analysis" not in run:
        raise ValueError(f"{source}: a record of the earlier shape (measurements without an "
                         "analysis): convert it to a context and a log, then analyse it with "
                         "replay_run")
    if not isinstance(run, dict) or "analysis" not in run or "context" not in run:
        raise ValueError(f"{source}: not a run JSON (no 'context' or 'analysis')")
    context, analysis = run["context"], run["analysis"]
    if not isinstance(context, dict):
        raise ValueError(f"{source}: context is not an object")
    for key in _CONTEXT_STRINGS:
        if key in context and not isinstance(context[key], str):
            raise ValueError(f"{source}: context.{key} {context[key]!r} is not a string")
    if "cpu_count" in context and not (is_integer(context["cpu_count"])
                                       and context["cpu_count"] >= 0):
        raise ValueError(f"{source}: context.cpu_count {context['cpu_count']!r} is not a count")
    arguments = context.get("arguments", [])
    if not isinstance(arguments, list) or not all(isinstance(a, str) for a in arguments):
        raise ValueError(f"{source}: context.arguments is not a list of strings")
    if not isinstance(analysis, dict) or analysis.get("schedule") not in (*SCHEDULES, SUMMARY):
        raise ValueError(f"{source}: analysis is not an object with a schedule of "
                         f"{', '.join(SCHEDULES)} or {SUMMARY}")
    schedule = analysis["schedule"]
    if schedule != SUMMARY:
        if "log" not in run:
            raise ValueError(f"{source}: no log (the program records what it measured)")
        _check_log(run["log"], source)
        if run["log"]["schedule"] != schedule:
            raise ValueError(f"{source}: log.schedule {run['log']['schedule']} is not "
                             f"analysis.schedule {schedule}")
    if schedule == "default":
        missing = {"fastest_baseline_count", "thresholds"} - analysis.keys()
        if missing:
            raise ValueError(f"{source}: analysis lacks {', '.join(sorted(missing))}")
    thresholds = analysis.get("thresholds", {})
    if not isinstance(thresholds, dict) or not all(is_number(v) for v in thresholds.values()):
        raise ValueError(f"{source}: analysis.thresholds is not an object of finite numbers")
    for key in ("fastest_baseline_count", "slowest_speed"):
        value = analysis.get(key)
        if value is not None and not (is_number(value) and value >= 0):
            raise ValueError(f"{source}: analysis.{key} {analysis[key]!r} is neither a finite "
                             "number of zero or more nor null")
    disturbed = analysis.get("disturbed", [])
    if not isinstance(disturbed, list) or not all(
            isinstance(d, dict) and isinstance(d.get("what"), str) for d in disturbed):
        raise ValueError(f"{source}: analysis.disturbed is not a list of what was disturbed")
    measurements = analysis.get("measurements")
    if not isinstance(measurements, list):
        raise ValueError(f"{source}: analysis.measurements is not a list")
    if not measurements:
        raise ValueError(f"{source}: no measurement (the program records one per size)")
    seen = set()
    for position, m in enumerate(measurements):
        _check_measurement(m, schedule, f"{source}: measurement {position + 1}")
        if m["size"] in seen:
            raise ValueError(f"{source}: size {m['size']} is measured twice")
        seen.add(m["size"])
    _check_growth(analysis.get("growth"), seen, source)


def parse_run(text, source):
    """The run JSON in `text`, checked by check_run; errors name `source`."""
    run = parse_json(text, source)
    check_run(run, source)
    return run


def load_run(path):
    """The record at `path`, checked by check_run. Raises OSError when the file cannot be read,
    ValueError (one line, naming the file) when it is not a sound record."""
    run = load_json(path)
    check_run(run, path)
    return run


def measurements(run):
    """The run's measurements in size order."""
    return sorted(run["analysis"]["measurements"], key=lambda m: m["size"])


def run_label(context):
    """Compiler, build type, date and host of a run, for a legend or a table."""
    date = context.get("date", "?").replace("T", " ")[:16]
    parts = [context.get("compiler"), context.get("build_type"), date, context.get("host")]
    return ", ".join(str(p) for p in parts if p)


def ns_per_item(measurement):
    """Nanoseconds per item of one measurement (baseline subtracted)."""
    return measurement["ms"] * 1e6 / measurement["size"]


def disturbed(run, measurement):
    """True when the program judged the time disturbed (the process had less of a CPU than its
    threshold): a default run's pass or its baseline, as the measurement says; for an interleaved
    run, any round the analysis names, since every round measures every size."""
    if measurement.get("disturbed") is True:
        return True
    return run["analysis"]["schedule"] == "interleaved" and bool(run["analysis"].get("disturbed"))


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
    """One size_comparison per size that both runs measured, in size order.

    The test compares the samples each time rests on (the analysis' samples_ms: a default run's
    per-second times, an interleaved run's per-round times) with SciPy's Mann-Whitney U test,
    two-sided, method 'auto'. SciPy is imported here, where the test runs, so that the tools that
    need no test run without it: ImportError when it is missing."""
    from scipy.stats import mannwhitneyu

    base_by_size = {m["size"]: m for m in base["analysis"]["measurements"]}
    rows = []
    for m in measurements(new):
        n = m["size"]
        if n not in base_by_size:
            continue
        b = base_by_size[n]
        test = mannwhitneyu(b["samples_ms"], m["samples_ms"], alternative="two-sided")
        slower = None
        if test.pvalue < SIGNIFICANCE:
            # U counts the pairs in which BASE's sample was the longer.
            half = len(b["samples_ms"]) * len(m["samples_ms"]) / 2
            slower = "BASE" if test.statistic > half else "NEW"
        rows.append(size_comparison(n, b["ms"], m["ms"], percent_change(b["ms"], m["ms"]),
                                    float(test.pvalue), slower,
                                    disturbed(base, b) or disturbed(new, m)))
    return rows


def sizes_only_in(run, other):
    """The sizes that `run` measured and `other` did not, in order."""
    theirs = {m["size"] for m in other["analysis"]["measurements"]}
    return [m["size"] for m in measurements(run) if m["size"] not in theirs]


# compare-runs' table: (heading, alignment, the cell of a size_comparison).
COMPARISON_COLUMNS = [
    ("N", "right", lambda r: f"{r.size}{' *' if r.disturbed else ''}"),
    ("BASE ms/pass", "right", lambda r: f"{r.base_ms:.4f}"),
    ("NEW ms/pass", "right", lambda r: f"{r.new_ms:.4f}"),
    ("change", "right", lambda r: "n/a" if r.change is None else f"{r.change:+.1f}%"),
    ("p", "right", lambda r: f"{r.p:.2g}"),
    ("slower", "left", lambda r: r.slower or "no significant difference"),
]


def markdown_table(rows):
    """The comparison as a Markdown table."""
    lines = [tables.markdown(COMPARISON_COLUMNS, rows)]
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
