"""Reading callgrind_annotate's caller tree, and each peer's instructions per item from it."""

import unittest

from ovel_tools import callgrind, peers

from . import fixture

SIZE = 65536


def tree():
    with open(fixture("callgrind_annotate_65536.txt")) as f:
        return f.read()


class caller_tree(unittest.TestCase):
    def setUp(self):
        self.functions = {f.name: f for f in callgrind.parse_caller_tree(tree())}

    def test_reads_inclusive_cost_and_calls_without_file_or_object(self):
        f = self.functions["route_pass(ovel::router<int>&, std::vector<int, std::allocator<int> > "
                           "const&, collector_arrays&)"]
        self.assertEqual(f.inclusive, 13238336)
        self.assertEqual(f.callers, [("(anonymous namespace)::time_router(benchmark::State&)", 2)])

    def test_sums_calls_over_callers_with_thousands_separators(self):
        f = self.functions["less_than_n<std::back_insert_iterator<std::vector<int, "
                           "std::allocator<int> > > >::distribute(int const&)"]
        self.assertEqual(f.inclusive, 9437184)
        self.assertEqual(len(f.callers), 2)
        self.assertEqual(f.calls, 2 * 393216)

    def test_a_function_without_callers_shown_has_none(self):
        self.assertEqual(self.functions["0x000000000001ab70"].callers, [])


class pass_instructions(unittest.TestCase):
    def test_every_variant_gets_its_own_pass(self):
        counts = peers.instructions_from_tree(tree(), SIZE)
        # inclusive cost / calls / size, read off the fixture by hand
        expected = {"router": 13238336 / 2 / SIZE, "hand_virtual": 13369410 / 2 / SIZE,
                    "std_function": 12451906 / 2 / SIZE, "floor": 5242950 / 2 / SIZE,
                    "signals2": 146767928 / 2 / SIZE, "signals2_dummy_mutex": 98926648 / 2 / SIZE}
        self.assertEqual(counts.keys(), expected.keys())
        for name, value in expected.items():
            self.assertAlmostEqual(counts[name], value, msg=name)
        self.assertAlmostEqual(counts["router"], 101.0, places=2)

    def test_pass_functions_are_told_from_the_rest(self):
        cases = [
            ("route_pass(ovel::router<int>&, std::vector<int> const&, collector_arrays&)", True),
            ("hand_virtual_pass(hand_virtual_destinations const&, std::vector<int> const&)", True),
            ("void (anonymous namespace)::one_pass<(anonymous namespace)::time_floor("
             "benchmark::State&)::{lambda()#1}>((anonymous namespace)::pass_arrays&)", True),
            ("void (anonymous namespace)::time_whole_passes<(anonymous namespace)::time_router("
             "benchmark::State&)::{lambda()#1}>(benchmark::State&)", False),
            ("(anonymous namespace)::time_router(benchmark::State&)", False),
            ("bench::route_pass(ovel::router<int>&)", True),
            ("std::vector<int, std::allocator<int> >::push_back(int const&)", False),
        ]
        for name, expected in cases:
            with self.subTest(name=name):
                self.assertEqual(peers._is_pass_function(name), expected)

    def test_the_outer_of_two_nested_passes_counts(self):
        text = ("  2,000 (50.00%)  < ???:(anonymous namespace)::time_router(benchmark::State&) "
                "(2x) [p]\n"
                "  2,000 (50.00%)  *  ???:void (anonymous namespace)::one_pass<"
                "(anonymous namespace)"
                "::time_router(benchmark::State&)::{lambda()#1}>(pass_arrays&) [p]\n"
                "\n"
                "  1,000 (25.00%)  < ???:void (anonymous namespace)::one_pass<(anonymous namespace)"
                "::time_router(benchmark::State&)::{lambda()#1}>(pass_arrays&) (2x) [p]\n"
                "  1,000 (25.00%)  *  ???:route_pass(ovel::router<int>&) [p]\n")
        self.assertEqual(peers.instructions_from_tree(text, 10), {"router": 100.0})


if __name__ == "__main__":
    unittest.main()
