// The analysis of a run's log, and the lines that report it.
#include "analysis.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "named_case.hpp"
#include "report.hpp"

namespace {

using namespace test1a;

// The rounds of sizes 1, 2 and 4 whose passes took these milliseconds, after a baseline so fast
// (a nanosecond) that it hardly moves them.
// Each round's counts: the baseline's, then each size's, smallest first, and one CPU share for
// all of its spells.
struct round_counts {
    std::int64_t baseline;
    std::vector<std::int64_t> passes;
    double cpu_share = 1.0;
};

// The log of an interleaved run of `sizes` that counted `rounds`, its spells in the order the
// schedule measures them.
run_log interleaved_log(const std::vector<std::uint32_t>& sizes,
                        const std::vector<round_counts>& rounds) {
    run_log log{schedule::interleaved, sizes, {}};
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        const round_counts& r = rounds[k];
        const spell baseline{0, {r.baseline}, r.cpu_share};
        if (k % 2 == 0) log.spells.push_back(baseline);
        for (std::size_t step = 0; step < sizes.size(); ++step) {
            const std::size_t i = k % 2 == 0 ? step : sizes.size() - 1 - step;
            log.spells.push_back({sizes[i], {r.passes.at(i)}, r.cpu_share});
        }
        if (k % 2 == 1) log.spells.push_back(baseline);
    }
    return log;
}

