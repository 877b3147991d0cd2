"""Plots, drawn with Matplotlib into PNG files (no display needed)."""

import argparse
import io
import math
import statistics

from . import runs, whole_file

# Debian's package of the plotting library, named when it is missing.
PACKAGE = "python3-matplotlib"


def png_name(text):
    """An argparse type: a file name ending in .png, the one format the tools write."""
    if not text.lower().endswith(".png"):
        raise argparse.ArgumentTypeError(f"{text!r} does not end in .png: the plot is a PNG file")
    return text


def _pyplot():
    """Matplotlib's pyplot, drawing into files (no display needed). Imported only where a plot is
    drawn, so that the other tools run without it; ImportError when it is missing."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def save_png(fig, path, **options):
    """Draws `fig` as a PNG, then writes it to `path` whole (whole_file.write_whole: a symbolic
    link or anything but a regular file is refused, and a failed write leaves the earlier file
    as it was). Raises OSError."""
    whole_file.check_writable_name(path)
    png = io.BytesIO()
    fig.savefig(png, format="png", **options)
    whole_file.write_whole(path, png.getvalue())


def _plain_log_y(ax):
    """Log-scale ticks written as plain numbers, not powers of ten: within a narrow span also the
    steps between 1 and 3 of a decade (1.2, 1.5, 2.5), so that a span such as 6 to 14 still has
    ticks above 10; every digit when the data spans little more than a decade; else 1, 2, 3, 5
    and 7. Call once the data is drawn."""
    from matplotlib import ticker

    low, high = ax.get_ylim()
    if high < 4 * low:
        subs = (1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9)
    elif high < 30 * low:
        subs = range(1, 10)
    else:
        subs = (1, 2, 3, 5, 7)
    ax.yaxis.set_major_locator(ticker.LogLocator(subs=subs))
    ax.yaxis.set_minor_locator(ticker.NullLocator())
    ax.yaxis.set_major_formatter(ticker.FuncFormatter(lambda y, _: f"{y:g}"))


def _powers_of_two_x(ax, sizes):
    """At most eight ticks at powers of two across `sizes`, written as plain numbers."""
    if not sizes:
        return
    from matplotlib import ticker

    first, last = min(sizes).bit_length() - 1, max(sizes).bit_length() - 1
    step = max(1, -(-(last - first) // 7))
    ax.xaxis.set_major_locator(ticker.FixedLocator([2**e for e in range(first, last + 1, step)]))
    ax.xaxis.set_minor_locator(ticker.NullLocator())
    ax.xaxis.set_major_formatter(ticker.FuncFormatter(lambda x, _: f"{x:.0f}"))


def plot_peers(medians, names, png_path):
    """ns per item against N, log-log, one line per variant of the peer comparison."""
    plt = _pyplot()
    fig, ax = plt.subplots(figsize=(9, 6), dpi=100)
    for name in names:
        points = sorted((size, value) for (n, size), value in medians.items() if n == name)
        ax.plot([s for s, _ in points], [v for _, v in points], marker="o", label=name)
    ax.set_xscale("log")
    ax.set_yscale("log")
    _plain_log_y(ax)
    ax.set_xlim(700, 1500000)
    _powers_of_two_x(ax, [1024, 1048576])
    ax.set_title("one routing pass, median of interleaved repetitions")
    ax.set_xlabel("items per pass (N)")
    ax.set_ylabel("ns per item (median)")
    ax.grid(True, which="both", alpha=0.4)
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1))
    try:
        save_png(fig, png_path, bbox_inches="tight")
    finally:
        plt.close(fig)


def run_points(run):
    """Sizes, ns per item and ms per pass of a run, in size order, for the sizes whose time is
    above zero after the baseline subtraction (the others have no place on a log scale)."""
    kept = [m for m in runs.measurements(run) if runs.number(m["ms"]) > 0]
    return ([m["size"] for m in kept], [runs.ns_per_item(m) for m in kept],
            [m["ms"] for m in kept])


def fitted_line(run, points=64):
    """The run's fitted growth (its analysis' "growth") as (sizes, ms on the line, ms at the band's
    low edge, ms at its high edge) across the fitted sizes; None without a growth or without two
    fitted sizes whose time is above zero. The line has the recorded exponent and passes through
    the fitted times' mean in log-log; the band turns about that point with the slopes of the
    interval (none when the interval is null)."""
    growth = run["analysis"].get("growth")
    if not growth:
        return None
    ms = {m["size"]: m["ms"] for m in run["analysis"]["measurements"]}
    fitted = [n for n in growth["sizes"] if ms[n] > 0]
    if len(fitted) < 2:
        return None
    centre_x = statistics.fmean(math.log(n) for n in fitted)
    centre_y = statistics.fmean(math.log(ms[n]) for n in fitted)
    first, last = math.log(min(fitted)), math.log(max(fitted))
    xs = [first + (last - first) * i / (points - 1) for i in range(points)]

    def along(slope):
        return [math.exp(centre_y + runs.number(slope) * (x - centre_x)) for x in xs]

    line = along(growth["exponent"])
    if growth.get("low") is None or growth.get("high") is None:
        low = high = line
    else:
        edges = list(zip(along(growth["low"]), along(growth["high"])))
        low, high = [min(e) for e in edges], [max(e) for e in edges]
    return [math.exp(x) for x in xs], line, low, high


def off_trend_sizes(run):
    """The sizes the run marks off the trend ("off_trend", or left out of its growth fit), whose
    time is above zero."""
    excluded = set((run["analysis"].get("growth") or {}).get("excluded") or ())
    return sorted(m["size"] for m in run["analysis"]["measurements"]
                  if m["ms"] > 0 and (m.get("off_trend") is True or m["size"] in excluded))


def growth_label(run):
    """The legend of the fitted line: the growth as the program words it. A record made before
    the program wrote its words has none, and its line goes unlabelled."""
    line = (run["analysis"].get("growth") or {}).get("line")
    if line is not None and not isinstance(line, str):
        raise TypeError(f"growth.line {line!r} is not a string")
    return line


def checked(run):
    """`run`, once everything plot_runs reads of it has been read (runs.read reports a field
    missing or of the wrong type)."""
    run_points(run)
    fitted_line(run)
    off_trend_sizes(run)
    growth_label(run)
    return run


def _ns_per_item(sizes, ms):
    """Milliseconds per pass at `sizes` as nanoseconds per item."""
    return [v * (1e6 / n) for n, v in zip(sizes, ms)]


def plot_runs(labelled_runs, png_path):
    """For each (label, run): ns per item and ms per pass against the number of items, log-log,
    side by side. Sizes whose time is zero or below after the baseline subtraction have no place
    on a log scale and are left out (said under the plot)."""
    plt = _pyplot()
    fig, (per_item, per_pass) = plt.subplots(1, 2, figsize=(13, 5.5), dpi=100)
    omitted = 0
    all_sizes = []
    for label, run in labelled_runs:
        sizes, ns, ms = run_points(run)
        omitted += len(run["analysis"]["measurements"]) - len(sizes)
        all_sizes += sizes
        per_item.plot(sizes, ns, marker="o", label=label)
        drawn = per_pass.plot(sizes, ms, marker="o", label=label)
        colour = drawn[0].get_color()
        fit, off = fitted_line(run), off_trend_sizes(run)
        at = {m["size"]: m["ms"] for m in run["analysis"]["measurements"]}
        # The fit and the sizes off the trend on both plots, each in its unit; the legend is the
        # time per pass's.
        for ax, scaled in ((per_pass, lambda sizes, ms: ms), (per_item, _ns_per_item)):
            legend = ax is per_pass
            if fit is not None:
                xs, line, low, high = fit
                ax.plot(xs, scaled(xs, line), linestyle="--", color=colour, linewidth=1,
                        label=growth_label(run) if legend else None)
                ax.fill_between(xs, scaled(xs, low), scaled(xs, high), color=colour, alpha=0.15,
                                linewidth=0)
            if off:
                ax.plot(off, scaled(off, [at[n] for n in off]), linestyle="none", marker="o",
                        markersize=12, markerfacecolor="none", markeredgecolor="red",
                        label="off the trend of its neighbours" if legend else None)
    for ax, ylabel in ((per_item, "ns per item"), (per_pass, "ms per pass")):
        ax.set_xscale("log", base=2)
        ax.set_yscale("log")
        _plain_log_y(ax)
        _powers_of_two_x(ax, all_sizes)
        ax.set_xlabel("items per pass (N)")
        ax.set_ylabel(ylabel + " (baseline subtracted)")
        ax.grid(True, which="both", alpha=0.4)
    per_item.set_title("cost per item")
    per_pass.set_title("time per pass")
    per_pass.legend(loc="upper left", fontsize="small")
    if omitted:
        fig.text(0.01, 0.01, f"{omitted} point(s) at or below zero after the baseline "
                 "subtraction are not shown.", fontsize="small")
    fig.tight_layout(rect=(0, 0.03, 1, 1))
    try:
        save_png(fig, png_path)
    finally:
        plt.close(fig)
