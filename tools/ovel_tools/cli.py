"""The command lines of compare-peers, plot-run, compare-runs and export-run."""

import argparse
import errno
import json
import math
import os
import shutil
import subprocess
import sys

from . import export, peers, plotting, runs, whole_file

# Exit statuses, one meaning each in every tool and program (the table in docs/benchmark.md).
LOST_OUTPUT = 1  # standard output could not be written (closed, full, ...)
USAGE = 2  # a bad command line (argparse exits with it)
BAD_FILE = 3  # a file cannot be read or written, or does not hold what it should
FAILED = 4  # compare-runs: the comparison fails; compare-peers: a variant or a run failed
MISSING_PACKAGE = 5  # a package that this step needs is not installed

NEW_PEERS = ("peers.json", "peers-instructions.json")  # what a new run of compare-peers saves
_FILE_STATUS = "3 when a file cannot be read or written or does not hold what it should"
_PACKAGE_STATUS = "5 when a Python package it needs is not installed (the line names it)"
_FAULT_STATUS = "70 when the tool itself fails (a traceback on stderr), which is never a result"


def _reason(error):
    """An error on one line: an OSError as "FILE: reason", like the loaders' ValueErrors."""
    if isinstance(error, OSError) and error.filename is not None and error.strerror:
        return f"{error.filename}: {error.strerror}"
    return str(error)


def _complain(tool, message, status=None):
    """Says `message` on stderr as `tool`'s; returns `status`, the exit status it ends the tool
    with."""
    print(f"{tool}: {message}", file=sys.stderr)
    return status


def _printed(tool, text):
    """Writes `text` to standard output and returns 0; LOST_OUTPUT, after saying why, when it cannot
    be written: every tool writes its standard output here."""
    try:
        if sys.stdout is None:  # Python's stand-in for a descriptor closed when the tool began
            raise OSError(errno.EBADF, os.strerror(errno.EBADF))
        sys.stdout.write(text)
        sys.stdout.flush()
    except OSError as error:
        return _complain(tool, f"cannot write standard output: {error.strerror or error}",
                         LOST_OUTPUT)
    return 0


def _missing(tool, error, what, package):
    """Says that `what` needs the Debian package `package`, which ImportError `error` shows
    missing; returns MISSING_PACKAGE."""
    module = (error.name or "").split(".")[0] or package
    return _complain(tool, f"{what} needs the Python package {module}, which is not installed; "
                     f"install it with: sudo apt-get install {package}", MISSING_PACKAGE)


def _drawn(tool, draw):
    """0 once draw() has written its plot; else the exit status, once stderr says why."""
    try:
        draw()
    except ImportError as error:
        return _missing(tool, error, "drawing the plot", plotting.PACKAGE)
    except OSError as error:
        return _complain(tool, f"cannot write the plot: {_reason(error)}", BAD_FILE)
    return 0


