#pragma once

#include <iterator>
#include <memory>
#include <vector>

#include "ovel/destination.hpp"
#include "test1a_workload.hpp"

/// Test 1a's routing written by hand, the limit of the router's design: owned destinations walked
/// in a plain loop with virtual calls, then the default for what nobody claimed.
struct hand_virtual_destinations {
    std::vector<std::unique_ptr<ovel::destination<int>>> destinations;
    std::unique_ptr<ovel::destination<int>> last;
};

/// Three bounded collectors writing to below_a, below_b and below_c, and a default writing to
/// fallback, as `wire_router` wires the router.
inline hand_virtual_destinations wire_hand_virtual(collector_arrays& arrays) {
    hand_virtual_destinations wired;
    for (std::vector<int>* below : {&arrays.below_a, &arrays.below_b, &arrays.below_c}) {
        wired.destinations.push_back(
            std::make_unique<bounded_collector>(std::back_inserter(*below), collector_bound));
    }
    wired.last = std::make_unique<fallback_collector>(std::back_inserter(arrays.fallback));
    return wired;
}

/// The hand-written counterpart of `route_pass`: empties the arrays, then routes every item of
/// `input` once. Out of line, so that callgrind counts one pass of each the same way.
[[gnu::noinline]] inline void hand_virtual_pass(const hand_virtual_destinations& wired,
                                                const std::vector<int>& input,
                                                collector_arrays& arrays) {
    arrays.clear();
    for (const int& item : input) {
        bool claimed = false;
        for (const auto& d : wired.destinations) {
            if (d->distribute(item)) {
                claimed = true;
                break;
            }
        }
        if (!claimed && wired.last != nullptr) wired.last->distribute(item);
    }
}