// The rounds of sizes 1, 2 and 4 whose passes took these milliseconds, after a baseline so fast
// (a nanosecond) that it hardly moves them.
std::vector<round_counts> rounds_of(const std::vector<std::vector<int>>& ms) {
    std::vector<round_counts> rounds;
    for (const std::vector<int>& round : ms) {
        round_counts r{1'000'000'000, {}};
        for (const int pass_ms : round) r.passes.push_back(1000 / pass_ms);
        rounds.push_back(r);
    }
    return rounds;
}

const std::vector<std::uint32_t> three_sizes{1, 2, 4};

analysis of(const std::vector<std::uint32_t>& sizes, const std::vector<round_counts>& rounds) {
    return analyse(interleaved_log(sizes, rounds));
}

// The closing lines of `run`, less the growth line that ends them all.
std::string warnings_of(const analysis& run) {
    std::ostringstream err;
    report(err, "timed_test1a", run);
    std::string text = err.str();
    const std::size_t last = text.rfind('\n', text.size() - 2);
    return last == std::string::npos ? "" : text.substr(0, last + 1);
}

TEST(interleaved_analysis, takes_each_ratio_within_a_round_and_the_median_over_the_rounds) {
    // Rounds 1 and 3 at half speed throughout; the speed changed within rounds 2 and 4. The
    // medians of the times mix the speeds (4 ms over 1 ms), the medians of the ratios do not.
    const analysis run =
        of(three_sizes, rounds_of({{1, 2, 4}, {2, 4, 8}, {1, 4, 8}, {2, 4, 8}, {1, 2, 8}}));
    ASSERT_EQ(run.sizes.size(), 3u);
    const std::vector<double> ms{1.0, 4.0, 8.0};
    const std::vector<std::vector<double>> ratios{{}, {2, 2, 4, 2, 2}, {2, 2, 2, 2, 4}};
    for (std::size_t i = 0; i < 3; ++i) {
        const size_result& f = run.sizes[i];
        SCOPED_TRACE("size " + std::to_string(f.size));
        EXPECT_EQ(f.size, three_sizes[i]);
        EXPECT_NEAR(f.ms, ms[i], 1e-5);
        EXPECT_NEAR(f.baseline_ms, 1e-6, 1e-12);
        const std::vector<double> got = f.rounds ? f.rounds->ratios : std::vector<double>{};
        ASSERT_EQ(got.size(), ratios[i].size());
        for (std::size_t k = 0; k < ratios[i].size(); ++k) EXPECT_NEAR(got[k], ratios[i][k], 1e-5);
        EXPECT_EQ(f.samples_ms.size(), 5u);
    }
    EXPECT_FALSE(run.sizes[0].ratio);
    EXPECT_TRUE(run.sizes[0].rounds.value().ratios.empty());
    for (std::size_t i = 1; i < 3; ++i) {
        ASSERT_TRUE(run.sizes[i].ratio);
        EXPECT_NEAR(*run.sizes[i].ratio, 2.0, 1e-5);
        ASSERT_TRUE(run.sizes[i].rounds->spread);
        EXPECT_NEAR(*run.sizes[i].rounds->spread, 0.0, 1e-5);  // the outlier lies past a quartile
        EXPECT_TRUE(run.sizes[i].ratio_verdict.value().sound);
    }
    EXPECT_NEAR(run.sizes[1].samples_ms[2], 4.0, 1e-5);
    EXPECT_EQ(warnings_of(run), "");
}

TEST(interleaved_analysis, subtracts_from_each_round_its_own_baseline_and_gives_their_median) {
    // Baselines of 1, 2 and 4 ms; the passes' times, each less its own round's baseline, are
    // 1 3 7, 2 3 8 and 1 4 16 ms.
    std::vector<round_counts> rounds = rounds_of({{2, 4, 8}, {4, 5, 10}, {5, 8, 20}});
    rounds[0].baseline = 1000;
    rounds[1].baseline = 500;
    rounds[2].baseline = 250;
    const analysis run = of(three_sizes, rounds);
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
TEST(interleaved_analysis, fits_a_time_proportional_to_the_size_with_an_exponent_of_one) {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) sizes.push_back(size);
    std::vector<round_counts> rounds;
    for (int k = 0; k < 19; ++k) {
        round_counts r{std::int64_t{1} << 50, {}};
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const double wobble =
                1.0 + 0.01 * static_cast<double>((k + 3 * static_cast<int>(i)) % 5 - 2);
            r.passes.push_back(static_cast<std::int64_t>(std::llround(1e12 / (sizes[i] * wobble))));
        }
        rounds.push_back(r);
    }
    const analysis run = of(sizes, rounds);
    ASSERT_TRUE(run.growth);
    EXPECT_NEAR(run.growth->exponent, 1.0, 0.002);
    ASSERT_TRUE(run.growth->low && run.growth->high);
    EXPECT_LE(*run.growth->low, run.growth->exponent);
    EXPECT_GE(*run.growth->high, run.growth->exponent);
    EXPECT_LT(*run.growth->high - *run.growth->low, 0.01);
    EXPECT_EQ(run.growth->sizes.front(), 32u);
    EXPECT_EQ(run.growth->sizes.size(), 16u);
    EXPECT_TRUE(run.off_trend().empty());
    EXPECT_EQ(warnings_of(run), "");
    // Each ratio's interval: the 5th and 15th of its 19 rounds' ratios, around 2.
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const round_ratios& r = run.sizes[i].rounds.value();
        std::vector<double> ratios = r.ratios;
        std::sort(ratios.begin(), ratios.end());
        EXPECT_EQ(r.low.value(), ratios.at(4)) << i;
        EXPECT_EQ(r.high.value(), ratios.at(14)) << i;
        EXPECT_LE(r.low.value(), run.sizes[i].ratio.value()) << i;
        EXPECT_GE(r.high.value(), run.sizes[i].ratio.value()) << i;
        EXPECT_GT(r.low.value(), 1.9) << i;
        EXPECT_LT(r.high.value(), 2.1) << i;
    }
}

