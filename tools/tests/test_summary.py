"""summarize-runs: one steady run out of several, as the program's table and JSON."""

import contextlib
import io
import json
import os
import tempfile
import unittest

from ovel_tools import runs, summary

from . import fixture


def judged_run(rows, fastest=100.0, compiler="g++ 12.2.0"):
    """A default run as the program records it, judged: rows of (size, ms, ratio_sound, flags,
    pass_speed, cpu_share); each ratio is its times' own, as the program prints it."""
    ms = {row[0]: row[1] for row in rows}
    measurements = [{"size": size, "ms": t, "baseline_ms": 0.001,
                     "ratio": t / ms[size // 2] if size // 2 in ms else None,
                     "counts": [10] * 10, "baseline_counts": [int(fastest)] * 10,
                     "cpu_share": cpu, "baseline_cpu_share": 1.0, "flags": flags, "speed": 1.0,
                     "pass_speed": speed, "spread": 0.0, "baseline_spread": 0.0,
                     "ratio_sound": sound if size // 2 in ms else None,
                     "ratio_reason": None if sound else "a reason"}
                    for size, t, sound, flags, speed, cpu in rows]
    return {"context": {"compiler": compiler, "build_type": "Release", "host": "vm",
                        "mode": "default", "date": "2026-12-14T20:00:00+00:00",
                        "cpu_share_threshold": 0.9, "fastest_baseline_count": fastest,
                        "slow_speed_threshold": 0.85, "spread_threshold": 0.1,
                        "speed_difference_threshold": 0.15},
            "measurements": measurements}


def interleaved_run(rows, compiler="g++ 12.2.0"):
    """An interleaved run as the program records it: rows of (size, ms, ratio, ratio_spread)."""
    measurements = [{"size": size, "ms": t, "baseline_ms": 0.001, "ratio": r,
                     "ratio_spread": spread, "ratios": [] if r is None else [r] * 5,
                     "counts": [10] * 5, "baseline_counts": [100] * 5, "cpu_share": 1.0,
                     "baseline_cpu_share": 1.0}
                    for size, t, r, spread in rows]
    return {"context": {"compiler": compiler, "build_type": "Release", "host": "vm",
                        "mode": "interleaved", "date": "2026-12-14T21:00:00+00:00",
                        "cpu_share_threshold": 0.9, "ratio_spread_threshold": 0.1},
            "measurements": measurements}


SOUND, UNSOUND = True, False
STEADY, UNSTEADY, CHANGED = [], ["pass unsteady"], ["speed changed"]


class summarize_runs_case(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def write(self, name, run):
        path = os.path.join(self.directory.name, name)
        with open(path, "w") as f:
            json.dump(run, f)
        return path

    def summarize_runs(self, *arguments):
        """summarize-runs' exit status, its stdout and its stderr."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = summary.main(list(arguments))
        return status, out.getvalue(), err.getvalue()


class choice(summarize_runs_case):
    def test_takes_the_median_of_the_sound_ratios_and_the_lowest_steady_time(self):
        a = self.write("a.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0),
                                             (2, 2.0, SOUND, STEADY, 1.0, 1.0),  # 2.0
                                             (4, 3.0, UNSOUND, CHANGED, None, 1.0),
                                             (8, 8.0, UNSOUND, STEADY, 1.0, 1.0)]))
        b = self.write("b.json", judged_run([(1, 0.9, SOUND, STEADY, 1.0, 1.0),
                                             (2, 2.1, SOUND, STEADY, 1.0, 1.0),  # 2.33
                                             (4, 4.2, SOUND, STEADY, 1.0, 1.0),  # 2.0
                                             (8, 7.0, UNSOUND, STEADY, 1.0, 0.5)]))  # disturbed
        c = self.write("c.json", judged_run([(1, 1.1, SOUND, UNSTEADY, 1.0, 1.0),
                                             (2, 2.0, SOUND, STEADY, 1.0, 1.0),  # 1.82
                                             (4, 4.4, SOUND, STEADY, 1.0, 1.0),  # 2.2
                                             (8, 8.1, UNSOUND, STEADY, 1.0, 1.0)]))
        out_path = os.path.join(self.directory.name, "summary.json")
        status, out, err = self.summarize_runs(a, b, c, "--json", out_path)
        self.assertEqual(status, 0)
        self.assertEqual(err, "summarize-runs: no run has a sound ratio for these sizes, so "
                         "their ratios are those of the times taken: 8\n")

        result = runs.load_run(out_path)
        taken = [(m["size"], m["ms"], os.path.basename(m["run"])) for m in result["measurements"]]
        self.assertEqual(taken, [(1, 0.9, "b.json"), (2, 2.0, "a.json"), (4, 4.2, "b.json"),
                                 (8, 8.0, "a.json")])
        self.assertEqual([m["ratio"] for m in result["measurements"]],
                         [None, 2.0, 2.1, 8.0 / 4.2])
        self.assertEqual([m["ratio_sound"] for m in result["measurements"]],
                         [None, True, True, False])
        self.assertEqual([m["sound_ratios"] for m in result["measurements"]], [0, 3, 2, 0])
        self.assertEqual(result["context"]["sizes_without_a_sound_ratio"], [8])
        self.assertEqual(result["context"]["unsteadily_measured_sizes"], [])
        self.assertEqual(result["context"]["summary_of"], [a, b, c])
        # The table prints the summary's ratios, not those of the times taken.
        self.assertEqual(out.splitlines()[-3], f"{4:>35}{4.2:12.4f} ms {2.1:8.4f}")
        # compare-runs takes it.
        self.assertEqual([r.change for r in runs.compare(result, result)], [0.0] * 4)

    def test_names_the_sizes_no_run_measured_steadily_and_the_times_measured_slow(self):
        # The first run's fastest baseline counted half as much as the second's: its passes ran
        # at half the speed of the second's fastest.
        slowed = self.write("slowed.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0),
                                                       (2, 1.9, SOUND, STEADY, 1.0, 1.0),
                                                       (4, 4.0, SOUND, UNSTEADY, 1.0, 1.0)],
                                                      fastest=50.0))
        fast = self.write("fast.json", judged_run([(1, 1.1, SOUND, STEADY, 1.0, 1.0),
                                                   (2, 2.0, SOUND, STEADY, 0.9, 1.0),
                                                   (4, 3.9, UNSOUND, CHANGED, None, 1.0)]))
        status, _, err = self.summarize_runs(slowed, fast, "--markdown")
        self.assertEqual(status, 0)
        self.assertEqual(err, "summarize-runs: no run measured these sizes steadily, so their "
                         "lowest times are taken: 4\n"
                         "summarize-runs: these times were measured below the fastest speed of "
                         "the runs: 1 at 50%, 2 at 50%\n")

    def test_counts_an_interleaved_ratio_as_sound_unless_its_rounds_disagree(self):
        default = self.write("default.json", judged_run([(16, 1.0, SOUND, STEADY, 1.0, 1.0),
                                                         (32, 3.0, UNSOUND, CHANGED, None, 1.0),
                                                         (64, 6.0, UNSOUND, CHANGED, None, 1.0)]))
        agreeing = self.write("agreeing.json", interleaved_run([(16, 1.1, None, None),
                                                                (32, 2.1, 1.9, 0.04),
                                                                (64, 4.4, 2.1, 0.3)]))
        status, out, err = self.summarize_runs(default, agreeing, "--markdown")
        self.assertEqual(status, 0)
        self.assertEqual(err, "summarize-runs: no run has a sound ratio for these sizes, so "
                         "their ratios are those of the times taken: 64\n")
        lines = out.splitlines()
        self.assertEqual(lines[0], "| N | default.json | agreeing.json | summary | time from | "
                         "at speed |")
        self.assertIn("| 16 |  |  |  | default.json | 100% |", lines)
        self.assertIn("| 32 | 3.00 * | 1.90 | 1.90 | agreeing.json |  |", lines)
        self.assertIn("| 64 | 2.00 * | 2.10 * | 2.10 * | agreeing.json |  |", lines)
        self.assertEqual(lines[-2], "| outside 1.7–2.3 from 32 up | 1 | 0 | 0 | | |")
        self.assertEqual(lines[-1], "| unsound from 32 up | 2 | 1 | 1 | | |")

    def test_refuses_runs_of_different_builds_or_hosts_and_a_summary_given_as_a_run(self):
        gcc = self.write("gcc.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)]))
        clang = self.write("clang.json", interleaved_run([(1, 1.0, None, None)],
                                                         compiler="clang++ 14.0.6"))
        status, out, err = self.summarize_runs(gcc, clang)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "summarize-runs: the runs differ in compiler: clang++ 14.0.6, "
                         "g++ 12.2.0\n")

        there_run = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)])
        there_run["context"]["host"] = "other"
        status, out, err = self.summarize_runs(gcc, self.write("there.json", there_run))
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "summarize-runs: the runs differ in host: other, vm\n")

        summary_path = os.path.join(self.directory.name, "summary.json")
        self.assertEqual(self.summarize_runs(gcc, "--json", summary_path)[0], 0)
        status, out, err = self.summarize_runs(summary_path)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, f"summarize-runs: {summary_path}: a summary made by summarize-runs, "
                         f"not a run of timed_test1a; give the runs it was made of: {gcc}\n")

    def test_a_field_of_the_wrong_type_is_refused_naming_the_file_and_the_field(self):
        def measurement(key, value):
            return lambda run: run["measurements"][1].__setitem__(key, value)

        def context(key, value):
            return lambda run: run["context"].__setitem__(key, value)

        default = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0), (2, 2.0, SOUND, STEADY, 1.0, 1.0)])
        spread = interleaved_run([(1, 1.0, None, None), (2, 2.0, 2.0, 0.01)])
        cases = [
            (default, measurement("speed", "1.0"),
             "measurement 2: speed '1.0' is not a finite number"),
            (default, measurement("speed", -0.5),
             "measurement 2: speed -0.5 is not a finite number"),
            (default, measurement("pass_speed", "fast"),
             "measurement 2: pass_speed 'fast' is neither a finite number"),
            (default, measurement("flags", "none"), "measurement 2: flags 'none' is not a list"),
            (default, measurement("flags", [1]),
             "measurement 2: flags [1] is not a list of strings"),
            (default, measurement("ratio_sound", "yes"),
             "measurement 2: ratio_sound 'yes' is neither true, false nor null"),
            (default, context("fastest_baseline_count", "200"),
             "context.fastest_baseline_count '200' is not a finite number"),
            (default, context("slow_speed_threshold", None),
             "context.slow_speed_threshold None is not a finite number"),
            (default, context("speed_difference_threshold", [0.15]),
             "context.speed_difference_threshold [0.15] is not a"),
            (spread, measurement("ratio_spread", -1),
             "measurement 2: ratio_spread -1 is neither a finite number"),
            (spread, context("ratio_spread_threshold", "0.1"),
             "context.ratio_spread_threshold '0.1' is not a finite number"),
        ]
        for position, (run, change, message) in enumerate(cases):
            with self.subTest(message=message):
                run = json.loads(json.dumps(run))
                change(run)
                path = self.write(f"wrong{position}.json", run)
                status, out, err = self.summarize_runs(path)
                self.assertEqual((status, out), (3, ""))
                self.assertTrue(err.startswith(f"summarize-runs: {path}: {message}"), err)
                self.assertEqual(err.count("\n"), 1, err)


# A stand-in for replay_run: records its arguments beside OUT's directory's parent, then writes
# the run with every ratio judged sound, or fails as its first argument's name asks.
STAND_IN = """#!/usr/bin/python3
import json, os, sys
run_path, _, out = sys.argv[1:]
with open(os.environ["STAND_IN_LOG"], "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\\n")
if "refused" in run_path:
    sys.exit("replay_run: " + run_path + ": nested too deeply")
with open(run_path) as f:
    run = json.load(f)
run["context"].update(fastest_baseline_count=100, slow_speed_threshold=0.85,
                      speed_difference_threshold=0.15)
for i, m in enumerate(run["measurements"]):
    m.update(flags=[], speed=1.0, pass_speed=1.0, ratio_sound=True if i else None)
with open(out, "w") as f:
    json.dump(run, f)
"""


class older_runs(summarize_runs_case):
    """A run kept before the program judged its ratios is judged by replay_run on the way."""

    def setUp(self):
        super().setUp()
        self.stand_in = self.write("replay_run", {})
        with open(self.stand_in, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.stand_in, 0o755)
        self.log = os.path.join(self.directory.name, "calls")
        os.environ["STAND_IN_LOG"] = self.log
        self.addCleanup(os.environ.pop, "STAND_IN_LOG")

    def older(self, name):
        """A run as an older program kept it: judged by its own rule, without the ratios'."""
        run = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0), (2, 2.0, SOUND, STEADY, 1.0, 1.0)])
        del run["context"]["speed_difference_threshold"]
        run["context"]["speed_change_threshold"] = 0.1
        for m in run["measurements"]:
            del m["pass_speed"], m["ratio_sound"], m["ratio_reason"]
        return self.write(name, run)

    def test_is_judged_by_replay_run_and_summarized_with_the_others(self):
        older, judged = self.older("older.json"), self.write("judged.json", judged_run(
            [(1, 0.5, SOUND, UNSTEADY, 1.0, 1.0), (2, 1.0, SOUND, STEADY, 1.0, 1.0)]))
        status, out, err = self.summarize_runs(older, judged, "--replay-run", self.stand_in)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, f"summarize-runs: {older}: written by an older timed_test1a; "
                         f"judged by {self.stand_in}\n")
        with open(self.log) as f:
            self.assertRegex(f.read(), f"^{older} --json /\\S+\n$")
        # The stand-in judged the older run steady at 1, so its 1.0 beats the unsteady 0.5.
        self.assertEqual(out.splitlines()[5], f"{1:>35}{1.0:12.4f} ms ")

    def test_a_failed_judgement_or_no_replay_run_ends_with_status_3_and_says_what_to_do(self):
        refused = self.older("refused.json")
        status, out, err = self.summarize_runs(refused, "--replay-run", self.stand_in)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, f"summarize-runs: {refused}: {self.stand_in} could not judge it "
                         f"(status 1): replay_run: {refused}: nested too deeply\n")

        older = self.older("older.json")
        built, summary.replay.BUILT = summary.replay.BUILT, [self.log]  # no such file
        self.addCleanup(setattr, summary.replay, "BUILT", built)
        status, out, err = self.summarize_runs(older)
        self.assertEqual((status, out), (3, ""))
        self.assertIn(f"{older}: no judgement of its ratios in the record (written by an older "
                      "timed_test1a), and no replay_run to judge it with; build it with: cd ", err)
        self.assertTrue(err.endswith(" && cmake --preset benchmark && cmake --build --preset "
                                     "benchmark\n"), err)

    @unittest.skipUnless(os.environ.get("OVEL_REPLAY_RUN"), "OVEL_REPLAY_RUN names no replay_run")
    def test_the_built_replay_run_judges_a_kept_run(self):
        out_path = os.path.join(self.directory.name, "summary.json")
        status, _, err = self.summarize_runs(fixture("program_run.json"), "--json", out_path,
                                             "--replay-run", os.environ["OVEL_REPLAY_RUN"])
        self.assertEqual(status, 0, err)
        self.assertIn("judged by", err)
        measured = runs.load_run(out_path)["measurements"]
        self.assertEqual(len(measured), 21)
        self.assertTrue(all(isinstance(m["flags"], list) and m["ratio_sound"] in (True, False)
                            for m in measured[1:]))


class table(unittest.TestCase):
    def test_of_a_run_is_the_table_the_program_printed_for_it(self):
        with open(fixture("program_run.txt")) as f:
            printed = f.read()
        run = runs.load_run(fixture("program_run.json"))
        self.assertEqual(summary.program_table(run["measurements"]), printed)

    def test_writes_an_infinite_ratio_as_the_program_does(self):
        measurements = [{"size": 1, "ms": 0.0, "baseline_ms": 1e-05},
                        {"size": 2, "ms": 0.0, "baseline_ms": 1e-05},
                        {"size": 4, "ms": 0.5, "baseline_ms": 1e-05}]
        lines = summary.program_table(measurements).splitlines()
        self.assertEqual(lines[4:], ["Baseline time: 1e-05",
                                     f"{1:>35}{'0.0000':>12} ms ",
                                     "Baseline time: 0.0000",
                                     f"{2:>35}{'0.0000':>12} ms {'-nan':>8}",
                                     "Baseline time: 0.0000",
                                     f"{4:>35}{'0.5000':>12} ms {'inf':>8}"])


if __name__ == "__main__":
    unittest.main()
