"""Steady figures out of several runs of timed_test1a: for each size, the steadiest measurement
among the runs, and the table and JSON record of the run they make together.

The rule: a run's measurement of a size is steady when its record carries no flag (neither its
baseline nor its pass unsteady, the pass not measured at another speed), the process had at least
the run's CPU-share threshold during both, and the baselines around the pass (its own size's and
the next size's) ran at no less than the slow-speed threshold of the fastest baseline of all the
runs, so that a run slowed throughout does not pass for steady. Among the steady measurements of
a size the one with the lowest time is taken: a slower machine only ever makes a pass look
slower. Where no run measured a size steadily, the lowest time of all the runs is taken and the
size is named. The ratios are then computed again from the figures taken."""

import argparse
import json
import math
import os
import sys

from . import replay, runs

RULE = ("per size, the lowest ms per pass among the measurements that carry no flag, had at least "
        "the CPU-share threshold, and whose baselines ran at no less than the slow-speed "
        "threshold of the fastest baseline of all the runs; the lowest of all where none did")

HEADER = ["Test 1a", "Testing N", "Timing distribute on integers.",
          "Distribute to all destinations."]

# The ratio band of linear cost, and the first size whose times are large enough to read it.
LINEAR_BAND = (1.7, 2.3)
FIRST_READABLE_SIZE = 32


class not_summarizable(ValueError):
    """Runs that cannot be summarized together."""


def _check_judgement(path, run):
    """Raises not_summarizable, naming `path`, unless `run` carries the steadiness judgement with
    the types the program gives it: the thresholds and the fastest baseline count as finite
    numbers, each measurement's speed as a finite number and its flags as a list of strings."""
    context = run["context"]
    if "summary_of" in context:
        raise not_summarizable(
            f"{path}: a summary made by summarize-runs, not a run of timed_test1a; give the runs "
            f"it was made of: {', '.join(map(str, context['summary_of']))}")
    if not replay.is_judged(run):
        raise not_summarizable(f"{path}: no steadiness judgement in the record (written by an "
                               "older timed_test1a)")
    for key in ("slow_speed_threshold", "fastest_baseline_count", "spread_threshold",
                "speed_change_threshold"):
        if key in context and not (runs.is_number(context[key]) and context[key] >= 0):
            raise not_summarizable(f"{path}: context.{key} {context[key]!r} is not a finite "
                                   "number of zero or more")
    for position, m in enumerate(run["measurements"]):
        where = f"{path}: measurement {position + 1}"
        if not (runs.is_number(m["speed"]) and m["speed"] >= 0):
            raise not_summarizable(f"{where}: speed {m['speed']!r} is not a finite number of "
                                   "zero or more")
        if not isinstance(m["flags"], list) or not all(isinstance(f, str) for f in m["flags"]):
            raise not_summarizable(f"{where}: flags {m['flags']!r} is not a list of strings")


def check_runs(named_runs):
    """Raises not_summarizable unless every run carries the steadiness judgement and all come from
    one build (compiler and build type) on one host: the rule compares the baselines of all the
    runs, which tells a slowed machine from a steady one only on one machine."""
    for path, run in named_runs:
        _check_judgement(path, run)
    for key in ("compiler", "build_type", "host"):
        values = sorted({str(run["context"].get(key)) for _, run in named_runs})
        if len(values) > 1:
            raise not_summarizable(f"the runs differ in {key}: {', '.join(values)}")


def _disturbed(threshold, measurement):
    """True when the pass or its baseline had less of a CPU than `threshold` (None: no check)."""
    shares = [measurement.get(key) for key in ("cpu_share", "baseline_cpu_share")]
    return threshold is not None and any(s is not None and s < threshold for s in shares)


def steady_sizes(named_runs):
    """{(run index, size)} of the measurements that are steady under the rule above."""
    fastest = max(run["context"]["fastest_baseline_count"] for _, run in named_runs) or 1.0
    steady = set()
    for index, (_, run) in enumerate(named_runs):
        context = run["context"]
        # Each baseline's count per second, as a share of the fastest of all the runs.
        speeds = {m["size"]: m["speed"] * context["fastest_baseline_count"] / fastest
                  for m in run["measurements"]}
        for m in run["measurements"]:
            # The pass of N runs between the baselines of N and 2N; the last size, or one whose
            # double the run lacks, has its own only.
            around = [speeds[s] for s in (m["size"], 2 * m["size"]) if s in speeds]
            if (not m["flags"] and not _disturbed(context.get("cpu_share_threshold"), m)
                    and min(around) >= context["slow_speed_threshold"]):
                steady.add((index, m["size"]))
    return steady


