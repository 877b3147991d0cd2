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

A ratio is the run's own (its time over its time for half as many items), so its two passes are
the run's passes at N and N/2. It is "sound" when the program held it so (the record's
ratio_sound: a default run's when both passes were steady and at one speed, an interleaved run's
when its spread over the rounds is known and within the run's threshold). A pair of passes is "at
one speed" when both speeds are known (across the runs, as above; an interleaved run's at the
fastest, a disturbed pass's unknown) and differ by no more than the run's speed_difference of the
higher, as the program judges one speed; the pair's speed is the lower of the two. For each size
the ratio is taken of the pairs at one speed at the fastest speed any of them reached (those
within speed_difference of it), sound ones first:
  1. sound, at the runs' fastest speed,
  2. any, at the runs' fastest speed (named),
  3. sound, at a lower speed (named, with its speed),
  4. any, at a lower speed (named);
the ratio is the median of them, its interval the lowest and highest of them. Only where no run
measured both passes at one speed does the summary fall back (named, and said in the size's
ratio_fallback): to the pairs whose speeds are not known, else to those known to differ. So a
ratio is never a quotient of two speeds where one run measured both passes at one, and never lies
outside the range of the runs' ratios at that size.

A size that a run marks off the trend of its neighbours ("off_trend"), while another run that
measured it does not, is a property of that run: its time there and its ratios at that size and
the next are left out, and the size is named. A size off the trend in every run that measured it
is kept, named and left out of the growth fit.

Every judgement of a run (disturbed, flags, pass speed, ratio_sound, off_trend, its growth) is read
from its record's analysis, never made again here.

The growth: the mean of the runs' own exponents, with its 95% t interval over them (see
growth_of), given from 2 runs with a growth up; the sizes it names are the summary's from 32 items
up that are above zero, less the sizes off the trend."""

import math
import os
import statistics
from fractions import Fraction

from . import runs, tables

RULE = ("per size, the time is the lowest of the passes at the fastest speed (steady ones first), "
        "else of the steady passes at a lower speed, else of all; the ratio is the median of the "
        "runs' own ratios whose two passes ran at one speed, the fastest at which any run measured "
        "both, sound ones first, else (said so) of those whose speeds are unknown, else of all; "
        "its interval the lowest and highest of those; never a time of one run divided by one of "
        "another")

# The ratio band of linear cost, and the first size whose times are large enough to read it.
LINEAR_BAND = (1.7, 2.3)
FIRST_READABLE_SIZE = 32
# The growth is fitted from this size up: below it the subtracted baseline dominates the time.
FIRST_FITTED_SIZE = 32
FEWEST_RUNS_FOR_AN_INTERVAL = 2
INTERVAL_LEVEL = 0.95
INTERVAL = "t interval over the runs' exponents"
# The summary's judgements and the runs' build: what must be alike in runs summarized together.
ALIKE = ("compiler", "build_type", "ovel_version", "host", "cpu_model", "cpu_count")

# Preference tiers of a time and of a ratio (lower is preferred); a time has no SLOW_UNSTEADY.
FAST_STEADY, FAST_UNSTEADY, SLOW_STEADY, SLOW_UNSTEADY, ANY = range(5)
# The program's default for speeds that are one speed, for a record whose thresholds lack it.
SPEED_DIFFERENCE = 0.15


class not_summarizable(ValueError):
    """Runs that cannot be summarized together."""


def _same_run(a, b):
    """True when two records hold one run: the same date, host and log."""
    return all(a["context"].get(k) == b["context"].get(k) for k in ("date", "host")) \
        and a.get("log") == b.get("log")


def check_runs(named_runs):
    """Raises not_summarizable unless every record is a run (not a summary), none is given twice
    (the same file, or the same date, host and log) and all come from one build (compiler, build
    type and ovel_version) on one machine (host, CPU model and count): the speeds of the runs'
    times are compared with the fastest baseline of all of them, which means something only on one
    machine."""
    for path, run in named_runs:
        if run["analysis"]["schedule"] == runs.SUMMARY:
            made_of = run["context"].get("summary_of")
            listed = (f"; give the runs it was made of: {', '.join(made_of)}"
                      if isinstance(made_of, list) and made_of
                      and all(isinstance(p, str) for p in made_of) else "")
            raise not_summarizable(f"{path}: a summary made by summarize-runs, not a run of "
                                   f"timed_test1a{listed}")
    for key in ALIKE:
        values = sorted({str(run["context"].get(key, "(none)")) for _, run in named_runs})
        if len(values) > 1:
            raise not_summarizable(f"the runs differ in {key}: {', '.join(values)}")
    for i, (path, run) in enumerate(named_runs):
        for other_path, other in named_runs[:i]:
            if _same_run(run, other):  # a file given twice holds the same run twice too
                raise not_summarizable(f"{path}: the same run as {other_path}, given twice")


def median(values):
    """The median of finite numbers, taken of them as exact fractions: the mean of the middle two
    of an even count then never overflows to an infinity, as it could in floating point."""
    return float(statistics.median(Fraction(v) for v in values))


def sound_ratio(measurement):
    """The measurement's ratio if its run holds it sound, else None."""
    r = measurement.get("ratio")
    return r if r is not None and measurement["ratio_sound"] is True else None


