"""Sound figures out of several runs of timed_test1a: for each size a time and a ratio, each taken
from what the runs measured (never a time of one run divided by a time of another), the growth
exponent of the times with its interval, and the table and JSON record of the run they make
together.

One speed before steadiness. A pass is "at the fastest speed" when its speed, as a share of the
fastest baseline of all the default runs, is at least the runs' slow-speed threshold; an
interleaved run's passes are, since its rounds interleave the sizes. A time is "steady" when its
pass was steady (a default run's counts spread within the threshold and the speed around it was
known) and the process had at least the run's CPU-share threshold (an interleaved run: in every
round). For each size the time comes, in this order of preference, from
  1. a steady pass at the fastest speed,
  2. a pass at the fastest speed, steady or not (named),
  3. a steady pass at a lower speed (named, with its speed),
  4. any pass (named);
among the passes of the first of these that has any, the lowest time is taken, since a slower
machine only ever makes a pass look slower.

A ratio is the run's own (its time over its time for half as many items). It is "sound" when the
program held it so: a default run's when both passes were steady and at one speed, an interleaved
run's when its spread over the rounds is known and within the run's threshold. For each size the
ratio is the median of the runs' ratios of the first of these that has any:
  1. sound ratios of runs whose two passes both ran at the fastest speed,
  2. any ratios of such runs (named),
  3. sound ratios at a lower speed (named),
  4. any ratios (named);
and its interval across the runs is the lowest and highest of the ratios the median was taken of.
So a summary's ratio never lies outside the range of the runs' ratios at that size.

A size that a run marks off the trend of its neighbours ("off_trend"), while another run that
measured it does not, is a property of that run: its time there and its ratios at that size and
the next are left out, and the size is named. A size off the trend in every run that measured it
is kept, named and left out of the growth fit.

The growth: the least-squares slope of ln(ms per pass) against ln(N) over the summary's times from
32 items up that are above zero, less the sizes off the trend; its 95% interval is a percentile
bootstrap over the runs (whole runs resampled with replacement, the times chosen again by the rule
above, the slope fitted again; a fixed seed, so that a summary repeats), given from 3 runs up."""

import math
import os
import random

from . import program_table, replay, runs

RULE = ("per size, the time is the lowest of the passes at the fastest speed (steady ones first), "
        "else of the steady passes at a lower speed, else of all; the ratio is the median of the "
        "runs' own ratios, sound ones of runs whose two passes ran at the fastest speed first, and "
        "its interval the lowest and highest of those; never a time of one run divided by one of "
        "another")

# The ratio band of linear cost, and the first size whose times are large enough to read it.
LINEAR_BAND = (1.7, 2.3)
FIRST_READABLE_SIZE = 32
# The growth is fitted from this size up: below it the subtracted baseline dominates the time.
FIRST_FITTED_SIZE = 32
BOOTSTRAP_RESAMPLES = 2000
BOOTSTRAP_SEED = 1
FEWEST_RUNS_FOR_AN_INTERVAL = 3
INTERVAL = "bootstrap over the runs"
DEFAULT_SLOW_SPEED_THRESHOLD = 0.85

# Preference tiers of a time and of a ratio (lower is preferred).
FAST_STEADY, FAST_UNSTEADY, SLOW_STEADY, ANY = range(4)


class not_summarizable(ValueError):
    """Runs that cannot be summarized together."""


def interleaved(run):
    """True for a run of timed_test1a --interleave."""
    return run["context"].get("mode") == "interleaved"


def _non_negative_or_null(value):
    """True for a finite number of zero or more, or None."""
    return value is None or (runs.is_number(value) and value >= 0)


_CONTEXT_NUMBERS = ("ratio_spread_threshold", "slow_speed_threshold", "fastest_baseline_count",
                    "spread_threshold", "speed_difference_threshold")