def compare_peers(argv=None):
    """compare-peers: runs peers (or reads a saved run), plots it and prints the tables."""
    parser = argparse.ArgumentParser(
        prog="compare-peers",
        description="Runs the peers benchmark with its variants' repetitions randomly interleaved "
        "in one process (so that ratios survive a noisy machine), counts each variant's "
        "instructions per item with callgrind, saves both, plots ns per item against N and "
        "prints the ratios to hand_virtual as Markdown. With --from it re-analyses a saved run, "
        "runs nothing and writes nothing but the plot asked for with --plot.",
        epilog=f"Exit status: 0 when the tables are printed; 1 when standard output cannot be "
        f"written; 2 on a usage error (a --plot that does not end in .png); {_FILE_STATUS} (with "
        f"--from: also a saved run that lacks a variant or size the tables show; a --plot that "
        f"is a symbolic link or not a regular file; an output that is one of the inputs); 4 when "
        f"a variant failed its own check or running peers or callgrind failed; "
        f"{_PACKAGE_STATUS} (valgrind too); {_FAULT_STATUS}.")
    parser.add_argument("--peers", default="build/release/bench/peers",
                        help="the peers executable (default: %(default)s)")
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", default="0.2", help="seconds per repetition")
    parser.add_argument("--out", metavar="DIR",
                        help="where a new run writes peers.json, peers-instructions.json and "
                        "peers.png (default: docs/results); not with --from")
    parser.add_argument("--plot", metavar="FILE.png", type=plotting.png_name,
                        help="draw the plot into FILE.png, a regular file or a new name, not a "
                        "symbolic link (default for a new run: DIR/peers.png; with --from no "
                        "plot is drawn unless this is given)")
    parser.add_argument("--from", dest="saved", metavar="FILE",
                        help="re-analyse this saved Google Benchmark JSON instead of running; "
                        "instruction counts come from --instructions, by default the "
                        "peers-instructions.json beside FILE if there is one")
    parser.add_argument("--instructions", metavar="FILE",
                        help="saved instruction counts to show with --from")
    parser.add_argument("--program-output", metavar="FILE", help="a full timed_test1a run (its "
                        "--json record) to set beside peers' router")
    parser.add_argument("--no-callgrind", action="store_true", help="skip instruction counts")
    args = parser.parse_args(argv)
    if args.saved and args.out:
        parser.error("--out is where a new run writes its files; with --from give --plot")
    tool = parser.prog
    out = args.out or "docs/results"
    plot = args.plot or (None if args.saved else os.path.join(out, "peers.png"))
    outputs = [plot] if args.saved else [plot, *(os.path.join(out, name) for name in NEW_PEERS)]
    inputs = [name for name in (args.saved, args.instructions, args.program_output) if name]
    try:
        for output in filter(None, outputs):
            whole_file.check_not_an_input(output, inputs)
    except OSError as error:
        return _complain(tool, _reason(error), BAD_FILE)

    if args.saved:  # the saved run and the counts saved beside it, or those named
        counts = args.instructions or os.path.join(os.path.dirname(args.saved), NEW_PEERS[1])
        try:
            report = peers.load_report(args.saved)
            instructions = {}
            if not args.no_callgrind and (args.instructions or os.path.exists(counts)):
                instructions = peers.load_instructions(counts)
        except (OSError, ValueError) as error:
            return _complain(tool, _reason(error), BAD_FILE)
    else:
        status, report, instructions = _new_peers(tool, args, out)
        if status:
            return status
    failed = peers.failed_variants(report)
    if failed:
        return _complain(tool, f"failed their validation: {', '.join(failed)}", FAILED)

    samples = peers.ns_per_item(report)
    names = peers.variants_in_order(report)
    missing = peers.missing_from_table(samples, names)
    uncounted = [name for name in names if instructions and name not in instructions]
    if missing:
        _complain(tool, f"{args.saved or 'the run'}: no timing for {', '.join(missing)}")
    if uncounted:
        _complain(tool, f"no instruction count for {', '.join(uncounted)}"
                  + ("" if args.saved else " (no pass function of theirs in callgrind's output)"))
    if missing or uncounted:
        return BAD_FILE if args.saved else FAILED
    program = None
    if args.program_output:
        try:
            program = runs.read(args.program_output, lambda run: {
                runs.size(m["size"]): (runs.number(m["ms"]), runs.number(m["baseline_ms"]))
                for m in run["analysis"]["measurements"]})
        except (OSError, ValueError) as error:
            return _complain(tool, _reason(error), BAD_FILE)

    medians = peers.medians_of(samples)
    if plot:
        status = _drawn(tool, lambda: plotting.plot_peers(medians, names, plot))
        if status:
            return status
    text = peers.ratio_table(samples, instructions, names) + "\n"
    if program is not None:
        text += "\n" + peers.cross_check_table(medians, program) + "\n"
    return _printed(tool, text)


def _kept(tool, measure, save, path):
    """(0, what measure() returns) once save(it, path) has written it, its directory made if need
    be; else (the exit status, None) once stderr says why measuring or saving failed."""
    try:
        result = measure()
    except subprocess.CalledProcessError as error:
        return _complain(tool, f"{error.cmd[0]} exited with status {error.returncode}",
                         FAILED), None
    except (OSError, ValueError) as error:
        return _complain(tool, _reason(error), FAILED), None
    try:
        os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
        save(result, path)
    except OSError as error:
        return _complain(tool, _reason(error), BAD_FILE), None
    return 0, result


def _new_peers(tool, args, out):
    """(status, report, instruction counts) of a new run, each saved into `out` once measured."""
    for program in [] if args.no_callgrind else ["valgrind", "callgrind_annotate"]:
        if shutil.which(program) is None:
            return _complain(tool, f"counting instructions needs {program}, which is not "
                             "installed; install it with: sudo apt-get install valgrind",
                             MISSING_PACKAGE), None, None
    status, report = _kept(tool, lambda: peers.run_benchmark(args.peers, args.repetitions,
                                                             args.min_time),
                           peers.save_report, os.path.join(out, NEW_PEERS[0]))
    if status or args.no_callgrind or peers.failed_variants(report):
        return status, report, {}
    status, instructions = _kept(tool, lambda: peers.instructions_per_item(args.peers,
                                                                           peers.CALLGRIND_SIZE),
                                 peers.save_instructions, os.path.join(out, NEW_PEERS[1]))
    return status, report, instructions


