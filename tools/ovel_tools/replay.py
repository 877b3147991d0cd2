"""The steadiness judgement of a run kept before timed_test1a judged its runs, made by replay_run,
the program's own code for it, so that the tools never judge a run in a second way."""

import os
import subprocess
import tempfile

from . import runs

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
# Where the source tree's builds put it: tools/run-benchmark's first, then the tests' build.
BUILT = [os.path.join(ROOT, "build", tree, "bench", "replay_run")
         for tree in ("benchmark", "release")]
BUILD_COMMAND = f"cd {ROOT} && cmake --preset benchmark && cmake --build --preset benchmark"


def is_judged(run):
    """True when the record carries the judgement of its ratios: an interleaved run's spread of
    each ratio over its rounds; a default run's fastest baseline and thresholds in its context,
    and each measurement's flags, speeds and ratio's verdict."""
    context = run["context"]
    if context.get("mode") == "interleaved":
        return all("ratio_spread" in m for m in run["measurements"])
    return ("speed_difference_threshold" in context and "slow_speed_threshold" in context
            and "fastest_baseline_count" in context
            and all(k in m for m in run["measurements"]
                    for k in ("flags", "speed", "pass_speed", "ratio_sound")))


def built_replay_run():
    """The first executable replay_run of BUILT, or None."""
    return next((p for p in BUILT if os.path.isfile(p) and os.access(p, os.X_OK)), None)


def judged(path, replay_run):
    """The run at `path` with the judgement that `replay_run` gives it, checked as load_run checks
    a run. Raises ValueError, naming `path`, when replay_run fails or writes no sound run."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "judged.json")
        try:
            done = subprocess.run([replay_run, path, "--json", out], capture_output=True,
                                  text=True, errors="replace", timeout=600)
        except (OSError, subprocess.TimeoutExpired) as error:
            raise ValueError(f"{path}: cannot run {replay_run} to judge it: {error}") from None
        if done.returncode != 0:
            reason = (done.stderr.strip().splitlines() or ["no message"])[-1]
            raise ValueError(f"{path}: {replay_run} could not judge it (status "
                             f"{done.returncode}): {reason}")
        try:
            return runs.load_run(out)
        except (OSError, ValueError) as error:
            raise ValueError(f"{path}: {replay_run} wrote no sound run: {error}") from None