def _check_judgement(path, run):
    """Raises not_summarizable, naming `path`, unless `run` is a run (not a summary) that carries
    its judgement with the types the program gives it: the thresholds and the fastest baseline
    count as finite numbers; for a default run each measurement's speeds as finite numbers (the
    pass's speed or null), its flags as a list of strings and its ratio's verdict as true, false or
    null; for an interleaved run each ratio's spread; "off_trend", where given, true or false."""
    context = run["context"]
    if "summary_of" in context:
        made_of = context["summary_of"]
        listed = (f"; give the runs it was made of: {', '.join(made_of)}"
                  if isinstance(made_of, list) and made_of
                  and all(isinstance(p, str) for p in made_of) else "")
        raise not_summarizable(f"{path}: a summary made by summarize-runs, not a run of "
                               f"timed_test1a{listed}")
    if interleaved(run) and not replay.is_judged(run):
        raise not_summarizable(f"{path}: an interleaved run without the spread of its ratios")
    if not replay.is_judged(run):
        raise not_summarizable(f"{path}: no judgement of its ratios in the record (written by an "
                               "older timed_test1a)")
    for key in _CONTEXT_NUMBERS:
        if key in context and not (runs.is_number(context[key]) and context[key] >= 0):
            raise not_summarizable(f"{path}: context.{key} {context[key]!r} is not a finite "
                                   "number of zero or more")
    for position, m in enumerate(run["measurements"]):
        where = f"{path}: measurement {position + 1}"
        if m.get("off_trend", False) not in (True, False):
            raise not_summarizable(f"{where}: off_trend {m['off_trend']!r} is neither true nor "
                                   "false")
        if interleaved(run):
            if not _non_negative_or_null(m["ratio_spread"]):
                raise not_summarizable(f"{where}: ratio_spread {m['ratio_spread']!r} is neither "
                                       "a finite number of zero or more nor null")
            continue
        if not (runs.is_number(m["speed"]) and m["speed"] >= 0):
            raise not_summarizable(f"{where}: speed {m['speed']!r} is not a finite number of "
                                   "zero or more")
        if not _non_negative_or_null(m["pass_speed"]):
            raise not_summarizable(f"{where}: pass_speed {m['pass_speed']!r} is neither a finite "
                                   "number of zero or more nor null")
        if not isinstance(m["flags"], list) or not all(isinstance(f, str) for f in m["flags"]):
            raise not_summarizable(f"{where}: flags {m['flags']!r} is not a list of strings")
        if m["ratio_sound"] not in (True, False, None):
            raise not_summarizable(f"{where}: ratio_sound {m['ratio_sound']!r} is neither true, "
                                   "false nor null")


def check_runs(named_runs):
    """Raises not_summarizable unless every run is interleaved or carries the judgement of its
    ratios, and all come from one build (compiler and build type) on one machine (host, CPU model
    and count): the speeds of the runs' times are compared with the fastest baseline of all of
    them, which means something only on one machine."""
    for path, run in named_runs:
        _check_judgement(path, run)
    for key in ("compiler", "build_type", "host", "cpu_model", "cpu_count"):
        values = sorted({str(run["context"].get(key, "(none)")) for _, run in named_runs})
        if len(values) > 1:
            raise not_summarizable(f"the runs differ in {key}: {', '.join(values)}")


def median(values):
    """The median of a non-empty list; the middle two are halved before they are added, so that
    no two finite numbers make an infinity."""
    ordered = sorted(values)
    middle = len(ordered) // 2
    if len(ordered) % 2:
        return ordered[middle]
    return ordered[middle - 1] / 2 + ordered[middle] / 2


def sound_ratio(run, measurement):
    """The measurement's ratio if its run holds it sound, else None. An interleaved ratio with no
    spread rests on fewer than two rounds, or on no rounds at all, and is not sound."""
    r = measurement.get("ratio")
    if r is None:
        return None
    if interleaved(run):
        spread = measurement.get("ratio_spread")
        limit = run["context"].get("ratio_spread_threshold")
        return r if spread is not None and (limit is None or spread <= limit) else None
    return r if measurement.get("ratio_sound") is True else None


def fastest_of_all(named_runs):
    """The highest baseline count per second of all the default runs; None with none."""
    counts = [run["context"]["fastest_baseline_count"] for _, run in named_runs
              if not interleaved(run)]
    return max(counts) if counts and max(counts) > 0 else None


def speed_of(run, measurement, fastest):
    """The speed a default run's pass ran at, as a share of `fastest`; None when unknown."""
    if interleaved(run) or fastest is None or measurement.get("pass_speed") is None:
        return None
    return measurement["pass_speed"] * (run["context"]["fastest_baseline_count"] / fastest)


def _slow_limit(run):
    return run["context"].get("slow_speed_threshold", DEFAULT_SLOW_SPEED_THRESHOLD)


def at_fastest_speed(run, measurement, fastest):
    """True when the pass ran at the runs' fastest speed: its speed is at least the run's
    slow-speed threshold (exactly the threshold is not slow); an interleaved run's always."""
    if interleaved(run):
        return True
    speed = speed_of(run, measurement, fastest)
    return speed is not None and speed >= _slow_limit(run)


def steady(run, measurement):
    """True when the pass was steady and undisturbed (see the rule above)."""
    if runs.disturbed(run, measurement):
        return False
    if interleaved(run):
        return True
    return "pass unsteady" not in measurement["flags"] and measurement["pass_speed"] is not None


