#pragma once

#include <iterator>
#include <vector>

#include "collectors.hpp"
#include "ovel/static_router.hpp"
#include "test1a_workload.hpp"

/// Test 1a's routing with its destinations fixed at compile time: three bounded collectors, then
/// the fallback collector, which claims every item, as the last destination.
using test1a_static_router = ovel::static_router<int, bounded_collector, bounded_collector,
                                                 bounded_collector, fallback_collector>;

/// Collectors writing to below_a, below_b, below_c and fallback, as `wire_router` wires them.
inline test1a_static_router wire_static_router(collector_arrays& arrays) {
    return test1a_static_router(
        bounded_collector(std::back_inserter(arrays.below_a), collector_bound),
        bounded_collector(std::back_inserter(arrays.below_b), collector_bound),
        bounded_collector(std::back_inserter(arrays.below_c), collector_bound),
        fallback_collector(std::back_inserter(arrays.fallback)));
}

/// One pass through the static router, one `distribute(position)` per item. Out of line, so that
/// callgrind counts one pass of each way alike.
[[gnu::noinline]] inline void static_route_pass(test1a_static_router& router,
                                                const std::vector<int>& input,
                                                collector_arrays& arrays) {
    arrays.clear();
    for (auto position = input.begin(); position != input.end(); ++position) {
        router.distribute(position);
    }
}

/// The same pass as one `distribute(first, last)`.
[[gnu::noinline]] inline void static_range_pass(test1a_static_router& router,
                                                const std::vector<int>& input,
                                                collector_arrays& arrays) {
    arrays.clear();
    router.distribute(input.begin(), input.end());
}
