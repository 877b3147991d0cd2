"""summarize-runs, which runs the C++ program summarize_runs ($OVEL_SUMMARIZE_RUNS in the tests):
its command line, table, record and exit statuses as the other tools read them; and what the
Python tools do without their optional packages. The rules of the summary are tested beside the
program (tests/summary_test.cpp)."""

import contextlib
import io
import json
import os
import signal
import subprocess
import tempfile
import unittest

from ovel_tools import cli, runs

from . import fixture, record, run_into_closed_pipe

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class summarize_runs_case(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def write(self, name, run):
        path = os.path.join(self.directory.name, name)
        with open(path, "w") as f:
            json.dump(run, f)
        return path

    def program_runs(self, count):
        """Copies of the fixture of a real run, each of its own date."""
        paths = []
        for k in range(count):
            run = runs.load_run(fixture("program_run.json"))
            run["context"]["date"] = f"2026-12-14T16:3{k}:00+00:00"
            paths.append(self.write(f"run-{k + 1}.json", run))
        return paths

    def summarize_runs(self, *arguments):
        return subprocess.run([os.path.join(TOOLS, "summarize-runs"), *arguments],
                              capture_output=True, text=True, timeout=600)


class through_the_program(summarize_runs_case):
    def test_two_runs_give_a_line_per_size_a_growth_and_a_record_the_tools_read(self):
        paths = self.program_runs(2)
        out = os.path.join(self.directory.name, "summary.json")
        done = self.summarize_runs(*paths, "--json", out)
        self.assertEqual(done.returncode, 0, done.stderr)
        sizes = [m["size"] for m in runs.measurements(runs.load_run(paths[0]))]
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0].split()[:4], ["N", "ms", "per", "pass"])
        self.assertEqual([int(line.split()[0]) for line in lines[1:]], sizes)
        # Two runs of one exponent: an interval of no width.
        self.assertEqual(done.stderr.splitlines()[-1], "summarize-runs: the time per pass grows "
                         "as N^1.043 (95% CI 1.043-1.043) from 32 to 1048576 items")
        summary = runs.load_run(out)
        self.assertEqual(summary["analysis"]["schedule"], runs.SUMMARY)
        self.assertEqual(summary["context"]["summary_of"], paths)
        self.assertEqual(summary["analysis"]["growth"]["line"],
                         done.stderr.splitlines()[-1].split(": ", 1)[1])
        _, read = runs.read(out, runs.compared)
        self.assertEqual([r.change for r in runs.compare(read, read)], [0.0] * len(sizes))
        markdown = self.summarize_runs(*paths, "--markdown")
        self.assertEqual(markdown.stdout.splitlines()[0], "| N | run-1.json | run-2.json | "
                         "summary | range | time from | at speed | ratio from | notes |")

    def test_exit_statuses(self):
        run = self.program_runs(1)[0]
        other = json.loads(open(run).read())
        other["context"]["host"] = "other"
        # (arguments, status, the start of the one line on stderr)
        cases = [([run, run], 3, f"summarize-runs: {run}: the same run as {run}, given twice"),
                 ([run, self.write("other.json", other)], 3,
                  "summarize-runs: the runs differ in host: other, vm"),
                 ([os.path.join(self.directory.name, "none.json")], 3, "summarize-runs: "),
                 ([run, "--json", self.directory.name], 3, "summarize-runs: cannot write"),
                 ([run, "--no-such-option"], 2, "summarize-runs: error: "),
                 ([], 2, "summarize-runs: error: ")]
        for arguments, status, line in cases:
            with self.subTest(arguments=arguments):
                done = self.summarize_runs(*arguments)
                self.assertEqual((done.returncode, done.stdout), (status, ""))
                self.assertTrue(done.stderr.startswith(line), done.stderr)
        done = self.summarize_runs("--help")
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        self.assertTrue(done.stdout.startswith("Usage: summarize-runs RUN.json..."))


