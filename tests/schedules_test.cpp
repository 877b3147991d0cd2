// The schedules: what each measures, in which order, and how a spell is counted.
#include "schedules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "counted_allocation.hpp"
#include "scripted_clock.hpp"
#include "test1a_shape.hpp"

namespace {

using namespace test1a;

TEST(count_spell, counts_the_iterations_until_the_tick_and_moves_the_second_on) {
    // Three reads in the current second, then the tick.
    const std::time_t t = 1'700'000'000;
    load({{t, 3}, {t + 1, 1}, {t + 1, 2}, {t + 3, 1}});
    std::time_t second = t;
    int ran = 0;
    EXPECT_EQ(count_spell(&scripted_clock, second, [&] { ++ran; }), 4);
    EXPECT_EQ(second, t + 1);
    EXPECT_EQ(count_spell(&scripted_clock, second, [&] { ++ran; }), 3);
    EXPECT_EQ(second, t + 3);  // a second the clock skipped is not waited for
    EXPECT_EQ(ran, 7);
    EXPECT_EQ(unread(), 0);
}

// A wall clock that moves on one second every three reads, and a usage clock that says the
// process had all of the CPU: an interleaved round then counts three iterations a spell.
std::int64_t reads = 0;
std::time_t every_third_read() {
    return static_cast<std::time_t>(reads++ / 3);
}
timer::usage all_of_the_cpu() {
    const double now = static_cast<double>(reads);
    return {now, now};
}

TEST(interleaved_schedule, measures_rounds_in_alternating_order_each_spell_a_whole_second) {
    reads = 0;
    std::ostringstream out;
    std::ostringstream err;
    const run_log log = interleaved_schedule({out, err}, {2, 2, {}},
                                             in_this_process({&every_third_read, &all_of_the_cpu}));
    EXPECT_EQ(out.str(), test1a_header);  // the table is the analysis's to write
    EXPECT_EQ(err.str(), "");             // no terminal, no progress line
    EXPECT_EQ(log.schedule, schedule::interleaved);
    EXPECT_EQ(log.sizes, test1a_sizes());
    const std::size_t n = log.sizes.size();
    ASSERT_EQ(log.spells.size(), 2 * (n + 1));
    // Round 1: the baseline, then the sizes from the smallest; round 2 the other way round.
    std::vector<std::uint32_t> order{0};
    order.insert(order.end(), log.sizes.begin(), log.sizes.end());
    order.insert(order.end(), log.sizes.rbegin(), log.sizes.rend());
    order.push_back(0);
    for (std::size_t k = 0; k < log.spells.size(); ++k) {
        const spell& s = log.spells[k];
        SCOPED_TRACE("spell " + std::to_string(k + 1));
        EXPECT_EQ(s.size, order[k]);
        EXPECT_EQ(s.counts, std::vector<std::int64_t>{3});
        EXPECT_EQ(s.last_second, s.first_second + 1);
        EXPECT_DOUBLE_EQ(s.cpu_share, 1.0);
    }
    // Each round's first spell begins at the tick after the round is arranged.
    EXPECT_EQ(log.spells[n + 1].first_second, log.spells[n].last_second + 1);
}

TEST(interleaved_schedule, moves_the_largest_arrays_to_fresh_storage_each_round) {
    // The blocks as large as the largest input that a run of 1, 2 and 3 rounds allocates: each
    // round takes the same number anew, at least one for that input and each collector array.
    counted_allocation::large = largest_size * sizeof(int);
    std::vector<std::int64_t> blocks;
    for (const int rounds : {1, 2, 3}) {
        reads = 0;
        std::ostringstream out;
        std::ostringstream err;
        const std::int64_t before = counted_allocation::large_blocks;
        interleaved_schedule({out, err}, {rounds, rounds, {}},
                             in_this_process({&every_third_read, &all_of_the_cpu}));
        blocks.push_back(counted_allocation::large_blocks - before);
    }
    EXPECT_GE(blocks[1] - blocks[0], 5);
    EXPECT_EQ(blocks[2] - blocks[1], blocks[1] - blocks[0]);
}

// Each case: the rounds a rule allows, the round after which its judge first finds the run
// settled (0: never), and the rounds measured.
struct stop_case {
    int least;
    int most;
    int settles_after;
    std::size_t measured;
};

TEST(interleaved_schedule, stops_after_the_first_settled_round_from_the_least_on) {
    for (const stop_case& c : {stop_case{2, 5, 1, 2}, stop_case{2, 5, 3, 3}, stop_case{2, 5, 0, 5},
                               stop_case{3, 3, 1, 3}}) {
        reads = 0;
        std::ostringstream out;
        std::ostringstream err;
        std::vector<std::size_t> judged;  // the rounds each call saw
        const rounds_rule rule{
            c.least, c.most, [&](const run_log& log) {
                const std::size_t rounds = log.spells.size() / 22;
                judged.push_back(rounds);
                return round_outcome{
                    c.settles_after != 0 && rounds >= static_cast<std::size_t>(c.settles_after),
                    ""};
            }};
        const run_log log = interleaved_schedule(
            {out, err}, rule, in_this_process({&every_third_read, &all_of_the_cpu}));
        EXPECT_EQ(log.spells.size(), c.measured * 22) << c.least << " " << c.settles_after;
        EXPECT_EQ(log.least_rounds, c.least);
        EXPECT_EQ(log.most_rounds, c.most);
        ASSERT_FALSE(judged.empty());
        EXPECT_EQ(judged.front(), 1u);  // asked after every round, the first included
        EXPECT_EQ(judged.back(), c.measured);
    }
}

}  // namespace