def time_tier(run, measurement, fastest):
    """The preference tier of a measurement's time."""
    fast = at_fastest_speed(run, measurement, fastest) and not runs.disturbed(run, measurement)
    if fast:
        return FAST_STEADY if steady(run, measurement) else FAST_UNSTEADY
    return SLOW_STEADY if steady(run, measurement) else ANY


def ratio_tier(run, measurement, half, fastest):
    """The preference tier of a measurement's ratio, given the measurement of half its size."""
    both_fast = all(at_fastest_speed(run, m, fastest) and not runs.disturbed(run, m)
                    for m in (measurement, half))
    sound = sound_ratio(run, measurement) is not None
    if both_fast:
        return FAST_STEADY if sound else FAST_UNSTEADY
    return SLOW_STEADY if sound else ANY


def _off_trend_here_only(named_runs):
    """{size: the paths of the runs that mark it off the trend} for the sizes that some run
    measured and did not mark."""
    marked, measured = {}, {}
    for path, run in named_runs:
        for m in run["measurements"]:
            measured.setdefault(m["size"], []).append(path)
            if m.get("off_trend") is True:
                marked.setdefault(m["size"], []).append(path)
    return ({size: paths for size, paths in marked.items() if len(paths) < len(measured[size])},
            sorted(size for size, paths in marked.items() if len(paths) == len(measured[size])))


def _time_candidates(named_runs, fastest, left_out):
    """{size: [(tier, ms, run index)]}: each run's pass at each size, less those left out."""
    candidates = {}
    for index, (path, run) in enumerate(named_runs):
        for m in run["measurements"]:
            if path in left_out.get(m["size"], ()):
                continue
            candidates.setdefault(m["size"], []).append(
                (time_tier(run, m, fastest), m["ms"], index))
    return candidates


def fit_exponent(points):
    """The least-squares slope of ln(ms) against ln(size) over [(size, ms)]; None with fewer
    than two sizes."""
    if len(points) < 2:
        return None
    xs = [math.log(size) for size, _ in points]
    ys = [math.log(ms) for _, ms in points]
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    sxx = sum((x - mean_x) ** 2 for x in xs)
    return sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / sxx


def _quantile(ordered, share):
    """The `share` quantile of a sorted list, interpolated between its neighbours."""
    position = share * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def growth_of(named_runs, candidates, fitted_sizes):
    """The growth record of the summary: the slope over the chosen times at `fitted_sizes` and,
    from FEWEST_RUNS_FOR_AN_INTERVAL runs up, its bootstrap interval over the runs."""
    def chosen(indices):
        points = []
        for size in fitted_sizes:
            mine = [c for c in candidates[size] if c[2] in indices]
            if mine:
                ms = min(mine)[1]
                if ms > 0:
                    points.append((size, ms))
        return points

    every = list(range(len(named_runs)))
    exponent = fit_exponent(chosen(set(every)))
    if exponent is None:
        return None
    low = high = None
    if len(named_runs) >= FEWEST_RUNS_FOR_AN_INTERVAL:
        draw = random.Random(BOOTSTRAP_SEED)
        slopes = []
        for _ in range(BOOTSTRAP_RESAMPLES):
            slope = fit_exponent(chosen({draw.choice(every) for _ in every}))
            if slope is not None:
                slopes.append(slope)
        slopes.sort()
        low, high = _quantile(slopes, 0.025), _quantile(slopes, 0.975)
    return {"exponent": exponent, "low": low, "high": high, "from": fitted_sizes[0],
            "to": fitted_sizes[-1], "sizes": fitted_sizes, "interval": INTERVAL}


def growth_line(growth, prefix="summarize-runs"):
    """The line that says how the time per pass grows, as the program words it."""
    if growth["low"] is None:
        interval = f"no 95% CI from fewer than {FEWEST_RUNS_FOR_AN_INTERVAL} runs"
    else:
        interval = f"95% CI {growth['low']:.3f}-{growth['high']:.3f}"
    return (f"{prefix}: the time per pass grows as N^{growth['exponent']:.3f} ({interval}) from "
            f"{growth['from']} to {growth['to']} items")


