"""Tests of the project's Python tools; fixtures in fixtures/."""

import os
import subprocess
import tempfile

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")


def fixture(name):
    """The path of a fixture file."""
    return os.path.join(FIXTURES, name)


def run_into_closed_pipe(tool, *arguments):
    """Runs tools/`tool` in an empty directory with its stdout a pipe whose reader has gone;
    returns the process."""
    script = os.path.abspath(os.path.join(os.path.dirname(FIXTURES), os.pardir, tool))
    reader, writer = os.pipe()
    os.close(reader)
    try:
        with tempfile.TemporaryDirectory() as cwd:
            return subprocess.run([script, *arguments], stdout=writer, stderr=subprocess.PIPE,
                                  text=True, timeout=120, cwd=cwd)
    finally:
        os.close(writer)


THRESHOLDS = {"cpu_share": 0.9, "spread": 0.10, "speed_difference": 0.15, "slow_speed": 0.85,
              "ratio_spread": 0.30, "trend_deviation": 0.10, "trend_rounds_share": 0.75,
              "ratio_interval_level": 0.95}

# What a measurement holds unless a test says otherwise, by schedule.
_MEASUREMENT = {"baseline_ms": 0.001, "ratio": None, "cpu_share": 1.0, "baseline_cpu_share": 1.0,
                "disturbed": False, "ratio_sound": None, "ratio_reason": None}
_BY_SCHEDULE = {"default": {"flags": [], "pass_speed": 1.0, "speed": 1.0, "spread": 0.0,
                            "baseline_spread": 0.0},
                "interleaved": {"ratios": [], "ratio_spread": None, "off_trend": False}}


def record(schedule, measurements, context=None, **analysis):
    """A record of `schedule` ("default" or "interleaved") as the program writes it, around
    `measurements` (each completed with the fields above and samples of its own time), with a
    log of a baseline and a pass spell per size whose counts follow the times, the context of
    one build on one machine updated by `context`, and the analysis' other fields by `analysis`."""
    done = [{**_MEASUREMENT, **_BY_SCHEDULE[schedule], "samples_ms": [m["ms"]] * 3, **m}
            for m in measurements]
    sizes = sorted(m["size"] for m in done)
    spells = []
    for i, m in enumerate(sorted(done, key=lambda m: m["size"])):
        count = max(1, min(2**62, round(1000 / max(abs(m["ms"]), 1e-9))))
        spells += [{"size": 0, "counts": [1000], "cpu_share": 1.0, "seconds": [2 * i, 2 * i + 1]},
                   {"size": m["size"], "counts": [count], "cpu_share": m["cpu_share"] or 1.0,
                    "seconds": [2 * i + 1, 2 * i + 2]}]
    whole = {"schedule": schedule, "rounds": 0 if schedule == "default" else 3,
             "measurements": done, "disturbed": [], "thresholds": dict(THRESHOLDS),
             "growth": None}
    if schedule == "default":
        whole["fastest_baseline_count"] = 100.0
    whole.update(analysis)
    return {"context": {"compiler": "g++ 12.2.0", "build_type": "Release", "host": "vm",
                        "cpu_model": "AMD EPYC", "cpu_count": 2, "ovel_version": "0.1.0",
                        "date": "2026-12-14T20:00:00+00:00", "arguments": [],
                        **(context or {})},
            "log": {"schedule": schedule, "sizes": sizes, "spells": spells},
            "analysis": whole}
