"""compare-runs: two runs of the program, size by size, with a Mann-Whitney U test on the counts."""

import contextlib
import io
import unittest

from ovel_tools import cli, runs

from . import fixture

BASE = fixture("run_base.json")
SLOW = fixture("run_twice_as_slow.json")  # every count of BASE halved, the baseline's too
NOISE = fixture("run_within_noise.json")  # drawn from rates 1% lower, with 3% noise


def compare(base, new):
    return runs.compare(runs.load_run(base), runs.load_run(new))


def exit_status(*arguments):
    """compare-runs' exit status, its stdout and its stderr."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        status = cli.compare_runs(list(arguments))
    return status, out.getvalue(), err.getvalue()


class fixture_runs(unittest.TestCase):
    def test_a_run_against_itself_shows_no_change(self):
        rows = compare(BASE, BASE)
        self.assertEqual([r.size for r in rows], [1, 4096, 65536, 1048576])
        for r in rows:
            with self.subTest(size=r.size):
                self.assertEqual(r.p, 1.0)
                self.assertIsNone(r.slower)
                self.assertEqual(r.change, None if r.size == 1 else 0.0)
        self.assertEqual(exit_status(BASE, BASE, "--fail-above", "0")[0], 0)

    def test_a_run_twice_as_slow_is_significantly_slower_by_100_percent(self):
        rows = compare(BASE, SLOW)
        for r in rows:
            with self.subTest(size=r.size):
                self.assertLess(r.p, 0.05)
                self.assertEqual(r.slower, "NEW")
                if r.size > 1:
                    self.assertAlmostEqual(r.change, 100.0, delta=0.5)
        status, _, err = exit_status(BASE, SLOW, "--fail-above", "50")
        self.assertEqual(status, 1)
        self.assertIn("N = 4096, 65536, 1048576", err)
        self.assertEqual(exit_status(BASE, SLOW, "--fail-above", "150")[0], 0)

    def test_the_faster_new_run_is_named_as_such_and_passes_the_guard(self):
        rows = compare(SLOW, BASE)
        self.assertEqual({r.slower for r in rows}, {"BASE"})
        self.assertAlmostEqual(rows[-1].change, -50.0, delta=0.5)
        self.assertEqual(exit_status(SLOW, BASE, "--fail-above", "0")[0], 0)

    def test_a_difference_within_the_noise_is_not_significant(self):
        rows = compare(BASE, NOISE)
        self.assertTrue(any(r.change is not None and r.change > 1 for r in rows))
        for r in rows:
            with self.subTest(size=r.size):
                self.assertGreater(r.p, 0.05)
                self.assertIsNone(r.slower)
        self.assertEqual(exit_status(BASE, NOISE, "--fail-above", "0")[0], 0)


class table(unittest.TestCase):
    def test_markdown_rows_show_figures_change_p_and_verdict(self):
        status, out, _ = exit_status(BASE, SLOW)
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertIn("| 4096 | 0.0266 | 0.0533 | +100.0% | 0.0022 | NEW |", lines)
        self.assertIn("| 1 | -0.0000 | -0.0000 | n/a | 0.0022 | NEW |", lines)

    def test_a_pass_or_baseline_with_too_little_cpu_is_marked(self):
        _, out, _ = exit_status(BASE, NOISE)  # NOISE: the pass at 65536, the baseline at 4096
        self.assertIn("| 65536 * |", out)
        self.assertIn("| 4096 * |", out)
        self.assertIn("| 1048576 |", out)

    def test_an_unreadable_run_exits_2_with_a_message(self):
        status, _, err = exit_status(BASE, fixture("peers_report.json"))
        self.assertEqual(status, 2)
        self.assertIn("not a run JSON", err)


class percent_change(unittest.TestCase):
    def test_only_positive_times_have_a_percentage(self):
        cases = [(1.0, 2.0, 100.0), (2.0, 1.0, -50.0), (0.0, 1.0, None), (-1e-7, 1.0, None),
                 (1.0, 0.0, None), (1.0, -0.5, None)]
        for base, new, expected in cases:
            with self.subTest(base=base, new=new):
                self.assertEqual(runs.percent_change(base, new), expected)

    def test_a_size_without_a_percentage_never_fails_the_guard(self):
        slower_at_zero = runs.size_comparison(1, -1e-7, 1e-7, None, 1e-4, "NEW", False)
        self.assertEqual(runs.significantly_slower([slower_at_zero], 0.0), [])


if __name__ == "__main__":
    unittest.main()