def summarize(named_runs):
    """The run that the runs make together and what is named about it.

    Returns (summary, notes): the summary is {"context", "measurements", "growth"}, each
    measurement the one whose time was taken, with "run" (the file it came from), "speed" (the
    speed it was measured at), "time_tier", "ratio" (the summary's), "ratio_low" and "ratio_high"
    (the range the median was taken over), "ratio_runs" (the runs it was taken of), "ratio_tier",
    "ratio_sound" (whether those ratios were sound), "sound_ratios" (how many runs had a sound one)
    and "off_trend"; notes is {name: [sizes]} or, for "off_trend_in", {size: [paths]}.
    `named_runs`: [(path, run)]."""
    check_runs(named_runs)
    fastest = fastest_of_all(named_runs)
    left_out, off_everywhere = _off_trend_here_only(named_runs)
    candidates = _time_candidates(named_runs, fastest, left_out)
    by_run = [{m["size"]: m for m in run["measurements"]} for _, run in named_runs]
    notes = {"time_tier": {tier: [] for tier in (FAST_UNSTEADY, SLOW_STEADY, ANY)},
             "ratio_tier": {tier: [] for tier in (FAST_UNSTEADY, SLOW_STEADY, ANY)},
             "off_trend_in": left_out, "off_trend_everywhere": off_everywhere}
    chosen = []
    for size in sorted(candidates):
        tier, _, index = min(candidates[size])
        path, run = named_runs[index]
        m = by_run[index][size]
        entry = dict(m, run=path, speed=speed_of(run, m, fastest), time_tier=tier,
                     off_trend=size in off_everywhere)
        if tier != FAST_STEADY:
            notes["time_tier"][tier].append(size)

        offered = []  # (tier, ratio, path, sound)
        for (each_path, each), measured in zip(named_runs, by_run):
            mine, half = measured.get(size), measured.get(size // 2)
            if (mine is None or half is None or size == 1 or mine.get("ratio") is None
                    or each_path in left_out.get(size, ())
                    or each_path in left_out.get(size // 2, ())):
                continue
            offered.append((ratio_tier(each, mine, half, fastest), mine["ratio"], each_path,
                            sound_ratio(each, mine) is not None))
        entry["sound_ratios"] = sum(1 for o in offered if o[3])
        if offered:
            best = min(o[0] for o in offered)
            taken = [o for o in offered if o[0] == best]
            values = [o[1] for o in taken]
            entry.update(ratio=median(values), ratio_low=min(values), ratio_high=max(values),
                         ratio_runs=[o[2] for o in taken], ratio_tier=best,
                         ratio_sound=best in (FAST_STEADY, SLOW_STEADY))
            if best != FAST_STEADY:
                notes["ratio_tier"][best].append(size)
        else:
            entry.update(ratio=None, ratio_low=None, ratio_high=None, ratio_runs=[],
                         ratio_tier=None, ratio_sound=None)
        chosen.append(entry)

    fitted = [m["size"] for m in chosen
              if m["size"] >= FIRST_FITTED_SIZE and m["ms"] > 0 and not m["off_trend"]]
    growth = growth_of(named_runs, candidates, fitted)
    if growth is not None:
        growth["excluded"] = [size for size in off_everywhere if size >= FIRST_FITTED_SIZE]

    first = named_runs[0][1]["context"]
    default_context = next((run["context"] for _, run in named_runs if not interleaved(run)),
                           first)
    context = {key: first[key] for key in ("host", "cpu_model", "cpu_count", "compiler",
                                           "build_type", "ovel_version", "cpu_share_threshold")
               if key in first}
    context.update({key: default_context[key] for key in (
        "spread_threshold", "speed_difference_threshold", "slow_speed_threshold")
        if key in default_context})
    context.update({
        "date": max(run["context"].get("date", "") for _, run in named_runs),
        "mode": "summary",
        "summary_of": [path for path, _ in named_runs],
        "rule": RULE,
        "fastest_baseline_count": fastest,
        "disturbed": sum(runs.disturbed({"context": first}, m) for m in chosen),
        "unsteadily_measured_sizes": notes["time_tier"][ANY],
        "sizes_without_a_sound_ratio": notes["ratio_tier"][ANY],
    })
    return {"context": context, "measurements": chosen, "growth": growth}, notes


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
    """A Markdown table of each run's ratio column beside the summary's and its range across the
    runs; an unsound ratio carries a *, and so does a summary ratio taken of unsound ones. Then
    where each time was taken from and the speed it was measured at. The last rows count, from
    FIRST_READABLE_SIZE up, the ratios outside LINEAR_BAND and the unsound ones."""
    columns = [(os.path.basename(path), run) for path, run in named_runs]
    lines = ["| N | " + " | ".join(name for name, _ in columns) +
             " | summary | range | time from | at speed |",
             "|--:|" + "--:|" * (len(columns) + 1) + ":-:|:--|--:|"]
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
        span = ("" if m["ratio_low"] is None else
                f"{m['ratio_low']:.2f}–{m['ratio_high']:.2f}")
        speed = "" if m["speed"] is None else f"{m['speed'] * 100:.0f}%"
        lines.append(f"| {m['size']} | " + " | ".join(cells) +
                     f" | {span} | {os.path.basename(m['run'])} | {speed} |")
    low, high = LINEAR_BAND
    outside = [len(outside_linear_band(run["measurements"])) for _, run in columns]
    outside.append(len(outside_linear_band(summary["measurements"])))
    unsound = [sum(1 for m in run["measurements"] if m["size"] >= FIRST_READABLE_SIZE
                   and m.get("ratio") is not None and sound_ratio(run, m) is None)
               for _, run in columns]
    unsound.append(sum(1 for m in summary["measurements"]
                       if m["size"] >= FIRST_READABLE_SIZE and m["ratio_sound"] is False))
    lines.append(f"| outside {low}–{high} from {FIRST_READABLE_SIZE} up | " +
                 " | ".join(map(str, outside)) + " | | | |")
    lines.append(f"| unsound from {FIRST_READABLE_SIZE} up | " + " | ".join(map(str, unsound)) +
                 " | | | |")
    return "\n".join(lines)


def program_table_of(summary):
    """The program's table of the summary, with the summary's own ratios."""
    return program_table.format_table(summary["measurements"],
                                      recorded_ratios(summary["measurements"]))


def notes_lines(summary, notes):
    """What summarize-runs names on stderr about the summary, the growth line last."""
    def sizes(tier_notes, tier):
        return ", ".join(map(str, tier_notes[tier]))

    lines = []
    by_size = {m["size"]: m for m in summary["measurements"]}
    times, ratio_notes = notes["time_tier"], notes["ratio_tier"]
    for size, paths in sorted(notes["off_trend_in"].items()):
        where = ", ".join(os.path.basename(p) for p in paths)
        lines.append(f"the time at {size} lies off the trend of its neighbours in {where} only; "
                     f"that run's time at {size} and its ratios at {size} and {size * 2} are "
                     "left out")
    if notes["off_trend_everywhere"]:
        lines.append("these sizes lie off the trend of their neighbours in every run that "
                     "measured them, and are left out of the growth: "
                     + ", ".join(map(str, notes["off_trend_everywhere"])))
    if times[FAST_UNSTEADY]:
        lines.append("these times come from a pass at the fastest speed whose counts spread "
                     "beyond the threshold (no steady pass ran at that speed): "
                     + sizes(times, FAST_UNSTEADY))
    if times[SLOW_STEADY]:
        lines.append("these times were measured below the fastest speed of the runs: " +
                     ", ".join(f"{size} at {by_size[size]['speed'] * 100:.0f}%"
                               for size in times[SLOW_STEADY]))
    if times[ANY]:
        lines.append("no run measured these sizes steadily, so their lowest times are taken: "
                     + sizes(times, ANY))
    if ratio_notes[FAST_UNSTEADY]:
        lines.append("no run that measured both passes at the fastest speed holds these ratios "
                     "sound, so theirs are taken: " + sizes(ratio_notes, FAST_UNSTEADY))
    if ratio_notes[SLOW_STEADY]:
        lines.append("these ratios are sound only in runs that measured a pass below the "
                     "fastest speed: " + sizes(ratio_notes, SLOW_STEADY))
    if ratio_notes[ANY]:
        lines.append("no run has a sound ratio for these sizes, so theirs is the median of the "
                     "runs' own: " + sizes(ratio_notes, ANY))
    prefix = "summarize-runs"
    lines = [f"{prefix}: {line}" for line in lines]
    if summary["growth"] is not None:
        lines.append(growth_line(summary["growth"], prefix))
    else:
        lines.append(f"{prefix}: too few sizes from {FIRST_FITTED_SIZE} up with a time above "
                     "zero to fit the growth")
    return lines


def judged(path, run, replay_run, say):
    """`run` as loaded from `path`, judged by replay_run first if it carries no judgement of its
    ratios (a summary is left as it is, for check_runs to refuse); `say` reports the judgement."""
    if replay.is_judged(run) or interleaved(run) or "summary_of" in run["context"]:
        return run
    replay_run = replay_run or replay.built_replay_run()
    if replay_run is None:
        raise not_summarizable(
            f"{path}: no judgement of its ratios in the record (written by an older "
            f"timed_test1a), and no replay_run to judge it with; build it with: "
            f"{replay.BUILD_COMMAND}")
    run = replay.judged(path, replay_run)
    say(f"{path}: written by an older timed_test1a; judged by {replay_run}")
    return run
