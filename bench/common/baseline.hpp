#pragma once

#include <cstdint>

#include "test1a_workload.hpp"
#include "timer.hpp"

/// Runs one baseline measurement of `samples` per-second counts: each iteration only empties the
/// collector arrays, as each pass does before it routes, so that the baseline subtracted from a
/// pass leaves the routing's own cost. Shared by the program and its tests.
inline void measure_baseline(timer& t, std::uint32_t samples, collector_arrays& arrays) {
    t.start_baseline(samples);
    do {
        arrays.clear();
    } while (t.check());
}
