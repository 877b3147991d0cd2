#include "steadiness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "named_case.hpp"
#include "progress_line.hpp"
#include "report.hpp"

namespace {

using namespace test1a;

using count_list = std::vector<std::int64_t>;

struct spread_case : named_case {
    count_list counts;  // the first covers part of a second
    std::optional<double> spread;
};

class relative_spread_of : public ::testing::TestWithParam<spread_case> {};

TEST_P(relative_spread_of, of_the_full_seconds_is_their_interquartile_range_over_their_median) {
    const spread_case& c = GetParam();
    const std::optional<double> spread = relative_spread(c.counts);
    ASSERT_EQ(spread.has_value(), c.spread.has_value());
    if (spread) {
        EXPECT_DOUBLE_EQ(*spread, *c.spread);
    }
}

// Each case: {name, counts, spread}. Nine full seconds have their quartiles at the third and the
// seventh of them in order.
INSTANTIATE_TEST_SUITE_P(
    , relative_spread_of,
    ::testing::Values(
        spread_case{"equal", {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, 0.0},
        spread_case{
            "first_partial_second_left_out", {10, 10, 10, 100, 100, 100, 100, 100, 100, 100}, 0.0},
        spread_case{"quartiles_of_nine_in_any_order",
                    {1, 108, 100, 107, 101, 106, 102, 105, 103, 104},
                    4.0 / 104.0},
        spread_case{"two_outliers_on_each_side_ignored",
                    {1, 50, 60, 100, 100, 100, 100, 100, 140, 150},
                    0.0},
        spread_case{"a_third_at_half_speed", {1, 50, 50, 50, 100, 100, 100, 100, 100, 100}, 0.5},
        spread_case{"two_full_seconds_interpolated", {1, 100, 110}, 5.0 / 105.0},
        spread_case{"one_full_second", {1, 100}, std::nullopt},
        spread_case{"none", {}, std::nullopt},
        spread_case{"median_zero", {1, 0, 0, 0}, std::nullopt}),
    case_name);

// A size whose baseline counted `baseline` and whose pass counted `pass` every full second; the
// first, partial second counted something else.
measured_size steady(std::uint32_t size, std::int64_t baseline, std::int64_t pass = 1000) {
    measured_size s;
    s.size = size;
    s.baseline_counts = count_list(10, baseline);
    s.counts = count_list(10, pass);
    s.baseline_counts[0] = 3;
    s.counts[0] = 7;
    return s;
}

// Sizes 1, 2, 4, ... whose baselines counted `baselines`, each pass steady.
std::vector<measured_size> with_baselines(const std::vector<std::int64_t>& baselines) {
    std::vector<measured_size> sizes;
    for (const std::int64_t b : baselines) {
        sizes.push_back(steady(sizes.empty() ? 1 : sizes.back().size * 2, b));
    }
    return sizes;
}

// The judgement of each size of `sizes`, as a run would print it: "." for a sound ratio, "x" for
// an unsound one, "-" for the first size, which has no ratio.
std::string verdicts(const run_steadiness& run) {
    std::string marks;
    for (const size_steadiness& s : run.sizes) marks += !s.ratio ? '-' : s.ratio->sound ? '.' : 'x';
    return marks;
}

TEST(judge, takes_the_speed_around_each_pass_from_the_full_seconds_next_to_it) {
    std::vector<measured_size> sizes = with_baselines({100, 50, 80});
    sizes[0].baseline_counts.back() = 90;  // the last full second before the pass at 1
    sizes[1].baseline_counts[0] = 300;  // a partial second counts for nothing, not even the fastest
    sizes[1].baseline_counts[1] = 60;   // the first full second after the pass at 1
    const run_steadiness run = judge(sizes);
    EXPECT_DOUBLE_EQ(run.fastest_baseline, 100.0);
    EXPECT_DOUBLE_EQ(run.slowest_speed, 0.5);
    ASSERT_EQ(run.sizes.size(), 3u);
    EXPECT_DOUBLE_EQ(run.sizes[0].speed, 1.0);
    EXPECT_DOUBLE_EQ(run.sizes[0].pass.speed_before.value(), 0.9);
    EXPECT_DOUBLE_EQ(run.sizes[0].pass.speed_after.value(), 0.6);
    EXPECT_FALSE(run.sizes[0].pass_speed) << "90% and 60% are not one speed";
    EXPECT_DOUBLE_EQ(run.sizes[1].speed, 0.5);
    EXPECT_DOUBLE_EQ(run.sizes[1].pass.speed_before.value(), 0.5);
    EXPECT_DOUBLE_EQ(run.sizes[1].pass.speed_after.value(), 0.8);
    EXPECT_DOUBLE_EQ(run.sizes[2].pass.speed_before.value(), 0.8);
    EXPECT_FALSE(run.sizes[2].pass.speed_after);
    EXPECT_DOUBLE_EQ(run.sizes[2].pass_speed.value(), 0.8);
}

// A speed or a spread exactly at its threshold lies within it: a pass whose baselines ran at 85% of
// the fastest is not slow, and one whose full seconds spread by exactly 10% is steady.
TEST(judge, takes_a_speed_or_a_spread_exactly_at_its_threshold_as_within_it) {
    std::vector<measured_size> sizes = with_baselines({100, 85, 85});
    sizes[1].counts = {7, 95, 95, 100, 105, 105};  // quartiles 95 and 105 around 100
    const run_steadiness run = judge(sizes);
    ASSERT_EQ(run.sizes.size(), 3u);
    EXPECT_EQ(run.sizes[1].pass.speed_before.value(), 0.85);
    EXPECT_EQ(run.sizes[1].pass.speed_after.value(), 0.85);
    EXPECT_FALSE(run.sizes[1].slow);
    EXPECT_EQ(run.sizes[1].pass.spread.value(), 0.1);
    EXPECT_FALSE(run.sizes[1].pass_unsteady);
}

struct run_case : named_case {
    std::vector<std::int64_t> baselines;  // each size's baseline count per second
    int unsteady_pass;                    // the index of a pass whose counts scatter, or -1
    const char* verdicts;                 // as `verdicts` writes them
};

class ratios_of_a_run : public ::testing::TestWithParam<run_case> {};

TEST_P(ratios_of_a_run, are_unsound_exactly_where_their_passes_straddle_a_change) {
    const run_case& c = GetParam();
    std::vector<measured_size> sizes = with_baselines(c.baselines);
    if (c.unsteady_pass >= 0) {
        sizes[static_cast<std::size_t>(c.unsteady_pass)].counts = {1,    500,  500,  500,  1000,
                                                                   1000, 1000, 1000, 1000, 1000};
    }
    EXPECT_EQ(verdicts(judge(sizes)), c.verdicts);
}

// Each case: {name, baselines, unsteady pass, verdicts}. A pass lies between its own size's
// baseline and the next size's.
INSTANTIATE_TEST_SUITE_P(
    , ratios_of_a_run,
    ::testing::Values(run_case{"steady", {100, 100, 100, 100}, -1, "-..."},
                      run_case{"slow_throughout", {50, 50, 50, 50}, -1, "-..."},
                      run_case{"slow_stretch", {100, 100, 50, 50, 50, 100, 100}, -1, "-xx.xx."},
                      run_case{"drift_within_15_percent", {100, 92, 86, 86}, -1, "-..."},
                      run_case{"unsteady_pass", {100, 100, 100, 100, 100}, 2, "-.xx."},
                      run_case{"slow_at_the_end", {100, 100, 50}, -1, "-xx"}),
    case_name);

TEST(judge, a_change_within_the_baseline_between_two_passes_spoils_their_ratio_alone) {
    std::vector<measured_size> sizes = with_baselines({100, 100, 50, 50});
    sizes[1].baseline_counts = {1, 100, 100, 100, 100, 50, 50, 50, 50, 50};
    const run_steadiness run = judge(sizes);
    EXPECT_EQ(verdicts(run), "-x..");
    EXPECT_EQ(run.sizes[1].ratio->reason, "it divides a pass at 50% speed by one at 100%");
}

// The analysis of a default run of `sizes`.
analysis analysed(const std::vector<measured_size>& sizes) {
    run_log log{schedule::default_, {}, {}};
    for (const measured_size& s : sizes) {
        log.sizes.push_back(s.size);
        log.spells.push_back({0, s.baseline_counts});
        log.spells.push_back({s.size, s.counts});
    }
    return analyse(log);
}

// The lines a default run of `sizes` closes with, less the growth line that ends them all.
std::string closing_lines(const std::vector<measured_size>& sizes) {
    std::ostringstream err;
    report(err, "timed_test1a", analysed(sizes));
    std::string text = err.str();
    text.erase(text.rfind('\n', text.size() - 2) + 1);
    return text;
}

TEST(steadiness_text, of_a_steady_run_is_empty) {
    EXPECT_EQ(analysed(with_baselines({100, 98, 100, 97})).unsound_ratios(), 0);
    EXPECT_EQ(closing_lines(with_baselines({100, 98, 100, 97})), "");
}

TEST(steadiness, a_steady_run_warns_of_nothing_and_records_every_ratio_sound) {
    // All 21 sizes, each pass twice as long as the one before, at one speed throughout.
    std::vector<measured_size> sizes;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) {
        sizes.push_back(steady(size, 1'000'000'000, 2'097'152 / size));
    }
    EXPECT_EQ(closing_lines(sizes), "");
    const analysis run = analysed(sizes);
    EXPECT_TRUE(run.disturbed.empty());
    EXPECT_EQ(run.ratio_count(), 20);
    EXPECT_EQ(run.unsound_ratios(), 0);
    const run_steadiness& judged = run.steadiness.value();
    EXPECT_TRUE(judged.slow_sizes().empty());
    EXPECT_EQ(judged.fastest_baseline, 1e9);
    EXPECT_EQ(judged.slowest_speed, 1.0);
    for (const size_result& r : run.sizes) {
        SCOPED_TRACE("size " + std::to_string(r.size));
        const size_steadiness& s = r.steadiness.value();
        EXPECT_EQ(s.speed, 1.0);
        EXPECT_EQ(s.pass_speed, 1.0);
        EXPECT_EQ(s.pass.spread, 0.0);
        EXPECT_EQ(s.baseline_spread, 0.0);
        EXPECT_FALSE(s.slow || s.pass_unsteady || r.disturbed || r.unexplained);
        EXPECT_EQ(r.ratio_verdict.has_value(), r.size != 1);
        if (r.ratio_verdict) {
            EXPECT_TRUE(r.ratio_verdict->sound);
            EXPECT_EQ(r.ratio_verdict->reason, "");
        }
    }
}

struct slow_case : named_case {
    std::vector<std::int64_t> baselines;  // each size's baseline count per second
    const char* closing_lines;
};

class slow_speed_of : public ::testing::TestWithParam<slow_case> {};

TEST_P(slow_speed_of, notes_the_passes_run_below_it_and_not_those_at_it) {
    EXPECT_EQ(closing_lines(with_baselines(GetParam().baselines)), GetParam().closing_lines);
}

// Each case: {name, baselines, closing lines}. The machine slows from 100 to 90 and then to 85 or
// 84: every ratio is sound, and the passes at 4 and 8 run at that last speed.
INSTANTIATE_TEST_SUITE_P(
    , slow_speed_of,
    ::testing::Values(
        slow_case{"at_it", {100, 90, 85, 85}, ""},
        slow_case{"just_below_it",
                  {100, 90, 84, 84},
                  "timed_test1a: note: the times of sizes 4, 8 were measured at 84% of the run's "
                  "fastest speed: they compare with the run's other times and ratios, not with "
                  "other runs\n"}),
    case_name);

TEST(steadiness_text, names_each_unsound_ratio_and_the_slow_times_and_sums_up_the_run) {
    std::vector<measured_size> sizes = with_baselines({100, 50, 50, 50, 100});
    sizes[2].counts = {1, 850, 850, 850, 1000, 1000, 1000, 1000, 1000, 1000};
    const analysis run = analysed(sizes);
    EXPECT_EQ(run.ratio_count(), 4);
    EXPECT_EQ(run.unsound_ratios(), 4);
    EXPECT_EQ(judge(sizes).slow_sizes(), (std::vector<std::uint32_t>{2, 4}));
    EXPECT_EQ(closing_lines(sizes),
              "timed_test1a: warning: the ratio at size 2 is unsound: the machine's speed "
              "changed around the pass at 1 (100% just before it, 50% just after)\n"
              "timed_test1a: warning: the ratio at size 4 is unsound: the pass at 4 is unsteady: "
              "its per-second counts spread by 15.0% (interquartile range over median)\n"
              "timed_test1a: warning: the ratio at size 8 is unsound: the pass at 4 is unsteady: "
              "its per-second counts spread by 15.0% (interquartile range over median); the "
              "machine's speed changed around the pass at 8 (50% just before it, 100% just "
              "after)\n"
              "timed_test1a: warning: the ratio at size 16 is unsound: the machine's speed "
              "changed around the pass at 8 (50% just before it, 100% just after)\n"
              "timed_test1a: note: the times of sizes 2, 4 were measured at 50% of the run's "
              "fastest speed: they compare with the run's other times and ratios, not with other "
              "runs\n"
              "timed_test1a: 4 of 4 ratios are unsound: their two passes were not measured "
              "steadily at one speed (the baseline loop ran at 50% to 100% of its fastest "
              "speed)\n"
              "timed_test1a: timed_test1a --interleave measures neighbouring sizes moments "
              "apart, at one speed; or run several times and keep the sound ratios with "
              "tools/summarize-runs\n");
}

TEST(steadiness_text, only_notes_the_slow_times_when_every_ratio_is_sound) {
    // The machine ran fast only in the middle of the second baseline, between the passes.
    std::vector<measured_size> sizes = with_baselines({50, 50, 50});
    sizes[1].baseline_counts = {1, 50, 100, 100, 100, 100, 100, 100, 100, 50};
    const run_steadiness run = judge(sizes);
    EXPECT_EQ(verdicts(run), "-..");
    EXPECT_EQ(closing_lines(sizes),
              "timed_test1a: note: the times of sizes 1, 2, 4 were measured at 50% of the run's "
              "fastest speed: they compare with the run's other times and ratios, not with other "
              "runs\n");
}

struct progress_case {
    std::uint32_t size;
    measurement_kind kind;
    int number;
    const char* text;
};

void PrintTo(const progress_case& c, std::ostream* os) {
    *os << c.text;
}

class progress_text_of : public ::testing::TestWithParam<progress_case> {};

TEST_P(progress_text_of, says_what_is_measured_and_the_time_left) {
    const progress_case& c = GetParam();
    EXPECT_EQ(progress_text(c.size, c.kind, c.number, 42, 10), c.text);
}

// Each case: {size, kind, number of 42, text}; each measurement lasts 10 s.
INSTANTIATE_TEST_SUITE_P(
    , progress_text_of,
    ::testing::Values(
        progress_case{1, measurement_kind::baseline, 1,
                      "timed_test1a: size 1 baseline (1 of 42), about 7 min left"},
        progress_case{1024, measurement_kind::pass, 22,
                      "timed_test1a: size 1024 pass (22 of 42), about 3 min 30 s left"},
        progress_case{65536, measurement_kind::baseline, 37,
                      "timed_test1a: size 65536 baseline (37 of 42), about 1 min left"},
        progress_case{131072, measurement_kind::baseline, 38,
                      "timed_test1a: size 131072 baseline (38 of 42), about 50 s left"},
        progress_case{1048576, measurement_kind::pass, 42,
                      "timed_test1a: size 1048576 pass (42 of 42), about 10 s left"}));

TEST(progress_line, rewrites_one_line_in_place_and_erases_it_once) {
    std::ostringstream out;
    progress_line line(out, /*shown=*/true, 42, 10);
    line.next(1, measurement_kind::baseline);
    line.next(1, measurement_kind::pass);
    line.erase();
    line.erase();
    EXPECT_EQ(out.str(),
              "\rtimed_test1a: size 1 baseline (1 of 42), about 7 min left\033[K"
              "\rtimed_test1a: size 1 pass (2 of 42), about 6 min 50 s left\033[K"
              "\r\033[K");
}

TEST(progress_line, writes_nothing_when_not_shown) {
    std::ostringstream out;
    progress_line hidden(out, /*shown=*/false, 42, 10);
    hidden.next(1, measurement_kind::baseline);
    hidden.erase();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