TEST(interleaved_analysis, warns_of_each_ratio_whose_rounds_disagree) {
    // Size 2's ratios are 1, 2, 4 and 5: their quartiles 1.75 and 4.25 spread by 2.5 around a
    // median of 3. Size 4's are 2, 2, 2.5 and 2.5: 0.5 around 2.25 is 22%, over a threshold of
    // 20% but not of 25%.
    const analysis run =
        of(three_sizes, rounds_of({{10, 10, 20}, {5, 10, 20}, {2, 8, 20}, {2, 10, 25}}));
    ASSERT_TRUE(run.sizes[1].rounds->spread);
    EXPECT_NEAR(*run.sizes[1].rounds->spread, 2.5 / 3, 1e-5);
    EXPECT_NEAR(*run.sizes[1].ratio, 3.0, 1e-5);
    EXPECT_NEAR(*run.sizes[2].rounds->spread, 0.5 / 2.25, 1e-5);
    EXPECT_FALSE(run.sizes[1].ratio_verdict.value().sound);
    EXPECT_TRUE(run.sizes[2].ratio_verdict.value().sound);  // 22% lies within 30%
    EXPECT_EQ(warnings_of(run),
              "timed_test1a: warning: size 2 ratio unsteady: its 4 rounds spread by 83.3% "
              "(interquartile range over median)\n");
}