def fastest_of_all(named_runs):
    """The highest baseline count per second of all the default runs; None with none."""
    counts = [run["analysis"]["fastest_baseline_count"] for _, run in named_runs
              if not runs.interleaved(run)]
    return max(counts) if counts and max(counts) > 0 else None


def speed_of(run, measurement, fastest):
    """The speed a default run's pass ran at, as a share of `fastest`; None when unknown."""
    if runs.interleaved(run) or fastest is None or measurement["pass_speed"] is None:
        return None
    return measurement["pass_speed"] * (run["analysis"]["fastest_baseline_count"] / fastest)


def at_fastest_speed(run, measurement, fastest):
    """True when the pass ran at the runs' fastest speed: its speed is at least the run's
    slow-speed threshold (exactly the threshold is not slow); an interleaved run's always."""
    if runs.interleaved(run):
        return True
    speed = speed_of(run, measurement, fastest)
    return speed is not None and speed >= run["analysis"]["thresholds"]["slow_speed"]


def steady(run, measurement):
    """True when the pass was steady and undisturbed (see the rule above)."""
    if runs.disturbed(run, measurement):
        return False
    if runs.interleaved(run):
        return True
    return "pass unsteady" not in measurement["flags"] and measurement["pass_speed"] is not None


def time_tier(run, measurement, fastest):
    """The preference tier of a measurement's time."""
    fast = at_fastest_speed(run, measurement, fastest) and not runs.disturbed(run, measurement)
    if fast:
        return FAST_STEADY if steady(run, measurement) else FAST_UNSTEADY
    return SLOW_STEADY if steady(run, measurement) else ANY


def one_speed(a, b, limit):
    """True when speeds `a` and `b` differ by no more than `limit` of the higher, as the program
    judges one speed."""
    return abs(a - b) <= limit * max(a, b)


def speed_difference(run):
    """The run's threshold of one speed."""
    return run["analysis"]["thresholds"].get("speed_difference", SPEED_DIFFERENCE)


def pair_speed(run, measurement, half, fastest):
    """(speed, known): the speed both of the run's passes at a size and at half of it ran at, the
    lower of the two, when both are known and at one speed; an interleaved run's pair at 1.0, the
    fastest. Otherwise (None, known): known is True when both speeds are known and differ, False
    when one is not known (a disturbed pass's speed is not)."""
    speeds = []
    for m in (measurement, half):
        if runs.disturbed(run, m):
            return None, False
        speeds.append(1.0 if runs.interleaved(run) else speed_of(run, m, fastest))
    if None in speeds:
        return None, False
    if not one_speed(*speeds, speed_difference(run)):
        return None, True
    return min(speeds), True


