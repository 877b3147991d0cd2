"""Runs of timed_test1a as its JSON records them (`timed_test1a --json FILE`), and the comparison
of two runs size by size."""

import json
from dataclasses import dataclass

from scipy.stats import mannwhitneyu

SIGNIFICANCE = 0.05


def load_run(path):
    """The run JSON at `path`: {"context": {...}, "measurements": [...]}."""
    with open(path) as f:
        run = json.load(f)
    if not isinstance(run, dict) or "measurements" not in run or "context" not in run:
        raise ValueError(f"{path}: not a run JSON (no 'context' or 'measurements')")
    for m in run["measurements"]:
        missing = {"size", "ms", "baseline_ms", "counts"} - m.keys()
        if missing:
            raise ValueError(f"{path}: a measurement lacks {', '.join(sorted(missing))}")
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


def _disturbed(run, measurement):
    """True when the pass or its baseline had less of a CPU than the run's threshold."""
    threshold = run["context"].get("cpu_share_threshold")
    shares = [measurement.get(key) for key in ("cpu_share", "baseline_cpu_share")]
    return threshold is not None and any(s is not None and s < threshold for s in shares)


def compare(base, new):
    """One size_comparison per size that both runs measured, in size order.

    The test compares the two runs' per-second iteration counts (more per second is faster) with
    SciPy's Mann-Whitney U test, two-sided, method 'auto' (with ten counts each and with ties it
    takes the normal approximation corrected for ties)."""
    base_by_size = {m["size"]: m for m in base["measurements"]}
    rows = []
    for n in sorted(m["size"] for m in new["measurements"]):
        if n not in base_by_size:
            continue
        b = base_by_size[n]
        m = next(x for x in new["measurements"] if x["size"] == n)
        test = mannwhitneyu(b["counts"], m["counts"], alternative="two-sided")
        slower = None
        if test.pvalue < SIGNIFICANCE:
            # U counts the pairs in which BASE made more passes per second than NEW.
            half = len(b["counts"]) * len(m["counts"]) / 2
            slower = "NEW" if test.statistic > half else "BASE"
        rows.append(size_comparison(n, b["ms"], m["ms"], percent_change(b["ms"], m["ms"]),
                                    float(test.pvalue), slower,
                                    _disturbed(base, b) or _disturbed(new, m)))
    return rows


def sizes_in_one_run_only(base, new):
    """Sizes that only one of the two runs measured."""
    a = {m["size"] for m in base["measurements"]}
    b = {m["size"] for m in new["measurements"]}
    return sorted(a ^ b)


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
    and its ms per pass more than `percent` percent above BASE's. Sizes without a percentage
    (a time of zero or below) never count."""
    return [r.size for r in rows
            if r.slower == "NEW" and r.change is not None and r.change > percent]
