"""plot-run and compare-peers' plot write PNG files."""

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

    def test_compare_peers_plot_writes_a_png(self):
        report = peers.load_report(fixture("peers_report.json"))
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "peers.png")
            plotting.plot_peers(peers.medians_of(peers.ns_per_item(report)),
                                peers.variants_in_order(report), out)
            self.assertGreater(png_size(out)[0], 0)


if __name__ == "__main__":
    unittest.main()
