#include "steadiness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "progress_line.hpp"

namespace {

using count_list = std::vector<std::int64_t>;

struct spread_case {
    const char* name;
    count_list counts;  // the first covers part of a second
    std::optional<double> spread;
};

void PrintTo(const spread_case& c, std::ostream* os) {
    *os << c.name;
}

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
    [](const ::testing::TestParamInfo<spread_case>& info) { return info.param.name; });

// A size whose baseline counted `baseline` and whose pass counted `pass` every full second; the
// first, partial second counted something else.
size_counts steady(std::uint32_t size, std::int64_t baseline, std::int64_t pass = 1000) {
    count_list b(10, baseline);
    count_list p(10, pass);
    b[0] = 3;
    p[0] = 7;
    return {size, b, p};
}

// Sizes 1, 2, 4, ... whose baselines counted `baselines`, each pass steady.
std::vector<size_counts> with_baselines(const std::vector<std::int64_t>& baselines) {
    std::vector<size_counts> sizes;
    for (const std::int64_t b : baselines) {
        sizes.push_back(steady(sizes.empty() ? 1 : sizes.back().size * 2, b));
    }
    return sizes;
}

struct speed_case {
    const char* name;
    std::vector<std::int64_t> baselines;
    std::vector<bool> other_speed;  // for each size's pass
};

void PrintTo(const speed_case& c, std::ostream* os) {
    *os << c.name;
}

class pass_speed : public ::testing::TestWithParam<speed_case> {};

TEST_P(pass_speed, is_flagged_when_its_baselines_differ_or_one_is_slow) {
    const speed_case& c = GetParam();
    const run_steadiness run = judge(with_baselines(c.baselines));
    ASSERT_EQ(run.sizes.size(), c.other_speed.size());
    std::vector<bool> flagged;
    for (const size_steadiness& s : run.sizes) {
        EXPECT_FALSE(s.baseline_unsteady || s.pass_unsteady) << s.size;
        flagged.push_back(s.other_speed);
    }
    EXPECT_EQ(flagged, c.other_speed);
}

// Each case: {name, each size's baseline count per second, each pass flagged}. A pass lies
// between its own size's baseline and the next size's; the last size has only its own.
INSTANTIATE_TEST_SUITE_P(
    , pass_speed,
    ::testing::Values(
        speed_case{"steady", {100, 100, 100}, {false, false, false}},
        speed_case{
            "slow_stretch", {100, 100, 50, 50, 100, 100}, {false, true, true, true, false, false}},
        speed_case{"change_of_9_percent", {100, 91}, {false, false}},
        speed_case{"change_of_11_percent", {100, 89}, {true, false}},
        speed_case{"change_of_9_5_percent_of_the_faster_and_10_5_of_the_slower",
                   {1000, 905},
                   {false, false}},
        speed_case{"small_changes_to_86_percent", {100, 92, 86, 86}, {false, false, false, false}},
        speed_case{"small_changes_to_84_percent", {100, 92, 84, 84}, {false, true, true, true}},
        speed_case{"slow_at_the_end", {100, 100, 80}, {false, true, true}},
        speed_case{"whole_run_at_one_slow_speed", {50, 50, 50}, {false, false, false}},
        speed_case{"starts_slow", {80, 80, 100}, {true, true, false}}),
    [](const ::testing::TestParamInfo<speed_case>& info) { return info.param.name; });

TEST(judge, takes_speeds_from_the_full_seconds_against_the_fastest_baseline) {
    std::vector<size_counts> sizes = with_baselines({100, 50, 80});
    sizes[1].baseline[0] = 300;  // a partial second never counts, not even as the fastest
    const run_steadiness run = judge(sizes);
    EXPECT_DOUBLE_EQ(run.fastest_baseline, 100.0);
    EXPECT_DOUBLE_EQ(run.slowest_speed, 0.5);
    ASSERT_EQ(run.sizes.size(), 3u);
    EXPECT_DOUBLE_EQ(run.sizes[0].speed, 1.0);
    EXPECT_DOUBLE_EQ(run.sizes[0].next_speed.value(), 0.5);
    EXPECT_DOUBLE_EQ(run.sizes[1].speed, 0.5);
    EXPECT_DOUBLE_EQ(run.sizes[2].speed, 0.8);
    EXPECT_FALSE(run.sizes[2].next_speed);
}

TEST(judge, flags_a_measurement_whose_spread_exceeds_the_threshold) {
    std::vector<size_counts> sizes = with_baselines({100, 100, 100});
    sizes[0].baseline = {1, 100, 100, 100, 100, 100, 100, 105, 105, 105};       // 5%, steady
    sizes[0].pass = {1, 1000, 1000, 1000, 1000, 1000, 1000, 1050, 1050, 1050};  // 5%, steady
    sizes[1].pass = {1, 1000, 1000, 1000, 1000, 1000, 1000, 1051, 1051, 1051};  // 5.1%
    sizes[2].baseline = {1, 100, 100, 100, 100, 100, 100, 106, 106, 106};
    const run_steadiness run = judge(sizes);
    ASSERT_EQ(run.sizes.size(), 3u);
    EXPECT_FALSE(run.sizes[0].pass_unsteady);
    EXPECT_TRUE(run.sizes[1].pass_unsteady);
    EXPECT_FALSE(run.sizes[1].baseline_unsteady);
    EXPECT_TRUE(run.sizes[2].baseline_unsteady);
    EXPECT_FALSE(run.sizes[2].pass_unsteady);
    EXPECT_EQ(run.unsteady_measurements(), 2);
    EXPECT_EQ(run.other_speed_passes(), 0);
    EXPECT_EQ(run.flagged_sizes(), 2);
}

