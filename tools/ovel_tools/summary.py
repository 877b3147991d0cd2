"""Sound figures out of several runs of timed_test1a: for each size, the median of the sound
ratios among the runs and the lowest steady time, and the table and JSON record of the run they
make together.

The rule for ratios: a default run's ratio is sound when the program judged it so (both of its
passes steady and measured at one speed); an interleaved run's ratio, the median over its rounds,
is sound unless its spread over the rounds exceeds the run's threshold. For each size the ratio is
the median of its sound ratios in all the runs; where no run has a sound one, it is computed from
the times taken, and the size is named.

The rule for times: a default run's time is steady when its pass was steady, the speed around it
known and the process had at least the run's CPU-share threshold; an interleaved run's time, the
median over its rounds, when its rounds were not disturbed. Among the steady times of a size the
lowest is taken, since a slower machine only ever makes a pass look slower, and the speed it was
measured at is given as a share of the fastest baseline of all the default runs. Where no run
measured a size steadily, the lowest time of all the runs is taken and the size is named."""

import argparse
import json
import math
import os
import statistics
import sys

from . import replay, runs

RULE = ("per size, the ratio is the median of the sound ratios of all the runs and the time the "
        "lowest steady time, measured at the speed given; where no run has a sound ratio, the "
        "ratio of the times taken; where none has a steady time, the lowest time of all")

HEADER = ["Test 1a", "Testing N", "Timing distribute on integers.",
          "Distribute to all destinations."]

# The ratio band of linear cost, and the first size whose times are large enough to read it.
LINEAR_BAND = (1.7, 2.3)
FIRST_READABLE_SIZE = 32


class not_summarizable(ValueError):
    """Runs that cannot be summarized together."""


def interleaved(run):
    """True for a run of timed_test1a --interleave."""
    return run["context"].get("mode") == "interleaved"


def _number_or_null(value):
    return value is None or (runs.is_number(value) and value >= 0)


def _check_judgement(path, run):
    """Raises not_summarizable, naming `path`, unless `run` is a run (not a summary) that carries
    its judgement with the types the program gives it: for a default run the thresholds and the
    fastest baseline count as finite numbers, each measurement's speeds as finite numbers (the
    pass's speed or null), its flags as a list of strings and its ratio's verdict as true, false or
    null; for an interleaved run the spread threshold and each ratio's spread."""
    context = run["context"]
    if "summary_of" in context:
        raise not_summarizable(
            f"{path}: a summary made by summarize-runs, not a run of timed_test1a; give the runs "
            f"it was made of: {', '.join(map(str, context['summary_of']))}")
    if interleaved(run) and not replay.is_judged(run):
        raise not_summarizable(f"{path}: an interleaved run without the spread of its ratios")
    if not replay.is_judged(run):
        raise not_summarizable(f"{path}: no judgement of its ratios in the record (written by an "
                               "older timed_test1a)")
    numbers = (("ratio_spread_threshold",) if interleaved(run) else
               ("slow_speed_threshold", "fastest_baseline_count", "spread_threshold",
                "speed_difference_threshold"))
    for key in numbers:
        if key in context and not (runs.is_number(context[key]) and context[key] >= 0):
            raise not_summarizable(f"{path}: context.{key} {context[key]!r} is not a finite "
                                   "number of zero or more")
    for position, m in enumerate(run["measurements"]):
        where = f"{path}: measurement {position + 1}"
        if interleaved(run):
            if not _number_or_null(m["ratio_spread"]):
                raise not_summarizable(f"{where}: ratio_spread {m['ratio_spread']!r} is neither "
                                       "a finite number of zero or more nor null")
            continue
        if not (runs.is_number(m["speed"]) and m["speed"] >= 0):
            raise not_summarizable(f"{where}: speed {m['speed']!r} is not a finite number of "
                                   "zero or more")
        if not _number_or_null(m["pass_speed"]):
            raise not_summarizable(f"{where}: pass_speed {m['pass_speed']!r} is neither a finite "
                                   "number of zero or more nor null")
        if not isinstance(m["flags"], list) or not all(isinstance(f, str) for f in m["flags"]):
            raise not_summarizable(f"{where}: flags {m['flags']!r} is not a list of strings")
        if m["ratio_sound"] not in (True, False, None):
            raise not_summarizable(f"{where}: ratio_sound {m['ratio_sound']!r} is neither true, "
                                   "false nor null")


def check_runs(named_runs):
    """Raises not_summarizable unless every run is interleaved or carries the judgement of its
    ratios, and all come from one build (compiler and build type) on one host: the speeds of
    the runs' times are compared with the fastest baseline of all of them, which means something
    only on one machine."""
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


def sound_ratio(run, measurement):
    """The measurement's ratio if its run holds it sound, else None."""
    r = measurement.get("ratio")
    if r is None:
        return None
    if interleaved(run):
        spread = measurement.get("ratio_spread")
        limit = run["context"].get("ratio_spread_threshold")
        return r if spread is None or limit is None or spread <= limit else None
    return r if measurement.get("ratio_sound") is True else None


