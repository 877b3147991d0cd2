"""Google Benchmark's JSON read and saved compactly; compare-peers' tables from a saved run."""

import contextlib
import io
import json
import os
import signal
import tempfile
import unittest
from unittest import mock

from ovel_tools import cli, peers

from . import fixture, run_into_closed_pipe
from .test_plotting import PNG_SIGNATURE, png_size

# ns per item of the fixture's repetitions, as written into it
ROUTER_ROW = ("| `router` | 7.00 ±12% (1.00) | 7.00 ±0% (2.00) | 14.00 ±0% (2.00) "
              "| 102.0 | 1.000 |")
FLOOR_ROW = "| `floor` | 2.80 ±0% (0.40) | 1.40 ±0% (0.40) | 3.50 ±0% (0.50) | 40.0 | 0.392 |"


class google_benchmark_json(unittest.TestCase):
    def setUp(self):
        self.report = peers.load_report(fixture("peers_report.json"))

    def test_reads_each_repetition_per_item_and_skips_aggregates(self):
        samples = peers.ns_per_item(self.report)
        self.assertEqual(samples[("router", 1024)], [6, 7, 8])
        self.assertEqual(samples[("hand_virtual", 65536)], [3.5, 3.5, 3.5])
        self.assertEqual(len(samples), 10)

    def test_variants_come_in_registration_order_not_run_order(self):
        self.assertEqual(peers.variants_in_order(self.report), ["router", "hand_virtual", "floor"])

    def test_a_failed_validation_is_reported_and_not_timed(self):
        report = {"benchmarks": [
            {"name": "floor/1024", "run_name": "floor/1024", "run_type": "iteration",
             "error_occurred": True, "real_time": 0, "time_unit": "ns"},
            {"name": "router/1024", "run_name": "router/1024", "run_type": "iteration",
             "real_time": 1024, "time_unit": "ns"}]}
        self.assertEqual(peers.failed_variants(report), ["floor/1024"])
        self.assertEqual(dict(peers.ns_per_item(report)), {("router", 1024): [1.0]})

    def test_other_time_units_are_refused(self):
        report = {"benchmarks": [{"name": "router/1024", "run_name": "router/1024",
                                  "run_type": "iteration", "real_time": 1, "time_unit": "ms"}]}
        with self.assertRaisesRegex(ValueError, "time unit 'ms', expected ns"):
            peers.check_report(report, "report")

    def test_not_a_report_is_refused(self):
        with self.assertRaisesRegex(ValueError, "not a Google Benchmark JSON report"):
            peers.load_report(fixture("run_base.json"))

    def test_the_compact_copy_analyses_the_same_and_is_one_line_per_repetition(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "peers.json")
            peers.save_report(self.report, path)
            with open(path) as f:
                lines = f.read().splitlines()
            again = peers.load_report(path)
        self.assertEqual(peers.ns_per_item(again), peers.ns_per_item(self.report))
        self.assertEqual(peers.variants_in_order(again), peers.variants_in_order(self.report))
        self.assertEqual(again["context"], self.report["context"])
        repetitions = [b for b in self.report["benchmarks"] if b["run_type"] == "iteration"]
        self.assertEqual(len(lines), len(repetitions) + 3)


class tables(unittest.TestCase):
    def setUp(self):
        report = peers.load_report(fixture("peers_report.json"))
        self.samples = peers.ns_per_item(report)
        self.names = peers.variants_in_order(report)

    def test_ratio_table_gives_median_spread_ratio_and_instructions(self):
        instructions = peers.load_instructions(fixture("peers_instructions.json"))
        lines = peers.ratio_table(self.samples, instructions, self.names).splitlines()
        self.assertEqual(len(lines), 2 + len(self.names))
        self.assertEqual(lines[2], ROUTER_ROW)
        self.assertEqual(lines[4], FLOOR_ROW)

    def test_ratio_table_without_instructions_has_no_instruction_columns(self):
        lines = peers.ratio_table(self.samples, {}, self.names).splitlines()
        self.assertEqual(lines[2], ROUTER_ROW.rsplit(" | 102.0", 1)[0] + " |")

    def test_cross_check_sets_the_program_beside_the_router_from_4096_up(self):
        program = {1024: (0.0070, 0.0), 4096: (0.0287, 0.0012), 65536: (0.4305, 0.0)}
        lines = peers.cross_check_table(peers.medians_of(self.samples), program).splitlines()
        # router at 4096: 7 ns * 4096 = 0.028672 ms; at 65536: 0.458752 ms
        self.assertEqual(lines[2:], ["| 4096 | 0.0287 | 0.0012 | 0.0287 | 1.001 |",
                                     "| 65536 | 0.4305 | 0.0000 | 0.4588 | 0.938 |"])