TEST(steadiness_text, of_a_steady_run_is_empty) {
    const run_steadiness run = judge(with_baselines({100, 98, 100, 97}));
    EXPECT_EQ(run.flagged_sizes(), 0);
    EXPECT_EQ(steadiness_warnings(run), "");
    EXPECT_EQ(steadiness_summary(run), "");
}

TEST(steadiness_text, names_each_flagged_measurement_and_sums_up_the_run) {
    std::vector<size_counts> sizes = with_baselines({100, 50, 100});
    sizes[1].pass = {1, 900, 900, 900, 1000, 1000, 1000, 1000, 1000, 1000};
    sizes[2].baseline = {1, 90, 90, 90, 100, 100, 100, 100, 100, 100};
    const run_steadiness run = judge(sizes);
    EXPECT_EQ(run.unsteady_measurements(), 2);
    EXPECT_EQ(run.other_speed_passes(), 2);
    EXPECT_EQ(steadiness_warnings(run),
              "timed_test1a: warning: size 1 pass measured at another speed: the baseline loop "
              "ran at 100% of its fastest speed before it and 50% after it\n"
              "timed_test1a: warning: size 2 pass unsteady: its per-second counts spread by 10.0% "
              "(interquartile range over median)\n"
              "timed_test1a: warning: size 2 pass measured at another speed: the baseline loop "
              "ran at 50% of its fastest speed before it and 100% after it\n"
              "timed_test1a: warning: size 4 baseline unsteady: its per-second counts spread by "
              "10.0% (interquartile range over median)\n");
    EXPECT_EQ(steadiness_summary(run),
              "timed_test1a: the machine's speed changed (the baseline loop ran at 50% to 100% of "
              "its fastest speed); 3 of 3 sizes were measured unsteadily or at another speed: "
              "their times, and the ratios that use them, are not comparable with the others\n"
              "timed_test1a: run again on a quieter machine, or run several times and keep the "
              "steady figures with tools/summarize-runs\n");
}

TEST(steadiness_text, gives_only_the_speed_before_the_last_size) {
    const run_steadiness run = judge(with_baselines({100, 80}));
    EXPECT_EQ(steadiness_warnings(run),
              "timed_test1a: warning: size 1 pass measured at another speed: the baseline loop "
              "ran at 100% of its fastest speed before it and 80% after it\n"
              "timed_test1a: warning: size 2 pass measured at another speed: the baseline loop "
              "ran at 80% of its fastest speed before it\n");
}

TEST(steadiness_text, says_the_speed_held_when_only_a_measurement_scattered) {
    std::vector<size_counts> sizes = with_baselines({100, 100});
    sizes[1].pass = {1, 900, 900, 900, 1000, 1000, 1000, 1000, 1000, 1000};
    const std::string summary = steadiness_summary(judge(sizes));
    EXPECT_EQ(summary.rfind("timed_test1a: the machine's speed held (the baseline loop ran at its "
                            "fastest speed throughout); 1 of 2 sizes were measured unsteadily",
                            0),
              0u)
        << summary;
}

struct progress_case {
    std::uint32_t size;
    bool baseline;
    int number;
    const char* text;
};

void PrintTo(const progress_case& c, std::ostream* os) {
    *os << c.text;
}

class progress_text_of : public ::testing::TestWithParam<progress_case> {};

TEST_P(progress_text_of, says_what_is_measured_and_the_time_left) {
    const progress_case& c = GetParam();
    EXPECT_EQ(progress_text(c.size, c.baseline, c.number, 42, 10), c.text);
}

// Each case: {size, baseline, number of 42, text}; each measurement lasts 10 s.
INSTANTIATE_TEST_SUITE_P(
    , progress_text_of,
    ::testing::Values(
        progress_case{1, true, 1, "timed_test1a: size 1 baseline (1 of 42), about 7 min left"},
        progress_case{1024, false, 22,
                      "timed_test1a: size 1024 pass (22 of 42), about 3 min 30 s left"},
        progress_case{65536, true, 37,
                      "timed_test1a: size 65536 baseline (37 of 42), about 1 min left"},
        progress_case{131072, true, 38,
                      "timed_test1a: size 131072 baseline (38 of 42), about 50 s left"},
        progress_case{1048576, false, 42,
                      "timed_test1a: size 1048576 pass (42 of 42), about 10 s left"}));

TEST(progress_line, rewrites_one_line_in_place_and_erases_it_once) {
    std::ostringstream out;
    progress_line line(out, /*shown=*/true, 42, 10);
    line.next(1, true);
    line.next(1, false);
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
    hidden.next(1, true);
    hidden.erase();
    EXPECT_EQ(out.str(), "");
}

}  // namespace
