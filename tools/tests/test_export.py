"""export-run: a run or a summary as Google Benchmark's JSON, read by its compare.py."""

import contextlib
import io
import json
import os
import statistics
import subprocess
import tempfile
import unittest

from ovel_tools import cli, export, runs

from . import fixture, record

# Where Debian's libbenchmark-tools puts Google Benchmark's compare.py.
COMPARE_PY = "/usr/share/benchmark/compare.py"


def interleaved(times, growth=None, date="2026-12-14T21:00:00+00:00"):
    """An interleaved run of len(times[N]) rounds: `times` {size: [ms of each round]}, its log a
    spell per size and round (ascending in even rounds, descending in odd ones, as the program
    measures them) whose count is the passes of that round's time in one second."""
    sizes = sorted(times)
    rounds = len(times[sizes[0]])
    run = record("interleaved", [{"size": n, "ms": statistics.median(t), "samples_ms": t}
                                 for n, t in times.items()],
                 {"date": date}, rounds=rounds, growth=growth)
    spells = []
    for k in range(rounds):
        for n in [0, *sizes] if k % 2 == 0 else [*reversed(sizes), 0]:
            count = 10**6 if n == 0 else round(1000 / (times[n][k] + 0.001))
            spells.append({"size": n, "counts": [count], "cpu_share": 1.0,
                           "seconds": [len(spells), len(spells) + 1]})
    run["log"]["spells"] = spells
    return run


def growth_over(sizes, exponent=1.0):
    return {"exponent": exponent, "low": exponent - 0.01, "high": exponent + 0.01,
            "from": sizes[0], "to": sizes[-1], "sizes": sizes, "excluded": [],
            "interval": "bootstrap over the rounds"}


def entries(document, run_name):
    return [e for e in document["benchmarks"] if e.get("run_name") == run_name]