def _set(key, value, position=0):
    """A change of the fixture report: sets `key` of its benchmark at `position`."""
    def change(report):
        report["benchmarks"][position][key] = value
    return change


def _drop_where(test):
    def change(report):
        report["benchmarks"] = [b for b in report["benchmarks"] if not test(b)]
    return change


# (what is wrong, a change of the fixture report, what the message says)
MALFORMED_REPORTS = [
    ("real_time NaN", _set("real_time", float("nan")), "NaN is not a number JSON allows"),
    ("real_time a string", _set("real_time", "3670016"), "'3670016' is not a finite number"),
    ("real_time zero", _set("real_time", 0), "a real_time of zero or below"),
    ("run_name without a size", _set("run_name", "floor"), "not enough values to unpack"),
    ("no run_name", lambda r: r["benchmarks"][0].pop("run_name"), "a benchmark lacks 'run_name'"),
    ("time unit ms", _set("time_unit", "ms"), "time unit 'ms', expected ns"),
    ("error_occurred a string", _set("error_occurred", "no"), "error_occurred 'no' is not true"),
    ("family_index a string", _set("family_index", "2"), "'<' not supported"),
    ("a benchmark a list", lambda r: r["benchmarks"].append([]), "'list' object has no attribute"),
    ("benchmarks an object", lambda r: r.update(benchmarks={}), "no 'benchmarks' list"),
    ("no benchmarks", lambda r: r.pop("benchmarks"), "not a Google Benchmark JSON report"),
    ("no hand_virtual", _drop_where(lambda b: b["run_name"].startswith("hand_virtual")),
     "no timing for hand_virtual\n"),
    ("floor not at 65536", _drop_where(lambda b: b["run_name"] == "floor/65536"),
     "no timing for floor at N = 65536"),
]


