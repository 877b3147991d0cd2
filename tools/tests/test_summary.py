"""summarize-runs: one steady run out of several, as a table and a JSON record."""

import contextlib
import io
import json
import os
import signal
import subprocess
import tempfile
import unittest
import unittest.mock

from ovel_tools import cli, runs, summary, tables

from . import fixture, record, run_into_closed_pipe


def judged_run(rows, fastest=100.0, compiler="g++ 12.2.0", date="2026-12-14T20:00:00+00:00"):
    """A default run as the program records it, judged: rows of (size, ms, ratio_sound, flags,
    pass_speed, cpu_share); each ratio is its times' own, and a pass with less than the threshold's
    CPU is disturbed, as the program judges them."""
    ms = {row[0]: row[1] for row in rows}
    return record("default", [
        {"size": size, "ms": t, "ratio": t / ms[size // 2] if size // 2 in ms else None,
         "cpu_share": cpu, "disturbed": cpu < 0.9, "flags": flags, "pass_speed": speed,
         "ratio_sound": sound if size // 2 in ms else None,
         "ratio_reason": None if sound else "a reason"}
        for size, t, sound, flags, speed, cpu in rows],
        {"compiler": compiler, "date": date}, fastest_baseline_count=fastest)


def interleaved_run(rows, compiler="g++ 12.2.0"):
    """An interleaved run as the program records it: rows of (size, ms, ratio, ratio_sound)."""
    return record("interleaved", [
        {"size": size, "ms": t, "ratio": r, "ratio_sound": sound,
         "ratios": [] if r is None else [r] * 3}
        for size, t, r, sound in rows], {"compiler": compiler, "date": "2026-12-14T21:00:00+00:00"})


def run_at_speeds(ms, slow, unsteady=(), date="2026-12-14T20:00:00+00:00"):
    """A default run as the program records it in which the baseline and the pass of each size in
    `slow` ran at half speed, taking twice its time of `ms` ({size: ms at full speed}): a pass's
    speed before it is its own baseline's, after it the next size's; its pass_speed their mean
    when they are one speed, else null ("speed changed"); a ratio is sound when both passes had a
    known speed, one speed, and neither is in `unsteady`."""
    def one_speed(a, b):
        return abs(a - b) <= 0.15 * max(a, b)

    sizes = sorted(ms)
    speed = {n: 0.5 if n in slow else 1.0 for n in sizes}
    rows, known = [], {}
    for i, n in enumerate(sizes):
        after = speed[sizes[i + 1]] if i + 1 < len(sizes) else None
        known[n] = (speed[n] if after is None else (speed[n] + after) / 2
                    if one_speed(speed[n], after) else None)
        rows.append({"size": n, "ms": ms[n] / speed[n], "speed": speed[n],
                     "speed_before": speed[n], "speed_after": after, "pass_speed": known[n],
                     "spread": 0.3 if n in unsteady else 0.01,
                     "flags": (["pass unsteady"] if n in unsteady else [])
                     + ([] if known[n] is not None else ["speed changed"])
                     + (["slow"] if speed[n] < 0.85 else [])})
    for half, row in zip(rows, rows[1:]):
        a, b = known[half["size"]], known[row["size"]]
        sound = (a is not None and b is not None and one_speed(a, b)
                 and not {half["size"], row["size"]} & set(unsteady))
        row.update(ratio=row["ms"] / half["ms"], ratio_sound=sound,
                   ratio_reason=None if sound else "a reason")
    return record("default", rows, {"date": date})


SOUND, UNSOUND = True, False
STEADY, UNSTEADY, CHANGED = [], ["pass unsteady"], ["speed changed"]


class summarize_runs_case(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def write(self, name, run):
        path = os.path.join(self.directory.name, name)
        with open(path, "w") as f:
            json.dump(run, f)
        return path

    def summarize_runs(self, *arguments):
        """summarize-runs' exit status, its stdout and its stderr."""
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = cli.summarize_runs(list(arguments))
        return status, out.getvalue(), err.getvalue()


class choice(summarize_runs_case):
    def summary_of(self, *paths):
        """The summary's JSON record and summarize-runs' stderr; status 0 is asserted."""
        out_path = os.path.join(self.directory.name, "summary.json")
        status, _, err = self.summarize_runs(*paths, "--json", out_path)
        self.assertEqual(status, 0, err)
        return runs.load_run(out_path), err

    def test_takes_the_median_of_the_sound_ratios_and_the_lowest_steady_time(self):
        a = self.write("a.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0),
                                             (2, 2.0, SOUND, STEADY, 1.0, 1.0),  # 2.0
                                             (4, 3.0, UNSOUND, CHANGED, None, 1.0),
                                             (8, 8.0, UNSOUND, STEADY, 1.0, 1.0)]))
        b = self.write("b.json", judged_run([(1, 0.9, SOUND, STEADY, 1.0, 1.0),
                                             (2, 2.1, SOUND, STEADY, 1.0, 1.0),  # 2.33
                                             (4, 4.2, SOUND, STEADY, 1.0, 1.0),  # 2.0
                                             (8, 7.0, UNSOUND, STEADY, 1.0, 0.5)]))  # disturbed
        c = self.write("c.json", judged_run([(1, 1.1, SOUND, UNSTEADY, 1.0, 1.0),
                                             (2, 2.0, SOUND, STEADY, 1.0, 1.0),  # 1.82
                                             (4, 4.4, SOUND, STEADY, 1.0, 1.0),  # 2.2
                                             (8, 8.1, UNSOUND, STEADY, 1.0, 1.0)]))  # 1.84
        out_path = os.path.join(self.directory.name, "summary.json")
        status, out, err = self.summarize_runs(a, b, c, "--json", out_path)
        self.assertEqual(status, 0)
        # At 8 only c measured both passes at full speed and undisturbed: its unsound ratio is
        # taken, not one made of a's time and b's.
        self.assertEqual(err, "summarize-runs: no run that measured both passes at the fastest "
                         "speed holds these ratios sound, so theirs are taken: 8\n"
                         "summarize-runs: no growth: no run fitted one of its own, or no size "
                         "from 32 up is left to fit\n")

        result = runs.load_run(out_path)
        chosen = result["analysis"]["measurements"]
        taken = [(m["size"], m["ms"], os.path.basename(m["run"])) for m in chosen]
        self.assertEqual(taken, [(1, 0.9, "b.json"), (2, 2.0, "a.json"), (4, 4.2, "b.json"),
                                 (8, 8.0, "a.json")])
        self.assertEqual([(m["ratio"], m["ratio_low"], m["ratio_high"]) for m in chosen],
                         [(None, None, None), (2.0, 2.0 / 1.1, 2.1 / 0.9), (2.1, 2.0, 2.2),
                          (8.1 / 4.4, 8.1 / 4.4, 8.1 / 4.4)])
        self.assertEqual([m["ratio_sound"] for m in chosen], [None, True, True, False])
        self.assertEqual([m["sound_ratios"] for m in chosen], [0, 3, 2, 0])
        # b's disturbed pass at 8 is marked so in the summary too.
        self.assertEqual([m["disturbed"] for m in chosen], [False] * 4)
        self.assertEqual(result["analysis"]["sizes_without_a_sound_ratio"], [8])
        self.assertEqual(result["analysis"]["sizes_without_a_one_speed_ratio"], [])
        self.assertEqual(result["analysis"]["unsteadily_measured_sizes"], [])
        self.assertEqual(result["context"]["summary_of"], [a, b, c])
        # The table prints the summary's ratios, not those of the times taken.
        lines = out.splitlines()
        self.assertEqual(lines[0].split(), ["N", "ms", "per", "pass", "baseline", "ms", "ratio",
                                            "ratio", "range", "time", "from", "at", "speed",
                                            "ratio", "from", "notes"])
        self.assertEqual(lines[3].split(), ["4", "4.2000", "0.0010", "2.1000", "2.0000–2.2000",
                                            "b.json", "100%", "b.json,c.json"])
        self.assertEqual(lines[4].split()[3:5], ["1.8409", "*"])
        # compare-runs takes it.
        self.assertEqual([r.change for r in runs.compare(result, result)], [0.0] * 4)

    def test_no_ratio_lies_outside_the_runs_ratios_at_its_size(self):
        # Three copies of one run, each with a different third of its sizes at half speed: every
        # pair of passes ran at full speed in some copy, so each ratio is the run's own.
        sizes = [2**e for e in range(12)]
        ms = {n: 0.001 * n * (1.3 if n in (4, 256) else 1.0) for n in sizes}
        copies = []
        for k in range(3):
            rows = [(n, ms[n] * (2 if e % 3 == k else 1), SOUND, STEADY,
                     0.5 if e % 3 == k else 1.0, 1.0) for e, n in enumerate(sizes)]
            copies.append(self.write(f"copy{k}.json", judged_run(rows)))
        result, err = self.summary_of(*copies)
        own = {n: ms[n] / ms[n // 2] for n in sizes[1:]}
        for m in result["analysis"]["measurements"][1:]:
            with self.subTest(size=m["size"]):
                self.assertAlmostEqual(m["ratio"], own[m["size"]])
                self.assertAlmostEqual(m["ms"], ms[m["size"]])
                self.assertTrue(m["ratio_low"] <= m["ratio"] <= m["ratio_high"])
        self.assertNotIn("below the fastest speed", err)

    def test_a_ratio_of_two_passes_at_one_speed_and_a_time_at_full_speed_with_their_runs(self):
        # Three runs of 12 sizes, each with a different third at half speed. A run has a ratio at
        # one speed at N when the baselines of N/2, N and 2N ran at one speed: the speeds of the
        # passes at N/2 and N are known then, and not otherwise ("speed changed").
        sizes = [2**e for e in range(12)]
        slow = [{1, 2, 4, 128}, {8, 64, 512, 1024}, {16, 32, 256, 2048}]
        ms = {n: 0.0189 * n / 2048 * (1.3 if n == 4 else 1.0) for n in sizes}
        paths = []
        for k, halves in enumerate(slow):
            wobbled = {n: t * (1 + 0.01 * ((k + e) % 3)) for e, (n, t) in enumerate(ms.items())}
            paths.append(self.write(f"r{k}.json", run_at_speeds(
                wobbled, halves, date=f"2026-12-1{k}T20:00:00+00:00")))
        runs_of = [{m["size"]: m for m in runs.load_run(p)["analysis"]["measurements"]}
                   for p in paths]
        result, err = self.summary_of(*paths)
        # (size, the run of its time, the runs of its ratio, what its ratio fell back to)
        unknown = "no pair at one speed: speeds unknown"
        expected = [(1, 1, [], None), (2, 2, [1, 2], None), (4, 2, [2], None),
                    (8, 0, [0, 1, 2], unknown), (16, 0, [0], None), (32, 0, [0], None),
                    (64, 2, [0, 1, 2], unknown), (128, 1, [0, 1, 2], unknown),
                    (256, 0, [0, 1, 2], unknown), (512, 0, [0], None), (1024, 0, [0], None),
                    (2048, 1, [0], None)]
        chosen = result["analysis"]["measurements"]
        for m, (size, time_run, ratio_runs, fallback) in zip(chosen, expected):
            with self.subTest(size=size):
                self.assertEqual((m["size"], m["run"], m["ratio_runs"], m["ratio_fallback"]),
                                 (size, paths[time_run], [paths[i] for i in ratio_runs],
                                  fallback))
                # The time is a full-speed one, the lowest of the steady ones at full speed.
                self.assertEqual(m["ms"], runs_of[time_run][size]["ms"])
                self.assertLess(m["ms"], 1.03 * ms[size])
                self.assertIsNone(m["time_fallback"])
                if size == 1:
                    continue
                own = [runs_of[i][size]["ratio"] for i in ratio_runs]
                self.assertAlmostEqual(m["ratio"], summary.median(own))
                if fallback is None:  # two passes at one speed: the ratio of the times at full
                    self.assertAlmostEqual(m["ratio"], ms[size] / ms[size // 2], delta=0.03 *
                                           ms[size] / ms[size // 2])
                    self.assertEqual(m["ratio_speed"], 1.0)
        self.assertIn("summarize-runs: no run measured both passes of these ratios at one speed, "
                      "so theirs is the median of the runs' own: 8 (speeds unknown), 64 (speeds "
                      "unknown), 128 (speeds unknown), 256 (speeds unknown)\n", err)
        self.assertEqual(result["analysis"]["sizes_without_a_one_speed_ratio"], [8, 64, 128, 256])
        status, out, _ = self.summarize_runs(*paths)
        rows = {line.split()[0]: line for line in out.splitlines()[1:]}
        self.assertTrue(" ".join(rows["8"].split()).endswith(
            "r0.json 100% r0.json,r1.json,r2.json ratio: " + unknown), rows["8"])
        self.assertEqual(rows["4"].split()[5:], ["r2.json", "100%", "r2.json"])

    def test_the_ratio_is_taken_of_the_fastest_pairs_at_one_speed(self):
        # Runs of sizes 1, 2 and 4, each (the speed of its pass at 2, at 4, whether the program
        # held the ratio at 4 sound, whether a pass was disturbed), its ratio at 4 2.0 + its
        # index / 10; then the runs whose ratio at 4 is taken, its tier and what it fell back to.
        cases = [
            ("a pair at half speed, unsound, before quotients of unknown speeds",
             [(0.5, 0.5, UNSOUND, False), (None, 1.0, UNSOUND, False), (1.0, None, UNSOUND, False)],
             [0], summary.SLOW_UNSTEADY, "one speed only at 50%, unsound"),
            ("the fastest pair at one speed only, whatever is sound below it",
             [(0.7, 0.7, SOUND, False), (0.5, 0.5, SOUND, False), (1.0, 0.5, SOUND, False)],
             [0], summary.SLOW_STEADY, "one speed only at 70%"),
            ("speeds within the one-speed threshold of the fastest are one level",
             [(1.0, 1.0, SOUND, False), (0.9, 0.88, SOUND, False), (0.8, 0.8, SOUND, False)],
             [0, 1], summary.FAST_STEADY, None),
            ("at the fastest speed, sound ones first",
             [(1.0, 1.0, UNSOUND, False), (1.0, 0.95, SOUND, False)],
             [1], summary.FAST_STEADY, None),
            ("a pair's speed is the lower of its two",
             [(0.9, 0.8, SOUND, False)], [0], summary.SLOW_STEADY, "one speed only at 80%"),
            ("one speed is judged against the higher speed of the two, not the lower",
             [(1.0, 0.86, SOUND, False), (0.5, 0.5, SOUND, False)],
             [0], summary.FAST_STEADY, None),
            ("at the fastest speed, unsteady before a sound pair at half speed",
             [(1.0, 1.0, UNSOUND, False), (0.5, 0.5, SOUND, False)],
             [0], summary.FAST_UNSTEADY, "unsound at the fastest speed"),
            ("a pair known at two speeds, even held sound, is not one speed",
             [(1.0, 0.5, SOUND, False), (0.5, 0.5, UNSOUND, False)],
             [1], summary.SLOW_UNSTEADY, "one speed only at 50%, unsound"),
            ("no pair at one speed: speeds unknown before two speeds",
             [(1.0, 0.5, UNSOUND, False), (None, 1.0, UNSOUND, False), (1.0, 1.0, SOUND, True)],
             [1, 2], summary.ANY, "no pair at one speed: speeds unknown"),
            ("no pair at one speed but two speeds",
             [(1.0, 0.5, UNSOUND, False), (0.5, 1.0, UNSOUND, False)],
             [0, 1], summary.ANY, "no pair at one speed: two speeds"),
        ]
        for name, made, taken, tier, fallback in cases:
            with self.subTest(name):
                paths = []
                for i, (at_2, at_4, sound, disturbed) in enumerate(made):
                    cpu = 0.5 if disturbed else 1.0
                    rows = [(1, 0.5, SOUND, STEADY, 1.0, 1.0),
                            (2, 1.0, SOUND, STEADY if at_2 else CHANGED, at_2, 1.0),
                            (4, 2.0 + i / 10, sound, STEADY if at_4 else CHANGED, at_4, cpu)]
                    paths.append(self.write(f"case{i}.json", judged_run(
                        rows, date=f"2026-12-1{i}T20:00:00+00:00")))
                result, err = self.summary_of(*paths)
                m = result["analysis"]["measurements"][2]
                self.assertEqual((m["ratio_runs"], m["ratio_tier"], m["ratio_fallback"]),
                                 ([paths[i] for i in taken], tier, fallback))
                self.assertAlmostEqual(m["ratio"], summary.median([2.0 + i / 10 for i in taken]))
                self.assertEqual(m["ratio_sound"], all(made[i][2] for i in taken))

    def test_an_interleaved_ratio_is_at_the_fastest_speed(self):
        slowed = self.write("slowed.json", judged_run([(2, 1.0, SOUND, STEADY, 0.5, 1.0),
                                                       (4, 2.2, SOUND, STEADY, 0.5, 1.0)]))
        rounds = self.write("rounds.json", interleaved_run([(2, 1.0, None, None),
                                                            (4, 2.0, 2.0, False)]))
        result, err = self.summary_of(slowed, rounds)
        m = result["analysis"]["measurements"][1]
        self.assertEqual((m["ratio"], m["ratio_runs"], m["ratio_fallback"]),
                         (2.0, [rounds], "unsound at the fastest speed"))

    def test_one_speed_before_steadiness(self):
        # The first run's fastest baseline counted half as much as the second's: its passes ran
        # at half the speed of the second's fastest.
        slowed = self.write("slowed.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0),
                                                       (2, 1.9, SOUND, STEADY, 1.0, 1.0),
                                                       (4, 4.0, SOUND, UNSTEADY, 1.0, 1.0),
                                                       (8, 8.0, SOUND, STEADY, 1.0, 1.0)],
                                                      fastest=50.0))
        fast = self.write("fast.json", judged_run([(1, 1.1, SOUND, UNSTEADY, 1.0, 1.0),
                                                   (2, 2.0, SOUND, STEADY, 0.9, 1.0),
                                                   (4, 3.9, UNSOUND, CHANGED, None, 1.0)]))
        status, out, err = self.summarize_runs(slowed, fast, "--markdown")
        self.assertEqual(status, 0)
        self.assertEqual(err.splitlines()[:4], [
            "summarize-runs: these times come from a pass at the fastest speed whose counts "
            "spread beyond the threshold (no steady pass ran at that speed): 1",
            "summarize-runs: these times were measured below the fastest speed of the runs: "
            "8 at 50%",
            "summarize-runs: no run measured these sizes steadily, so their lowest times are "
            "taken: 4",
            "summarize-runs: no run measured both passes of these ratios at the fastest speed; "
            "theirs come from two passes at one lower speed: 4 at 50%, 8 at 50%"])
        lines = out.splitlines()
        # The unsteady 1.1 at full speed before the steady 1.0 at half; the ratio at 2 of the
        # run whose two passes ran at full speed, 2.0 / 1.1.
        self.assertIn("| 1 |  |  |  |  | fast.json | 100% |  | time: unsteady at the fastest "
                      "speed |", lines)
        self.assertIn("| 2 | 1.90 | 1.82 | 1.82 | 1.82–1.82 | fast.json | 90% | fast.json |  |",
                      lines)

    def test_a_speed_of_exactly_the_slow_threshold_is_the_fastest_speed(self):
        # A pass at exactly 85% of the fastest (fastest baselines of 100 and 85, threshold 0.85)
        # is at the fastest speed: its steady time beats the other run's unsteady one.
        for fastest, taken, named in ((85.0, "edge.json", False), (84.0, "full.json", True)):
            with self.subTest(fastest=fastest):
                full = self.write("full.json", judged_run([(1, 1.0, SOUND, UNSTEADY, 1.0, 1.0)]))
                edge = self.write("edge.json", judged_run([(1, 0.9, SOUND, STEADY, 1.0, 1.0)],
                                                          fastest=fastest))
                result, err = self.summary_of(full, edge)
                self.assertEqual(os.path.basename(result["analysis"]["measurements"][0]["run"]),
                                 taken)
                self.assertEqual("at the fastest speed whose counts spread" in err, named, err)

    def test_a_ratio_is_as_sound_as_its_record_says_whatever_its_spread(self):
        # The spreads would make the ratios at 2 and 8 unsound and at 4 sound against the
        # threshold of 0.3; the record's judgement is the other way round, and it is taken.
        run = interleaved_run([(1, 1.0, None, None), (2, 2.0, 2.0, True), (4, 4.0, 2.0, False),
                               (8, 8.0, 2.0, True)])
        for m, spread in zip(run["analysis"]["measurements"], (None, 0.9, 0.01, 0.9)):
            m["ratio_spread"] = spread
        result, _ = self.summary_of(self.write("spread.json", run))
        self.assertEqual([m["ratio_sound"] for m in result["analysis"]["measurements"]],
                         [None, True, False, True])

    def test_an_interleaved_time_from_disturbed_rounds_is_not_steady(self):
        default = self.write("default.json", judged_run([(32, 3.0, SOUND, STEADY, 1.0, 1.0)]))
        rounds = interleaved_run([(32, 2.0, None, None)])
        rounds["analysis"]["disturbed"] = [{"what": "round 2", "cpu_share": 0.5}]
        rounds_path = self.write("rounds.json", rounds)
        result, err = self.summary_of(default, rounds_path)
        self.assertEqual(os.path.basename(result["analysis"]["measurements"][0]["run"]),
                         "default.json")
        result, err = self.summary_of(rounds_path)  # alone, it is named
        self.assertEqual(result["analysis"]["unsteadily_measured_sizes"], [32])
        self.assertEqual(result["analysis"]["measurements"][0]["disturbed"], True)
        self.assertIn("no run measured these sizes steadily, so their lowest times are taken: "
                      "32\n", err)

    def test_counts_an_interleaved_ratio_as_sound_unless_its_rounds_disagree(self):
        default = self.write("default.json", judged_run([(16, 1.0, SOUND, STEADY, 1.0, 1.0),
                                                         (32, 3.0, UNSOUND, CHANGED, None, 1.0),
                                                         (64, 6.0, UNSOUND, CHANGED, None, 1.0)]))
        agreeing = self.write("agreeing.json", interleaved_run([(16, 1.1, None, None),
                                                                (32, 2.1, 1.9, True),
                                                                (64, 4.4, 2.1, False)]))
        status, out, err = self.summarize_runs(default, agreeing, "--markdown")
        self.assertEqual(status, 0)
        self.assertEqual(err, "summarize-runs: no run that measured both passes at the fastest "
                         "speed holds these ratios sound, so theirs are taken: 64\n"
                         "summarize-runs: no growth: no run fitted one of its own, or no size "
                         "from 32 up is left to fit\n")
        lines = out.splitlines()
        self.assertEqual(lines[0], "| N | default.json | agreeing.json | summary | range | "
                         "time from | at speed | ratio from | notes |")
        self.assertIn("| 16 |  |  |  |  | default.json | 100% |  |  |", lines)
        self.assertIn("| 32 | 3.00 * | 1.90 | 1.90 | 1.90–1.90 | agreeing.json |  | agreeing.json "
                      "|  |", lines)
        self.assertIn("| 64 | 2.00 * | 2.10 * | 2.10 * | 2.10–2.10 | agreeing.json |  | "
                      "agreeing.json | ratio: unsound at the fastest speed |", lines)
        self.assertEqual(lines[-2], "| outside 1.7–2.3 from 32 up | 1 | 0 | 0 |  |  |  |  |  |")
        self.assertEqual(lines[-1], "| unsound from 32 up | 2 | 1 | 1 |  |  |  |  |  |")


def linear_runs(marked=None, exponents=(0.99, 1.0, 1.01)):
    """Three default runs of sizes 32 to 1024 whose time grows as N, each a little off in its
    own way, with the growth exponents the program fitted to each; the sizes of `marked` ({run
    index: (size, factor)}) marked off the trend, their time times the factor."""
    wobble = [(1.0, 1.03, 0.98, 1.01, 1.0, 0.99), (1.02, 1.0, 1.01, 0.97, 1.02, 1.0),
              (0.99, 1.01, 1.0, 1.02, 0.98, 1.01)]
    made = []
    for k in range(3):
        rows = [(32 << e, 0.001 * (32 << e) * wobble[k][e], SOUND, STEADY, 1.0, 1.0)
                for e in range(6)]
        run = judged_run(rows, date=f"2026-12-14T20:0{k}:00+00:00")
        measurements = run["analysis"]["measurements"]
        run["analysis"]["growth"] = {
            "exponent": exponents[k], "low": exponents[k] - 0.01, "high": exponents[k] + 0.01,
            "from": 32, "to": 1024, "sizes": [m["size"] for m in measurements], "excluded": [],
            "interval": "t interval of the fitted slope"}
        for size, factor in (marked or {}).get(k, ()):
            for m in measurements:
                m["off_trend"] = m.get("off_trend", False) or m["size"] == size
                if m["size"] == size:
                    m["ms"] *= factor
            ms = {m["size"]: m["ms"] for m in measurements}
            for m in measurements:
                m["ratio"] = ms[m["size"]] / ms[m["size"] // 2] if m["size"] > 32 else None
        made.append(run)
    return made


class growth(summarize_runs_case):
    def summary_of(self, made):
        paths = [self.write(f"run-{k + 1}.json", run) for k, run in enumerate(made)]
        out_path = os.path.join(self.directory.name, "summary.json")
        status, _, err = self.summarize_runs(*paths, "--json", out_path)
        self.assertEqual(status, 0, err)
        with open(out_path) as f:
            return json.load(f)["analysis"], err

    def test_the_last_line_gives_the_exponent_and_its_interval_over_the_runs(self):
        result, err = self.summary_of(linear_runs())
        growth = result["growth"]
        self.assertAlmostEqual(growth["exponent"], 1.0, delta=0.02)
        # The runs' exponents 0.99, 1.0 and 1.01: mean 1.0, standard deviation 0.01, and the
        # t quantile of 97.5% with 2 degrees of freedom is 4.303.
        half = 4.3027 * 0.01 / 3**0.5
        self.assertAlmostEqual(growth["low"], 1.0 - half, places=4)
        self.assertAlmostEqual(growth["high"], 1.0 + half, places=4)
        self.assertEqual((growth["from"], growth["to"], growth["excluded"], growth["interval"],
                          growth["runs"]),
                         (32, 1024, [], "t interval over the runs' exponents", 3))
        self.assertEqual(growth["sizes"], [32, 64, 128, 256, 512, 1024])
        self.assertEqual(err.splitlines()[-1],
                         f"summarize-runs: the time per pass grows as N^{growth['exponent']:.3f} "
                         f"(95% CI {growth['low']:.3f}-{growth['high']:.3f}) from 32 to 1024 "
                         "items")

    def test_the_exponent_is_the_runs_mean_at_the_centre_of_its_interval(self):
        # The runs fitted 1.19, 1.2 and 1.21 to their own passes, though the times they recorded
        # grow as N: the summary reports what the runs fitted, never a slope across times that
        # different runs measured, and its interval is centred on it.
        result, err = self.summary_of(linear_runs(exponents=(1.19, 1.2, 1.21)))
        growth = result["growth"]
        half = 4.3027 * 0.01 / 3**0.5
        self.assertAlmostEqual(growth["exponent"], 1.2, places=12)
        self.assertAlmostEqual(growth["low"], 1.2 - half, places=4)
        self.assertAlmostEqual(growth["high"], 1.2 + half, places=4)
        self.assertIn("grows as N^1.200 (95% CI 1.175-1.225)", err)

    def test_the_interval_needs_two_runs_with_a_growth(self):
        made = linear_runs()
        result, err = self.summary_of(made[:2])
        half = 12.706 * 0.005 * 2**0.5 / 2**0.5  # exponents 0.99 and 1.0: sd 0.00707, n 2
        self.assertAlmostEqual(result["growth"]["high"] - result["growth"]["low"], 2 * half,
                               places=3)
        made[1]["analysis"]["growth"] = None
        result, err = self.summary_of(made[:2])
        self.assertEqual((result["growth"]["low"], result["growth"]["high"]), (None, None))
        self.assertIn("(no 95% CI from fewer than 2 runs with a growth of their own)", err)

    def test_a_size_off_the_trend_in_one_run_only_is_named_and_moves_nothing(self):
        def figures(result):
            return ([(m["size"], m["ms"], m["ratio"], m["ratio_low"], m["ratio_high"],
                      [os.path.basename(p) for p in m["ratio_runs"]])
                     for m in result["measurements"]], result["growth"])

        # Run 3 ran 128 faster than the trend, then slower: neither moves the summary.
        result, err = self.summary_of(linear_runs({2: [(128, 0.8)]}))
        slower, _ = self.summary_of(linear_runs({2: [(128, 1.25)]}))
        self.assertIn("summarize-runs: the time at 128 lies off the trend of its neighbours in "
                      "run-3.json only; that run's time at 128 and its ratios at 128 and 256 are "
                      "left out\n", err)
        self.assertEqual(figures(result), figures(slower))
        by_size = {m["size"]: m for m in result["measurements"]}
        for size in (128, 256):
            self.assertEqual([os.path.basename(p) for p in by_size[size]["ratio_runs"]],
                             ["run-1.json", "run-2.json"])
        self.assertNotEqual(os.path.basename(by_size[128]["run"]), "run-3.json")

    def test_a_size_off_the_trend_in_every_run_is_left_out_of_the_fit(self):
        result, err = self.summary_of(linear_runs({k: [(128, 1.3)] for k in range(3)}))
        self.assertEqual(result["growth"]["sizes"], [32, 64, 256, 512, 1024])
        self.assertEqual(result["growth"]["excluded"], [128])
        self.assertAlmostEqual(result["growth"]["exponent"], 1.0, delta=0.02)
        self.assertIn("summarize-runs: these sizes lie off the trend of their neighbours in every "
                      "run that measured them, and are left out of the growth: 128\n", err)
        self.assertTrue(result["measurements"][2]["off_trend"])


class refused(summarize_runs_case):
    def test_refuses_runs_of_different_builds_or_hosts_and_a_summary_given_as_a_run(self):
        gcc = self.write("gcc.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)]))
        clang = self.write("clang.json", interleaved_run([(1, 1.0, None, None)],
                                                         compiler="clang++ 14.0.6"))
        status, out, err = self.summarize_runs(gcc, clang)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, "summarize-runs: the runs differ in compiler: clang++ 14.0.6, "
                         "g++ 12.2.0\n")

        for key, here, there in (("host", "vm", "other"), ("cpu_model", "AMD EPYC", "Intel"),
                                 ("cpu_count", 2, 4), ("ovel_version", "0.1.0", "0.2.0")):
            with self.subTest(key=key):
                here_run = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)])
                here_run["context"][key] = here
                there_run = json.loads(json.dumps(here_run))
                there_run["context"][key] = there
                status, out, err = self.summarize_runs(self.write("here.json", here_run),
                                                       self.write("there.json", there_run))
                self.assertEqual((status, out), (3, ""))
                self.assertEqual(err, f"summarize-runs: the runs differ in {key}: "
                                 f"{', '.join(sorted((str(here), str(there))))}\n")

        summary_path = os.path.join(self.directory.name, "summary.json")
        self.assertEqual(self.summarize_runs(gcc, "--json", summary_path)[0], 0)
        status, out, err = self.summarize_runs(summary_path)
        self.assertEqual((status, out), (3, ""))
        self.assertEqual(err, f"summarize-runs: {summary_path}: a summary made by summarize-runs, "
                         f"not a run of timed_test1a; give the runs it was made of: {gcc}\n")

    def test_a_run_given_twice_is_refused(self):
        run = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)])
        path = self.write("run.json", run)
        copy = self.write("copy.json", run)
        later = json.loads(json.dumps(run))
        later["context"]["date"] = "2026-12-15T20:00:00+00:00"
        # (the runs, the one named, the one it repeats)
        cases = [([path, path], path, path), ([path, copy], copy, path),
                 ([path, os.path.join(self.directory.name, ".", "run.json")],
                  os.path.join(self.directory.name, ".", "run.json"), path)]
        for paths, named, first in cases:
            with self.subTest(paths=paths):
                status, out, err = self.summarize_runs(*paths)
                self.assertEqual((status, out), (3, ""))
                self.assertEqual(err, f"summarize-runs: {named}: the same run as {first}, given "
                                 "twice\n")
        self.assertEqual(self.summarize_runs(path, self.write("later.json", later))[0], 0)

    def test_a_field_of_the_wrong_type_is_refused_naming_the_file_and_the_field(self):
        def measurement(key, value):
            return lambda run: run["analysis"]["measurements"][1].__setitem__(key, value)

        def analysis(key, value):
            return lambda run: run["analysis"].__setitem__(key, value)

        default = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0), (2, 2.0, SOUND, STEADY, 1.0, 1.0)])
        spread = interleaved_run([(1, 1.0, None, None), (2, 2.0, 2.0, True)])
        cases = [
            (default, measurement("speed", "1.0"),
             "measurement 2: speed '1.0' is neither a finite number"),
            (default, measurement("speed", -0.5),
             "measurement 2: speed -0.5 is neither a finite number"),
            (default, measurement("ratio_sound", "yes"),
             "measurement 2: ratio_sound 'yes' is neither true, false nor null"),
            (default, analysis("fastest_baseline_count", "200"),
             "analysis.fastest_baseline_count '200' is neither a finite number"),
            (default, analysis("thresholds", {"slow_speed": None}),
             "analysis.thresholds is not an object of finite numbers"),
            (spread, measurement("ratio_spread", -1),
             "measurement 2: ratio_spread -1 is neither a finite number"),
            (spread, measurement("off_trend", None),
             "measurement 2: off_trend None is neither true nor false"),
        ]
        for position, (run, change, message) in enumerate(cases):
            with self.subTest(message=message):
                run = json.loads(json.dumps(run))
                change(run)
                path = self.write(f"wrong{position}.json", run)
                status, out, err = self.summarize_runs(path)
                self.assertEqual((status, out), (3, ""))
                self.assertTrue(err.startswith(f"summarize-runs: {path}: {message}"), err)
                self.assertEqual(err.count("\n"), 1, err)