TEST(interleaved_analysis, takes_a_ratio_whose_rounds_spread_by_exactly_the_threshold_as_sound) {
    // Five rounds whose ratios at size 2 are about 1.67, 1.70, 2.00, 2.30 and 2.50: the quartiles,
    // the second and fourth, lie 0.3 of the median apart. The fourth round's baseline tunes its
    // ratio to make that exact in floating point.
    std::vector<round_counts> rounds;
    for (const std::int64_t half : {600'000, 588'000, 500'004, 434'655, 400'000}) {
        rounds.push_back({1'000'000'000'000, {1'000'000, half}});
    }
    rounds[3].baseline = 1'062'090'246'851;
    const analysis run = of({1, 2}, rounds);
    ASSERT_EQ(run.sizes[1].rounds.value().spread.value(), limits.ratio_spread);
    EXPECT_TRUE(run.sizes[1].ratio_verdict.value().sound);
    EXPECT_EQ(warnings_of(run), "");
}

TEST(interleaved_analysis, leaves_out_the_rounds_whose_time_for_half_the_size_is_not_above_zero) {
    // Size 1's pass took no longer than the baseline in two of three rounds.
    std::vector<round_counts> rounds = rounds_of({{1, 2, 4}, {1, 2, 4}, {1, 4, 8}});
    rounds[0].passes[0] = rounds[1].passes[0] = 1'000'000'000;
    const analysis run = of(three_sizes, rounds);
    ASSERT_EQ(run.sizes[1].rounds->ratios.size(), 1u);
    EXPECT_NEAR(run.sizes[1].rounds->ratios[0], 4.0, 1e-5);
    EXPECT_FALSE(run.sizes[1].rounds->spread);
    EXPECT_FALSE(run.sizes[1].ratio_verdict.value().sound);  // one round says nothing of spread

    rounds[2].passes[0] = 1'000'000'000;  // in every round: the quotient of the medians
    const analysis none = of(three_sizes, rounds);
    EXPECT_TRUE(none.sizes[1].rounds->ratios.empty());
    EXPECT_FALSE(none.sizes[1].ratio_verdict);
    ASSERT_TRUE(none.sizes[1].ratio);
    EXPECT_GT(*none.sizes[1].ratio, 1e6);  // a time of about 2 ms over one of zero
}

TEST(interleaved_analysis, writes_the_table_in_the_formats_of_the_timer) {
    const analysis run = of(three_sizes, rounds_of({{1, 2, 4}}));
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
    std::vector<round_counts> rounds;
    for (const double share : c.round_shares) rounds.push_back({100, {50, 25}, share});
    EXPECT_EQ(warnings_of(of({1, 2}, rounds)), c.warnings);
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

// A default run of sizes 1 and 2 whose baselines and passes each counted 10 seconds.
run_log default_log() {
    run_log log{schedule::default_, {1, 2}, {}};
    for (const std::uint32_t size : log.sizes) {
        log.spells.push_back({0, std::vector<std::int64_t>(10, 1'000'000)});
        log.spells.push_back({size, std::vector<std::int64_t>(10, 1000 / size)});
    }
    return log;
}

// Both schedules' logs of sizes 1 and 2, with the CPU shares `baseline` and `pass` given to each
// baseline spell and each pass spell.
std::vector<run_log> logs_with_shares(double baseline, double pass) {
    std::vector<run_log> logs{default_log(), interleaved_log({1, 2}, rounds_of({{1, 2}, {1, 2}}))};
    for (run_log& log : logs) {
        for (spell& s : log.spells) s.cpu_share = s.size == 0 ? baseline : pass;
    }
    return logs;
}

struct share_case : named_case {
    double baseline;
    double pass;
    bool disturbed;
};

class size_shares : public ::testing::TestWithParam<share_case> {};

TEST_P(size_shares, mark_a_size_disturbed_when_its_passes_or_its_baseline_had_too_little_cpu) {
    const share_case& c = GetParam();
    for (const run_log& log : logs_with_shares(c.baseline, c.pass)) {
        const analysis run = analyse(log);
        SCOPED_TRACE(log.schedule == schedule::default_ ? "default" : "interleaved");
        for (const size_result& s : run.sizes) EXPECT_EQ(s.disturbed, c.disturbed) << s.size;
    }
}

// Each case: {name, every baseline's CPU share, every pass's, disturbed}.
INSTANTIATE_TEST_SUITE_P(, size_shares,
                         ::testing::Values(share_case{"neither", 1.0, 1.0, false},
                                           share_case{"both_at_the_threshold", limits.cpu_share,
                                                      limits.cpu_share, false},
                                           share_case{"the_baseline", 0.5, 1.0, true},
                                           share_case{"the_pass", 1.0, 0.5, true}),
                         case_name);

struct bad_share_case : named_case {
    double share;
};

class bad_shares : public ::testing::TestWithParam<bad_share_case> {};

TEST_P(bad_shares, are_refused_in_either_schedule_naming_the_spell) {
    for (run_log log : logs_with_shares(1.0, 1.0)) {
        log.spells[1].cpu_share = GetParam().share;
        try {
            analyse(log);
            ADD_FAILURE() << "accepted a CPU share of " << GetParam().share;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(),
                         "spell 2 has a CPU share that is not a finite number of zero or more");
        }
    }
}

// Each case: {name, the CPU share of the first pass}.
INSTANTIATE_TEST_SUITE_P(
    , bad_shares,
    ::testing::Values(bad_share_case{"nan", std::numeric_limits<double>::quiet_NaN()},
                      bad_share_case{"infinity", std::numeric_limits<double>::infinity()},
                      bad_share_case{"minus_infinity", -std::numeric_limits<double>::infinity()},
                      bad_share_case{"negative", -0.25}),
    case_name);

// Spell 2 of each schedule's log given `counts`: what analysing it says.
TEST(spell_counts, outside_what_the_schedule_takes_are_refused_naming_the_spell) {
    const auto refusal = [](run_log log, std::vector<std::int64_t> counts) -> std::string {
        log.spells[1].counts = std::move(counts);
        try {
            analyse(log);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "accepted";
    };
    const std::vector<run_log> logs = logs_with_shares(1.0, 1.0);  // default, interleaved
    EXPECT_EQ(refusal(logs[0], {}), "spell 2 has 0 counts, not 1 or more");
    EXPECT_EQ(refusal(logs[0], {5, 0, 5}), "spell 2 has a count below one");
    EXPECT_EQ(refusal(logs[0], {5}), "accepted");
    EXPECT_EQ(refusal(logs[1], {}), "spell 2 has 0 counts, not 1");
    EXPECT_EQ(refusal(logs[1], {5, 5}), "spell 2 has 2 counts, not 1");
    EXPECT_EQ(refusal(logs[1], {0}), "spell 2 has a count below one");
}

struct misplaced_case : named_case {
    std::size_t first;  // the two spells swapped
    std::size_t second;
    const char* refusal;
};

class misplaced_spells : public ::testing::TestWithParam<misplaced_case> {};

TEST_P(misplaced_spells, are_refused_naming_the_round_and_what_is_out_of_place) {
    const misplaced_case& c = GetParam();
    run_log log = interleaved_log({1, 2}, rounds_of({{1, 2}, {1, 2}}));
    std::swap(log.spells[c.first], log.spells[c.second]);
    try {
        analyse(log);
        ADD_FAILURE() << "accepted spells out of their rounds' order";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), c.refusal);
    }
}

