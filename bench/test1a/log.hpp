#pragma once

// What a run of test 1a measured, in the order it was measured: the timer's spells. Two schedules
// fill a log, the analysis reads it, and the record keeps it as it is.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "timer.hpp"

namespace test1a {

/// How a run measured its sizes: each size's baseline and passes for ten seconds each, in turn
/// (the program's default run), or rounds of one-second spells of every size (--interleave).
enum class schedule { default_, interleaved };

/// A whole run. A default log holds, per size, a baseline spell of ten counts and then a pass
/// spell of ten; an interleaved log holds rounds of one spell of one count per size and one for
/// the baseline: round k (from 0) measures the baseline and then the sizes from the smallest when
/// k is even, the sizes from the largest and then the baseline when k is odd.
struct run_log {
    test1a::schedule schedule = schedule::default_;
    std::vector<std::uint32_t> sizes;
    std::vector<spell> spells;
    int least_rounds = 0;  // an interleaved run measured at least these rounds
    int most_rounds = 0;   // and at most these, stopping between once its answer was settled
};

/// Calls `baseline()` and `pass(i)` for each size index i, in the order round `k` measures them.
template <class Baseline, class Pass>
void in_round_order(int k, std::size_t size_count, Baseline&& baseline, Pass&& pass) {
    if (k % 2 == 0) {
        baseline();
        for (std::size_t i = 0; i < size_count; ++i) pass(i);
    } else {
        for (std::size_t i = size_count; i-- > 0;) pass(i);
        baseline();
    }
}

}  // namespace test1a