class compare_peers_from_a_saved_run(unittest.TestCase):
    """compare-peers --from, run in a directory holding a committed docs/results/peers.png."""

    COMMITTED = b"the committed plot"

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.plot = os.path.join(self.tmp, "docs", "results", "peers.png")
        os.makedirs(os.path.dirname(self.plot))
        with open(self.plot, "wb") as f:
            f.write(self.COMMITTED)

    def write(self, name, content):
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def run_cli(self, *arguments, saved=fixture("peers_report.json")):
        """compare-peers' status, stdout and stderr, run in the temporary directory."""
        out, err = io.StringIO(), io.StringIO()
        cwd = os.getcwd()
        os.chdir(self.tmp)
        try:
            with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
                try:
                    status = cli.compare_peers(["--from", saved] + list(arguments))
                except SystemExit as exit:
                    status = exit.code
        finally:
            os.chdir(cwd)
        return status, out.getvalue(), err.getvalue()

    def files(self):
        return sorted(os.path.relpath(os.path.join(d, f), self.tmp)
                      for d, _, names in os.walk(self.tmp) for f in names)

    def committed_plot(self):
        with open(self.plot, "rb") as f:
            return f.read()

    def test_prints_both_tables_and_writes_nothing_without_running_anything(self):
        status, text, _ = self.run_cli("--peers", "/nonexistent/peers",
                                       "--instructions", fixture("peers_instructions.json"),
                                       "--program-output", fixture("run_base.json"))
        self.assertEqual(status, 0)
        self.assertIn(ROUTER_ROW, text.splitlines())
        # the record's 0.02664 ms at 4096 over peers' 0.0287
        self.assertIn("| 4096 | 0.0266 | 0.0000 | 0.0287 | 0.929 |", text.splitlines())
        self.assertEqual(self.files(), [os.path.join("docs", "results", "peers.png")])
        self.assertEqual(self.committed_plot(), self.COMMITTED)

    def test_a_reader_that_went_away_ends_it_by_the_signal_without_a_traceback(self):
        done = run_into_closed_pipe("compare-peers", "--from", fixture("peers_report.json"))
        self.assertEqual((done.returncode, done.stderr), (-signal.SIGPIPE, ""))

    def test_the_plot_is_drawn_only_where_asked(self):
        self.assertEqual(self.run_cli("--plot", "elsewhere.png")[0], 0)
        self.assertEqual(png_size(os.path.join(self.tmp, "elsewhere.png"))[0] > 0, True)
        self.assertEqual(self.committed_plot(), self.COMMITTED)
        self.assertEqual(self.run_cli("--plot", self.plot)[0], 0)
        self.assertTrue(self.committed_plot().startswith(PNG_SIGNATURE))

    def test_out_is_for_new_runs_only(self):
        status, _, err = self.run_cli("--out", self.tmp)
        self.assertEqual(status, cli.USAGE)
        self.assertIn("with --from give --plot", err)
        self.assertEqual(self.committed_plot(), self.COMMITTED)

    def test_a_variant_that_failed_its_check_ends_with_status_1(self):
        report = peers.load_report(fixture("peers_report.json"))
        report["benchmarks"][0].update(error_occurred=True, error_message="floor: wrong items")
        status, out, err = self.run_cli(saved=self.write("failed.json", report))
        self.assertEqual((status, out), (cli.FAILED, ""))
        self.assertEqual(err, "compare-peers: failed their validation: floor/1048576\n")

    def test_a_malformed_saved_run_ends_with_one_line_and_status_3(self):
        with open(fixture("peers_report.json")) as f:
            text = f.read()
        cases = [(what, change, message) for what, change, message in MALFORMED_REPORTS]
        cases += [("not JSON", "{", "not valid JSON"), ("missing", None, "No such file")]
        for position, (what, change, message) in enumerate(cases):
            with self.subTest(what=what):
                path = os.path.join(self.tmp, f"report{position}.json")
                if isinstance(change, str):
                    self.write(path, change)
                elif change:
                    report = json.loads(text)
                    change(report)
                    self.write(path, report)
                status, out, err = self.run_cli("--plot", "p.png", saved=path)
                self.assertEqual((status, out), (cli.BAD_FILE, ""))
                self.assertEqual(err.count("\n"), 1, err)
                self.assertTrue(err.startswith(f"compare-peers: {path}: "), err)
                self.assertIn(message, err)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "p.png")))

    def test_malformed_instruction_counts_or_program_output_end_with_status_3(self):
        counts = {"size": peers.CALLGRIND_SIZE,
                  "instructions_per_item": {"router": 102.0, "hand_virtual": 102.0,
                                            "floor": 40.0}}
        program = fixture("run_base.json")
        with open(program) as f:
            bare = json.load(f)
        del bare["analysis"]["measurements"][2]["baseline_ms"]
        # (the counts, the program output, what the message says)
        cases = [
            ({**counts, "size": 1024}, program, "counted at N = 1024"),
            ({**counts, "instructions_per_item": {**counts["instructions_per_item"],
                                                  "floor": "40"}}, program, "floor: '40' is"),
            ({**counts, "instructions_per_item": {**counts["instructions_per_item"],
                                                  "floor": 0}}, program, "floor: 0 is not"),
            ([], program, "not saved instruction counts"),
            ({"size": peers.CALLGRIND_SIZE, "instructions_per_item": {"router": 1.0}},
             program, "no instruction count for hand_virtual, floor"),
            (counts, fixture("peers_report.json"), "not a run JSON"),
            (counts, self.write("bare.json", bare), "bare.json: not a record as the program "
             "writes it: it lacks 'baseline_ms'"),
            (counts, fixture("peers_instructions.json"), "not a run JSON"),
            (counts, os.path.join(self.tmp, "missing.txt"), "No such file"),
            (counts, self.write("table.txt", "Test 1a\nBaseline time: 0\n   4096   0.0287 ms\n"),
             "not valid JSON"),
        ]
        for position, (saved, output, message) in enumerate(cases):
            with self.subTest(message=message):
                path = self.write(f"counts{position}.json", saved)
                status, out, err = self.run_cli("--instructions", path,
                                                "--program-output", output)
                self.assertEqual((status, out), (cli.BAD_FILE, ""))
                self.assertEqual(err.count("\n"), 1, err)
                self.assertIn(message, err)