def _labelled(paths):
    """(label, run) for each run JSON; the file name joins labels that would otherwise clash."""
    loaded = [runs.read(path, lambda r: (runs.run_label(r["context"]), plotting.checked(r)))
              for path in paths]
    labels = [label for label, _ in loaded]
    return [(f"{label} ({os.path.basename(path)})" if labels.count(label) > 1 else label, run)
            for (label, run), path in zip(loaded, paths)]


def plot_run(argv=None):
    """plot-run: ns per item and ms per pass of one or more runs, log-log, one line per run."""
    parser = argparse.ArgumentParser(
        prog="plot-run",
        description="Plots nanoseconds per item and milliseconds per pass (baseline subtracted) "
        "against the number of items, log-log, one line per run of timed_test1a (its --json "
        "file) or summary of runs (summarize-runs' --json file), labelled with the run's compiler, "
        "build type, date and host. Where a record's analysis holds its growth, the fitted line "
        "is drawn dashed with its 95% band, and the sizes off the trend are circled in red.",
        epilog=f"Exit status: 0 when the plot is written (nothing goes to standard output); 2 on a "
        f"usage error (FILE.png must end in .png); {_FILE_STATUS} (also when no run has a size "
        f"whose time is above zero, so nothing can be plotted, and when FILE.png is a symbolic "
        f"link, not a regular file or one of the runs); {_PACKAGE_STATUS}; {_FAULT_STATUS}.")
    parser.add_argument("runs", nargs="+", metavar="RUN.json")
    parser.add_argument("-o", "--output", required=True, metavar="FILE.png",
                        type=plotting.png_name, help="the PNG file to write: a regular file or a "
                        "new name, not a symbolic link")
    args = parser.parse_args(argv)
    tool = parser.prog
    try:
        whole_file.check_writable_name(args.output, args.runs)
    except OSError as error:
        return _complain(tool, f"cannot write the plot: {_reason(error)}", BAD_FILE)
    try:
        labelled = _labelled(args.runs)
    except (OSError, ValueError) as error:
        return _complain(tool, _reason(error), BAD_FILE)
    if not any(plotting.run_points(run)[0] for _, run in labelled):
        return _complain(tool, "nothing to plot: no run has a size whose time is above zero",
                         BAD_FILE)
    return _drawn(tool, lambda: plotting.plot_runs(labelled, args.output))


