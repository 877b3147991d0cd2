#include "interleaved_sweep.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "named_case.hpp"
#include "progress_line.hpp"
#include "scripted_clock.hpp"

namespace {

// The usage clock of the sweep below: read k (from 0) is at wall second k, and the process has
// had all of the CPU except during the spells listed in `idle_spells`, which get half of it.
std::vector<int> idle_spells;
int usage_reads = 0;
double cpu_seconds = 0.0;

timer::usage scripted_usage() {
    const int read = usage_reads++;
    if (read > 0) {
        const bool idle =
            std::find(idle_spells.begin(), idle_spells.end(), read - 1) != idle_spells.end();
        cpu_seconds += idle ? 0.5 : 1.0;
    }
    return {cpu_seconds, static_cast<double>(read)};
}

// A clock script for the sweep: two reads to find the first tick, then for each spell, in the
// order measured, that many reads, the last of them in the next second.
std::vector<clock_run> spells_with_counts(const std::vector<std::int64_t>& counts) {
    std::time_t second = 1'700'000'000;
    std::vector<clock_run> runs{{second, 1}, {++second, 1}};
    for (const std::int64_t count : counts) {
        if (count > 1) runs.push_back({second, count - 1});
        runs.push_back({++second, 1});
    }
    return runs;
}

TEST(interleaved_sweep, alternates_the_order_of_its_rounds_and_counts_each_spell) {
    // Spells in the order measured: B 0 1 2, then 2 1 0 B, then B 0 1 2, counting 1, 2, 3, ...
    std::vector<std::int64_t> counts;
    for (std::int64_t c = 1; c <= 12; ++c) counts.push_back(c);
    load(spells_with_counts(counts));
    idle_spells = {1, 6};  // the second spell of the first round, the third of the second
    usage_reads = 0;
    cpu_seconds = 0.0;

    std::string ran;  // "B" or the size index per iteration, "|" as a round begins
    const std::vector<round_record> rounds = measure_rounds(
        3, 3, [&] { ran += 'B'; }, [&](std::size_t i) { ran += static_cast<char>('0' + i); },
        [&](int k) { ran += "|" + std::to_string(k) + ":"; }, {&scripted_clock, &scripted_usage});

    EXPECT_EQ(ran,
              "|0:B"
              "00"
              "111"
              "2222"
              "|1:22222"
              "111111"
              "0000000"
              "BBBBBBBB"
              "|2:BBBBBBBBB"
              "0000000000"
              "11111111111"
              "222222222222");
    EXPECT_EQ(unread(), 0);
    ASSERT_EQ(rounds.size(), 3u);
    const std::vector<round_order> orders{round_order::ascending, round_order::descending,
                                          round_order::ascending};
    const std::vector<std::vector<std::int64_t>> baseline_and_passes{
        {1, 2, 3, 4}, {8, 7, 6, 5}, {9, 10, 11, 12}};
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        SCOPED_TRACE("round " + std::to_string(k));
        EXPECT_EQ(rounds[k].order, orders[k]);
        ASSERT_EQ(rounds[k].passes.size(), 3u);
        std::vector<std::int64_t> got{rounds[k].baseline.count};
        for (const spell& s : rounds[k].passes) got.push_back(s.count);
        EXPECT_EQ(got, baseline_and_passes[k]);
    }
    EXPECT_EQ(rounds[0].passes[0].cpu_share, 0.5);
    EXPECT_EQ(rounds[1].passes[0].cpu_share, 0.5);
    EXPECT_EQ(rounds[1].passes[1].cpu_share, 1.0);
    EXPECT_EQ(cpu_share_of(rounds[0]), 0.875);
    EXPECT_EQ(cpu_share_of(rounds[2]), 1.0);
}