def steady_time(run, measurement):
    """True when the measurement's time is steady under the rule above."""
    if _disturbed(run["context"].get("cpu_share_threshold"), measurement):
        return False
    if interleaved(run):
        return True
    return "pass unsteady" not in measurement["flags"] and measurement["pass_speed"] is not None


def fastest_of_all(named_runs):
    """The highest baseline count per second of all the default runs; None with none."""
    counts = [run["context"]["fastest_baseline_count"] for _, run in named_runs
              if not interleaved(run)]
    return max(counts) if counts and max(counts) > 0 else None


def speed_of(run, measurement, fastest):
    """The speed a default run's pass ran at, as a share of `fastest`; None when unknown."""
    if interleaved(run) or fastest is None or measurement.get("pass_speed") is None:
        return None
    return measurement["pass_speed"] * run["context"]["fastest_baseline_count"] / fastest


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
    """The run that the runs make together ({"context", "measurements"}: each measurement the one
    whose time was taken, with "run", the file it came from, "speed", the speed it was measured at,
    "ratio" the summary's ratio, "ratio_sound" whether any run had a sound one and "sound_ratios"
    their number), the sizes that no run measured steadily and the sizes with no sound ratio.
    `named_runs`: [(path, run)]."""
    check_runs(named_runs)
    fastest = fastest_of_all(named_runs)
    by_size = {}
    for path, run in named_runs:
        for m in run["measurements"]:
            by_size.setdefault(m["size"], []).append((path, run, m))
    chosen, unsteady, unsound = [], [], []
    for size in sorted(by_size):
        candidates = [c for c in by_size[size] if steady_time(c[1], c[2])]
        if not candidates:
            unsteady.append(size)
            candidates = by_size[size]
        path, run, m = min(candidates, key=lambda c: c[2]["ms"])
        sound = [r for _, each, x in by_size[size] if (r := sound_ratio(each, x)) is not None]
        chosen.append(dict(m, run=path, speed=speed_of(run, m, fastest),
                           sound_ratios=len(sound),
                           ratio=statistics.median(sound) if sound else None))
    each_ratio = ratios(chosen)
    for m in chosen:
        m["ratio_sound"] = m["sound_ratios"] > 0 if m["size"] // 2 in each_ratio else None
        if m["ratio"] is None:
            r = each_ratio[m["size"]]
            m["ratio"] = r if r is not None and math.isfinite(r) else None  # no inf or NaN
            if r is not None:
                unsound.append(m["size"])

    first = named_runs[0][1]["context"]
    context = {key: first[key] for key in ("host", "cpu_model", "cpu_count", "compiler",
                                           "build_type", "ovel_version", "cpu_share_threshold",
                                           "spread_threshold", "speed_difference_threshold",
                                           "slow_speed_threshold") if key in first}
    context.update({
        "date": max(run["context"].get("date", "") for _, run in named_runs),
        "mode": "summary",
        "summary_of": [path for path, _ in named_runs],
        "rule": RULE,
        "fastest_baseline_count": fastest,
        "disturbed": sum(_disturbed(first.get("cpu_share_threshold"), m) for m in chosen),
        "unsteadily_measured_sizes": unsteady,
        "sizes_without_a_sound_ratio": unsound,
    })
    return {"context": context, "measurements": chosen}, unsteady, unsound


def _fixed(value, width):
    """`value` as the program writes it once its stream is fixed with four decimals: the NaN of
    0/0 carries its sign bit on x86-64, which the C library writes as -nan."""
    if math.isnan(value):
        return f"{'-nan':>{width}}"
    return f"{value:{width}.4f}"


def program_table(measurements, each_ratio=None):
    """The table the program would print for these measurements (in size order): the header,
    then per size a "Baseline time" line and a timing line. Only the first baseline is written
    in the stream's initial format (six significant digits); the first timing line switches the
    stream to four decimals. The ratios are the times' own unless `each_ratio` ({size: ratio})
    gives them."""
    lines = list(HEADER)
    ordered = sorted(measurements, key=lambda m: m["size"])
    if each_ratio is None:
        each_ratio = ratios(ordered)
    for i, m in enumerate(ordered):
        baseline = f"{m['baseline_ms']:g}" if i == 0 else f"{m['baseline_ms']:.4f}"
        lines.append(f"Baseline time: {baseline}")
        r = each_ratio[m["size"]]
        lines.append(f"{m['size']:>35}{_fixed(m['ms'], 12)} ms " +
                     ("" if r is None else _fixed(r, 8)))
    return "\n".join(lines) + "\n"


def recorded_ratios(measurements):
    """{size: ratio} as the measurements record them: the program's printed ratios for a run,
    the summary's own for a summary."""
    return {m["size"]: m.get("ratio") for m in measurements}


def outside_linear_band(measurements):
    """The sizes from FIRST_READABLE_SIZE up whose recorded ratio lies outside LINEAR_BAND."""
    low, high = LINEAR_BAND
    return [size for size, r in sorted(recorded_ratios(measurements).items())
            if size >= FIRST_READABLE_SIZE and r is not None and not low <= r <= high]


