#include "timer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <ios>
#include <numeric>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "named_case.hpp"
#include "scripted_clock.hpp"

namespace {

// Per-second counts, in the order the timer collects them.
using count_list = std::vector<std::int64_t>;

count_list ten_times(std::int64_t count) {
    return count_list(10, count);
}

std::string spaces(std::size_t n) {
    return std::string(n, ' ');
}

// The lines, each ended by a newline.
std::string lines(std::initializer_list<std::string> each) {
    std::string all;
    for (const std::string& line : each) all += line + '\n';
    return all;
}

class timer_fixture : public ::testing::Test {
protected:
    void SetUp() override { load({}); }

    void measure_baseline(const count_list& counts, bool verbose = false) {
        load(seconds_with_counts(counts));
        t.start_baseline(static_cast<std::uint32_t>(counts.size()));
        run(verbose);
    }

    void measure(std::uint32_t size, const count_list& counts, bool verbose = false) {
        load(seconds_with_counts(counts));
        t.start(static_cast<std::uint32_t>(counts.size()), size);
        run(verbose);
    }

    std::ostringstream out;
    timer t{&scripted_clock, out};

private:
    void run(bool verbose) {
        while (t.check()) {
        }
        EXPECT_EQ(unread(), 0) << "the measurement ended before its script did";
        t.report(verbose);
    }
};

using timer_report = timer_fixture;

class baseline_of_one_to_ten : public timer_fixture,
                               public ::testing::WithParamInterface<count_list> {};

TEST_P(baseline_of_one_to_ten, is_166_667_in_the_initial_stream_format) {
    measure_baseline(GetParam());
    EXPECT_EQ(out.str(), "Baseline time: 166.667\n");
}

TEST_P(baseline_of_one_to_ten, is_166_6667_once_an_ordinary_report_has_set_the_format) {
    measure(1, ten_times(500));
    measure_baseline(GetParam());
    EXPECT_EQ(out.str(),
              spaces(34) + "1" + spaces(6) + "2.0000 ms \n" + "Baseline time: 166.6667\n");
}

// Each case: the counts in the order of collection.
INSTANTIATE_TEST_SUITE_P(, baseline_of_one_to_ten,
                         ::testing::Values(count_list{1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
                                           count_list{10, 9, 8, 7, 6, 5, 4, 3, 2, 1},
                                           count_list{3, 9, 1, 10, 5, 7, 2, 8, 6, 4},
                                           count_list{6, 1, 2, 3, 4, 5, 7, 8, 9, 10}));

// An ordinary measurement of ten equal counts, after an optional baseline and an optional earlier
// ordinary measurement, both of ten equal counts.
struct earlier_measurement {
    std::uint32_t size;
    std::int64_t count;  // 0: none
};

struct line_setup {
    std::int64_t baseline_count;  // 0: no baseline, so nothing is subtracted
    earlier_measurement earlier;
    std::uint32_t size;
    std::int64_t count;
};

struct line_case : named_case {
    line_setup setup;
    std::string line;
};

class timing_line : public timer_fixture, public ::testing::WithParamInterface<line_case> {};

TEST_P(timing_line, has_its_columns_at_widths_35_12_and_8) {
    const line_setup& s = GetParam().setup;
    if (s.baseline_count != 0) measure_baseline(ten_times(s.baseline_count));
    if (s.earlier.count != 0) measure(s.earlier.size, ten_times(s.earlier.count));
    out.str("");
    measure(s.size, ten_times(s.count));
    EXPECT_EQ(out.str(), GetParam().line);
}

// Each case: {name, {baseline count, {earlier size, earlier count}, size, count}, line}.
INSTANTIATE_TEST_SUITE_P(
    , timing_line,
    ::testing::Values(
        // No entry for the half label: the line ends right after " ms ".
        line_case{"no_half_label", {0, {}, 1, 250}, spaces(34) + "1" + spaces(6) + "4.0000 ms \n"},
        line_case{"ratio",
                  {0, {1, 500}, 2, 250},
                  spaces(34) + "2" + spaces(6) + "4.0000 ms " + spaces(2) + "2.0000\n"},
        line_case{"baseline_subtracted",
                  {1000, {}, 1, 250},
                  spaces(34) + "1" + spaces(6) + "3.0000 ms \n"},
        // Faster than the baseline: the minus sign is inside the width.
        line_case{
            "negative_time", {1000, {}, 1, 2000}, spaces(34) + "1" + spaces(5) + "-0.5000 ms \n"},
        line_case{"negative_ratio",
                  {1000, {1, 500}, 2, 2000},
                  spaces(34) + "2" + spaces(5) + "-0.5000 ms " + spaces(1) + "-0.5000\n"},
        // Label 0 finds its own fresh entry as its half label.
        line_case{"label_0_is_its_own_half",
                  {0, {}, 0, 500},
                  spaces(34) + "0" + spaces(6) + "2.0000 ms " + spaces(2) + "1.0000\n"},
        // The half label is size / 2, rounded down.
        line_case{"half_label_rounds_down",
                  {0, {1, 500}, 3, 250},
                  spaces(34) + "3" + spaces(6) + "4.0000 ms " + spaces(2) + "2.0000\n"},
        line_case{"widest_label",
                  {0, {}, 4294967295u, 500},
                  spaces(25) + "4294967295" + spaces(6) + "2.0000 ms \n"},
        // A value longer than its field is written whole.
        line_case{"longer_than_its_field",
                  {0, {1, 1000}, 2, 1},
                  spaces(34) + "2" + spaces(3) + "1000.0000 ms 1000.0000\n"},
        // Nothing guards a ratio against a stored zero.
        line_case{"ratio_against_zero",
                  {500, {1, 500}, 2, 250},
                  spaces(34) + "2" + spaces(6) + "2.0000 ms " + spaces(5) + "inf\n"}),
    case_name);

class check_calls : public timer_fixture, public ::testing::WithParamInterface<count_list> {};

TEST_P(check_calls, return_false_exactly_when_the_last_count_is_appended) {
    const count_list& counts = GetParam();
    load(seconds_with_counts(counts));
    t.start(static_cast<std::uint32_t>(counts.size()), 1);
    EXPECT_EQ(script.reads, 1);
    const std::int64_t calls = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
    for (std::int64_t call = 1; call < calls; ++call) ASSERT_TRUE(t.check()) << "call " << call;
    EXPECT_FALSE(t.check());
    EXPECT_EQ(script.reads, 1 + calls);  // one read in `start`, one per `check`
}

// Each case: the counts in the order of collection.
INSTANTIATE_TEST_SUITE_P(, check_calls,
                         ::testing::Values(count_list{1}, count_list{7}, count_list{1, 1, 1},
                                           count_list{3, 1, 4, 1, 5, 9, 2, 6, 5, 3}));

TEST_F(timer_report, check_keeps_returning_false_once_it_has_returned_false) {
    // Two counts, then three more seconds in which `check` is still called.
    std::vector<clock_run> runs = seconds_with_counts({2, 3});
    const std::time_t last = runs.back().second;
    for (std::time_t second = last + 1; second <= last + 3; ++second) runs.push_back({second, 2});
    load(runs);
    t.start(2, 1);
    for (int call = 1; call < 5; ++call) ASSERT_TRUE(t.check()) << "call " << call;
    for (int call = 5; call <= 5 + 6; ++call) EXPECT_FALSE(t.check()) << "call " << call;
    EXPECT_EQ(unread(), 0);
}

// Calls before `start`, or after `check` returned false, count no iteration of the next
// measurement.
TEST_F(timer_report, checks_outside_a_measurement_do_not_reach_its_first_count) {
    load({{1'699'999'999, 4}});
    for (int call = 0; call < 4; ++call) EXPECT_FALSE(t.check());
    measure(1, {3, 2});
    EXPECT_EQ(t.last().counts, (count_list{3, 2}));

    load({{1'700'000'002, 5}});  // the second in which the measurement ended
    for (int call = 0; call < 5; ++call) EXPECT_FALSE(t.check());
    measure(2, {1, 4});
    EXPECT_EQ(t.last().counts, (count_list{1, 4}));
}

struct median_case {
    count_list counts;
    std::int64_t selected;
};

void PrintTo(const median_case& c, std::ostream* os) {
    *os << ::testing::PrintToString(c.counts) << " selects " << c.selected;
}

class upper_median : public timer_fixture, public ::testing::WithParamInterface<median_case> {};

TEST_P(upper_median, is_the_sorted_count_at_index_samples_over_2) {
    const median_case& c = GetParam();
    measure(1, c.counts);
    EXPECT_EQ(t.results().at(1), 1000.0 / c.selected);
}

// Each case: {counts in the order of collection, the count selected}.
INSTANTIATE_TEST_SUITE_P(, upper_median,
                         ::testing::Values(median_case{{4}, 4}, median_case{{5, 1}, 5},
                                           median_case{{3, 1, 2}, 2},
                                           median_case{{10, 1, 9, 2, 8, 3, 7, 4, 6, 5}, 6}));

TEST_F(timer_report, verbose_lists_ten_counts_on_one_line_then_an_empty_line) {
    measure_baseline({3, 9, 1, 10, 5, 7, 2, 8, 6, 4}, true);
    EXPECT_EQ(out.str(),
              "3 9 1 10 5 7 2 8 6 4 \n"
              "\n"
              "Sorted counts:\n"
              "1 2 3 4 5 6 7 8 9 10 \n"
              "\n"
              "Selected count: 6\n"
              "Baseline time: 166.667\n");
}

TEST_F(timer_report, verbose_breaks_the_listing_after_every_tenth_count) {
    measure(1, {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, true);
    EXPECT_EQ(out.str(),
              "12 11 10 9 8 7 6 5 4 3 \n"
              "2 1 \n"
              "Sorted counts:\n"
              "1 2 3 4 5 6 7 8 9 10 \n"
              "11 12 \n"
              "Selected count: 7\n" +
                  spaces(34) + "1" + spaces(4) + "142.8571 ms \n");
}

TEST_F(timer_report, for_a_label_again_replaces_its_time_and_later_ratios_use_the_new_one) {
    measure(4, ten_times(500));
    EXPECT_EQ(t.results().at(4), 2.0);
    measure(4, ten_times(250));
    EXPECT_EQ(t.results().at(4), 4.0);
    measure(8, ten_times(125));
    EXPECT_EQ(t.results().size(), 2u);
    EXPECT_EQ(out.str(), lines({
                             spaces(34) + "4" + spaces(6) + "2.0000 ms ",
                             spaces(34) + "4" + spaces(6) + "4.0000 ms ",
                             spaces(34) + "8" + spaces(6) + "8.0000 ms " + spaces(2) + "2.0000",
                         }));
}

TEST_F(timer_report, baseline_stores_nothing_and_is_subtracted_until_the_next_baseline) {
    measure_baseline(ten_times(1000));
    EXPECT_TRUE(t.results().empty());
    measure(1, ten_times(500));
    measure(2, ten_times(250));
    measure_baseline(ten_times(500));
    measure(4, ten_times(125));
    EXPECT_EQ(out.str(), lines({
                             "Baseline time: 1",
                             spaces(34) + "1" + spaces(6) + "1.0000 ms ",
                             spaces(34) + "2" + spaces(6) + "3.0000 ms " + spaces(2) + "3.0000",
                             "Baseline time: 2.0000",
                             spaces(34) + "4" + spaces(6) + "6.0000 ms " + spaces(2) + "2.0000",
                         }));
}

TEST_F(timer_report, baseline_below_a_ten_thousandth_is_in_exponent_form_until_the_first_line) {
    measure_baseline({30'000'000});
    measure(1, {500});
    measure_baseline({30'000'000});
    EXPECT_EQ(out.str(), lines({
                             "Baseline time: 3.33333e-05",
                             spaces(34) + "1" + spaces(6) + "2.0000 ms ",
                             "Baseline time: 0.0000",
                         }));
}

TEST_F(timer_report, adds_the_fixed_flag_and_precision_4_and_clears_no_other_flag) {
    // Even scientific stays set: the fixed flag is added, nothing is cleared.
    out.setf(std::ios_base::boolalpha | std::ios_base::scientific);
    const std::ios_base::fmtflags before = out.flags();
    measure(1, ten_times(500));
    EXPECT_EQ(out.flags(), before | std::ios_base::fixed);
    EXPECT_EQ(out.precision(), 4);
}

TEST_F(timer_report, start_after_start_baseline_still_measures_a_baseline) {
    load({{1'700'000'000, 1}});
    t.start_baseline(1);
    load(seconds_with_counts({4}));
    t.start(1, 8);  // leaves the baseline mode alone
    while (t.check()) {
    }
    t.report(/*verbose=*/false);
    EXPECT_EQ(out.str(), "Baseline time: 250\n");
    EXPECT_TRUE(t.results().empty());
}

// Ends each line with a newline and a flush: counts the flushes that reach the buffer.
struct flush_counting_buffer : std::stringbuf {
    int flushes = 0;
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(timer_output, flushes_at_every_end_of_line_of_a_baseline_and_a_measurement) {
    flush_counting_buffer buffer;
    std::ostream stream(&buffer);
    timer t(&scripted_clock, stream);
    for (const bool baseline : {true, false}) {
        for (const bool verbose : {false, true}) {
            load(seconds_with_counts({2, 1}));
            if (baseline) {
                t.start_baseline(2);
            } else {
                t.start(2, 1);
            }
            while (t.check()) {
            }
            const int flushes_before = buffer.flushes;
            const std::size_t written_before = buffer.str().size();
            t.report(verbose);
            const std::string written = buffer.str().substr(written_before);
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(written.back(), '\n');
            EXPECT_EQ(buffer.flushes - flushes_before,
                      std::count(written.begin(), written.end(), '\n'))
                << written;
        }
    }
}

TEST_F(timer_report, check_appends_nothing_while_the_clock_steps_back) {
    // start in second 100; back to 98, then 99 and 100 again (no new second) until 101.
    load({{100, 1}, {100, 1}, {98, 1}, {99, 1}, {100, 1}, {101, 1}, {101, 2}, {102, 1}});
    t.start_baseline(2);
    int calls = 0;
    while (t.check()) ++calls;
    EXPECT_EQ(calls + 1, 8);
    EXPECT_EQ(unread(), 0);
    t.report(/*verbose=*/true);
    EXPECT_EQ(out.str(),
              "5 3 \n"
              "Sorted counts:\n"
              "3 5 \n"
              "Selected count: 5\n"
              "Baseline time: 200\n");
}

// Stands still in second 100 for `standing_reads` reads, then moves to 101: cheap enough for
// the billions of reads a fast loop makes while the wall clock is held back.
std::int64_t standing_reads = 0;
std::int64_t reads_so_far = 0;

std::time_t standing_clock() {
    return ++reads_so_far > standing_reads ? 101 : 100;
}

TEST(timer_count, past_the_32_bit_range_is_counted_whole) {
    std::ostringstream out;
    timer t(&standing_clock, out);
    // The read in `start` and 2^32 reads by `check` in second 100, the next one in 101: 2^32 + 1
    // iterations, which neither a signed nor an unsigned 32-bit counter holds.
    const std::int64_t past_32_bits = std::int64_t{1} << 32;
    standing_reads = 1 + past_32_bits;
    reads_so_far = 0;
    t.start(1, 1);
    while (t.check()) {
    }
    t.report(/*verbose=*/false);
    EXPECT_EQ(t.last().counts, count_list{past_32_bits + 1});
    EXPECT_EQ(t.results().at(1), 1000.0 / static_cast<double>(past_32_bits + 1));
    EXPECT_GT(t.results().at(1), 0.0);
}

// The usage clock's readings, in the order `start` and `report` take them.
std::vector<timer::usage> usage_script;
std::size_t usage_reads = 0;

timer::usage scripted_usage() {
    return usage_script.at(usage_reads++);
}

TEST_F(timer_report, keeps_the_spell_of_the_last_with_its_counts_as_collected_and_its_cpu_share) {
    timer u(&scripted_clock, out, &scripted_usage);
    // {CPU seconds, wall seconds}: half of the baseline's second, all of the measurement's.
    usage_script = {{2.0, 10.0}, {2.5, 11.0}, {2.5, 11.0}, {4.5, 13.0}, {4.5, 13.0}, {6.5, 15.0}};
    usage_reads = 0;

    load(seconds_with_counts({3, 9, 1}));
    u.start_baseline(3);
    EXPECT_EQ(usage_reads, 1u);
    while (u.check()) {
    }
    EXPECT_EQ(usage_reads, 1u) << "`check` read the usage clock";
    u.report(/*verbose=*/false);
    EXPECT_EQ(usage_reads, 2u);
    EXPECT_EQ(u.last().size, 0u);
    EXPECT_EQ(u.last().counts, (count_list{3, 9, 1}));
    EXPECT_EQ(u.last().cpu_share, 0.5);

    load(seconds_with_counts({5, 2, 4}));
    u.start(3, 16);
    while (u.check()) {
    }
    u.report(/*verbose=*/false);
    EXPECT_EQ(u.last().size, 16u);
    EXPECT_EQ(u.last().counts, (count_list{5, 2, 4}));
    EXPECT_EQ(u.last().cpu_share, 1.0);
}

struct still_wall_case : named_case {
    timer::usage at_start;
    timer::usage at_report;
};

class still_wall_clock : public timer_fixture,
                         public ::testing::WithParamInterface<still_wall_case> {};

// No wall time passed, so nothing can have taken the processor away: the share is 1, neither NaN
// nor infinite.
TEST_P(still_wall_clock, gives_a_cpu_share_of_1) {
    const still_wall_case& c = GetParam();
    timer u(&scripted_clock, out, &scripted_usage);
    usage_script = {c.at_start, c.at_report};
    usage_reads = 0;
    load(seconds_with_counts({3, 2}));
    u.start(2, 1);
    while (u.check()) {
    }
    u.report(/*verbose=*/false);
    EXPECT_EQ(u.last().cpu_share, 1.0);
}

// Each case: {name, {CPU seconds, wall seconds} at `start`, and at `report`}.
INSTANTIATE_TEST_SUITE_P(
    , still_wall_clock,
    ::testing::Values(still_wall_case{"no_cpu_time_either", {2.0, 10.0}, {2.0, 10.0}},
                      still_wall_case{"some_cpu_time", {2.0, 10.0}, {2.5, 10.0}}),
    case_name);

// Outside the contract of `report`, the choices timer.hpp and timer.cpp document.

TEST_F(timer_report, before_any_start_check_collects_nothing_and_report_writes_nothing) {
    load({{1'700'000'000, 3}});
    EXPECT_FALSE(t.check());
    EXPECT_FALSE(t.check());
    t.report(/*verbose=*/false);
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(t.results().empty());
}

TEST_F(timer_report, early_reads_index_samples_over_2_if_collected_else_the_upper_median) {
    load(seconds_with_counts({7, 6, 5, 4, 3, 2, 1}));
    t.start(10, 1);
    for (int call = 0; call < 28; ++call) ASSERT_TRUE(t.check());
    t.report(/*verbose=*/false);
    EXPECT_EQ(t.results().at(1), 1000.0 / 6);  // index 5 of {1, ..., 7}

    load(seconds_with_counts({5, 1, 3}));
    t.start(10, 2);
    for (int call = 0; call < 9; ++call) ASSERT_TRUE(t.check());
    t.report(/*verbose=*/false);
    EXPECT_EQ(t.results().at(2), 1000.0 / 3);  // index 1 of {1, 3, 5}
}

TEST_F(timer_report, with_no_count_writes_nothing_and_ends_the_baseline) {
    load({{1'700'000'000, 2}});
    t.start_baseline(0);
    EXPECT_FALSE(t.check());
    t.report(/*verbose=*/true);
    EXPECT_EQ(out.str(), "\nSorted counts:\n\n");  // the empty listings only
    out.str("");
    measure(1, ten_times(500));
    EXPECT_EQ(out.str(), spaces(34) + "1" + spaces(6) + "2.0000 ms \n");
}

}  // namespace
