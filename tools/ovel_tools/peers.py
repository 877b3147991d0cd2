"""The peer comparison: running `peers` (Google Benchmark), reading its JSON, its instruction counts
and the tables that set the variants beside one another."""

import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
from collections import defaultdict

from . import callgrind, runs, strict_json

BASELINE = "hand_virtual"
COMPARED_SIZES = (1024, 65536, 1048576)
CALLGRIND_SIZE = 65536

# What the analysis reads of each repetition; the rest of Google Benchmark's output is dropped
# when a run is saved, so that a results commit stays small.
_KEPT_FIELDS = ("name", "family_index", "run_name", "run_type", "repetition_index", "iterations",
                "real_time", "cpu_time", "time_unit", "error_occurred", "error_message")


def run_benchmark(peers, repetitions, min_time):
    """Runs every variant with randomly interleaved repetitions; returns the parsed JSON. The
    benchmark's own console table goes to standard error, leaving standard output to ours."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "peers.json")
        subprocess.run(
            [peers, f"--benchmark_repetitions={repetitions}",
             "--benchmark_enable_random_interleaving=true", f"--benchmark_min_time={min_time}",
             f"--benchmark_out={out}", "--benchmark_out_format=json"],
            check=True, stdout=sys.stderr)
        return load_report(out)


def check_report(report, source):
    """Raises ValueError, naming `source`, unless `report` is a Google Benchmark report whose
    fields the analysis reads (failed_variants, ns_per_item, variants_in_order) are there and of
    their types, each timed repetition in ns: a report in another unit would read as wrong
    figures, not fail."""
    if not isinstance(report, dict) or not isinstance(report.get("benchmarks"), list):
        raise ValueError(f"{source}: not a Google Benchmark JSON report (no 'benchmarks' list)")
    try:
        failed_variants(report)
        variants_in_order(report)
        for b in report["benchmarks"]:
            if not isinstance(b.get("error_occurred", False), bool):
                raise TypeError(f"error_occurred {b['error_occurred']!r} is not true or false")
            if b.get("run_type") == "iteration" and b["time_unit"] != "ns":
                raise ValueError(f"time unit {b['time_unit']!r}, expected ns")
        if not all(v > 0 for values in ns_per_item(report).values() for v in values):
            raise ValueError("a real_time of zero or below")
    except (LookupError, TypeError, ValueError, AttributeError) as error:
        what = f"a benchmark lacks {error}" if isinstance(error, KeyError) else str(error)
        raise ValueError(f"{source}: not a report as peers writes it: {what}") from None


def load_report(path):
    """A Google Benchmark JSON report, full or as save_report writes it, checked by
    check_report. Raises OSError when the file cannot be read, ValueError (one line, naming the
    file) when it is not a sound report."""
    report = strict_json.load_json(path)
    check_report(report, path)
    return report


def save_report(report, path):
    """Writes the report with only its context and, of every repetition, the fields the analysis
    reads, one repetition per line."""
    lines = [json.dumps({k: b[k] for k in _KEPT_FIELDS if k in b})
             for b in report["benchmarks"] if b.get("run_type") == "iteration"]
    with open(path, "w") as f:
        f.write('{"context": ' + json.dumps(report.get("context", {})) + ',\n"benchmarks": [\n')
        f.write(",\n".join(lines))
        f.write("\n]}\n")


def failed_variants(report):
    """Names of the benchmarks that reported an error (a failed validation)."""
    return [str(b["name"]) for b in report["benchmarks"] if b.get("error_occurred")]


def ns_per_item(report):
    """Nanoseconds per item of every variant and size, one value per repetition, from a report
    that check_report accepts."""
    samples = defaultdict(list)
    for b in report["benchmarks"]:
        if b.get("run_type") != "iteration" or b.get("error_occurred"):
            continue
        name, size = b["run_name"].split("/")
        samples[(name, int(size))].append(runs.number(b["real_time"]) / int(size))
    return samples


def variants_in_order(report):
    """Variant names in the order the program registers them (Google Benchmark's family index)."""
    first_seen = {}
    for position, b in enumerate(report["benchmarks"]):
        name = b["run_name"].split("/")[0]
        key = b.get("family_index", position)
        first_seen[name] = min(key, first_seen.get(name, key))
    return sorted(first_seen, key=first_seen.get)


def medians_of(samples):
    """The median of each variant and size."""
    return {key: statistics.median(values) for key, values in samples.items()}


def spread(values):
    """Coefficient of variation of the repetitions, in percent."""
    return 100 * statistics.pstdev(values) / statistics.mean(values)


def _is_pass_function(name):
    """True for a variant's out-of-line pass: `one_pass<...>` or a function named `..._pass`."""
    qualified = re.match(r"(?:void )?([\w:]+)", name.replace("(anonymous namespace)::", ""))
    return (qualified is not None
            and re.fullmatch(r"\w*_pass", qualified.group(1).split("::")[-1]) is not None)


def variant_of(function):
    """The variant a pass function belongs to: read from the `time_...` function named in its
    template arguments (one_pass<...>) or in its callers (route_pass and the like)."""
    texts = [function.name.split("lambda")[0]] + [name for name, _ in function.callers]
    for text in texts:
        if "signals2_variant<" in text:
            return "signals2_dummy_mutex" if "dummy_mutex" in text else "signals2"
        m = re.search(r"time_(\w+)\(", text)
        if m:
            return m.group(1)
    raise ValueError(f"no variant for pass function {function.name}")


def instructions_from_tree(tree_text, size):
    """Instructions per item of each variant's pass at `size`, from callgrind_annotate's caller
    tree: the pass function's inclusive cost divided by its calls and by `size`, exact however
    many passes the benchmark chose to run. Should a variant have two pass functions, one calling
    the other, the outer one (the larger count) is the pass."""
    counts = {}
    for function in callgrind.parse_caller_tree(tree_text):
        if not _is_pass_function(function.name):
            continue
        if function.calls == 0:
            raise ValueError(f"callgrind shows no calls of {function.name}")
        variant = variant_of(function)
        per_item = function.inclusive / function.calls / size
        counts[variant] = max(per_item, counts.get(variant, 0.0))
    return counts


def instructions_per_item(peers, size):
    """Runs every variant once at `size` under callgrind; instructions per item of each pass."""
    tree = callgrind.annotate(peers, [f"--benchmark_filter=/{size}$", "--benchmark_min_time=0.001"])
    return instructions_from_tree(tree, size)


def missing_from_table(samples, names):
    """What ratio_table needs and the samples lack: each variant at each compared size, and
    hand_virtual among the variants."""
    missing = [] if BASELINE in names else [BASELINE]
    missing += [f"{name} at N = {n}" for name in names for n in COMPARED_SIZES
                if not samples.get((name, n))]
    return missing


def ratio_table(samples, instructions, names):
    """Markdown: per size, the median ns per item, the spread of the repetitions and (in
    brackets) the ratio to hand_virtual's median; then instructions per item and their ratio."""
    medians = medians_of(samples)
    head = ["variant"] + [f"N = {n}: ns/item ±cv (÷ {BASELINE})" for n in COMPARED_SIZES]
    if instructions:
        head += [f"instr/item at N = {CALLGRIND_SIZE}", f"instr ÷ {BASELINE}"]
    rows = ["| " + " | ".join(head) + " |", "|---" + "|--:" * (len(head) - 1) + "|"]
    for name in names:
        cells = [f"`{name}`"]
        for n in COMPARED_SIZES:
            m = medians[(name, n)]
            cells.append(f"{m:.2f} ±{spread(samples[(name, n)]):.0f}% "
                         f"({m / medians[(BASELINE, n)]:.2f})")
        if instructions:
            cells += [f"{instructions[name]:.1f}",
                      f"{instructions[name] / instructions[BASELINE]:.3f}"]
        rows.append("| " + " | ".join(cells) + " |")
    return "\n".join(rows)


def cross_check_table(medians, program):
    """Markdown: the program's ms per pass beside the benchmark's for the router, by size.
    `program` maps a size to (ms per pass, baseline ms), as a record's analysis holds them."""
    rows = ["| N | timed_test1a ms/pass | its baseline ms | peers `router` ms/pass (median) "
            "| program ÷ peers |",
            "|--:|--:|--:|--:|--:|"]
    for (name, size), value in sorted(medians.items(), key=lambda kv: kv[0][1]):
        if name != "router" or size < 4096 or size not in program:
            continue
        ms = value * size / 1e6
        pass_ms, baseline = program[size]
        rows.append(f"| {size} | {pass_ms:.4f} | {baseline:.4f} | {ms:.4f} "
                    f"| {pass_ms / ms:.3f} |")
    return "\n".join(rows)


def save_instructions(instructions, path):
    """Writes the instruction counts with the size they were measured at."""
    with open(path, "w") as f:
        json.dump({"size": CALLGRIND_SIZE, "instructions_per_item": instructions}, f, indent=2)
        f.write("\n")


def load_instructions(path):
    """Instruction counts per variant as save_instructions wrote them. Raises OSError when the
    file cannot be read, ValueError (one line, naming the file) when it is not sound."""
    saved = strict_json.load_json(path)
    if not isinstance(saved, dict) or not isinstance(saved.get("instructions_per_item"), dict):
        raise ValueError(f"{path}: not saved instruction counts (no 'instructions_per_item')")
    if saved.get("size") != CALLGRIND_SIZE:
        raise ValueError(f"{path}: counted at N = {saved.get('size')}, the table shows "
                         f"N = {CALLGRIND_SIZE}")
    counts = saved["instructions_per_item"]
    for name, count in counts.items():
        if not runs.is_number(count) or count <= 0:
            raise ValueError(f"{path}: {name}: {count!r} is not a number above zero")
    return counts
