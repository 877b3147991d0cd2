"""Reading the program's timings from its printed table and from its run JSON."""

import os
import tempfile
import unittest

from ovel_tools import program_table

from . import fixture


class program_output(unittest.TestCase):
    def test_each_timing_line_takes_the_baseline_printed_before_it(self):
        timings = program_table.program_timings(fixture("timed_test1a_output.txt"))
        self.assertEqual(timings, {1: (0.0, 3.96637e-06), 2: (-0.0001, 0.0),
                                   4096: (0.0287, 0.0012), 65536: (0.4305, 0.0),
                                   1048576: (7.0922, 0.0)})

    def test_a_run_json_gives_the_same_figures(self):
        timings = program_table.program_timings(fixture("run_base.json"))
        self.assertEqual(sorted(timings), [1, 4096, 65536, 1048576])
        ms, baseline = timings[4096]
        self.assertEqual(ms, 0.026641844496994766)
        self.assertEqual(baseline, 1.0607528591585603e-05)

    def test_a_run_json_starting_with_white_space_is_read_as_json(self):
        with open(fixture("run_base.json")) as f:
            text = f.read()
        for space in ("\n", " ", "\t\r\n  "):
            with self.subTest(space=repr(space)), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "run.json")
                with open(path, "w") as f:
                    f.write(space + text)
                self.assertEqual(program_table.program_timings(path),
                                 program_table.program_timings(fixture("run_base.json")))

    def test_a_file_that_is_neither_is_refused(self):
        cases = [("", "neither a run JSON nor a table"),
                 ("Test 1a\nTesting N\n", "neither a run JSON nor a table"),
                 ('{"context": {}, "measurements": [{"size": 1}]}', "lacks"),
                 ('  {"context": {}, "measurements": [{"size": 1, "ms": NaN}]}', "NaN"),
                 ("{", "not valid JSON"),
                 ("Test 1a\nBaseline time: abc\n   4 0.5 ms\n",
                  "^{path}: line 2: 'abc' is not a finite number$"),
                 ("Test 1a\nBaseline time: 1e999\n   4 0.5 ms\n",
                  "^{path}: line 2: '1e999' is not a finite number$")]
        for text, message in cases:
            with self.subTest(text=text), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "output")
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaisesRegex(ValueError, message.format(path=path)):
                    program_table.program_timings(path)

    def test_header_and_ratio_columns_are_not_taken_for_timings(self):
        text = "Test 1a\nTesting N\n   2   0.5000 ms   2.0000\nratio 3 ms\n"
        self.assertEqual(program_table.parse_program_output(text), {2: (0.5, None)})


if __name__ == "__main__":
    unittest.main()
