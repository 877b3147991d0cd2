#pragma once

// Judges from a run's per-second counts which of its figures can be trusted. The baseline loop
// does the same work at every size, so its count per second measures the machine's speed at that
// moment; a pass lies between its own size's baseline and the next size's, so the last full
// second of the one and the first of the other give the speed just before and just after it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ratio_judgement.hpp"

namespace test1a {

/// What the counts of one size say.
struct size_steadiness {
    pass_evidence pass;                     // its size, spread and the speeds around it
    std::optional<double> baseline_spread;  // none with fewer than two full seconds
    double speed = 1.0;                     // this size's baseline, as a share of the run's fastest
    std::optional<double> pass_speed;       // none when the speed changed around the pass
    bool pass_unsteady = false;
    bool slow = false;  // the pass ran below the slow speed: its time compares within the run only
    std::optional<verdict> ratio;  // none for the first size, which has no ratio
};

/// The judgement of a whole run.
struct run_steadiness {
    std::vector<size_steadiness> sizes;
    double fastest_baseline = 0.0;  // the highest median full-second count of a baseline
    double slowest_speed = 1.0;     // the lowest baseline speed, as a share of the fastest

    std::vector<std::uint32_t> slow_sizes() const;
};

/// The interquartile range of `counts` without the first, over their median: how much the full
/// seconds disagree, unmoved by a quarter of them on either side. None with fewer than two full
/// seconds or a median of zero.
std::optional<double> relative_spread(const std::vector<std::int64_t>& counts);

/// One size's per-second counts: its baseline's, then its pass's.
struct measured_size {
    std::uint32_t size = 0;
    std::vector<std::int64_t> baseline_counts;
    std::vector<std::int64_t> counts;
};

/// Judges each size of a run, given in the order it was measured, and each ratio, from the
/// per-second counts of its baselines and passes.
run_steadiness judge(const std::vector<measured_size>& sizes);

}  // namespace test1a