// A round arranged before it runs (its arrays moved) begins at the first tick after the
// arranging, however long that took, so that none of its spells pays for it.
TEST(interleaved_sweep, begins_each_arranged_round_at_the_tick_after_it_is_arranged) {
    // The first tick; then per round: the arranging ends two seconds on, read three times, the
    // tick after it, then two spells of two iterations each, B 0 or 0 B.
    const std::time_t t = 1'700'000'000;
    const std::vector<clock_run> runs{{t, 1},     {t + 1, 1}, {t + 3, 3}, {t + 4, 2},  {t + 5, 2},
                                      {t + 6, 1}, {t + 8, 3}, {t + 9, 2}, {t + 10, 2}, {t + 11, 1}};
    load(runs);
    usage_reads = 0;
    std::string ran;
    const std::vector<round_record> rounds = measure_rounds(
        2, 1, [&] { ran += 'B'; }, [&](std::size_t) { ran += '0'; }, [](int) {},
        {&scripted_clock, &scripted_usage},
        [&](auto&& round) {
            ran += '|';
            round();
        });
    EXPECT_EQ(ran, "|BB00|00BB");
    EXPECT_EQ(unread(), 0);
    ASSERT_EQ(rounds.size(), 2u);
    for (const round_record& r : rounds) {
        EXPECT_EQ(r.baseline.count, 2);
        EXPECT_EQ(r.passes.at(0).count, 2);
    }
}

// The rounds of sizes 1, 2 and 4 whose passes took these milliseconds, after a baseline so fast
// (a nanosecond) that it hardly moves them.
std::vector<round_record> rounds_of(const std::vector<std::vector<int>>& ms) {
    std::vector<round_record> rounds;
    for (std::size_t k = 0; k < ms.size(); ++k) {
        round_record r;
        r.order = order_of(static_cast<int>(k));
        r.baseline = {1'000'000'000, 1.0};
        for (const int pass_ms : ms[k]) r.passes.push_back({1000 / pass_ms, 1.0});
        rounds.push_back(r);
    }
    return rounds;
}

const std::vector<std::uint32_t> three_sizes{1, 2, 4};

TEST(interleaved_sweep, takes_each_ratio_within_a_round_and_the_median_over_the_rounds) {
    // Rounds 1 and 3 at half speed throughout; the speed changed within rounds 2 and 4. The
    // medians of the times mix the speeds (4 ms over 1 ms), the medians of the ratios do not.
    const sweep_result run =
        figures_of(three_sizes, rounds_of({{1, 2, 4}, {2, 4, 8}, {1, 4, 8}, {2, 4, 8}, {1, 2, 8}}));
    ASSERT_EQ(run.sizes.size(), 3u);
    const std::vector<double> ms{1.0, 4.0, 8.0};
    const std::vector<std::vector<double>> ratios{{}, {2, 2, 4, 2, 2}, {2, 2, 2, 2, 4}};
    for (std::size_t i = 0; i < 3; ++i) {
        const size_figures& f = run.sizes[i];
        SCOPED_TRACE("size " + std::to_string(f.size));
        EXPECT_EQ(f.size, three_sizes[i]);
        EXPECT_NEAR(f.ms, ms[i], 1e-5);
        EXPECT_NEAR(f.baseline_ms, 1e-6, 1e-12);
        ASSERT_EQ(f.ratios.size(), ratios[i].size());
        for (std::size_t k = 0; k < ratios[i].size(); ++k) {
            EXPECT_NEAR(f.ratios[k], ratios[i][k], 1e-5);
        }
        EXPECT_EQ(f.counts.size(), 5u);
        EXPECT_EQ(f.baseline_counts, std::vector<std::int64_t>(5, 1'000'000'000));
    }
    EXPECT_FALSE(run.sizes[0].ratio);
    EXPECT_FALSE(run.sizes[0].ratio_spread);
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(run.sizes[i].ratio);
        EXPECT_NEAR(*run.sizes[i].ratio, 2.0, 1e-5);
        ASSERT_TRUE(run.sizes[i].ratio_spread);
        EXPECT_NEAR(*run.sizes[i].ratio_spread, 0.0, 1e-5);  // the outlier lies past a quartile
    }
    EXPECT_EQ(run.sizes[1].counts, (std::vector<std::int64_t>{500, 250, 250, 250, 500}));
    EXPECT_EQ(disagreeing_ratios(run), "");
}

TEST(interleaved_sweep, subtracts_from_each_round_its_own_baseline_and_gives_their_median) {
    // Baselines of 1, 2 and 4 ms; the passes' times, each less its own round's baseline, are
    // 1 3 7, 2 3 8 and 1 4 16 ms.
    std::vector<round_record> rounds = rounds_of({{2, 4, 8}, {4, 5, 10}, {5, 8, 20}});
    rounds[0].baseline.count = 1000;
    rounds[1].baseline.count = 500;
    rounds[2].baseline.count = 250;
    const sweep_result run = figures_of(three_sizes, rounds);
    const std::vector<double> ms{1.0, 3.0, 8.0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(run.sizes[i].ms, ms[i], 1e-9) << i;
        EXPECT_NEAR(run.sizes[i].baseline_ms, 2.0, 1e-9) << i;
    }
    EXPECT_NEAR(run.sizes[1].ratio.value(), 3.0, 1e-9);
    EXPECT_NEAR(run.sizes[2].ratio.value(), 8.0 / 3, 1e-9);
}

// Passes whose time is proportional to the size, give or take 2% from round to round: the growth
// is N^1 with a narrow interval, and no size is off the trend.
TEST(interleaved_sweep, fits_a_time_proportional_to_the_size_with_an_exponent_of_one) {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) sizes.push_back(size);
    std::vector<round_record> rounds;
    for (int k = 0; k < 19; ++k) {
        round_record r;
        r.order = order_of(k);
        r.baseline = {std::int64_t{1} << 50, 1.0};
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const double wobble =
                1.0 + 0.01 * static_cast<double>((k + 3 * static_cast<int>(i)) % 5 - 2);
            r.passes.push_back(
                {static_cast<std::int64_t>(std::llround(1e12 / (sizes[i] * wobble))), 1.0});
        }
        rounds.push_back(r);
    }
    const sweep_result run = figures_of(sizes, rounds);
    ASSERT_TRUE(run.growth);
    EXPECT_NEAR(run.growth->exponent, 1.0, 0.002);
    ASSERT_TRUE(run.growth->low && run.growth->high);
    EXPECT_LE(*run.growth->low, run.growth->exponent);
    EXPECT_GE(*run.growth->high, run.growth->exponent);
    EXPECT_LT(*run.growth->high - *run.growth->low, 0.01);
    EXPECT_EQ(run.growth->sizes.front(), 32u);
    EXPECT_EQ(run.growth->sizes.size(), 16u);
    EXPECT_TRUE(run.off_trend().empty());
    EXPECT_EQ(off_trend_sizes(run), "");
    // Each ratio's interval: the 5th and 15th of its 19 rounds' ratios, around 2.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        std::vector<double> ratios = run.sizes[i].ratios;
        std::sort(ratios.begin(), ratios.end());
        EXPECT_EQ(run.sizes[i].ratio_low.value(), ratios.at(4)) << i;
        EXPECT_EQ(run.sizes[i].ratio_high.value(), ratios.at(14)) << i;
        EXPECT_LE(run.sizes[i].ratio_low.value(), run.sizes[i].ratio.value()) << i;
        EXPECT_GE(run.sizes[i].ratio_high.value(), run.sizes[i].ratio.value()) << i;
        EXPECT_GT(run.sizes[i].ratio_low.value(), 1.9) << i;
        EXPECT_LT(run.sizes[i].ratio_high.value(), 2.1) << i;
    }
}