// Each case: {name, two spells of rounds {baseline, 1, 2} and {2, 1, baseline}, the refusal}.
INSTANTIATE_TEST_SUITE_P(
    , misplaced_spells,
    ::testing::Values(
        misplaced_case{"baseline_not_first", 0, 1, "round 1 does not measure its baseline first"},
        misplaced_case{"baseline_not_last", 4, 5, "round 2 does not measure its baseline last"},
        misplaced_case{"sizes_swapped", 1, 2, "round 1 does not measure size 1 in its place"},
        misplaced_case{"sizes_swapped_descending", 3, 4,
                       "round 2 does not measure size 1 in its place"}),
    case_name);

// A log of fresh processes marks every spell with its round's process; any other mark is refused.
TEST(interleaved_analysis, takes_each_round_from_a_process_of_its_own_or_all_from_one) {
    run_log log = interleaved_log({1, 2}, rounds_of({{1, 2}, {1, 2}}));
    EXPECT_FALSE(analyse(log).in_processes);
    for (std::size_t j = 0; j < log.spells.size(); ++j) {
        log.spells[j].process = static_cast<int>(j / 3);
        log.spells[j].process_id = 100 + static_cast<int>(j / 3);
    }
    EXPECT_TRUE(analyse(log).in_processes);
    const std::pair<std::size_t, int> marks[] = {{4, 0}, {5, -1}, {0, -1}, {2, 1}};
    const char* refusals[] = {"spell 5 is not of round 2's process, 1",
                              "spell 6 is not of round 2's process, 1",
                              "spell 2 names a process, and the first spell none",
                              "spell 3 is not of round 1's process, 0"};
    for (std::size_t c = 0; c < 4; ++c) {
        run_log marked = log;
        marked.spells[marks[c].first].process = marks[c].second;
        try {
            analyse(marked);
            ADD_FAILURE() << "accepted " << refusals[c];
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), refusals[c]);
        }
    }
}

// `rounds` rounds of all 21 sizes whose passes take 1 ns per item, give or take uniform noise of
// +-`noise` (a share, from a fixed seed), after a 1 ps baseline.
std::vector<round_counts> linear_rounds(int rounds, double noise) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> spread(-noise, noise);
    std::vector<round_counts> counts;
    for (int k = 0; k < rounds; ++k) {
        round_counts r{1'000'000'000'000, {}};
        for (std::uint32_t size = 1; size <= 1048576; size *= 2) {
            const double wobble = 1.0 + spread(random);
            r.passes.push_back(std::llround(1e9 / (size * wobble)));
        }
        counts.push_back(r);
    }
    return counts;
}

const std::vector<std::uint32_t> all_sizes = [] {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) sizes.push_back(size);
    return sizes;
}();

TEST(settle, a_narrow_interval_and_verdicts_unchanged_for_three_rounds_settle_the_run) {
    const run_log quiet_log = interleaved_log(all_sizes, linear_rounds(7, 0.002));
    const settlement quiet = settle(quiet_log);
    EXPECT_TRUE(quiet.settled) << quiet.waiting_for;
    EXPECT_EQ(quiet.waiting_for, "");
    const std::optional<growth_fit> growth = analyse(quiet_log).growth;
    ASSERT_TRUE(growth);
    EXPECT_NEAR(growth->exponent, 1.0, 0.001);

    const settlement noisy = settle(interleaved_log(all_sizes, linear_rounds(7, 0.2)));
    EXPECT_FALSE(noisy.settled);
    EXPECT_EQ(noisy.waiting_for.rfind("an interval 0.010 wide at most (now ", 0), 0u)
        << noisy.waiting_for;

    // A size slowed from the last round on changes its verdict then: not yet settled.
    std::vector<round_counts> rounds = linear_rounds(7, 0.002);
    for (std::size_t k = 4; k < 7; ++k) rounds[k].passes[12] /= 2;
    const run_log changed_log = interleaved_log(all_sizes, rounds);
    const settlement changed = settle(changed_log);
    EXPECT_FALSE(changed.settled);
    EXPECT_NE(changed.waiting_for.find("the verdicts on the sizes unchanged for 3 rounds (now "),
              std::string::npos)
        << changed.waiting_for;
    // Waiting for both, it names both.
    analysis wide = analyse(changed_log);
    ASSERT_TRUE(wide.growth);
    wide.growth->low = 0.0;
    wide.growth->high = 1.0;
    EXPECT_EQ(settle(changed_log, wide)
                  .waiting_for.rfind("an interval 0.010 wide at most (now 1.000) and the verdicts "
                                     "on the sizes unchanged for 3 rounds (now ",
                                     0),
              0u);
}

