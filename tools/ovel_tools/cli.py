"""The command lines of compare-peers, plot-run and compare-runs."""

import argparse
import os
import shutil
import sys

from . import peers, plotting, program_table, runs


def compare_peers(argv=None):
    """compare-peers: runs peers (or reads a saved run), plots it and prints the tables."""
    parser = argparse.ArgumentParser(
        prog="compare-peers",
        description="Runs the peers benchmark with its variants' repetitions randomly interleaved "
        "in one process (so that ratios survive a noisy machine), counts each variant's "
        "instructions per item with callgrind, saves both, plots ns per item against N and "
        "prints the ratios to hand_virtual as Markdown. With --from it re-analyses a saved run "
        "and runs nothing.")
    parser.add_argument("--peers", default="build/release/bench/peers",
                        help="the peers executable (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", default="0.2", help="seconds per repetition")
    parser.add_argument("--out", default="docs/results",
                        help="directory for peers.json, peers-instructions.json and peers.png "
                        "(default: %(default)s)")
    parser.add_argument("--from", dest="saved", metavar="FILE",
                        help="re-analyse this saved Google Benchmark JSON instead of running; "
                        "instruction counts come from --instructions, by default the "
                        "peers-instructions.json beside FILE if there is one")
    parser.add_argument("--instructions", metavar="FILE",
                        help="saved instruction counts to show with --from")
    parser.add_argument("--program-output", metavar="FILE",
                        help="a full timed_test1a run (its printed output or its --json file) "
                        "to set beside peers' router")
    parser.add_argument("--no-callgrind", action="store_true", help="skip instruction counts")
    args = parser.parse_args(argv)

    os.makedirs(args.out, exist_ok=True)
    instructions = {}
    if args.saved:
        report = peers.load_report(args.saved)
        saved_counts = args.instructions or os.path.join(os.path.dirname(args.saved),
                                                         "peers-instructions.json")
        if not args.no_callgrind and os.path.exists(saved_counts):
            instructions = peers.load_instructions(saved_counts)
        elif args.instructions:
            sys.exit(f"compare-peers: {args.instructions} not found")
    else:
        for tool in [] if args.no_callgrind else ["valgrind", "callgrind_annotate"]:
            if shutil.which(tool) is None:
                sys.exit(f"compare-peers: {tool} not found")
        report = peers.run_benchmark(args.peers, args.repetitions, args.min_time)
        peers.save_report(report, os.path.join(args.out, "peers.json"))
    failed = peers.failed_variants(report)
    if failed:
        sys.exit(f"compare-peers: failed their validation: {', '.join(failed)}")

    samples = peers.ns_per_item(report)
    names = peers.variants_in_order(report)
    medians = peers.medians_of(samples)
    plotting.plot_peers(medians, names, os.path.join(args.out, "peers.png"))
    if not args.saved and not args.no_callgrind:
        instructions = peers.instructions_per_item(args.peers, peers.CALLGRIND_SIZE)
        peers.save_instructions(instructions, os.path.join(args.out, "peers-instructions.json"))
    uncounted = [name for name in names if instructions and name not in instructions]
    if uncounted:
        sys.exit(f"compare-peers: no instruction count for {', '.join(uncounted)} (no pass "
                 "function of theirs in callgrind's output)")
    print(peers.ratio_table(samples, instructions, names))
    if args.program_output:
        print()
        print(peers.cross_check_table(medians,
                                      program_table.program_timings(args.program_output)))
    return 0


def _labelled(paths):
    """(label, run) for each run JSON; the file name joins labels that would otherwise clash."""
    loaded = [(runs.run_label(r["context"]), r) for r in map(runs.load_run, paths)]
    labels = [label for label, _ in loaded]
    return [(f"{label} ({os.path.basename(path)})" if labels.count(label) > 1 else label, run)
            for (label, run), path in zip(loaded, paths)]


def plot_run(argv=None):
    """plot-run: ns per item and ms per pass of one or more runs, log-log, one line per run."""
    parser = argparse.ArgumentParser(
        prog="plot-run",
        description="Plots nanoseconds per item and milliseconds per pass (baseline subtracted) "
        "against the number of items, log-log, one line per run of timed_test1a (its --json "
        "file), labelled with the run's compiler, build type, date and host.")
    parser.add_argument("runs", nargs="+", metavar="RUN.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.png")
    args = parser.parse_args(argv)
    plotting.plot_runs(_labelled(args.runs), args.output)
    return 0


def compare_runs(argv=None):
    """compare-runs: BASE against NEW, size by size, as a Markdown table; optionally a CI guard."""
    parser = argparse.ArgumentParser(
        prog="compare-runs",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""Compares two runs of timed_test1a (their --json files) size by size.

For each size both runs measured it prints both ms per pass (baseline subtracted, as
the program prints them), the change from BASE to NEW in percent, and the p-value of
a Mann-Whitney U test (SciPy's mannwhitneyu, two-sided, method 'auto') over the two
runs' ten per-second iteration counts of that size. Where p < 0.05 the last column
says which run is slower: the one whose counts (passes per second) rank lower.
A percentage needs both times above zero; at small sizes the subtracted baseline
dominates and the time can be zero or negative, so the change reads n/a there.
Sizes marked * had less of a CPU than the run's threshold while measured.""",
        epilog="""--fail-above PCT: a size is "significantly slower by more than PCT percent"
when the test finds NEW the slower run (p < 0.05, NEW's counts ranking lower) and
NEW's ms per pass is more than PCT percent above BASE's. Sizes whose change is
n/a never fail. Exit status: 1 when some size fails so (they are listed on
stderr), 0 otherwise; 2 on a usage error or an unreadable file.""")
    parser.add_argument("base", metavar="BASE.json")
    parser.add_argument("new", metavar="NEW.json")
    parser.add_argument("--fail-above", type=float, metavar="PCT",
                        help="exit 1 when some size is significantly slower by more than PCT "
                        "percent (see below)")
    args = parser.parse_args(argv)
    try:
        base, new = runs.load_run(args.base), runs.load_run(args.new)
    except (OSError, ValueError) as error:
        print(f"compare-runs: {error}", file=sys.stderr)
        return 2
    rows = runs.compare(base, new)
    print(f"BASE: {args.base} ({runs.run_label(base['context'])})  ")
    print(f"NEW: {args.new} ({runs.run_label(new['context'])})")
    print()
    print(runs.markdown_table(rows))
    only_one = runs.sizes_in_one_run_only(base, new)
    if only_one:
        print(f"compare-runs: measured by one run only: {', '.join(map(str, only_one))}",
              file=sys.stderr)
    if args.fail_above is not None:
        slower = runs.significantly_slower(rows, args.fail_above)
        if slower:
            print(f"compare-runs: NEW is significantly slower by more than {args.fail_above:g}% "
                  f"at N = {', '.join(map(str, slower))}", file=sys.stderr)
            return 1
    return 0
