#pragma once

#include <iterator>
#include <vector>

#include "ovel/router.hpp"
#include "test1a_workload.hpp"

/// Test 1a's wiring with lambdas in place of the collector classes: three lambdas that append
/// every value below collector_bound to below_a, below_b and below_c and decline it, then a
/// default lambda, with no result, that appends every value to fallback. Routing through them
/// fills the arrays exactly as `wire_router`'s collectors do.
inline void wire_router_with_lambdas(ovel::router<int>& router, collector_arrays& arrays) {
    for (std::vector<int>* below : {&arrays.below_a, &arrays.below_b, &arrays.below_c}) {
        router.add_destination([out = std::back_inserter(*below)](const int& value) mutable {
            if (value < collector_bound) {
                *out = value;
                ++out;
            }
            return false;
        });
    }
    router.set_default([out = std::back_inserter(arrays.fallback)](const int& value) mutable {
        *out = value;
        ++out;
    });
}
