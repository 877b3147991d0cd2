"""Google Benchmark's JSON read and saved compactly; compare-peers' tables from a saved run."""

import contextlib
import io
import json
import os
import tempfile
import unittest

from ovel_tools import cli, peers

from . import fixture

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
        with self.assertRaises(ValueError):
            peers.ns_per_item(report)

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


class compare_peers_from_a_saved_run(unittest.TestCase):
    def run_cli(self, *arguments):
        out = io.StringIO()
        with tempfile.TemporaryDirectory() as tmp, contextlib.redirect_stdout(out):
            cli.compare_peers(["--from", fixture("peers_report.json"), "--out", tmp]
                              + list(arguments))
            written = sorted(os.listdir(tmp))
        return out.getvalue(), written

    def test_prints_both_tables_and_plots_without_running_anything(self):
        text, written = self.run_cli("--peers", "/nonexistent/peers",
                                     "--instructions", fixture("peers_instructions.json"),
                                     "--program-output", fixture("timed_test1a_output.txt"))
        self.assertIn(ROUTER_ROW, text.splitlines())
        self.assertIn("| 4096 | 0.0287 | 0.0012 | 0.0287 | 1.001 |", text.splitlines())
        self.assertEqual(written, ["peers.png"])

    def test_instructions_missing_for_a_variant_is_an_error(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as counts:
            json.dump({"size": peers.CALLGRIND_SIZE, "instructions_per_item": {"router": 1.0}},
                      counts)
            counts.flush()
            with self.assertRaises(SystemExit) as exit:
                self.run_cli("--instructions", counts.name)
        self.assertIn("hand_virtual", str(exit.exception.code))


if __name__ == "__main__":
    unittest.main()