// Rounds of every size, round 3's slope tilted by `tilt` (its passes' counts divided by N^tilt).
std::vector<round_counts> rounds_with_a_wild_third(int rounds, double tilt = 0.04) {
    std::vector<round_counts> counts = linear_rounds(rounds, 0.002);
    for (std::size_t i = 0; i < all_sizes.size(); ++i) {
        auto& count = counts[2].passes[i];
        count = std::llround(static_cast<double>(count) / std::pow(all_sizes[i], tilt));
    }
    return counts;
}

TEST(odd_round, is_warned_of_once_a_run_has_its_least_rounds_and_named_as_a_process_when_it_was) {
    const std::string odd = "timed_test1a: warning: round 3 lay furthest out: its slope, 1.040, ";
    const analysis seven = analyse(interleaved_log(all_sizes, rounds_with_a_wild_third(7)));
    const std::string said = warnings_of(seven);
    EXPECT_EQ(said.rfind(odd, 0), 0u) << said;
    EXPECT_TRUE(std::regex_search(
        said, std::regex("1\\.040, lies [0-9]+\\.[0-9] robust standard deviations from the "
                         "rounds' median, 1\\.000; the median and its interval rest on the other "
                         "rounds\n")))
        << said;

    run_log in_processes = interleaved_log(all_sizes, rounds_with_a_wild_third(7));
    for (std::size_t j = 0; j < in_processes.spells.size(); ++j) {
        in_processes.spells[j].process = static_cast<int>(j / 22);
    }
    EXPECT_EQ(warnings_of(analyse(in_processes))
                  .rfind("timed_test1a: warning: round 3's process "
                         "lay furthest out: its slope, 1.040, ",
                         0),
              0u);

    // Within the settled width of the median it cannot move the answer, however far out it lies
    // among rounds that agree this closely.
    const analysis near = analyse(interleaved_log(all_sizes, rounds_with_a_wild_third(7, 0.009)));
    ASSERT_TRUE(near.growth && near.growth->furthest);
    EXPECT_GT(near.growth->furthest->deviations, limits.odd_round);
    EXPECT_EQ(warnings_of(near), "");

    // From five rounds, a robust deviation is too rough to judge by; the record still names it.
    const analysis five = analyse(interleaved_log(all_sizes, rounds_with_a_wild_third(5)));
    EXPECT_EQ(warnings_of(five), "");
    ASSERT_TRUE(five.growth && five.growth->furthest);
    EXPECT_EQ(five.growth->furthest->round, 3u);
}

TEST(settle, waits_for_an_interval_no_wider_than_a_hundredth) {
    // Noise for which seven rounds give an interval between 0.010 and 0.020 wide.
    const run_log log = interleaved_log(all_sizes, linear_rounds(7, 0.1));
    const analysis run = analyse(log);
    ASSERT_TRUE(run.growth && run.growth->low && run.growth->high);
    const double width = *run.growth->high - *run.growth->low;
    ASSERT_GT(width, 0.010);
    ASSERT_LT(width, 0.020);
    EXPECT_EQ(settle(log).waiting_for.rfind("an interval 0.010 wide at most (now ", 0), 0u);
}