def _finite_percent(text):
    """--fail-above's value: a finite number (NaN would make every comparison false)."""
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def compare_runs(argv=None):
    """compare-runs: BASE against NEW, size by size, as a Markdown table; optionally a CI gate."""
    parser = argparse.ArgumentParser(
        prog="compare-runs",
        formatter_class=argparse.RawDescriptionHelpFormatter,
        description="""Compares two runs of timed_test1a (their --json files) size by size.

For each size both runs measured it prints both ms per pass (baseline subtracted, as
the program records them), the change from BASE to NEW in percent, and the p-value
of a Mann-Whitney U test (SciPy's mannwhitneyu, two-sided, method 'auto') over the
samples each time rests on (the record's samples_ms: a default run's per-second
times, an interleaved run's per-round times). Where p < 0.05 the last column says
which run is slower: the one whose samples rank longer. A summary made by
summarize-runs --json is read as a run. A percentage needs both times above zero;
at small sizes the subtracted baseline dominates and the time can be zero or
negative, so the change reads n/a there. Sizes marked * the program judged
disturbed (less of a CPU than the run's threshold). Sizes measured by one run only
are listed on stderr.""",
        epilog="""--fail-above PCT: a size is "significantly slower by more than PCT percent"
when the test finds NEW the slower run (p < 0.05, NEW's samples ranking longer) and
NEW's ms per pass is more than PCT percent above BASE's; a change of exactly PCT
passes. Sizes whose change is n/a never fail. The gate fails closed: every size
of BASE must be in NEW.

Exit status (the reason is on stderr):
  0  the table is printed and, with --fail-above, every size of BASE passed
  1  standard output cannot be written
  2  a usage error (PCT must be a finite number)
  3  a file cannot be read, or is not a run: not JSON, NaN or Infinity, no
     measurement, a field the table shows missing or of the wrong type
  4  the comparison fails: the runs share no size; or, with --fail-above, NEW is
     significantly slower by more than PCT at some size, or lacks a size of BASE
  5  SciPy, whose U test it runs, is not installed (the line names the package)
 70  the tool itself failed (a traceback on stderr): never a result""")
    parser.add_argument("base", metavar="BASE.json")
    parser.add_argument("new", metavar="NEW.json")
    parser.add_argument("--fail-above", type=_finite_percent, metavar="PCT",
                        help="exit 4 when some size is significantly slower by more than PCT "
                        "percent or NEW lacks a size of BASE (see below)")
    args = parser.parse_args(argv)
    tool = parser.prog
    try:
        (base_label, base), (new_label, new) = (runs.read(path, runs.compared)
                                                for path in (args.base, args.new))
    except (OSError, ValueError) as error:
        return _complain(tool, _reason(error), BAD_FILE)
    try:
        rows = runs.compare(base, new)
    except ImportError as error:
        return _missing(tool, error, "the Mann-Whitney U test", runs.SCIPY_PACKAGE)
    if _printed(tool, f"BASE: {args.base} ({base_label})  \nNEW: {args.new} ({new_label})\n\n"
                f"{runs.markdown_table(rows)}\n"):
        return LOST_OUTPUT
    base_only, new_only = sorted(base.keys() - new.keys()), sorted(new.keys() - base.keys())
    for run, sizes in (("BASE", base_only), ("NEW", new_only)):
        if sizes:
            _complain(tool, f"measured by {run} only: N = {', '.join(map(str, sizes))}")
    if not rows:
        return _complain(tool, "the runs share no size: nothing was compared", FAILED)
    if args.fail_above is None:
        return 0
    slower = runs.significantly_slower(rows, args.fail_above)
    if slower:
        _complain(tool, f"NEW is significantly slower by more than {args.fail_above:g}% at "
                  f"N = {', '.join(map(str, slower))}")
    if base_only:
        _complain(tool, f"NEW lacks N = {', '.join(map(str, base_only))}, so the gate cannot pass")
    return FAILED if slower or base_only else 0


def _export_format(text):
    """--format's value: a format export-run writes."""
    if text not in export.FORMATS:
        raise argparse.ArgumentTypeError(f"{text!r} is not a format export-run writes (it writes "
                                         f"{', '.join(export.FORMATS)})")
    return text


def export_run(argv=None):
    """export-run: a run or a summary in another program's JSON format."""
    parser = argparse.ArgumentParser(
        prog="export-run",
        description="Writes a run of timed_test1a (its --json record) or a summary of runs "
        "(summarize-runs' --json record) as the JSON that Google Benchmark writes with "
        "--benchmark_out_format=json, for its compare.py and the trackers that read it: each "
        f"size N is the benchmark {export.FAMILY}/N in {export.TIME_UNIT}, the samples its figure "
        "rests on (a default run's full seconds, an interleaved run's rounds) its repetitions, "
        "followed by the mean, median, stddev and cv aggregates; cpu_time repeats real_time (the "
        "program times by the wall clock alone); the growth is the complexity fit "
        f"{export.FAMILY}_BigO (oN, with the record's exponent and interval beside it) and "
        f"{export.FAMILY}_RMS.",
        epilog=f"Exit status: 0 when the JSON is written; 1 when standard output cannot be "
        f"written; 2 on a usage error (an unknown --format); {_FILE_STATUS} (a RUN.json that is "
        f"not a record, an OUT that is RUN.json or cannot be written whole: an earlier OUT stays "
        f"as it was); {_FAULT_STATUS}.")
    parser.add_argument("--format", required=True, type=_export_format,
                        help=f"the format to write: {', '.join(export.FORMATS)}")
    parser.add_argument("run", metavar="RUN.json")
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write to OUT, replaced whole and never through a symbolic link, "
                        "instead of standard output")
    args = parser.parse_args(argv)
    tool = parser.prog
    try:
        if args.output:
            whole_file.check_writable_name(args.output, [args.run])
        text = json.dumps(runs.read(args.run, export.google_benchmark), indent=2,
                          allow_nan=False) + "\n"
        if args.output:
            whole_file.write_whole(args.output, text.encode())
            return 0
    except (OSError, ValueError) as error:
        return _complain(tool, _reason(error), BAD_FILE)
    return _printed(tool, text)