def ratio_columns(named_runs, summary):
    """A Markdown table of each run's ratio column beside the summary's; an unsound ratio carries
    a *, and so does a summary ratio that no run had sound. Then where each time was taken from
    and the speed it was measured at. The last rows count, from FIRST_READABLE_SIZE up, the
    ratios outside LINEAR_BAND and the unsound ones."""
    columns = [(os.path.basename(path), run) for path, run in named_runs]
    lines = ["| N | " + " | ".join(name for name, _ in columns) +
             " | summary | time from | at speed |",
             "|--:|" + "--:|" * (len(columns) + 1) + ":--|--:|"]
    by_size = [(run, {m["size"]: m for m in run["measurements"]}) for _, run in columns]

    def cell(r, sound):
        return "" if r is None else f"{r:.2f}" + ("" if sound else " *")

    for m in sorted(summary["measurements"], key=lambda m: m["size"]):
        cells = []
        for run, measurements in by_size:
            mine = measurements.get(m["size"])
            r = None if mine is None else mine.get("ratio")
            cells.append(cell(r, mine is not None and sound_ratio(run, mine) is not None))
        cells.append(cell(m["ratio"], m["ratio_sound"] is not False))
        speed = "" if m["speed"] is None else f"{m['speed'] * 100:.0f}%"
        lines.append(f"| {m['size']} | " + " | ".join(cells) +
                     f" | {os.path.basename(m['run'])} | {speed} |")
    low, high = LINEAR_BAND
    outside = [len(outside_linear_band(run["measurements"])) for _, run in columns]
    outside.append(len(outside_linear_band(summary["measurements"])))
    unsound = [sum(1 for m in run["measurements"] if m["size"] >= FIRST_READABLE_SIZE
                   and m.get("ratio") is not None and sound_ratio(run, m) is None)
               for _, run in columns]
    unsound.append(sum(1 for m in summary["measurements"]
                       if m["size"] >= FIRST_READABLE_SIZE and m["ratio_sound"] is False))
    lines.append(f"| outside {low}–{high} from {FIRST_READABLE_SIZE} up | " +
                 " | ".join(map(str, outside)) + " | | |")
    lines.append(f"| unsound from {FIRST_READABLE_SIZE} up | " + " | ".join(map(str, unsound)) +
                 " | | |")
    return "\n".join(lines)


def _judged(path, run, replay_run):
    """`run` as loaded from `path`, judged by replay_run first if it carries no judgement of its
    ratios (a summary is left as it is, for check_runs to refuse)."""
    if replay.is_judged(run) or interleaved(run) or "summary_of" in run["context"]:
        return run
    replay_run = replay_run or replay.built_replay_run()
    if replay_run is None:
        raise not_summarizable(
            f"{path}: no judgement of its ratios in the record (written by an older "
            f"timed_test1a), and no replay_run to judge it with; build it with: "
            f"{replay.BUILD_COMMAND}")
    run = replay.judged(path, replay_run)
    print(f"summarize-runs: {path}: written by an older timed_test1a; judged by {replay_run}",
          file=sys.stderr)
    return run


def main(argv=None):
    """summarize-runs: one steady run out of several, as the program's table and JSON."""
    parser = argparse.ArgumentParser(
        prog="summarize-runs",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""Builds one run of timed_test1a out of several (their --json files, of
default or interleaved runs): for each size it takes the median of the
sound ratios among the runs and the lowest steady time, and prints the
program's own table. Sizes that no run measured steadily, sizes with no
sound ratio in any run, and times measured while the machine ran slow are
named on stderr.

The rule: """ + RULE + ".",
        epilog="""A run kept before the program judged its ratios is judged on the way by
replay_run, the program's own code for it, which tools/run-benchmark builds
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
        summary, unsteady, unsound = summarize(named_runs)
    except (OSError, ValueError) as error:
        print(f"summarize-runs: {error}", file=sys.stderr)
        return 3
    if args.markdown:
        print(ratio_columns(named_runs, summary))
    else:
        sys.stdout.write(program_table(summary["measurements"],
                                       recorded_ratios(summary["measurements"])))
    if unsteady:
        print(f"summarize-runs: no run measured these sizes steadily, so their lowest times are "
              f"taken: {', '.join(map(str, unsteady))}", file=sys.stderr)
    if unsound:
        print(f"summarize-runs: no run has a sound ratio for these sizes, so their ratios are "
              f"those of the times taken: {', '.join(map(str, unsound))}", file=sys.stderr)
    slow_limit = summary["context"].get("slow_speed_threshold")
    slow = [m for m in summary["measurements"]
            if slow_limit is not None and m["speed"] is not None and m["speed"] < slow_limit]
    if slow:
        print("summarize-runs: these times were measured below the fastest speed of the runs: " +
              ", ".join(f"{m['size']} at {m['speed'] * 100:.0f}%" for m in slow),
              file=sys.stderr)
    if args.json:
        try:
            with open(args.json, "w") as f:
                json.dump(summary, f, indent=2)
                f.write("\n")
        except OSError as error:
            print(f"summarize-runs: {error}", file=sys.stderr)
            return 3
    return 0
