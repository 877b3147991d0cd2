"""plot-run and compare-peers' plot write PNG files."""

import contextlib
import io
import json
import os
import tempfile
import unittest
import unittest.mock

from ovel_tools import cli, peers, plotting, runs

from . import fixture, record

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_size(path):
    """Width and height of a PNG, from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    if not head.startswith(PNG_SIGNATURE):
        raise AssertionError(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def plot_run(*arguments, tool=cli.plot_run):
    """plot-run's (or `tool`'s) exit status and its stderr; argparse's exit counts as one."""
    err = io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
        try:
            status = tool(list(arguments))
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
        for m in at_or_below_zero["analysis"]["measurements"]:
            m["ms"] = min(m["ms"], 0.0)
        # (the second run's text, what the message says)
        cases = [
            (base.replace('"ms": 0.4291740160651775', '"ms": NaN'), "NaN is not a number"),
            (base.replace('"ms": 0.4291740160651775', '"ms": "0.43"'), "'0.43' is not a finite"),
            (base.replace('"size": 65536', '"size": "65536"'), "size '65536' is not a whole"),
            (base.replace('"date": "', '"date": 7, "_": "'), "'int' object has no attribute"),
            ("\n" + base.replace('"analysis"', '"analysed"'), "not a run JSON"),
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

    def test_the_plot_goes_to_a_png_file_never_through_a_link(self):
        def plot_run_to(out):
            return plot_run(fixture("run_base.json"), "-o", out)

        def compare_peers_to(out):
            return plot_run("--from", fixture("peers_report.json"), "--plot", out,
                            tool=cli.compare_peers)

        with tempfile.TemporaryDirectory() as tmp:
            target, link = os.path.join(tmp, "target.png"), os.path.join(tmp, "link.png")
            os.symlink(target, link)
            directory = os.path.join(tmp, "dir.png")
            os.mkdir(directory)
            fifo = os.path.join(tmp, "fifo.png")
            os.mkfifo(fifo)
            # (-o, status, message)
            cases = [(os.path.join(tmp, "x.xyz"), cli.USAGE, "does not end in .png"),
                     (os.path.join(tmp, "name"), cli.USAGE, "does not end in .png"),
                     (tmp, cli.USAGE, "does not end in .png"),
                     (link, cli.BAD_FILE, f"{link}: a symbolic link; name the file it points to"),
                     (directory, cli.BAD_FILE, f"{directory}: not a regular file"),
                     (fifo, cli.BAD_FILE, f"{fifo}: not a regular file")]
            for tool in (plot_run_to, compare_peers_to):
                with open(target, "w") as f:
                    f.write("kept")
                for out, expected, message in cases:
                    with self.subTest(tool=tool.__name__, out=out):
                        status, err = tool(out)
                        self.assertEqual(status, expected, err)
                        self.assertIn(message, err)
                        self.assertEqual(sorted(os.listdir(tmp)),
                                         ["dir.png", "fifo.png", "link.png", "target.png"])
                        with open(target) as f:
                            self.assertEqual(f.read(), "kept")
                with self.subTest(tool=tool.__name__, out=target):
                    self.assertEqual(tool(target), (0, ""))
                    self.assertGreater(png_size(target)[0], 0)
                    self.assertTrue(os.path.islink(link))

    def test_the_extremes_of_a_sound_run_are_plotted(self):
        longest = runs.load_run(fixture("run_base.json"))
        shortest = json.loads(json.dumps(longest))
        for m in longest["analysis"]["measurements"]:
            m["ms"] = 1000.0
        shortest["analysis"]["measurements"] = [dict(longest["analysis"]["measurements"][-1],
                                                     size=1048576, ms=1e-300)]
        with tempfile.TemporaryDirectory() as tmp:
            paths = []
            for name, run in (("longest", longest), ("shortest", shortest)):
                paths.append(os.path.join(tmp, f"{name}.json"))
                with open(paths[-1], "w") as f:
                    json.dump(run, f)
            out = os.path.join(tmp, "extremes.png")
            self.assertEqual(plot_run(*paths, "-o", out), (0, ""))
            self.assertGreater(png_size(out)[0], 0)

    def test_compare_peers_plot_writes_a_png(self):
        report = peers.load_report(fixture("peers_report.json"))
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "peers.png")
            plotting.plot_peers(peers.medians_of(peers.ns_per_item(report)),
                                peers.variants_in_order(report), out)
            self.assertGreater(png_size(out)[0], 0)

    def test_compare_peers_plot_ticks_its_sizes_from_1024_to_1048576(self):
        report = peers.load_report(fixture("peers_report.json"))
        captured = []
        with unittest.mock.patch.object(plotting, "save_png",
                                        lambda fig, path, **_: captured.append(fig)):
            plotting.plot_peers(peers.medians_of(peers.ns_per_item(report)),
                                peers.variants_in_order(report), "unused.png")
        axis = captured[0].axes[0].xaxis
        self.assertEqual(list(axis.get_major_locator()()), [4**k * 1024 for k in range(6)])
        self.assertEqual(axis.get_major_formatter()(65536, 0), "65536")


