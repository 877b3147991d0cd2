"""A run of timed_test1a (its --json record), or a summary of runs (summarize-runs' --json record),
in the JSON that Google Benchmark writes with --benchmark_out_format=json, so that its compare.py
and the trackers that read that format take it: each size N is the benchmark instance
"test1a/distribute/N" of one family, timed in nanoseconds, the samples each figure rests on (the
analysis' samples_ms: a default run's full seconds, an interleaved run's rounds) its repetitions,
as --benchmark_repetitions would give them, so that compare.py runs its U test over them."""

import math
import statistics

from . import runs

FORMATS = ("google-benchmark",)
FAMILY = "test1a/distribute"
TIME_UNIT = "ns"
NS_PER_MS = 1e6
EXECUTABLE = "timed_test1a"
# CMake's build types that define NDEBUG, which Google Benchmark reports as "release".
_RELEASE_BUILDS = ("Release", "RelWithDebInfo", "MinSizeRel")
# Context fields under Google Benchmark's names, in its order (the executable is always there).
_RENAMED = (("date", "date"), ("host", "host_name"), ("executable", "executable"),
            ("cpu_count", "num_cpus"))
# Context fields kept as Google Benchmark keeps a custom context: strings under their own names.
_CUSTOM_CONTEXT = ("cpu_model", "compiler", "build_type", "ovel_version", "placement")


def context(run):
    """The record's context under Google Benchmark's names (date, host_name, executable, num_cpus,
    library_build_type), the rest of it as custom context. Fields the record does not hold (the
    clock rate, the caches, the load) are left out rather than guessed."""
    c, analysis = run["context"], run["analysis"]
    known = {**c, "executable": EXECUTABLE}
    out = {theirs: known[ours] for ours, theirs in _RENAMED if ours in known}
    if "build_type" in c:
        out["library_build_type"] = "release" if c["build_type"] in _RELEASE_BUILDS else "debug"
    out.update({key: c[key] for key in _CUSTOM_CONTEXT if key in c})
    if c.get("arguments"):
        out["arguments"] = " ".join(c["arguments"])
    out["schedule"] = analysis["schedule"]
    if analysis["schedule"] == "interleaved":
        out["rounds"] = str(analysis["rounds"])
    if isinstance(c.get("summary_of"), list):
        out["summary_of"] = " ".join(map(str, c["summary_of"]))
    return out


def pass_counts(run, measurement):
    """How many passes each sample of `measurement` timed: from the log, a default pass's counts
    after its first, partial second (as its samples leave that out), an interleaved run's count of
    each round; a summary has no log, and each sample's count is the passes its time (with the
    baseline) takes in the one second it was counted over. Raises ValueError when the log does not
    hold one count per sample."""
    samples = measurement["samples_ms"]
    log = run.get("log")
    if log is None:
        return [max(1, round(1000.0 / (s + measurement["baseline_ms"])))
                if s + measurement["baseline_ms"] > 0 else 1 for s in samples]
    spells = [s for s in log["spells"] if s["size"] == measurement["size"]]
    first = 1 if log["schedule"] == "default" else 0
    counts = [c for s in spells for c in s["counts"][first:]]
    if len(counts) != len(samples):
        raise ValueError(f"size {measurement['size']}: the log holds {len(counts)} "
                         f"counts for its {len(samples)} samples")
    return counts


def _common(name, run_name, index, repetitions, run_type):
    """The fields that open every entry, in Google Benchmark's order."""
    return {"name": name, "family_index": 0, "per_family_instance_index": index,
            "run_name": run_name, "run_type": run_type, "repetitions": repetitions}


def _timed(entry, iterations, ns):
    """`entry` with its times; the program times by the wall clock alone, so cpu_time repeats
    real_time."""
    entry.update(iterations=iterations, real_time=ns, cpu_time=ns, time_unit=TIME_UNIT)
    return entry


def _aggregate(run_name, index, repetitions, name, unit):
    entry = _common(f"{run_name}_{name}", run_name, index, repetitions, "aggregate")
    entry.update(threads=1, aggregate_name=name, aggregate_unit=unit)
    return entry


def size_entries(run, measurement, index):
    """The entries of one size: a repetition per sample and, from two samples up, the aggregates
    Google Benchmark computes over them (stddev the sample one, cv stddev over mean, left out
    where the mean is zero)."""
    run_name = f"{FAMILY}/{measurement['size']}"
    ns = [runs.number(s) * NS_PER_MS for s in measurement["samples_ms"]]
    repetitions = len(ns)
    entries = []
    for k, (time, count) in enumerate(zip(ns, pass_counts(run, measurement))):
        entry = _common(run_name, run_name, index, repetitions, "iteration")
        entry.update(repetition_index=k, threads=1)
        entries.append(_timed(entry, count, time))
    if repetitions < 2:
        return entries
    mean, stddev = statistics.fmean(ns), statistics.stdev(ns)
    for name, value in (("mean", mean), ("median", statistics.median(ns)), ("stddev", stddev)):
        entries.append(_timed(_aggregate(run_name, index, repetitions, name, "time"),
                              repetitions, value))
    if mean != 0:
        entries.append(_timed(_aggregate(run_name, index, repetitions, "cv", "percentage"),
                              repetitions, stddev / mean))
    return entries


def complexity_entries(run, repetitions):
    """The BigO and RMS entries of the record's growth, fitted as Google Benchmark fits oN: the
    coefficient c minimising the squares of ns - c N over every sample at the growth's sizes, and
    the root mean square of those residuals over the samples' mean. None without a growth. The
    record's exponent and interval ride along in fields of their own, which readers of the format
    pass over."""
    growth = run["analysis"].get("growth")
    if growth is None:
        return []
    fitted = set(growth["sizes"])
    points = [(m["size"], s * NS_PER_MS) for m in run["analysis"]["measurements"]
              if m["size"] in fitted for s in m["samples_ms"]]
    if not points:
        return []
    coefficient = sum(n * t for n, t in points) / sum(n * n for n, _ in points)
    mean = statistics.fmean(t for _, t in points)
    rms = math.sqrt(statistics.fmean((t - coefficient * n) ** 2 for n, t in points))
    big_o = _aggregate(FAMILY, 0, repetitions, "BigO", "time")
    big_o.update(cpu_coefficient=coefficient, real_coefficient=coefficient, big_o="N",
                 time_unit=TIME_UNIT, exponent=growth["exponent"], exponent_low=growth["low"],
                 exponent_high=growth["high"], fitted_from=growth["from"],
                 fitted_to=growth["to"])
    root = _aggregate(FAMILY, 0, repetitions, "RMS", "percentage")
    root["rms"] = rms / mean if mean else None
    return [big_o, root]


def google_benchmark(run):
    """The record as Google Benchmark's JSON: {"context", "benchmarks"}. Raises ValueError when
    its log and its samples disagree."""
    measured = runs.measurements(run)
    benchmarks = []
    for index, m in enumerate(measured):
        benchmarks += size_entries(run, m, index)
    repetitions = max(len(m["samples_ms"]) for m in measured)
    benchmarks += complexity_entries(run, repetitions)
    return {"context": context(run), "benchmarks": benchmarks}
