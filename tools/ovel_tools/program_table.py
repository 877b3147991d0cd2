"""The table timed_test1a prints, in one place: written as the program writes it (for a summary of
several runs) and read back (the timings of a run, from its printed table or from its JSON)."""

import math
import re

from . import runs, strict_json

HEADER = ["Test 1a", "Testing N", "Timing distribute on integers.",
          "Distribute to all destinations."]

_BASELINE = re.compile(r"Baseline time: (\S+)")
_TIMING = re.compile(r"\s*(\d+)\s+(-?[\d.]+) ms")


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


def _fixed(value, width):
    """`value` as the program writes it once its stream is fixed with four decimals: the NaN of
    0/0 carries its sign bit on x86-64, which the C library writes as -nan."""
    if math.isnan(value):
        return f"{'-nan':>{width}}"
    return f"{value:{width}.4f}"


def format_table(measurements, each_ratio=None):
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


def _finite(text, source, number):
    """The number written as `text`; ValueError, naming `source` and the line `number`, when it
    is not a finite one."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not math.isfinite(value):
        raise ValueError(f"{source}: line {number}: {text!r} is not a finite number")
    return value


def parse_program_output(text, source="the table"):
    """{size: (ms per pass, baseline ms subtracted from it)} from the program's standard output;
    each timing line follows its "Baseline time: " line. ValueError, naming `source` and the
    line, for a figure that is not a finite number."""
    timings = {}
    baseline = None
    for number, line in enumerate(text.splitlines(), 1):
        b = _BASELINE.match(line)
        if b:
            baseline = _finite(b.group(1), source, number)
        m = _TIMING.match(line)
        if m:
            timings[int(m.group(1))] = (_finite(m.group(2), source, number), baseline)
    return timings


def program_timings(path):
    """As parse_program_output, from a file holding either the program's printed output or the
    JSON of a run (`timed_test1a --json`), told apart by the first character other than white
    space. Raises OSError when the file cannot be read, ValueError (naming the file) when it is
    not a sound run or has no timing line."""
    text = strict_json.read_text(path)
    if text.lstrip().startswith("{"):
        run = runs.parse_run(text, path)
        return {m["size"]: (m["ms"], m["baseline_ms"]) for m in run["measurements"]}
    timings = parse_program_output(text, path)
    if not timings:
        raise ValueError(f"{path}: neither a run JSON nor a table of timed_test1a with a "
                         "timing line")
    return timings
