#include "ratio_judgement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "named_case.hpp"

namespace {

using namespace test1a;

struct ratio_case : named_case {
    pass_evidence half;  // the pass at N/2
    // This pass is the numerator: with 0.53 here and 1.0 in the other, the expected text is "it
    // divides a pass at 53% speed by one at 100%".
    pass_evidence full;  // the pass at N
    const char* reason;  // "" when sound
};

// A pass of `size` whose counts spread by `spread` and whose neighbouring baselines ran at
// `before` and `after`.
pass_evidence pass(std::uint32_t size, std::optional<double> before, std::optional<double> after,
                   std::optional<double> spread = 0.02) {
    // The spread is the last parameter because it has a default, but the second member of
    // pass_evidence, so the order changes here. Passing {} for it gives a pass with no spread, not
    // one with 0.02.
    return {size, spread, before, after};
}

class ratio_rule : public ::testing::TestWithParam<ratio_case> {};

TEST_P(ratio_rule, holds_when_both_passes_ran_steadily_at_one_speed) {
    const ratio_case& c = GetParam();
    const verdict judged = judge_ratio(c.half, c.full);
    EXPECT_EQ(judged.sound, std::string(c.reason).empty());
    EXPECT_EQ(judged.reason, c.reason);
}

// Each case: {name, the pass at N/2, the pass at N, the reason or ""}. The speeds just before and
// just after a pass agree within 15% of the higher; so do the two passes' speeds.
INSTANTIATE_TEST_SUITE_P(
    , ratio_rule,
    ::testing::Values(
        ratio_case{"steady_at_full_speed", pass(2, 1.0, 1.0), pass(4, 1.0, 1.0), ""},
        ratio_case{"steady_at_one_slow_speed", pass(2, 0.5, 0.52), pass(4, 0.52, 0.5), ""},
        ratio_case{"drift_within_the_limit", pass(2, 1.0, 0.9), pass(4, 0.9, 0.86), ""},
        ratio_case{"last_size_has_no_speed_after", pass(2, 0.5, 0.5), pass(4, 0.5, {}), ""},
        ratio_case{"no_spread_with_one_full_second", pass(2, 1.0, 1.0, {}), pass(4, 1.0, 1.0), ""},
        ratio_case{"spread_at_the_limit", pass(2, 1.0, 1.0, 0.10), pass(4, 1.0, 1.0), ""},
        ratio_case{"passes_at_two_speeds", pass(2, 1.0, 1.0), pass(4, 0.53, 0.53),
                   "it divides a pass at 53% speed by one at 100%"},
        ratio_case{"slower_pass_first", pass(2, 0.5, 0.5), pass(4, 1.0, 1.0),
                   "it divides a pass at 100% speed by one at 50%"},
        ratio_case{"passes_just_beyond_one_speed", pass(2, 1.0, 1.0), pass(4, 0.84, 0.84),
                   "it divides a pass at 84% speed by one at 100%"},
        ratio_case{"passes_just_within_one_speed", pass(2, 1.0, 1.0), pass(4, 0.86, 0.86), ""},
        ratio_case{"speed_changed_around_the_pass_at_n", pass(2, 1.0, 1.0), pass(4, 1.0, 0.5),
                   "the machine's speed changed around the pass at 4 (100% just before it, 50% "
                   "just after)"},
        ratio_case{"speed_changed_around_the_pass_at_half", pass(2, 0.5, 1.0), pass(4, 1.0, 1.0),
                   "the machine's speed changed around the pass at 2 (50% just before it, 100% "
                   "just after)"},
        ratio_case{"unsteady_pass_at_half", pass(2, 1.0, 1.0, 0.123), pass(4, 1.0, 1.0),
                   "the pass at 2 is unsteady: its per-second counts spread by 12.3% "
                   "(interquartile range over median)"},
        ratio_case{"unsteady_pass_at_n", pass(2, 1.0, 1.0), pass(4, 1.0, 1.0, 0.5),
                   "the pass at 4 is unsteady: its per-second counts spread by 50.0% "
                   "(interquartile range over median)"},
        ratio_case{"speed_unknown", pass(2, {}, {}), pass(4, 1.0, 1.0),
                   "the machine's speed around the pass at 2 is unknown"},
        ratio_case{"every_reason_in_turn", pass(2, 0.5, 1.0, 0.2), pass(4, 1.0, 0.5, 0.3),
                   "the pass at 2 is unsteady: its per-second counts spread by 20.0% "
                   "(interquartile range over median); the pass at 4 is unsteady: its "
                   "per-second counts spread by 30.0% (interquartile range over median); the "
                   "machine's speed changed around the pass at 2 (50% just before it, 100% just "
                   "after); the machine's speed changed around the pass at 4 (100% just before "
                   "it, 50% just after)"}),
    case_name);

TEST(pass_speed, is_the_mean_of_one_speed_around_it_and_none_across_a_change) {
    EXPECT_DOUBLE_EQ(pass_speed(pass(2, 1.0, 0.9)).value(), 0.95);
    EXPECT_DOUBLE_EQ(pass_speed(pass(2, 0.6, {})).value(), 0.6);
    EXPECT_DOUBLE_EQ(pass_speed(pass(2, {}, 0.7)).value(), 0.7);
    EXPECT_FALSE(pass_speed(pass(2, 1.0, 0.8)));
    EXPECT_FALSE(pass_speed(pass(2, {}, {})));
    // Speeds exactly the limit apart (exact in binary) are one speed.
    EXPECT_TRUE(one_speed(20.0, 17.0));
}

}  // namespace