def ratio(ms, half_ms):
    """The time over the time for half as many items, as the program divides them: a zero
    divisor gives an infinity or, for 0/0, a NaN."""
    if half_ms != 0:
        return ms / half_ms
    return math.copysign(math.inf, ms) if ms != 0 else math.nan


def ratios(measurements):
    """{size: ratio to the time for half as many items} of measurements, None where that size
    was not measured (the first)."""
    ms = {m["size"]: m["ms"] for m in measurements}
    return {m["size"]: ratio(m["ms"], ms[m["size"] // 2]) if m["size"] // 2 in ms else None
            for m in measurements}


def summarize(named_runs):
    """The run made of each size's steadiest measurement ({"context", "measurements"}, each
    measurement its run's own with the ratio computed again and "run", the file it came from),
    and the sizes that no run measured steadily. `named_runs`: [(path, run)]."""
    check_runs(named_runs)
    steady = steady_sizes(named_runs)
    by_size = {}
    for index, (path, run) in enumerate(named_runs):
        for m in run["measurements"]:
            by_size.setdefault(m["size"], []).append((index, path, m))
    chosen, unsteady = [], []
    for size in sorted(by_size):
        candidates = [c for c in by_size[size] if (c[0], size) in steady]
        if not candidates:
            unsteady.append(size)
            candidates = by_size[size]
        _, path, m = min(candidates, key=lambda c: c[2]["ms"])
        chosen.append(dict(m, run=path))
    each_ratio = ratios(chosen)
    for m in chosen:
        r = each_ratio[m["size"]]
        m["ratio"] = r if r is not None and math.isfinite(r) else None  # JSON has no inf or NaN

    first = named_runs[0][1]["context"]
    context = {key: first[key] for key in ("host", "cpu_model", "cpu_count", "compiler",
                                           "build_type", "ovel_version", "cpu_share_threshold",
                                           "spread_threshold", "speed_change_threshold",
                                           "slow_speed_threshold") if key in first}
    context.update({
        "date": max(run["context"].get("date", "") for _, run in named_runs),
        "summary_of": [path for path, _ in named_runs],
        "rule": RULE,
        "disturbed": sum(_disturbed(first.get("cpu_share_threshold"), m) for m in chosen),
        "flagged_sizes": sum(bool(m["flags"]) for m in chosen),
        "unsteadily_measured_sizes": unsteady,
    })
    return {"context": context, "measurements": chosen}, unsteady


def _fixed(value, width):
    """`value` as the program writes it once its stream is fixed with four decimals: the NaN of
    0/0 carries its sign bit on x86-64, which the C library writes as -nan."""
    if math.isnan(value):
        return f"{'-nan':>{width}}"
    return f"{value:{width}.4f}"


def program_table(measurements):
    """The table the program would print for these measurements (in size order): the header,
    then per size a "Baseline time" line and a timing line. Only the first baseline is written
    in the stream's initial format (six significant digits); the first timing line switches the
    stream to four decimals."""
    lines = list(HEADER)
    ordered = sorted(measurements, key=lambda m: m["size"])
    each_ratio = ratios(ordered)
    for i, m in enumerate(ordered):
        baseline = f"{m['baseline_ms']:g}" if i == 0 else f"{m['baseline_ms']:.4f}"
        lines.append(f"Baseline time: {baseline}")
        r = each_ratio[m["size"]]
        lines.append(f"{m['size']:>35}{_fixed(m['ms'], 12)} ms " +
                     ("" if r is None else _fixed(r, 8)))
    return "\n".join(lines) + "\n"


def outside_linear_band(measurements):
    """The sizes from FIRST_READABLE_SIZE up whose ratio lies outside LINEAR_BAND."""
    low, high = LINEAR_BAND
    return [size for size, r in sorted(ratios(measurements).items())
            if size >= FIRST_READABLE_SIZE and r is not None and not low <= r <= high]


def ratio_columns(named_runs, summary):
    """A Markdown table of each run's ratio column beside the summary's; a ratio that uses a
    flagged measurement of its run carries a *. The last row counts the sizes from
    FIRST_READABLE_SIZE up whose ratio lies outside LINEAR_BAND."""
    columns = [(os.path.basename(path), run["measurements"]) for path, run in named_runs]
    columns.append(("summary", summary["measurements"]))
    lines = ["| N | " + " | ".join(name for name, _ in columns) + " | taken from |",
             "|--:|" + "--:|" * len(columns) + ":--|"]
    per_column = [(ratios(ms), {m["size"]: m for m in ms}) for _, ms in columns]
    for m in sorted(summary["measurements"], key=lambda m: m["size"]):
        cells = []
        for each_ratio, by_size in per_column:
            r = each_ratio.get(m["size"])
            mine, half = by_size.get(m["size"]), by_size.get(m["size"] // 2)
            mark = " *" if any(x is not None and x.get("flags") for x in (mine, half)) else ""
            cells.append("" if r is None else f"{r:.2f}{mark}")
        lines.append(f"| {m['size']} | " + " | ".join(cells) +
                     f" | {os.path.basename(m['run'])} |")
    low, high = LINEAR_BAND
    counts = [str(len(outside_linear_band(ms))) for _, ms in columns]
    lines.append(f"| outside {low}–{high} from {FIRST_READABLE_SIZE} up | " + " | ".join(counts)
                 + " | |")
    return "\n".join(lines)


def _judged(path, run, replay_run):
    """`run` as loaded from `path`, judged by replay_run first if it carries no judgement (a
    summary is left as it is, for check_runs to refuse)."""
    if replay.is_judged(run) or "summary_of" in run["context"]:
        return run
    replay_run = replay_run or replay.built_replay_run()
    if replay_run is None:
        raise not_summarizable(
            f"{path}: no steadiness judgement in the record (written by an older timed_test1a), "
            f"and no replay_run to judge it with; build it with: {replay.BUILD_COMMAND}")
    run = replay.judged(path, replay_run)
    print(f"summarize-runs: {path}: written by an older timed_test1a; judged by {replay_run}",
          file=sys.stderr)
    return run


def main(argv=None):
    """summarize-runs: one steady run out of several, as the program's table and JSON."""
    parser = argparse.ArgumentParser(
        prog="summarize-runs",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""Builds one run of timed_test1a out of several (their --json files):
for each size it takes the steadiest measurement among the runs, computes
the ratios again from the figures taken, and prints the program's own table.
Sizes that no run measured steadily are named on stderr.

The rule: """ + RULE + ".",
        epilog="""A run kept before the program judged its steadiness is judged on the way
by replay_run, the program's own code for it, which tools/run-benchmark builds
beside the program: """ + " or ".join(replay.BUILT) + """.
Exit status: 0 when the table is printed; 2 on a usage error; 3 when a run cannot be
read, is not sound or cannot be summarized with the others, or OUT cannot be written;
70 when the tool itself fails (a traceback on stderr).""")
    parser.add_argument("runs", nargs="+", metavar="RUN.json")
    parser.add_argument("--json", metavar="OUT",
                        help="also write the summary to OUT in the program's JSON schema, for "
                        "plot-run and compare-runs")
    parser.add_argument("--markdown", action="store_true",
                        help="print each run's ratio column beside the summary's as a Markdown "
                        "table instead of the program's table")
    parser.add_argument("--replay-run", metavar="PATH",
                        help="the replay_run that judges older runs (default: the first built "
                        "one of those below)")
    args = parser.parse_args(argv)
    try:
        named_runs = [(path, _judged(path, runs.load_run(path), args.replay_run))
                      for path in args.runs]
        summary, unsteady = summarize(named_runs)
    except (OSError, ValueError) as error:
        print(f"summarize-runs: {error}", file=sys.stderr)
        return 3
    if args.markdown:
        print(ratio_columns(named_runs, summary))
    else:
        sys.stdout.write(program_table(summary["measurements"]))
    if unsteady:
        print(f"summarize-runs: no run measured these sizes steadily, so their lowest times are "
              f"taken: {', '.join(map(str, unsteady))}", file=sys.stderr)
    if args.json:
        try:
            with open(args.json, "w") as f:
                json.dump(summary, f, indent=2)
                f.write("\n")
        except OSError as error:
            print(f"summarize-runs: {error}", file=sys.stderr)
            return 3
    return 0