def choose_ratios(offered, slow_speed):
    """(tier, the ratios taken, their speed, what the summary fell back to or None) out of
    `offered`, [(run, ratio, path, sound, speed, known)] of one size; see the rule above."""
    at_one_speed = [o for o in offered if o[4] is not None]
    if at_one_speed:
        top = max(o[4] for o in at_one_speed)
        level = [o for o in at_one_speed if one_speed(o[4], top, speed_difference(o[0]))]
        sound = [o for o in level if o[3]]
        if top >= slow_speed:
            return (FAST_STEADY, sound, top, None) if sound else \
                (FAST_UNSTEADY, level, top, "unsound at the fastest speed")
        at = f"one speed only at {top * 100:.0f}%"
        return (SLOW_STEADY, sound, top, at) if sound else \
            (SLOW_UNSTEADY, level, top, f"{at}, unsound")
    unknown = [o for o in offered if not o[5]]
    if unknown:
        return ANY, unknown, None, "no pair at one speed: speeds unknown"
    return ANY, offered, None, "no pair at one speed: two speeds"


def time_fallback(tier, speed):
    """What a size's time fell back to, for its tier and speed; None for a steady pass at the
    fastest speed."""
    return {FAST_STEADY: None, FAST_UNSTEADY: "unsteady at the fastest speed",
            ANY: "no steady pass"}.get(tier, f"steady only at {(speed or 0) * 100:.0f}%")


def _off_trend_here_only(named_runs):
    """({size: the paths of the runs that mark it off the trend} for the sizes that some run
    measured and did not mark, [the sizes every run that measured them marks])."""
    marked, measured = {}, {}
    for path, run in named_runs:
        for m in run["analysis"]["measurements"]:
            measured.setdefault(m["size"], []).append(path)
            if m.get("off_trend") is True:
                marked.setdefault(m["size"], []).append(path)
    return ({size: paths for size, paths in marked.items() if len(paths) < len(measured[size])},
            sorted(size for size, paths in marked.items() if len(paths) == len(measured[size])))


def _time_candidates(named_runs, fastest, left_out):
    """{size: [(tier, ms, run index)]}: each run's pass at each size, less those left out."""
    candidates = {}
    for index, (path, run) in enumerate(named_runs):
        for m in run["analysis"]["measurements"]:
            if path in left_out.get(m["size"], ()):
                continue
            candidates.setdefault(m["size"], []).append(
                (time_tier(run, m, fastest), m["ms"], index))
    return candidates


def t_interval(exponents):
    """The INTERVAL_LEVEL t interval of the mean of the runs' `exponents` (n - 1 degrees of
    freedom, SciPy's t distribution), as (low, high), centred on the mean. SciPy is imported
    here: ImportError when it is missing."""
    from scipy.stats import t

    n = len(exponents)
    centre = statistics.fmean(exponents)
    half = t.ppf((1 + INTERVAL_LEVEL) / 2, n - 1) * statistics.stdev(exponents) / math.sqrt(n)
    return float(centre - half), float(centre + half)


def growth_of(named_runs, fitted_sizes):
    """The growth record of the summary: the mean of the runs' own exponents and, from
    FEWEST_RUNS_FOR_AN_INTERVAL runs with a growth of their own up, its t interval; None when no
    run has a growth. Each run's exponent comes from its own passes, so no slope is fitted across
    times that different runs measured."""
    exponents = [run["analysis"]["growth"]["exponent"] for _, run in named_runs
                 if run["analysis"].get("growth") is not None]
    if not exponents:
        return None
    low = high = None
    if len(exponents) >= FEWEST_RUNS_FOR_AN_INTERVAL:
        low, high = t_interval(exponents)
    return {"exponent": statistics.fmean(exponents), "low": low, "high": high,
            "from": fitted_sizes[0], "to": fitted_sizes[-1], "sizes": fitted_sizes,
            "runs": len(exponents), "interval": INTERVAL}


