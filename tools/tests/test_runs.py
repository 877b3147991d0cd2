"""compare-runs: two runs of the program, size by size, with a Mann-Whitney U test on the samples
each time rests on; and the check of a record."""

import contextlib
import io
import json
import os
import signal
import tempfile
import unittest
import unittest.mock

from ovel_tools import cli, fault, runs

from . import fixture, record, run_into_closed_pipe

BASE = fixture("run_base.json")
SLOW = fixture("run_twice_as_slow.json")  # every count of BASE halved, so each sample doubled
NOISE = fixture("run_within_noise.json")  # drawn from rates 1% lower, with 3% noise


def compare(base, new):
    return runs.compare(*(runs.read(path, runs.compared)[1] for path in (base, new)))


def exit_status(*arguments):
    """compare-runs' exit status, its stdout and its stderr; argparse's exit counts as one."""
    out, err = io.StringIO(), io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
        try:
            status = cli.compare_runs(list(arguments))
        except SystemExit as exit:
            status = exit.code
    return status, out.getvalue(), err.getvalue()


def load(path):
    with open(path) as f:
        return json.load(f)


class written_runs(unittest.TestCase):
    """A temporary directory to write runs into."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self._tmp.cleanup)

    def write(self, name, content):
        """Writes `content` (a run or the text of a file) as `name`; returns the path."""
        path = os.path.join(self._tmp.name, name)
        with open(path, "wb" if isinstance(content, bytes) else "w") as f:
            f.write(content if isinstance(content, (str, bytes)) else json.dumps(content))
        return path

    def with_sizes(self, path, sizes):
        """The run at `path` with only the measurements of `sizes`, written beside the others."""
        run = load(path)
        run["analysis"]["measurements"] = [m for m in run["analysis"]["measurements"]
                                           if m["size"] in sizes]
        return self.write(f"{os.path.basename(path)}-{'-'.join(map(str, sizes))}.json", run)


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
        # At 1 item the pass takes as long as the baseline, so both runs' samples are about zero
        # once it is subtracted: no difference there.
        self.assertEqual((rows[0].size, rows[0].slower), (1, None))
        for r in rows[1:]:
            with self.subTest(size=r.size):
                self.assertLess(r.p, 0.05)
                self.assertEqual(r.slower, "NEW")
                self.assertAlmostEqual(r.change, 100.0, delta=0.5)
        status, _, err = exit_status(BASE, SLOW, "--fail-above", "50")
        self.assertEqual(status, cli.FAILED)
        self.assertIn("N = 4096, 65536, 1048576", err)
        self.assertEqual(exit_status(BASE, SLOW, "--fail-above", "150")[0], 0)

    def test_the_faster_new_run_is_named_as_such_and_passes_the_guard(self):
        rows = compare(SLOW, BASE)
        self.assertEqual([r.slower for r in rows], [None, "BASE", "BASE", "BASE"])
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


class table(written_runs):
    def test_markdown_rows_show_figures_change_p_and_verdict(self):
        status, out, _ = exit_status(BASE, SLOW)
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(lines[3:6], ["| N | BASE ms/pass | NEW ms/pass | change | p | slower |",
                                      "|--:|--:|--:|--:|--:|:--|",
                                      "| 1 | -0.0000 | -0.0000 | n/a | 0.93 | no significant "
                                      "difference |"])
        self.assertIn("| 4096 | 0.0266 | 0.0533 | +100.0% | 0.00041 | NEW |", lines)

    def test_a_pass_or_baseline_with_too_little_cpu_is_marked(self):
        _, out, _ = exit_status(BASE, NOISE)  # NOISE: the pass at 65536, the baseline at 4096
        self.assertIn("| 65536 * |", out)
        self.assertIn("| 4096 * |", out)
        self.assertIn("| 1048576 |", out)

    def test_the_mark_is_the_programs_judgement_not_made_again(self):
        # A default run: each measurement says whether it was disturbed, whatever its shares.
        base = load(BASE)
        m = base["analysis"]["measurements"]
        m[1]["cpu_share"], m[1]["disturbed"] = 0.1, False
        m[2]["cpu_share"], m[2]["disturbed"] = 0.99, True
        # An interleaved run: so does each of its measurements, whatever rounds the analysis names.
        rounds = record("interleaved", [{"size": 4096, "ms": 0.027}, {"size": 65536, "ms": 0.43}])
        rounds["analysis"]["disturbed"] = [{"what": "round 2", "cpu_share": 0.5}]
        calm = self.write("calm.json", rounds)
        rounds["analysis"]["measurements"][0]["disturbed"] = True
        # (BASE, NEW, the sizes marked)
        cases = [(self.write("judged.json", base), BASE, ["65536"]),
                 (BASE, calm, []),
                 (BASE, self.write("rounds.json", rounds), ["4096"])]
        for base_path, new_path, marked in cases:
            with self.subTest(new=new_path):
                _, out, _ = exit_status(base_path, new_path)
                rows = [line.split(" |")[0][2:] for line in out.splitlines()
                        if line[:3] in ("| 1", "| 4", "| 6")]
                self.assertEqual([r[:-2] for r in rows if r.endswith(" *")], marked)

    def test_a_reader_that_went_away_ends_it_by_the_signal_without_a_traceback(self):
        done = run_into_closed_pipe("compare-runs", BASE, BASE)
        self.assertEqual((done.returncode, done.stderr), (-signal.SIGPIPE, ""))

    def test_a_json_file_starting_with_white_space_is_read(self):
        with open(BASE) as f:
            text = f.read()
        path = self.write("spaced.json", "\n \t" + text)
        status, out, _ = exit_status(path, BASE, "--fail-above", "0")
        self.assertEqual(status, 0)
        self.assertEqual(out.splitlines()[1:],
                         exit_status(BASE, BASE, "--fail-above", "0")[1].splitlines()[1:])


def _set(path, value):
    """A change of the base run: sets the field at `path` (keys and list positions) to `value`."""
    def change(run):
        *parents, last = path
        target = run
        for key in parents:
            target = target[key]
        target[last] = value
    return change


def _drop(path):
    def change(run):
        *parents, last = path
        target = run
        for key in parents:
            target = target[key]
        del target[last]
    return change


M = ("analysis", "measurements")
A = ("analysis",)
NAN = float("nan")


def _earlier_shape(run):
    run["measurements"] = run.pop("analysis")["measurements"]


# (what is wrong, a change of the base run or the file's text, what the message says): the fields
# compare-runs shows, missing or of the wrong type, and what is not a record at all. The rest of a
# record the program's reader checks; compare-runs does not read it.
MALFORMED_RUNS = [
    ("ms a string", _set((*M, 1, "ms"), "0.02"), "not a record as the program writes it: '0.02' "
     "is not a finite number"),
    ("ms null", _set((*M, 1, "ms"), None), "None is not a finite number"),
    ("ms true", _set((*M, 1, "ms"), True), "True is not a finite number"),
    ("size a string", _set((*M, 1, "size"), "4096"), "size '4096' is not a whole number above "
     "zero"),
    ("size a fraction", _set((*M, 1, "size"), 4096.5), "size 4096.5 is not a whole number"),
    ("size zero", _set((*M, 1, "size"), 0), "size 0 is not a whole number above zero"),
    ("no samples", _drop((*M, 1, "samples_ms")), "lacks 'samples_ms'"),
    ("no size nor ms", lambda r: [r["analysis"]["measurements"][1].pop(k) for k in ("size", "ms")],
     "lacks 'size'"),
    ("empty samples", _set((*M, 1, "samples_ms"), []), "size 4096 has no samples"),
    ("samples a number", _set((*M, 1, "samples_ms"), 0.027), "'float' object is not iterable"),
    ("a sample a string", _set((*M, 1, "samples_ms", 3), "0.027"), "'0.027' is not a finite"),
    ("ms NaN", _set((*M, 1, "ms"), NAN), "NaN is not a number JSON allows"),
    ("a sample Infinity", _set((*M, 1, "samples_ms", 0), float("inf")), "Infinity is not a"),
    ("disturbed a number", _set((*M, 2, "disturbed"), 1), "disturbed 1 is neither true nor false"),
    ("a measurement a number", _set((*M, 1), 4096), "'int' object is not subscriptable"),
    ("measurements an object", _set(M, {}), "analysis.measurements is not a list"),
    ("no measurements", _set(M, []), "no measurement (the program records one per size)"),
    ("no analysis", _drop(A), "not a run JSON (no 'context' or 'analysis')"),
    ("the earlier shape", _earlier_shape, "a record of the earlier shape (measurements without "
     "an analysis): convert it"),
    ("another schedule", _set((*A, "schedule"), "rounds"), "analysis is not an object with a "
     "schedule of default, interleaved or summary"),
    ("no log", _drop(("log",)), "no log (the program records what it measured)"),
    ("context a list", _set(("context",), []), "not a run JSON (no 'context' or 'analysis')"),
    ("no context", _drop(("context",)), "not a run JSON (no 'context' or 'analysis')"),
    ("date a number", _set(("context", "date"), 20261214), "'int' object has no attribute"),
]


def _malformed_text(change):
    run = load(BASE)
    change(run)
    return json.dumps(run)


MALFORMED_TEXTS = [
    ("ms beyond a double", '{"context": {}, "analysis": {"schedule": "summary", "measurements": '
     '[{"size": 1, "ms": 1e999, "baseline_ms": 0, "samples_ms": [1]}]}}',
     "inf is not a finite number"),
    ("a key given twice", '{"context": {}, "context": {}, "analysis": {}}',
     "key 'context' given twice"),
    ("empty", "", "not valid JSON"),
    ("a printed table", "Test 1a\n   4096   0.0287 ms\n", "not valid JSON"),
    ("a list", "[]", "not a run JSON"),
    ("cut short", '{"context": {}, "analysis": {"measurements": [{"size": 1,', "not valid JSON"),
    ("nested too deeply", "[" * 100000 + "]" * 100000, "nested too deeply"),
    ("not UTF-8", b'{"context": {"host": "caf\xe9"}, "analysis": {}}', "not UTF-8"),
]


class malformed_input(written_runs):
    """Bad input ends with one line naming the file and what is wrong, and status 3."""

    def check_refused(self, path, message):
        for arguments in ([BASE, path, "--fail-above", "5"], [path, BASE]):
            status, out, err = exit_status(*arguments)
            self.assertEqual(status, cli.BAD_FILE)
            self.assertEqual(out, "")
            self.assertEqual(err.count("\n"), 1, err)
            self.assertTrue(err.startswith(f"compare-runs: {path}: "), err)
            self.assertIn(message, err)

    def test_each_malformed_run_is_refused_with_status_3(self):
        cases = [(what, _malformed_text(change), message)
                 for what, change, message in MALFORMED_RUNS] + MALFORMED_TEXTS
        for position, (what, text, message) in enumerate(cases):
            with self.subTest(what=what):
                self.check_refused(self.write(f"run{position}.json", text), message)

    def test_an_unreadable_run_is_refused_with_status_3(self):
        missing = os.path.join(self._tmp.name, "missing.json")
        cases = [(missing, "No such file"), (self._tmp.name, "Is a directory"),
                 (fixture("peers_report.json"), "not a run JSON")]
        for path, message in cases:
            with self.subTest(path=path):
                status, _, err = exit_status(BASE, path)
                self.assertEqual(status, cli.BAD_FILE)
                self.assertTrue(err.startswith(f"compare-runs: {path}: {message}"), err)
                self.assertEqual(err.count("\n"), 1, err)

    def test_the_largest_figures_the_program_can_record_are_compared(self):
        extreme = load(BASE)
        for spell in extreme["log"]["spells"]:
            spell["counts"] = [2**63 - 1] * 5 + [1] * 5
        for m in extreme["analysis"]["measurements"]:
            m["samples_ms"] = [-1000.0] * 5 + [1000.0] * 5
            m["ms"], m["baseline_ms"] = -1000.0, 1000.0
        path = self.write("extreme.json", extreme)
        status, out, err = exit_status(path, path, "--fail-above", "5")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("| 1048576 | -1000.0000 | -1000.0000 | n/a | 1 | no significant", out)

    def test_the_limit_must_be_a_finite_number(self):
        for limit in ("nan", "NaN", "inf", "-inf", "five", ""):
            with self.subTest(limit=limit):
                status, out, err = exit_status(BASE, BASE, "--fail-above", limit)
                self.assertEqual(status, cli.USAGE)
                self.assertEqual(out, "")
                self.assertIn("--fail-above", err)


class the_gate_fails_closed(written_runs):
    """Every size of BASE must be compared; sizes of one run only are listed."""

    def test_sizes_missing_from_either_run(self):
        all_sizes = [1, 4096, 65536, 1048576]
        # (NEW: the run and the sizes kept, flags, status, the lines on stderr)
        cases = [
            ("cut short", BASE, [1, 4096], ["--fail-above", "5"], cli.FAILED,
             ["measured by BASE only: N = 65536, 1048576",
              "NEW lacks N = 65536, 1048576, so the gate cannot pass"]),
            ("cut short, no gate", BASE, [1, 4096], [], 0,
             ["measured by BASE only: N = 65536, 1048576"]),
            ("slower and cut short", SLOW, [1, 4096], ["--fail-above", "5"], cli.FAILED,
             ["measured by BASE only: N = 65536, 1048576",
              "NEW is significantly slower by more than 5% at N = 4096",
              "NEW lacks N = 65536, 1048576, so the gate cannot pass"]),
            ("complete", BASE, all_sizes, ["--fail-above", "5"], 0, []),
        ]
        for what, new, sizes, flags, expected, messages in cases:
            with self.subTest(what=what):
                status, _, err = exit_status(BASE, self.with_sizes(new, sizes), *flags)
                self.assertEqual(status, expected)
                self.assertEqual(err.splitlines(), [f"compare-runs: {m}" for m in messages])

    def test_a_run_of_another_sweep_shares_no_size(self):
        other = load(BASE)
        for m in other["analysis"]["measurements"]:
            m["size"] = {1: 2, 4096: 8192, 65536: 131072, 1048576: 524288}[m["size"]]
        status, _, err = exit_status(BASE, self.write("other.json", other), "--fail-above", "5")
        self.assertEqual(status, cli.FAILED)
        self.assertIn("measured by NEW only: N = 2, 8192, 131072, 524288", err)

    def test_sizes_of_new_only_are_listed_and_do_not_fail_the_gate(self):
        status, out, err = exit_status(self.with_sizes(BASE, [4096, 65536]), BASE,
                                       "--fail-above", "5")
        self.assertEqual(status, 0)
        self.assertEqual(err, "compare-runs: measured by NEW only: N = 1, 1048576\n")
        self.assertEqual([line.split(" |")[0] for line in out.splitlines() if line[:3] == "| 1"],
                         [])


class the_limit_itself_is_allowed(written_runs):
    def test_a_change_of_exactly_the_limit_passes_and_just_above_fails(self):
        base, new = load(BASE), load(SLOW)  # NEW significantly slower at every size
        for b, n in zip(base["analysis"]["measurements"], new["analysis"]["measurements"]):
            b["ms"], n["ms"] = 2.0, 3.0  # +50% exactly
        base_path, new_path = self.write("base.json", base), self.write("new.json", new)
        for limit, expected in (("50", 0), ("50.0", 0), ("49.999", cli.FAILED), ("60", 0)):
            with self.subTest(limit=limit):
                self.assertEqual(exit_status(base_path, new_path, "--fail-above", limit)[0],
                                 expected)

class a_fault_of_the_tool(unittest.TestCase):
    def test_each_status_keeps_the_one_meaning_callers_rely_on(self):
        self.assertEqual((cli.LOST_OUTPUT, cli.USAGE, cli.BAD_FILE, cli.FAILED,
                          cli.MISSING_PACKAGE, fault.FAULT), (1, 2, 3, 4, 5, 70))

    def test_ends_with_a_status_of_its_own_never_one_of_a_result(self):
        err = io.StringIO()
        with contextlib.redirect_stderr(err):
            status = fault.run("compare-runs", "no_such_module", "main")
        self.assertEqual(status, fault.FAULT)
        self.assertNotIn(status, (0, cli.LOST_OUTPUT, cli.USAGE, cli.BAD_FILE, cli.FAILED,
                                    cli.MISSING_PACKAGE))
        self.assertIn("ModuleNotFoundError", err.getvalue())
        self.assertTrue(err.getvalue().endswith("compare-runs: internal error (the traceback "
                                                "above); this status (70) is never a result\n"))
        # argparse's exit is no fault: its status passes through.
        with contextlib.redirect_stderr(io.StringIO()), unittest.mock.patch("sys.argv", ["x"]):
            with self.assertRaises(SystemExit) as exit:
                fault.run("compare-runs", "cli", "compare_runs")
        self.assertEqual(exit.exception.code, cli.USAGE)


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