class written_whole(summarize_runs_case):
    """--json OUT is written whole, never through a link, and a bad file is status 3."""

    def test_out_is_replaced_whole_or_left_as_it_was(self):
        run = self.write("run.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)]))
        out = self.write("summary.json", {"earlier": True})
        target = self.write("target.json", {"target": True})
        link = os.path.join(self.directory.name, "link.json")
        os.symlink(target, link)
        missing = os.path.join(self.directory.name, "no", "such", "summary.json")
        cases = [(link, "a symbolic link"), (missing, "No such file or directory"),
                 (self.directory.name, "not a regular file")]
        for path, message in cases:
            with self.subTest(out=path):
                status, _, err = self.summarize_runs(run, "--json", path)
                self.assertEqual(status, cli.BAD_FILE)
                self.assertEqual(err, f"summarize-runs: {path}: {message}"
                                 + ("; name the file it points to instead" if path == link
                                    else "") + "\n")
        with open(target) as f:
            self.assertEqual(json.load(f), {"target": True})

        # A disk that fills while OUT is written leaves the earlier OUT whole, and no temporary.
        def full(descriptor):
            raise OSError(28, "No space left on device")

        with unittest.mock.patch("os.fsync", full):
            status, _, err = self.summarize_runs(run, "--json", out)
        self.assertEqual(status, cli.BAD_FILE)
        self.assertIn("No space left on device", err)
        with open(out) as f:
            self.assertEqual(json.load(f), {"earlier": True})
        self.assertEqual(sorted(os.listdir(self.directory.name)),
                         ["link.json", "run.json", "summary.json", "target.json"])
        os.chmod(out, 0o640)
        self.assertEqual(self.summarize_runs(run, "--json", out)[0], 0)
        self.assertEqual(runs.load_run(out)["context"]["summary_of"], [run])
        self.assertEqual(os.stat(out).st_mode & 0o777, 0o640)

    def test_no_traceback_for_a_bad_field_and_no_infinity_in_the_record(self):
        default = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0), (2, 2.0, SOUND, STEADY, 1.0, 1.0)])
        for made_of in (5, None, [3]):
            with self.subTest(summary_of=made_of):
                run = json.loads(json.dumps(default))
                run["context"]["summary_of"] = made_of
                run["analysis"]["schedule"] = "summary"
                del run["log"]
                path = self.write("made.json", run)
                status, _, err = self.summarize_runs(path)
                self.assertEqual((status, err), (3, f"summarize-runs: {path}: a summary made by "
                                 "summarize-runs, not a run of timed_test1a\n"))

        huge = interleaved_run([(1, 1.0, None, None), (2, 2.0, 1.7e308, True)])
        later = json.loads(json.dumps(huge))
        later["context"]["date"] = "2026-12-15T21:00:00+00:00"
        fast = json.loads(json.dumps(default))
        fast["analysis"]["fastest_baseline_count"] = 1e308
        for m in fast["analysis"]["measurements"]:
            m["pass_speed"] = 10
        out = os.path.join(self.directory.name, "summary.json")
        status, _, err = self.summarize_runs(self.write("h1.json", huge),
                                             self.write("h2.json", later), "--json", out)
        self.assertEqual(status, 0, err)
        self.assertEqual(runs.load_run(out)["analysis"]["measurements"][1]["ratio"], 1.7e308)
        status, _, err = self.summarize_runs(self.write("fast.json", fast), "--json", out)
        self.assertEqual(status, 0, err)
        self.assertEqual(runs.load_run(out)["analysis"]["measurements"][1]["speed"], 10)

    def test_a_run_without_measurements_is_a_bad_file_in_every_tool(self):
        run = judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)])
        run["analysis"]["measurements"] = []
        empty = self.write("empty.json", run)
        png = os.path.join(self.directory.name, "plot.png")
        for tool, arguments in ((cli.summarize_runs, [empty]),
                                (cli.compare_runs, [fixture("run_base.json"), empty]),
                                (cli.plot_run, [empty, "-o", png])):
            with self.subTest(tool=tool.__name__):
                err = io.StringIO()
                with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(err):
                    status = tool(arguments)
                self.assertEqual(status, cli.BAD_FILE)
                self.assertIn(f"{empty}: no measurement", err.getvalue())


TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class scripts(summarize_runs_case):
    """The commands themselves, run as a user runs them."""

    def test_a_closed_pipe_ends_it_quietly(self):
        run = self.write("run.json", judged_run([(1, 1.0, SOUND, STEADY, 1.0, 1.0)]))
        closed = run_into_closed_pipe("summarize-runs", run)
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

    def test_each_tool_runs_without_scipy_and_matplotlib_until_it_needs_them(self):
        """As on a machine that lacks both: the imports are blocked."""
        run = fixture("run_base.json")
        png = os.path.join(self.directory.name, "plot.png")
        blocked = ("import runpy, sys; sys.modules.update(scipy=None, matplotlib=None); "
                   "sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')")
        # (tool, arguments, status, the last line on stderr or None)
        cases = [
            ("summarize-runs", [self.write("judged.json", linear_runs()[0])],
             0, "summarize-runs: the time per pass grows as N^0.990 (no 95% CI from fewer than 2 "
             "runs with a growth of their own) from 32 to 1024 items"),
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


class table(unittest.TestCase):
    COLUMNS = [("N", "right", lambda row: str(row[0])),
               ("from", "left", lambda row: row[1]),
               ("mid", "centre", lambda row: row[2])]

    def test_one_description_writes_the_text_and_the_markdown(self):
        rows = [(1, "a.json", "x"), (1048576, "b", "yyy")]
        self.assertEqual(tables.text(self.COLUMNS, rows),
                         "      N  from    mid\n"
                         "      1  a.json   x\n"
                         "1048576  b       yyy\n")
        self.assertEqual(tables.markdown(self.COLUMNS, rows).splitlines(),
                         ["| N | from | mid |", "|--:|:--|:-:|", "| 1 | a.json | x |",
                          "| 1048576 | b | yyy |"])

    def test_the_summary_of_a_program_run_has_a_line_per_size(self):
        run = runs.load_run(fixture("program_run.json"))
        result, _ = summary.summarize([(fixture("program_run.json"), run)])
        lines = summary.summary_table(result).splitlines()
        sizes = [m["size"] for m in runs.measurements(run)]
        self.assertEqual([int(line.split()[0]) for line in lines[1:]], sizes)
        self.assertTrue(all(line.split()[1] == f"{m['ms']:.4f}"
                            for line, m in zip(lines[1:], runs.measurements(run))))


if __name__ == "__main__":
    unittest.main()