TEST(interleaved_sweep, warns_of_each_ratio_whose_rounds_disagree) {
    // Size 2's ratios are 1, 2, 4 and 5: their quartiles 1.75 and 4.25 spread by 2.5 around a
    // median of 3. Size 4's are 2, 2, 2.5 and 2.5: 0.5 around 2.25 is 22%, over a threshold of
    // 20% but not of 25%.
    const sweep_result run =
        figures_of(three_sizes, rounds_of({{10, 10, 20}, {5, 10, 20}, {2, 8, 20}, {2, 10, 25}}));
    ASSERT_TRUE(run.sizes[1].ratio_spread);
    EXPECT_NEAR(*run.sizes[1].ratio_spread, 2.5 / 3, 1e-5);
    EXPECT_NEAR(*run.sizes[1].ratio, 3.0, 1e-5);
    EXPECT_EQ(disagreeing_ratios(run, 0.25),
              "timed_test1a: warning: size 2 ratio unsteady: its 4 rounds spread by 83.3% "
              "(interquartile range over median)\n");
    EXPECT_EQ(disagreeing_ratios(run, 0.2),
              "timed_test1a: warning: size 2 ratio unsteady: its 4 rounds spread by 83.3% "
              "(interquartile range over median)\n"
              "timed_test1a: warning: size 4 ratio unsteady: its 4 rounds spread by 22.2% "
              "(interquartile range over median)\n");
    // A spread exactly at the threshold lies within it.
    EXPECT_EQ(disagreeing_ratios(run, *run.sizes[2].ratio_spread),
              "timed_test1a: warning: size 2 ratio unsteady: its 4 rounds spread by 83.3% "
              "(interquartile range over median)\n");
}

