"""The two levels of variation in interleaved runs' exponents, read from their records.

variance_components.py RUN.json...: each round's slope (least squares of ln ms on ln N over the
sizes the run's fit used, as the program fits one round), then the variance of a round's slope
within a run, the variance of the runs' means beyond what their rounds explain (the process's
own offset), and the same with robust measures (the rounds' median absolute deviation; the runs'
medians), since single rounds lie far out. Standard output: one line per run, then the
components.
"""
import json
import math
import statistics
import sys


def round_slopes(path):
    with open(path) as f:
        analysis = json.load(f)["analysis"]
    fitted = set(analysis["growth"]["sizes"])
    rows = [m for m in analysis["measurements"] if m["size"] in fitted]
    slopes = []
    for k in range(len(rows[0]["samples_ms"])):
        points = [(math.log(m["size"]), math.log(m["samples_ms"][k]))
                  for m in rows if m["samples_ms"][k] > 0]
        mx = statistics.fmean(x for x, _ in points)
        my = statistics.fmean(y for _, y in points)
        sxy = sum((x - mx) * (y - my) for x, y in points)
        sxx = sum((x - mx) ** 2 for x, _ in points)
        slopes.append(sxy / sxx)
    return slopes


def mad_sd(values):
    """The median absolute deviation, scaled to a normal's standard deviation."""
    middle = statistics.median(values)
    return 1.4826 * statistics.median(abs(v - middle) for v in values)


def main(paths):
    runs = [round_slopes(p) for p in paths]
    for path, slopes in zip(paths, runs):
        print(f"{path}: {len(slopes)} rounds, median {statistics.median(slopes):.4f}, "
              f"mean {statistics.fmean(slopes):.4f}, sd {statistics.stdev(slopes):.4f}, "
              f"slopes {' '.join(f'{s:.3f}' for s in slopes)}")
    # Within: the rounds' variance about their own run's mean, pooled over the runs.
    squares = sum(sum((s - statistics.fmean(r)) ** 2 for s in r) for r in runs)
    within = squares / sum(len(r) - 1 for r in runs)
    within_robust = statistics.median(mad_sd(r) for r in runs) ** 2
    mean_rounds = statistics.fmean(len(r) for r in runs)
    means = [statistics.fmean(r) for r in runs]
    medians = [statistics.median(r) for r in runs]
    between = statistics.variance(means) - within / mean_rounds
    # The median of n normal values has about pi/2 times the variance of their mean.
    between_robust = statistics.variance(medians) - math.pi / 2 * within_robust / mean_rounds
    robust_sd = math.sqrt(within_robust)
    # A wild round: more than 0.025 from its own run's median (five robust sd).
    offsets = [s - statistics.median(r) for r in runs for s in r]
    wild = [d for d in offsets if abs(d) > 0.025]
    print(f"runs {len(runs)}, rounds {len(offsets)} ({mean_rounds:.1f} per run)")
    print(f"within a run: sd {math.sqrt(within):.4f} (robust {robust_sd:.4f})")
    print(f"between runs: sd of means {statistics.stdev(means):.4f}, of medians "
          f"{statistics.stdev(medians):.4f}; beyond the rounds: sd "
          f"{math.sqrt(max(between, 0)):.4f} (robust {math.sqrt(max(between_robust, 0)):.4f})")
    print(f"rounds more than 0.025 from their run's median: {len(wild)} of {len(offsets)} "
          f"({' '.join(f'{d:+.3f}' for d in sorted(wild))})")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print("usage: variance_components.py RUN.json RUN.json...: two runs or more",
              file=sys.stderr)
        sys.exit(2)
    main(sys.argv[1:])