class compare_peers_running_a_new_run(unittest.TestCase):
    """A stand-in for peers that writes the fixture report where it is asked to, then exits."""

    def fake_peers(self, tmp, status):
        path = os.path.join(tmp, "peers")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nfor a; do case $a in --benchmark_out=*) cp "
                    f"'{fixture('peers_report.json')}' \"${{a#--benchmark_out=}}\";; esac; done\n"
                    f"exit {status}\n")
        os.chmod(path, 0o755)
        return path

    def test_the_run_is_saved_plotted_and_failures_have_their_status(self):
        # (what, the stand-in's status, --out below the temporary directory, status, files)
        cases = [("a sound run", 0, "out", 0, ["peers.json", "peers.png"]),
                 ("peers fails", 1, "out", cli.FAILED, []),
                 ("out below a file", 0, "file/out", cli.BAD_FILE, None)]
        for what, peers_status, out, expected, written in cases:
            with self.subTest(what=what), tempfile.TemporaryDirectory() as tmp:
                open(os.path.join(tmp, "file"), "w").close()
                out = os.path.join(tmp, out)
                # peers' own output goes to stderr, which must be a file then
                with tempfile.TemporaryFile("w+") as err_file:
                    with contextlib.redirect_stdout(io.StringIO()), \
                            contextlib.redirect_stderr(err_file):
                        status = cli.compare_peers(["--peers", self.fake_peers(tmp, peers_status),
                                                    "--no-callgrind", "--repetitions", "1",
                                                    "--out", out])
                    err_file.seek(0)
                    err = err_file.read()
                self.assertEqual(status, expected, err)
                if written is not None:
                    self.assertEqual(sorted(os.listdir(out)) if os.path.isdir(out) else [],
                                     written)
                if status:
                    self.assertEqual(err.count("\n"), 1, err)

    def test_a_run_that_fails_or_cannot_start_is_not_counted_and_has_status_4(self):
        with tempfile.TemporaryDirectory() as tmp:
            for tool in ("valgrind", "callgrind_annotate"):  # stand-ins that must not be run
                with open(os.path.join(tmp, tool), "w") as f:
                    f.write("#!/bin/sh\nexit 99\n")
                os.chmod(os.path.join(tmp, tool), 0o755)
            path = {"PATH": tmp + os.pathsep + os.environ.get("PATH", "")}
            for what, program in (("peers fails", self.fake_peers(tmp, 1)),
                                  ("no such peers", os.path.join(tmp, "missing"))):
                with self.subTest(what=what), mock.patch.dict(os.environ, path), \
                        tempfile.TemporaryFile("w+") as err_file:
                    with contextlib.redirect_stdout(io.StringIO()), \
                            contextlib.redirect_stderr(err_file):
                        status = cli.compare_peers(["--peers", program, "--repetitions", "1",
                                                    "--out", os.path.join(tmp, "out")])
                    err_file.seek(0)
                    err = err_file.read()
                self.assertEqual(status, cli.FAILED, err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_without_valgrind_names_the_package_to_install(self):
        with tempfile.TemporaryDirectory() as tmp, mock.patch.dict(os.environ, {"PATH": tmp}):
            err = io.StringIO()
            with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
                status = cli.compare_peers(["--peers", self.fake_peers(tmp, 0), "--out", tmp])
        self.assertEqual(status, cli.MISSING_PACKAGE)
        self.assertEqual(err.getvalue(), "compare-peers: counting instructions needs valgrind, "
                         "which is not installed; install it with: sudo apt-get install "
                         "valgrind\n")


if __name__ == "__main__":
    unittest.main()
