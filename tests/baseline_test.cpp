#include "baseline.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "scripted_clock.hpp"

namespace {

// The arrays the clock below watches: `check` reads the clock once after each iteration, when the
// iteration must have emptied them; the clock then fills them again for the next one.
collector_arrays* watched = nullptr;
int clock_reads = 0;
int found_filled = 0;

bool all_empty(const collector_arrays& a) {
    return a.below_a.empty() && a.below_b.empty() && a.below_c.empty() && a.fallback.empty();
}

std::time_t watching_clock() {
    if (clock_reads++ > 0 && !all_empty(*watched)) ++found_filled;  // the first read is `start`'s
    for (auto* array :
         {&watched->below_a, &watched->below_b, &watched->below_c, &watched->fallback}) {
        array->push_back(7);
    }
    return scripted_clock();
}

TEST(baseline, every_iteration_empties_all_four_arrays_and_the_timer_reports_a_baseline) {
    collector_arrays arrays;
    watched = &arrays;
    clock_reads = 0;
    found_filled = 0;
    std::ostringstream out;
    timer t(&watching_clock, out);
    load(seconds_with_counts({3, 1, 2}));
    measure_baseline(t, 3, arrays);
    EXPECT_EQ(clock_reads, 1 + 6);
    EXPECT_EQ(found_filled, 0) << "iterations that left the arrays filled";
    t.report(/*verbose=*/false);
    EXPECT_EQ(t.last().size, 0u);
    EXPECT_EQ(t.last().counts, (std::vector<std::int64_t>{3, 1, 2}));
}

}  // namespace