def growth_line(growth, prefix="summarize-runs"):
    """The line that says how the time per pass grows, as the program words it."""
    if growth["low"] is None:
        interval = (f"no 95% CI from fewer than {FEWEST_RUNS_FOR_AN_INTERVAL} runs with a growth "
                    "of their own")
    else:
        interval = f"95% CI {growth['low']:.3f}-{growth['high']:.3f}"
    return (f"{prefix}: the time per pass grows as N^{growth['exponent']:.3f} ({interval}) from "
            f"{growth['from']} to {growth['to']} items")


def summarize(named_runs):
    """The record that the runs make together and what is named about it.

    Returns (summary, notes): the summary is {"context", "analysis"}, its analysis of schedule
    "summary" with "measurements" and "growth"; each measurement the one whose time was taken,
    with "run" (the file it came from), "speed" (the speed it was measured at), "time_tier",
    "disturbed" (as its run judged it), "ratio" (the summary's), "ratio_low" and "ratio_high"
    (the range the median was taken over), "ratio_runs" (the runs it was taken of),
    "ratio_tier", "ratio_sound" (whether those ratios were sound), "ratio_speed" (the speed their
    two passes ran at; null on a fallback), "time_fallback" and "ratio_fallback" (what the size's
    time and ratio fell back to, or null), "sound_ratios" (how many runs had a sound one) and
    "off_trend"; notes is {name: [sizes]} or, for "off_trend_in",
    {size: [paths]}. `named_runs`: [(path, run)]."""
    check_runs(named_runs)
    fastest = fastest_of_all(named_runs)
    left_out, off_everywhere = _off_trend_here_only(named_runs)
    candidates = _time_candidates(named_runs, fastest, left_out)
    by_run = [{m["size"]: m for m in run["analysis"]["measurements"]} for _, run in named_runs]
    slow_speed = next((run["analysis"]["thresholds"]["slow_speed"] for _, run in named_runs
                       if not runs.interleaved(run)), 0.0)
    notes = {"time_tier": {tier: [] for tier in (FAST_UNSTEADY, SLOW_STEADY, ANY)},
             "ratio_tier": {tier: [] for tier in (FAST_UNSTEADY, SLOW_STEADY, SLOW_UNSTEADY,
                                                  ANY)},
             "off_trend_in": left_out, "off_trend_everywhere": off_everywhere}
    chosen = []
    for size in sorted(candidates):
        tier, _, index = min(candidates[size])
        path, run = named_runs[index]
        m = by_run[index][size]
        entry = dict(m, run=path, speed=speed_of(run, m, fastest), time_tier=tier,
                     disturbed=runs.disturbed(run, m), off_trend=size in off_everywhere)
        if tier != FAST_STEADY:
            notes["time_tier"][tier].append(size)

        offered = []  # (run, ratio, path, sound, speed, known)
        for (each_path, each), measured in zip(named_runs, by_run):
            mine, half = measured.get(size), measured.get(size // 2)
            if (mine is None or half is None or size == 1 or mine.get("ratio") is None
                    or each_path in left_out.get(size, ())
                    or each_path in left_out.get(size // 2, ())):
                continue
            offered.append((each, mine["ratio"], each_path, sound_ratio(mine) is not None,
                            *pair_speed(each, mine, half, fastest)))
        entry["sound_ratios"] = sum(1 for o in offered if o[3])
        entry["time_fallback"] = time_fallback(tier, entry["speed"])
        if offered:
            best, taken, speed, fallback = choose_ratios(offered, slow_speed)
            values = [o[1] for o in taken]
            entry.update(ratio=median(values), ratio_low=min(values),
                         ratio_high=max(values), ratio_runs=[o[2] for o in taken],
                         ratio_tier=best, ratio_sound=all(o[3] for o in taken),
                         ratio_speed=speed, ratio_fallback=fallback)
            if best != FAST_STEADY:
                notes["ratio_tier"][best].append(size)
        else:
            entry.update(ratio=None, ratio_low=None, ratio_high=None, ratio_runs=[],
                         ratio_tier=None, ratio_sound=None, ratio_speed=None,
                         ratio_fallback=None)
        chosen.append(entry)

    fitted = [m["size"] for m in chosen
              if m["size"] >= FIRST_FITTED_SIZE and m["ms"] > 0 and not m["off_trend"]]
    growth = growth_of(named_runs, fitted) if fitted else None
    if growth is not None:
        growth["excluded"] = [size for size in off_everywhere if size >= FIRST_FITTED_SIZE]

    first = named_runs[0][1]
    judged_by = next((run for _, run in named_runs if not runs.interleaved(run)), first)
    context = {key: first["context"][key] for key in ALIKE if key in first["context"]}
    context.update(date=max(run["context"].get("date", "") for _, run in named_runs),
                   summary_of=[path for path, _ in named_runs])
    analysis = {
        "schedule": runs.SUMMARY,
        "rule": RULE,
        "fastest_baseline_count": fastest,
        "thresholds": judged_by["analysis"].get("thresholds", {}),
        "measurements": chosen,
        "disturbed": [{"what": f"size {m['size']} in {os.path.basename(m['run'])}",
                       "cpu_share": m.get("cpu_share")} for m in chosen if m["disturbed"]],
        "unsteadily_measured_sizes": notes["time_tier"][ANY],
        "sizes_without_a_sound_ratio": [m["size"] for m in chosen if m["ratio_sound"] is False],
        "sizes_without_a_one_speed_ratio": notes["ratio_tier"][ANY],
        "growth": growth,
    }
    return {"context": context, "analysis": analysis}, notes


def outside_linear_band(measurements):
    """The sizes from FIRST_READABLE_SIZE up whose recorded ratio lies outside LINEAR_BAND."""
    low, high = LINEAR_BAND
    return [m["size"] for m in sorted(measurements, key=lambda m: m["size"])
            if m["size"] >= FIRST_READABLE_SIZE and m.get("ratio") is not None
            and not low <= m["ratio"] <= high]


def _ratio_cell(ratio, sound):
    return "" if ratio is None else f"{ratio:.2f}" + ("" if sound else " *")


def _span(m, digits):
    return "" if m["ratio_low"] is None else \
        f"{m['ratio_low']:.{digits}f}–{m['ratio_high']:.{digits}f}"


def _speed(m):
    return "" if m["speed"] is None else f"{m['speed'] * 100:.0f}%"


def _ratio_from(m):
    return ",".join(os.path.basename(p) for p in m["ratio_runs"])


def _fallbacks(m):
    """What the size's time and ratio fell back to, for the table."""
    said = [f"{what}: {m[what + '_fallback']}" for what in ("time", "ratio")
            if m.get(what + "_fallback")]
    return "; ".join(said)


# summarize-runs' table of the summary: (heading, alignment, the cell of a summary measurement).
SUMMARY_COLUMNS = [
    ("N", "right", lambda m: str(m["size"])),
    ("ms per pass", "right", lambda m: f"{m['ms']:.4f}"),
    ("baseline ms", "right", lambda m: f"{m['baseline_ms']:.4f}"),
    ("ratio", "right", lambda m: "" if m["ratio"] is None else
     f"{m['ratio']:.4f}" + ("" if m["ratio_sound"] is not False else " *")),
    ("ratio range", "right", lambda m: _span(m, 4)),
    ("time from", "left", lambda m: os.path.basename(m["run"])),
    ("at speed", "right", _speed),
    ("ratio from", "left", lambda m: _ratio_from(m)),
    ("notes", "left", lambda m: _fallbacks(m)),
]


def summary_table(summary):
    """The summary as text, one line per size; a ratio taken of unsound ones carries a *."""
    return tables.text(SUMMARY_COLUMNS, summary["analysis"]["measurements"])


def ratio_columns(named_runs, summary):
    """A Markdown table of each run's ratio column beside the summary's and its range across the
    runs; an unsound ratio carries a *, and so does a summary ratio taken of unsound ones. Then
    where each time was taken from and the speed it was measured at. The last rows count, from
    FIRST_READABLE_SIZE up, the ratios outside LINEAR_BAND and the unsound ones."""
    names = [os.path.basename(path) for path, _ in named_runs]
    by_size = [{m["size"]: m for m in run["analysis"]["measurements"]} for _, run in named_runs]
    rows = []
    for m in runs.measurements(summary):
        mine = [measured.get(m["size"]) for measured in by_size]
        rows.append([str(m["size"])]
                    + [_ratio_cell(None if r is None else r.get("ratio"),
                                   r is not None and sound_ratio(r) is not None) for r in mine]
                    + [_ratio_cell(m["ratio"], m["ratio_sound"] is not False), _span(m, 2),
                       os.path.basename(m["run"]), _speed(m), _ratio_from(m), _fallbacks(m)])
    every = [run["analysis"]["measurements"] for _, run in named_runs]
    every.append(summary["analysis"]["measurements"])
    low, high = LINEAR_BAND
    rows.append([f"outside {low}–{high} from {FIRST_READABLE_SIZE} up"]
                + [str(len(outside_linear_band(ms))) for ms in every] + [""] * 5)
    rows.append([f"unsound from {FIRST_READABLE_SIZE} up"]
                + [str(sum(1 for m in ms if m["size"] >= FIRST_READABLE_SIZE
                           and m.get("ratio") is not None and m["ratio_sound"] is not True))
                   for ms in every] + [""] * 5)
    headings = ["N", *names, "summary", "range", "time from", "at speed", "ratio from", "notes"]
    aligns = ["right"] * (len(names) + 2) + ["centre", "left", "right", "left", "left"]
    columns = [(h, a, lambda row, i=i: row[i]) for i, (h, a) in enumerate(zip(headings, aligns))]
    return tables.markdown(columns, rows)


def notes_lines(summary, notes):
    """What summarize-runs names on stderr about the summary, the growth line last."""
    def sizes(tier_notes, tier):
        return ", ".join(map(str, tier_notes[tier]))

    lines = []
    by_size = {m["size"]: m for m in summary["analysis"]["measurements"]}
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
    def at_speeds(tier):
        return ", ".join(f"{size} at {by_size[size]['ratio_speed'] * 100:.0f}%"
                         for size in ratio_notes[tier])

    if ratio_notes[SLOW_STEADY]:
        lines.append("no run measured both passes of these ratios at the fastest speed; theirs "
                     "come from two passes at one lower speed: " + at_speeds(SLOW_STEADY))
    if ratio_notes[SLOW_UNSTEADY]:
        lines.append("no run measured both passes of these ratios at the fastest speed, nor "
                     "holds them sound; theirs come from two passes at one lower speed: "
                     + at_speeds(SLOW_UNSTEADY))
    if ratio_notes[ANY]:
        lines.append("no run measured both passes of these ratios at one speed, so theirs is "
                     "the median of the runs' own: "
                     + ", ".join(f"{size} ({by_size[size]['ratio_fallback'].split(': ')[-1]})"
                                 for size in ratio_notes[ANY]))
    prefix = "summarize-runs"
    lines = [f"{prefix}: {line}" for line in lines]
    growth = summary["analysis"]["growth"]
    if growth is not None:
        lines.append(growth_line(growth, prefix))
    else:
        lines.append(f"{prefix}: no growth: no run fitted one of its own, or no size from "
                     f"{FIRST_FITTED_SIZE} up is left to fit")
    return lines