class google_benchmark_json(unittest.TestCase):
    def test_each_round_is_a_repetition_followed_by_the_aggregates(self):
        run = interleaved({32: [0.1, 0.3, 0.2], 64: [0.4, 0.2, 0.9]})
        size_64 = entries(export.google_benchmark(run), "test1a/distribute/64")
        name = "test1a/distribute/64"
        self.assertEqual([e["name"] for e in size_64],
                         [name] * 3 + [f"{name}_{a}" for a in ("mean", "median", "stddev", "cv")])
        rounds, aggregates = size_64[:3], {e["aggregate_name"]: e for e in size_64[3:]}
        self.assertEqual([e["run_type"] for e in rounds], ["iteration"] * 3)
        self.assertEqual([e["repetition_index"] for e in rounds], [0, 1, 2])
        for e, ms in zip(rounds, [0.4, 0.2, 0.9]):
            self.assertAlmostEqual(e["real_time"], ms * 1e6)
            self.assertEqual(e["cpu_time"], e["real_time"])
        # Each round's count from its own spell, the odd rounds measured largest first.
        self.assertEqual([e["iterations"] for e in rounds],
                         [s["counts"][0] for s in run["log"]["spells"] if s["size"] == 64])
        for e in size_64:
            self.assertEqual((e["family_index"], e["per_family_instance_index"], e["repetitions"],
                              e["threads"], e["time_unit"]), (0, 1, 3, 1, "ns"))
        expected = {"mean": 5e5, "median": 4e5, "stddev": 0.13**0.5 * 1e6,
                    "cv": 0.13**0.5 / 0.5}
        for aggregate, value in expected.items():
            with self.subTest(aggregate=aggregate):
                e = aggregates[aggregate]
                self.assertEqual((e["run_type"], e["iterations"]), ("aggregate", 3))
                self.assertNotIn("repetition_index", e)
                self.assertAlmostEqual(e["real_time"], value)
                self.assertEqual(e["aggregate_unit"], "percentage" if aggregate == "cv" else "time")

    def test_a_default_run_s_full_seconds_are_its_repetitions(self):
        run = runs.load_run(fixture("program_run.json"))
        document = export.google_benchmark(run)
        m = next(m for m in run["analysis"]["measurements"] if m["size"] == 1024)
        pass_spell = next(s for s in run["log"]["spells"] if s["size"] == 1024)
        size_1024 = [e for e in entries(document, "test1a/distribute/1024")
                     if e["run_type"] == "iteration"]
        self.assertEqual([e["real_time"] for e in size_1024],
                         [s * 1e6 for s in m["samples_ms"]])
        self.assertEqual([e["iterations"] for e in size_1024], pass_spell["counts"][1:])
        self.assertEqual([e["per_family_instance_index"] for e in size_1024], [10] * 9)

    def test_the_context_under_google_benchmark_s_names(self):
        run = runs.load_run(fixture("program_run.json"))
        context = export.google_benchmark(run)["context"]
        self.assertEqual({k: context[k] for k in ("date", "host_name", "executable", "num_cpus",
                                                  "library_build_type", "compiler")},
                         {"date": "2026-12-14T16:32:40+00:00", "host_name": "vm",
                          "executable": "timed_test1a", "num_cpus": 2,
                          "library_build_type": "release", "compiler": "clang++ 14.0.6"})
        for build_type, expected in (("Release", "release"), ("RelWithDebInfo", "release"),
                                     ("Debug", "debug"), ("", "debug")):
            with self.subTest(build_type=build_type):
                other = dict(run, context=dict(run["context"], build_type=build_type))
                self.assertEqual(export.context(other)["library_build_type"], expected)

    def test_the_growth_becomes_the_bigo_and_rms_of_an_on_fit(self):
        # 100 and 300 ns at 32 and 64 items: c = (32*100 + 64*300) / (32^2 + 64^2) = 4.375,
        # residuals -40 and 20, RMS sqrt(1000) over the mean 200; 128, outside the fit, is not in.
        run = interleaved({32: [1e-4], 64: [3e-4], 128: [0.9]}, growth_over([32, 64], 1.2))
        big_o, rms = export.google_benchmark(run)["benchmarks"][-2:]
        self.assertEqual((big_o["name"], big_o["run_name"], big_o["aggregate_name"],
                          big_o["big_o"], big_o["time_unit"]),
                         ("test1a/distribute_BigO", "test1a/distribute", "BigO", "N", "ns"))
        self.assertAlmostEqual(big_o["real_coefficient"], 4.375)
        self.assertEqual(big_o["cpu_coefficient"], big_o["real_coefficient"])
        self.assertEqual((big_o["exponent"], big_o["exponent_low"]), (1.2, 1.2 - 0.01))
        self.assertNotIn("real_time", big_o)  # as Google Benchmark writes it: no time to compare
        self.assertEqual((rms["name"], rms["aggregate_name"], rms["aggregate_unit"]),
                         ("test1a/distribute_RMS", "RMS", "percentage"))
        self.assertAlmostEqual(rms["rms"], 1000**0.5 / 200)

    def test_the_complexity_fit_has_the_repetitions_of_the_most_sampled_size(self):
        # A summary whose sizes come from runs of 3 and 2 rounds.
        summary = interleaved({32: [1e-4] * 3, 64: [3e-4] * 3}, growth_over([32, 64]))
        del summary["log"]
        summary["analysis"]["schedule"] = runs.SUMMARY
        summary["analysis"]["measurements"][1]["samples_ms"] = [3e-4] * 2
        fit = export.google_benchmark(summary)["benchmarks"][-2:]
        self.assertEqual([(e["aggregate_name"], e["repetitions"]) for e in fit],
                         [("BigO", 3), ("RMS", 3)])

    def test_without_a_growth_there_is_no_complexity_fit(self):
        names = [e["name"] for e in export.google_benchmark(
            interleaved({32: [0.1, 0.2], 64: [0.2, 0.4]}))["benchmarks"]]
        self.assertEqual(names[-1], "test1a/distribute/64_cv")
        self.assertFalse([n for n in names if n.endswith(("_BigO", "_RMS"))])

    def test_a_summary_counts_the_passes_its_times_take_in_a_second(self):
        summary = interleaved({32: [0.25, 0.5 - 0.001]})
        del summary["log"]
        summary["analysis"]["schedule"] = runs.SUMMARY
        counts = [e["iterations"] for e in export.google_benchmark(summary)["benchmarks"]
                  if e["run_type"] == "iteration"]
        self.assertEqual(counts, [3984, 2000])

    def test_a_log_that_does_not_hold_a_count_per_sample_is_refused(self):
        run = interleaved({32: [0.1, 0.2, 0.3]})
        run["log"]["spells"] = [s for s in run["log"]["spells"] if s["seconds"][0] != 1]
        with self.assertRaisesRegex(ValueError, "size 32: the log holds 2 counts for its 3 "
                                    "samples"):
            export.google_benchmark(run)