TEST(interleaved_sweep, leaves_out_the_rounds_whose_time_for_half_the_size_is_not_above_zero) {
    // Size 1's pass took no longer than the baseline in two of three rounds.
    std::vector<round_record> rounds = rounds_of({{1, 2, 4}, {1, 2, 4}, {1, 4, 8}});
    rounds[0].passes[0].count = rounds[1].passes[0].count = 1'000'000'000;
    const sweep_result run = figures_of(three_sizes, rounds);
    ASSERT_EQ(run.sizes[1].ratios.size(), 1u);
    EXPECT_NEAR(run.sizes[1].ratios[0], 4.0, 1e-5);
    EXPECT_FALSE(run.sizes[1].ratio_spread);

    rounds[2].passes[0].count = 1'000'000'000;  // in every round: the quotient of the medians
    const sweep_result none = figures_of(three_sizes, rounds);
    EXPECT_TRUE(none.sizes[1].ratios.empty());
    ASSERT_TRUE(none.sizes[1].ratio);
    EXPECT_GT(*none.sizes[1].ratio, 1e6);  // a time of about 2 ms over one of zero
}

TEST(interleaved_sweep, writes_the_table_in_the_formats_of_the_timer) {
    const sweep_result run = figures_of(three_sizes, rounds_of({{1, 2, 4}}));
    std::ostringstream out;
    write_table(out, run);
    EXPECT_EQ(out.str(),
              "Baseline time: 1e-06\n"
              "                                  1      1.0000 ms \n"
              "Baseline time: 0.0000\n"
              "                                  2      2.0000 ms   2.0000\n"
              "Baseline time: 0.0000\n"
              "                                  4      4.0000 ms   2.0000\n");
}

struct disturbance_case : named_case {
    std::vector<double> round_shares;
    const char* warnings;
};

class disturbed_rounds_of : public ::testing::TestWithParam<disturbance_case> {};

TEST_P(disturbed_rounds_of, are_named_and_counted) {
    const disturbance_case& c = GetParam();
    sweep_result run;
    for (const double share : c.round_shares) {
        run.rounds.push_back({round_order::ascending, {100, share}, {{100, share}, {50, share}}});
    }
    EXPECT_EQ(disturbed_rounds(run, 0.9), c.warnings);
}

// Each case: {name, each round's CPU share, the warnings}.
INSTANTIATE_TEST_SUITE_P(
    , disturbed_rounds_of,
    ::testing::Values(
        disturbance_case{"none", {1.0, 0.9, 0.95}, ""},
        disturbance_case{"a_minority",
                         {1.0, 0.5, 0.95},
                         "timed_test1a: warning: round 2 disturbed: the process had 50.0% of the "
                         "CPU\n"
                         "timed_test1a: 1 of 3 rounds were disturbed (the process had less than "
                         "90% of the CPU); the medians rest on the other rounds\n"},
        disturbance_case{"half",
                         {0.899, 1.0, 1.0, 0.2},
                         "timed_test1a: warning: round 1 disturbed: the process had 89.9% of the "
                         "CPU\n"
                         "timed_test1a: warning: round 4 disturbed: the process had 20.0% of the "
                         "CPU\n"
                         "timed_test1a: 2 of 4 rounds were disturbed (the process had less than "
                         "90% of the CPU); the figures are inflated\n"}),
    case_name);

TEST(round_progress, says_the_round_and_the_time_left) {
    EXPECT_EQ(round_progress_text(1, 19, 22), "timed_test1a: round 1 of 19, about 6 min 58 s left");
    EXPECT_EQ(round_progress_text(19, 19, 22), "timed_test1a: round 19 of 19, about 22 s left");
    std::ostringstream out;
    progress_line shown(out, /*shown=*/true, 19, 22);
    shown.show("round 1");
    shown.erase();
    progress_line hidden(out, /*shown=*/false, 19, 22);
    hidden.show("round 1");
    hidden.erase();
    EXPECT_EQ(out.str(), "\rround 1\033[K\r\033[K");
}

}  // namespace