class scripts(summarize_runs_case):
    """The commands themselves, run as a user runs them."""

    def test_a_closed_pipe_ends_it_quietly(self):
        closed = run_into_closed_pipe("summarize-runs", fixture("program_run.json"))
        self.assertEqual((closed.returncode, closed.stderr), (-signal.SIGPIPE, ""))

    def test_standard_output_closed_or_full_is_status_1_with_one_line_in_every_tool(self):
        run = fixture("run_base.json")
        png = os.path.join(self.directory.name, "plot.png")
        # (tool, arguments, status): plot-run writes nothing on standard output, so loses nothing.
        cases = [("summarize-runs", [run], cli.LOST_OUTPUT),
                 ("compare-runs", [run, run], cli.LOST_OUTPUT),
                 ("export-run", ["--format", "google-benchmark", run], cli.LOST_OUTPUT),
                 ("compare-peers", ["--from", fixture("peers_report.json"), "--no-callgrind"],
                  cli.LOST_OUTPUT),
                 ("plot-run", [run, "-o", png], 0)]
        # (the redirection, as a shell gives it, and the reason given)
        outputs = [(">&-", "Bad file descriptor"), (">/dev/full", "No space left on device")]
        for tool, arguments, status in cases:
            for redirection, reason in outputs:
                with self.subTest(tool=tool, redirection=redirection):
                    done = subprocess.run(["/bin/sh", "-c", f'exec "$@" {redirection}', "sh",
                                           os.path.join(TOOLS, tool), *arguments],
                                          stderr=subprocess.PIPE, text=True, timeout=120)
                    self.assertEqual(done.returncode, status, done.stderr)
                    self.assertEqual(done.stderr, f"{tool}: cannot write standard output: "
                                     f"{reason}\n" if status else "")
        self.assertTrue(os.path.exists(png))

    def test_each_python_tool_runs_without_scipy_and_matplotlib_until_it_needs_them(self):
        """As on a machine that lacks both: the imports are blocked."""
        run = fixture("run_base.json")
        png = os.path.join(self.directory.name, "plot.png")
        blocked = ("import runpy, sys; sys.modules.update(scipy=None, matplotlib=None); "
                   "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")
        # (tool, arguments, status, the last line on stderr or None)
        cases = [
            ("compare-runs", [run, run], cli.MISSING_PACKAGE,
             "compare-runs: the Mann-Whitney U test needs the Python package scipy, which is not "
             "installed; install it with: sudo apt-get install python3-scipy"),
            ("plot-run", [run, "-o", png], cli.MISSING_PACKAGE,
             "plot-run: drawing the plot needs the Python package matplotlib, which is not "
             "installed; install it with: sudo apt-get install python3-matplotlib"),
            ("compare-peers", ["--from", fixture("peers_report.json"), "--no-callgrind"], 0,
             None),
            ("compare-peers", ["--from", fixture("peers_report.json"), "--no-callgrind",
                               "--plot", png], cli.MISSING_PACKAGE, None),
        ]
        for tool, arguments, status, last in cases:
            with self.subTest(tool=tool, arguments=arguments):
                done = subprocess.run(["/usr/bin/python3", "-c", blocked,
                                       os.path.join(TOOLS, tool), *arguments],
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                if last is not None:
                    self.assertEqual(done.stderr.splitlines()[-1], last)
        self.assertFalse(os.path.exists(png))

    def test_a_run_without_measurements_is_a_bad_file_in_every_python_tool(self):
        run = record("default", [{"size": 1, "ms": 1.0}])
        run["analysis"]["measurements"] = []
        empty = self.write("empty.json", run)
        png = os.path.join(self.directory.name, "plot.png")
        for tool, arguments in ((cli.compare_runs, [fixture("run_base.json"), empty]),
                                (cli.plot_run, [empty, "-o", png])):
            with self.subTest(tool=tool.__name__):
                err = io.StringIO()
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
                    status = tool(arguments)
                self.assertEqual(status, cli.BAD_FILE)
                self.assertIn(f"{empty}: no measurement", err.getvalue())


if __name__ == "__main__":
    unittest.main()