class export_run_command(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.tmp = directory.name
        self.run_path = self.write("run.json", interleaved({32: [0.1, 0.2], 64: [0.2, 0.5]}))

    def write(self, name, document):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(document if isinstance(document, str) else json.dumps(document))
        return path

    def export_run(self, *arguments):
        """export-run's status, stdout and stderr; argparse's exit counts as a status."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            try:
                status = cli.export_run(list(arguments))
            except SystemExit as exit:
                status = exit.code
        return status, out.getvalue(), err.getvalue()

    def test_out_is_replaced_whole_with_what_standard_output_gets(self):
        status, printed, _ = self.export_run("--format", "google-benchmark", self.run_path)
        self.assertEqual(status, 0)
        out = self.write("out.json", "an earlier file")
        self.assertEqual(self.export_run("--format", "google-benchmark", self.run_path, "-o", out),
                         (0, "", ""))
        with open(out) as f:
            self.assertEqual(f.read(), printed)
        self.assertEqual(json.loads(printed)["benchmarks"][0]["name"], "test1a/distribute/32")

    def test_bad_input_ends_with_one_line_and_its_status(self):
        link = os.path.join(self.tmp, "link.json")
        kept = self.write("kept.json", "kept")
        os.symlink(kept, link)
        bare = interleaved({32: [0.1, 0.2]})
        del bare["analysis"]["measurements"][0]["samples_ms"]
        short = interleaved({32: [0.1, 0.2]})
        short["log"]["spells"] = [s for s in short["log"]["spells"] if s["seconds"][0] != 1]
        # (arguments, status, what the last line says)
        cases = [
            (["--format", "csv", self.run_path], 2, "'csv' is not a format export-run writes"),
            (["--format", "google-benchmark", self.write("not.json", {"a": 1})], 3,
             "not.json: not a run JSON"),
            (["--format", "google-benchmark", self.write("bare.json", bare)], 3,
             "bare.json: not a record as the program writes it: it lacks 'samples_ms'"),
            (["--format", "google-benchmark", self.write("short.json", short)], 3,
             "short.json: not a record as the program writes it: size 32: the log holds 1 counts"),
            (["--format", "google-benchmark", os.path.join(self.tmp, "missing.json")], 3,
             "missing.json: No such file or directory"),
            (["--format", "google-benchmark", self.run_path, "-o",
              os.path.join(self.tmp, "no-folder", "out.json")], 3, "No such file or directory"),
            (["--format", "google-benchmark", self.run_path, "-o", link], 3, "a symbolic link"),
        ]
        for arguments, status, message in cases:
            with self.subTest(message=message):
                got, printed, err = self.export_run(*arguments)
                self.assertEqual((got, printed), (status, ""))
                lines = err.splitlines()
                self.assertIn(message, lines[-1])
                if status == 3:
                    self.assertEqual(len(lines), 1, err)
        with open(kept) as f:
            self.assertEqual(f.read(), "kept")


@unittest.skipUnless(os.path.exists(COMPARE_PY), f"{COMPARE_PY} is missing: it comes with "
                     "Debian's libbenchmark-tools (tools/install-packages tests installs it)")
class compared_by_google_benchmark_s_compare_py(unittest.TestCase):
    def compare(self, base, new):
        """compare.py's output lines on the two runs exported."""
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, run in (("base", base), ("new", new)):
                paths.append(os.path.join(tmp, f"{name}.json"))
                with open(paths[-1], "w") as f:
                    json.dump(export.google_benchmark(run), f)
            done = subprocess.run(["/usr/bin/python3", COMPARE_PY, "--no-color", "benchmarks",
                                   *paths], capture_output=True, text=True, timeout=300)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.splitlines()

    def test_a_row_per_size_and_the_u_test_across_rounds(self):
        rounds = [0.10, 0.11, 0.09, 0.10, 0.12, 0.10, 0.11, 0.09, 0.10]
        base = interleaved({32: rounds, 64: [2 * t for t in rounds]}, growth_over([32, 64]))
        new = interleaved({32: rounds[::-1], 64: [4 * t for t in rounds]}, growth_over([32, 64]),
                          date="2026-12-15T21:00:00+00:00")
        lines = self.compare(base, new)
        for size in (32, 64):
            for row in ("_median", "_pvalue"):
                with self.subTest(size=size, row=row):
                    self.assertTrue(any(line.startswith(f"test1a/distribute/{size}{row} ")
                                        for line in lines), "\n".join(lines))
        p_32, p_64 = (float(next(line for line in lines
                                 if line.startswith(f"test1a/distribute/{size}_pvalue")).split()[1])
                      for size in (32, 64))
        self.assertGreater(p_32, 0.5)  # the same rounds in another order
        self.assertLess(p_64, 0.001)  # every round of NEW twice as slow
        median_64 = next(line for line in lines if line.startswith("test1a/distribute/64_median"))
        self.assertEqual(float(median_64.split()[1]), 1.0)  # +100%

    def test_one_sample_a_size_gives_rows_without_a_u_test(self):
        base = interleaved({32: [0.1], 64: [0.2]})
        lines = self.compare(base, interleaved({32: [0.1], 64: [0.3]}, date="2026-12-16"))
        self.assertTrue(any(line.startswith("test1a/distribute/64 ") for line in lines))
        self.assertFalse([line for line in lines if "_pvalue" in line])
