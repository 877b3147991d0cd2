"""plot-run and compare-peers' plot write PNG files."""

import contextlib
import io
import json
import os
import tempfile
import unittest

from ovel_tools import cli, peers, plotting, runs

from . import fixture

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """Width and height of a PNG, from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if not head.startswith(PNG_SIGNATURE):
        raise AssertionError(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def plot_run(*arguments):
    """plot-run's exit status and its stderr; argparse's exit counts as one."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err):
        try:
            status = cli.plot_run(list(arguments))
        except SystemExit as exit:
            status = exit.code
    return status, err.getvalue()


class plots(unittest.TestCase):
    def test_plot_run_writes_a_png_of_two_runs(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "runs.png")
            self.assertEqual(cli.plot_run([fixture("run_base.json"),
                                           fixture("run_within_noise.json"), "-o", out]), 0)
            width, height = png_size(out)
        self.assertGreater(width, height)

    def test_only_positive_times_are_plotted(self):
        run = runs.load_run(fixture("run_base.json"))
        sizes, per_item, per_pass = plotting.run_points(run)
        self.assertEqual(sizes, [4096, 65536, 1048576])
        self.assertEqual(per_pass[0], 0.026641844496994766)
        self.assertAlmostEqual(per_item[0], 0.026641844496994766 * 1e6 / 4096)

    def test_runs_with_the_same_context_are_told_apart_by_file_name(self):
        labels = [label for label, _ in cli._labelled([fixture("run_base.json")] * 2
                                                      + [fixture("run_within_noise.json")])]
        self.assertEqual(labels[0], "g++ 12.2.0, Release, 2026-12-14 15:10, vm (run_base.json)")
        self.assertEqual(labels[2], "clang++ 14.0.6, Release, 2026-12-14 15:50, vm")

    def test_bad_input_ends_with_one_line_and_status_3_and_no_plot(self):
        with open(fixture("run_base.json")) as f:
            base = f.read()
        at_or_below_zero = json.loads(base)
        for m in at_or_below_zero["measurements"]:
            m["ms"] = min(m["ms"], 0.0)
        # (the second run's text, what the message says)
        cases = [
            (base.replace('"ms": 0.4291740160651775', '"ms": NaN'), "NaN is not a number"),
            (base.replace('"size": 65536', '"size": 4096'), "size 4096 is measured twice"),
            (base.replace('"counts": [856', '"counts_": [856'), "measurement 3 lacks counts"),
            (base.replace('"host": "vm"', '"host": 7'), "context.host 7 is not a string"),
            ("\n" + base.replace("0.99", '"0.99"', 1), "cpu_share '0.99' is neither"),
            ("", "not valid JSON"),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "runs.png")
            for position, (text, message) in enumerate(cases):
                with self.subTest(message=message):
                    path = os.path.join(tmp, f"run{position}.json")
                    with open(path, "w") as f:
                        f.write(text)
                    status, err = plot_run(fixture("run_base.json"), path, "-o", out)
                    self.assertEqual(status, cli.BAD_FILE)
                    self.assertTrue(err.startswith(f"plot-run: {path}: "), err)
                    self.assertEqual(err.count("\n"), 1, err)
                    self.assertIn(message, err)
                    self.assertFalse(os.path.exists(out))
            zero = os.path.join(tmp, "zero.json")
            with open(zero, "w") as f:
                json.dump(at_or_below_zero, f)
            for what, path, message in [
                    ("a missing run", os.path.join(tmp, "missing.json"), "No such file"),
                    ("a peers report", fixture("peers_report.json"), "not a run JSON"),
                    ("nothing above zero", zero, "nothing to plot")]:
                with self.subTest(what=what):
                    status, err = plot_run(path, "-o", out)
                    self.assertEqual(status, cli.BAD_FILE)
                    self.assertIn(message, err)
                    self.assertFalse(os.path.exists(out))

    def test_an_unwritable_plot_ends_with_status_3(self):
        with tempfile.TemporaryDirectory() as tmp:
            status, err = plot_run(fixture("run_base.json"), "-o",
                                   os.path.join(tmp, "no", "such", "dir.png"))
        self.assertEqual(status, cli.BAD_FILE)
        self.assertIn("plot-run: cannot write the plot:", err)

    def test_compare_peers_plot_writes_a_png(self):
        report = peers.load_report(fixture("peers_report.json"))
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "peers.png")
            plotting.plot_peers(peers.medians_of(peers.ns_per_item(report)),
                                peers.variants_in_order(report), out)
            self.assertGreater(png_size(out)[0], 0)


if __name__ == "__main__":
    unittest.main()