def grown_run():
    """A run whose time grows exactly as N from 32 to 256, with its growth recorded and 128 off
    the trend (left out of the fit)."""
    measurements = [{"size": n, "ms": 0.001 * n * (1.3 if n == 128 else 1.0),
                     "off_trend": n == 128} for n in (16, 32, 64, 128, 256)]
    return record("interleaved", measurements, {"compiler": "g++"},
                  growth={"exponent": 1.0, "low": 0.9, "high": 1.1, "from": 32, "to": 256,
                          "sizes": [32, 64, 256], "excluded": [128],
                          "interval": "bootstrap over the rounds",
                          "line": "the time per pass grows as N^1.000 (95% CI 0.900-1.100) from "
                          "32 to 256 items"})


class growth(unittest.TestCase):
    def drawn(self, run):
        """The labels of what plot_runs draws on the time-per-pass axes, and its band count."""
        captured = []
        with unittest.mock.patch.object(plotting, "save_png",
                                        lambda fig, path, **_: captured.append(fig)):
            plotting.plot_runs([("run", run)], "unused.png")
        per_pass = captured[0].axes[1]
        return ([line.get_label() for line in per_pass.get_lines()],
                len(per_pass.collections))

    def test_the_fitted_line_and_its_band_are_drawn_and_the_sizes_off_the_trend_circled(self):
        run = grown_run()
        sizes, line, low, high = plotting.fitted_line(run, points=3)
        self.assertEqual([round(n) for n in sizes], [32, 91, 256])
        for got, want in zip(line, [0.032, 0.001 * sizes[1], 0.256]):
            self.assertAlmostEqual(got, want)
        self.assertTrue(all(a <= b <= c for a, b, c in zip(low, line, high)))
        # The band turns about the fitted sizes' centre (their geometric mean) with the slopes
        # 0.9 and 1.1.
        centre = (32 * 64 * 256) ** (1 / 3)
        self.assertAlmostEqual(high[-1] / line[-1], (256 / centre) ** 0.1)
        self.assertAlmostEqual(high[0] / line[0], (centre / 32) ** 0.1)
        self.assertAlmostEqual(low[0] / line[0], (32 / centre) ** 0.1)
        self.assertEqual(plotting.off_trend_sizes(run), [128])
        labels, bands = self.drawn(run)
        self.assertEqual(labels, ["run", run["analysis"]["growth"]["line"],
                                  "off the trend of its neighbours"])
        self.assertEqual(bands, 1)
        # The per-item plot has the same fit and circles, in ns per item.
        captured = []
        with unittest.mock.patch.object(plotting, "save_png",
                                        lambda fig, path, **_: captured.append(fig)):
            plotting.plot_runs([("run", run)], "unused.png")
        _, fit, circles = captured[0].axes[0].get_lines()
        xs, ys = fit.get_data()
        for n, got, ms in zip(xs, ys, plotting.fitted_line(run)[1]):
            self.assertAlmostEqual(got, ms * 1e6 / n)
        self.assertEqual(list(circles.get_data()[1]), [0.001 * 128 * 1.3 * 1e6 / 128])
        # A record kept from before the program wrote the growth's words: the fit, unlabelled.
        del run["analysis"]["growth"]["line"]
        labels, bands = self.drawn(run)
        self.assertEqual((labels[0], labels[2:], bands), ("run", ["off the trend of its "
                                                                  "neighbours"], 1))
        self.assertTrue(labels[1].startswith("_"))  # a label Matplotlib leaves out of the legend

        run["analysis"]["growth"] = None  # the record's own marks are circled without a fit
        self.assertIsNone(plotting.fitted_line(run))
        self.assertEqual(self.drawn(run), (["run", "off the trend of its neighbours"], 0))
        for m in run["analysis"]["measurements"]:
            m["off_trend"] = False
        self.assertEqual(self.drawn(run), (["run"], 0))

    def test_a_malformed_growth_is_refused_with_status_3(self):
        with tempfile.TemporaryDirectory() as tmp:
            for key, value, message in (("exponent", "1", "'1' is not a finite number"),
                                        ("low", "x", "'x' is not a finite number"),
                                        ("sizes", [8], "it lacks 8"),
                                        ("line", 1.0, "growth.line 1.0 is not a string")):
                with self.subTest(key=key):
                    run = grown_run()
                    run["analysis"]["growth"][key] = value
                    path = os.path.join(tmp, "run.json")
                    with open(path, "w") as f:
                        json.dump(run, f)
                    status, err = plot_run(path, "-o", os.path.join(tmp, "out.png"))
                    self.assertEqual(status, cli.BAD_FILE)
                    self.assertEqual(err, f"plot-run: {path}: not a record as the program "
                                     f"writes it: {message}\n")
                    self.assertEqual(err.count("\n"), 1)

    def test_a_failed_write_leaves_the_earlier_plot_whole(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "runs.png")
            with open(out, "wb") as f:
                f.write(b"earlier plot")

            def full(descriptor):
                raise OSError(28, "No space left on device")

            with unittest.mock.patch("os.fsync", full):
                status, err = plot_run(fixture("run_base.json"), "-o", out)
            self.assertEqual(status, cli.BAD_FILE)
            self.assertIn("No space left on device", err)
            with open(out, "rb") as f:
                self.assertEqual(f.read(), b"earlier plot")
            self.assertEqual(os.listdir(tmp), ["runs.png"])


if __name__ == "__main__":
    unittest.main()