TEST(settle, takes_an_interval_exactly_the_settled_width_as_narrow_enough) {
    const run_log log = interleaved_log(all_sizes, linear_rounds(7, 0.002));
    analysis now = analyse(log);
    ASSERT_TRUE(settle(log, now).settled);
    // Near an exponent of 1 no two doubles lie exactly a hundredth apart; from 0 they do.
    now.growth->low = 0.0;
    now.growth->high = limits.settled_width;
    EXPECT_TRUE(settle(log, now).settled) << settle(log, now).waiting_for;
    now.growth->high = std::nextafter(limits.settled_width, 1.0);
    EXPECT_EQ(settle(log, now).waiting_for, "an interval 0.010 wide at most (now 0.010)");
}

TEST(settle, says_in_the_analysis_why_the_run_stopped) {
    run_log log = interleaved_log(all_sizes, linear_rounds(7, 0.002));
    log.least_rounds = log.most_rounds = 7;
    EXPECT_EQ(analyse(log).stopped, stop_reason::asked);
    log.least_rounds = 7;
    log.most_rounds = 41;
    EXPECT_EQ(analyse(log).stopped, stop_reason::settled);
    log = interleaved_log(all_sizes, linear_rounds(7, 0.2));
    log.least_rounds = 3;
    log.most_rounds = 7;
    const analysis unsettled = analyse(log);
    EXPECT_EQ(unsettled.stopped, stop_reason::unsettled);
    EXPECT_NE(unsettled.waiting_for, "");
    const std::string last = [&] {
        std::ostringstream err;
        report(err, "timed_test1a", unsettled);
        const std::string text = err.str();
        return text.substr(text.rfind('\n', text.size() - 2) + 1);
    }();
    EXPECT_NE(last.find("from 32 to 1048576 items; 7 rounds did not settle it: it waited for an "
                        "interval 0.010 wide at most"),
              std::string::npos)
        << last;
}

TEST(out_of_band, a_sound_ratio_outside_the_linear_band_that_nothing_explains_is_warned_of) {
    // A default run whose pass at 64 took 2.6 times the one at 32, measured steadily.
    run_log log{schedule::default_, {16, 32, 64, 128}, {}};
    const std::vector<std::int64_t> per_second{4000, 2000, 770, 385};
    for (std::size_t i = 0; i < log.sizes.size(); ++i) {
        log.spells.push_back({0, std::vector<std::int64_t>(10, 1'000'000'000)});
        log.spells.push_back({log.sizes[i], std::vector<std::int64_t>(10, per_second[i])});
    }
    const analysis run = analyse(log);
    EXPECT_FALSE(run.sizes[1].unexplained);  // 2.0
    EXPECT_TRUE(run.sizes[2].unexplained);   // 2.6
    EXPECT_FALSE(run.sizes[3].unexplained);  // 2.0
    EXPECT_NE(warnings_of(run).find("timed_test1a: warning: the ratio at size 64 is 2.60, outside "
                                    "1.7-2.3 for a cost linear in the items, and no size off the "
                                    "trend or step explains it\n"),
              std::string::npos)
        << warnings_of(run);
}

TEST(out_of_band, the_ratios_on_either_side_of_a_size_off_the_trend_are_explained_by_it) {
    // Size 256 takes 30% longer in every round: the ratio at 256 is about 2.6, the one at 512
    // about 1.54, and both describe 256, not the growth.
    std::vector<round_counts> rounds = linear_rounds(19, 0.002);
    for (round_counts& r : rounds) {
        r.passes[8] = std::llround(static_cast<double>(r.passes[8]) / 1.3);
    }
    const analysis run = of(all_sizes, rounds);
    ASSERT_EQ(run.off_trend(), std::vector<std::uint32_t>{256});
    for (const std::size_t i : {8, 9}) {
        const size_result& s = run.sizes[i];
        ASSERT_TRUE(s.ratio_verdict.value().sound) << s.size;
        ASSERT_FALSE(*s.ratio >= limits.linear_low && *s.ratio <= limits.linear_high) << s.size;
        EXPECT_FALSE(s.unexplained) << s.size;
    }
}

}  // namespace
