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
    """A run as the program records it, judged: rows of (size, ms, flags, speed, cpu_share)."""
    measurements = [{"size": size, "ms": ms, "baseline_ms": 0.001, "ratio": None,
                     "counts": [10] * 10, "baseline_counts": [int(fastest * speed)] * 10,
                     "cpu_share": cpu, "baseline_cpu_share": 1.0, "flags": flags,
                     "speed": speed, "spread": 0.0, "baseline_spread": 0.0}
                    for size, ms, flags, speed, cpu in rows]
    return {"context": {"compiler": compiler, "build_type": "Release", "host": "vm",
                        "date": "2026-12-14T20:00:00+00:00", "cpu_share_threshold": 0.9,
                        "fastest_baseline_count": fastest, "slow_speed_threshold": 0.85,
                        "spread_threshold": 0.05, "speed_change_threshold": 0.1},
            "measurements": measurements}


STEADY, FLAGGED = [], ["pass unsteady"]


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
    def test_takes_per_size_the_lowest_steady_time_and_names_the_sizes_none_measured_steadily(self):
        a = self.write("a.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0),
                                             (2, 2.0, STEADY, 1.0, 1.0),
                                             (4, 3.0, STEADY, 1.0, 0.5),  # disturbed
                                             (8, 8.0, FLAGGED, 1.0, 1.0)]))
        b = self.write("b.json", judged_run([(1, 0.9, STEADY, 1.0, 1.0),
                                             (2, 1.5, FLAGGED, 1.0, 1.0),
                                             (4, 4.1, STEADY, 1.0, 1.0),
                                             (8, 7.5, FLAGGED, 1.0, 1.0)]))
        out_path = os.path.join(self.directory.name, "summary.json")
        status, out, err = self.summarize_runs(a, b, "--json", out_path)
        self.assertEqual(status, 0)
        self.assertEqual(err, "summarize-runs: no run measured these sizes steadily, so their "
                         "lowest times are taken: 8\n")

        result = runs.load_run(out_path)
        taken = [(m["size"], m["ms"], os.path.basename(m["run"])) for m in result["measurements"]]
        self.assertEqual(taken, [(1, 0.9, "b.json"), (2, 2.0, "a.json"), (4, 4.1, "b.json"),
                                 (8, 7.5, "b.json")])
        self.assertEqual([m["ratio"] for m in result["measurements"]],
                         [None, 2.0 / 0.9, 4.1 / 2.0, 7.5 / 4.1])
        self.assertEqual(result["context"]["unsteadily_measured_sizes"], [8])
        self.assertEqual(result["context"]["summary_of"], [a, b])
        self.assertEqual(out.splitlines()[-1], f"{8:>35}{7.5:12.4f} ms {7.5 / 4.1:8.4f}")
        # compare-runs takes it.
        self.assertEqual([r.change for r in runs.compare(result, result)], [0.0] * 4)

    def test_a_run_slowed_throughout_is_not_steady_however_unflagged(self):
        # The first ran at half the speed of the second all along; at 2 its time is lower by
        # chance. At 4 the second run's next baseline (at 8) was slow.
        slowed = self.write("slowed.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0),
                                                       (2, 1.9, STEADY, 1.0, 1.0),
                                                       (4, 4.0, STEADY, 1.0, 1.0),
                                                       (8, 8.0, STEADY, 1.0, 1.0)], fastest=50.0))
        fast = self.write("fast.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0),
                                                   (2, 2.0, STEADY, 1.0, 1.0),
                                                   (4, 3.9, STEADY, 1.0, 1.0),
                                                   (8, 8.5, STEADY, 0.8, 1.0)]))
        _, _, err = self.summarize_runs(slowed, fast)
        self.assertEqual(err, "summarize-runs: no run measured these sizes steadily, so their "
                         "lowest times are taken: 4, 8\n")
        steady = summary.steady_sizes([(p, runs.load_run(p)) for p in (slowed, fast)])
        self.assertEqual(steady, {(1, 1), (1, 2)})

    def test_the_baselines_around_a_pass_are_its_own_sizes_and_the_doubles(self):
        # No 4 in this run: the pass of 2 has only its own baseline, not the slow one of 8.
        gap = judged_run([(1, 1.0, STEADY, 1.0, 1.0), (2, 2.0, STEADY, 1.0, 1.0),
                          (8, 8.0, STEADY, 0.5, 1.0)])
        self.assertEqual(summary.steady_sizes([("gap.json", gap)]), {(0, 1), (0, 2)})
        # A baseline at exactly the slow-speed threshold (85% of the fastest) is fast enough.
        for speed, steady in ((0.85, {(0, 1), (0, 2), (0, 4)}), (0.849, {(0, 4)})):
            with self.subTest(speed=speed):
                run = judged_run([(1, 1.0, STEADY, 1.0, 1.0), (2, 2.0, STEADY, speed, 1.0),
                                  (4, 4.0, STEADY, 1.0, 1.0)])
                self.assertEqual(summary.steady_sizes([("run.json", run)]), steady)

    def test_refuses_runs_of_different_builds(self):
        gcc = self.write("gcc.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0)]))
        clang = self.write("clang.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0)],
                                                    compiler="clang++ 14.0.6"))
        status, out, err = self.summarize_runs(gcc, clang)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "summarize-runs: the runs differ in compiler: clang++ 14.0.6, "
                         "g++ 12.2.0\n")

    def test_refuses_runs_of_different_hosts_and_a_summary_given_as_a_run(self):
        here = self.write("here.json", judged_run([(1, 1.0, STEADY, 1.0, 1.0)]))
        there_run = judged_run([(1, 1.0, STEADY, 1.0, 1.0)])
        there_run["context"]["host"] = "other"
        status, out, err = self.summarize_runs(here, self.write("there.json", there_run))
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "summarize-runs: the runs differ in host: other, vm\n")

        summary_path = os.path.join(self.directory.name, "summary.json")
        self.assertEqual(self.summarize_runs(here, "--json", summary_path)[0], 0)
        status, out, err = self.summarize_runs(summary_path)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, f"summarize-runs: {summary_path}: a summary made by summarize-runs, "
                         f"not a run of timed_test1a; give the runs it was made of: {here}\n")

    def test_a_field_of_the_wrong_type_is_refused_naming_the_file_and_the_field(self):
        def measurement(key, value):
            return lambda run: run["measurements"][1].__setitem__(key, value)

        def context(key, value):
            return lambda run: run["context"].__setitem__(key, value)

        cases = [
            (measurement("speed", "1.0"), "measurement 2: speed '1.0' is not a finite number"),
            (measurement("speed", -0.5), "measurement 2: speed -0.5 is not a finite number"),
            (measurement("flags", "none"), "measurement 2: flags 'none' is not a list"),
            (measurement("flags", [1]), "measurement 2: flags [1] is not a list of strings"),
            (measurement("flags", None), "measurement 2: flags None is not a list"),
            (context("fastest_baseline_count", "200"),
             "context.fastest_baseline_count '200' is not a finite number"),
            (context("slow_speed_threshold", None),
             "context.slow_speed_threshold None is not a finite number"),
            (context("spread_threshold", [0.05]), "context.spread_threshold [0.05] is not a"),
        ]
        for position, (change, message) in enumerate(cases):
            with self.subTest(message=message):
                run = judged_run([(1, 1.0, STEADY, 1.0, 1.0), (2, 2.0, STEADY, 1.0, 1.0)])
                change(run)
                path = self.write(f"wrong{position}.json", run)
                status, out, err = self.summarize_runs(path)
                self.assertEqual((status, out), (3, ""))
                self.assertTrue(err.startswith(f"summarize-runs: {path}: {message}"), err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_ratio_columns_mark_ratios_that_use_a_flagged_measurement_and_count_the_strays(self):
        rows = [(s, s / 16, STEADY, 1.0, 1.0) for s in (16, 32, 64, 128)]
        rows[2] = (64, 6.0, FLAGGED, 1.0, 1.0)  # a ratio of 3.0 at 64, of 1.33 at 128
        a = self.write("a.json", judged_run(rows))
        b = self.write("b.json", judged_run([(s, s / 16, STEADY, 1.0, 1.0)
                                             for s in (16, 32, 64, 128)]))
        status, out, _ = self.summarize_runs(a, b, "--markdown")
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(lines[0], "| N | a.json | b.json | summary | taken from |")
        self.assertIn("| 64 | 3.00 * | 2.00 | 2.00 | b.json |", lines)
        self.assertIn("| 128 | 1.33 * | 2.00 | 2.00 | a.json |", lines)
        self.assertEqual(lines[-1], "| outside 1.7–2.3 from 32 up | 2 | 0 | 0 | |")


# A stand-in for replay_run: records its arguments beside OUT's directory's parent, then writes
# the run with every measurement judged steady, or fails as its first argument's name asks.
STAND_IN = """#!/usr/bin/python3
import json, os, sys
run_path, _, out = sys.argv[1:]
with open(os.environ["STAND_IN_LOG"], "a") as log:
    log.write(" ".join(sys.argv[1:]) + "\\n")
if "refused" in run_path:
    sys.exit("replay_run: " + run_path + ": nested too deeply")
with open(run_path) as f:
    run = json.load(f)
run["context"].update(fastest_baseline_count=100, slow_speed_threshold=0.85)
for m in run["measurements"]:
    m.update(flags=[], speed=1.0)
with open(out, "w") as f:
    json.dump(run, f)
"""


class older_runs(summarize_runs_case):
    """A run kept before the program judged its runs is judged by replay_run on the way."""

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
        run = judged_run([(1, 1.0, STEADY, 1.0, 1.0), (2, 2.0, STEADY, 1.0, 1.0)])
        for key in ("fastest_baseline_count", "slow_speed_threshold"):
            del run["context"][key]
        for m in run["measurements"]:
            del m["flags"], m["speed"]
        return self.write(name, run)

    def test_is_judged_by_replay_run_and_summarized_with_the_others(self):
        older, judged = self.older("older.json"), self.write("judged.json", judged_run(
            [(1, 0.5, FLAGGED, 1.0, 1.0), (2, 1.0, STEADY, 1.0, 1.0)]))
        status, out, err = self.summarize_runs(older, judged, "--replay-run", self.stand_in)
        self.assertEqual(status, 0, err)
        self.assertEqual(err, f"summarize-runs: {older}: written by an older timed_test1a; "
                         f"judged by {self.stand_in}\n")
        with open(self.log) as f:
            self.assertRegex(f.read(), f"^{older} --json /\\S+\n$")
        # The stand-in judged the older run steady at 1, so its 1.0 beats the flagged 0.5.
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
        self.assertIn(f"{older}: no steadiness judgement in the record (written by an older "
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
        self.assertTrue(all(isinstance(m["flags"], list) and m["speed"] > 0 for m in measured))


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
