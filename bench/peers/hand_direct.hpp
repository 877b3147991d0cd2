#pragma once

#include <iterator>
#include <vector>

#include "collectors.hpp"
#include "test1a_workload.hpp"

/// Test 1a's four collectors as a hand-written program would hold them when it knows them at
/// compile time: by value, each called by its qualified name, so that no call is virtual.
struct hand_direct_destinations {
    bounded_collector below_a;
    bounded_collector below_b;
    bounded_collector below_c;
    fallback_collector rest;
};

/// The collectors writing to below_a, below_b, below_c and fallback.
inline hand_direct_destinations wire_hand_direct(collector_arrays& arrays) {
    return {bounded_collector(std::back_inserter(arrays.below_a), collector_bound),
            bounded_collector(std::back_inserter(arrays.below_b), collector_bound),
            bounded_collector(std::back_inserter(arrays.below_c), collector_bound),
            fallback_collector(std::back_inserter(arrays.fallback))};
}

/// The pass written by hand: empties the arrays, then offers each item to the collectors in
/// order until one claims it. Out of line, so that callgrind counts one pass of it.
[[gnu::noinline]] inline void hand_direct_pass(hand_direct_destinations& d,
                                               const std::vector<int>& input,
                                               collector_arrays& arrays) {
    arrays.clear();
    for (const int& item : input) {
        if (d.below_a.bounded_collector::distribute(item)) continue;
        if (d.below_b.bounded_collector::distribute(item)) continue;
        if (d.below_c.bounded_collector::distribute(item)) continue;
        d.rest.fallback_collector::distribute(item);
    }
}
