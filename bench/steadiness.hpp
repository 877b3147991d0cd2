#pragma once

// Judges from a run's per-second counts whether its figures can be trusted. The baseline loop does
// the same work at every size, so its count per second measures the machine's speed at that
// moment; a pass lies between its own size's baseline and the next size's.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/// The limits past which a measurement is flagged; the defaults were chosen from real runs.
struct steadiness_thresholds {
    double spread = 0.05;        // interquartile range of the full-second counts over their median
    double speed_change = 0.10;  // the two baselines around a pass differ by more than this share
    double slow_speed = 0.85;    // a baseline below this share of the run's fastest is slow
};

/// The per-second counts of one size's baseline and pass, in the order they were collected.
struct size_counts {
    std::uint32_t size = 0;
    std::vector<std::int64_t> baseline;
    std::vector<std::int64_t> pass;
};

/// What the counts of one size say.
struct size_steadiness {
    std::uint32_t size = 0;
    std::optional<double> baseline_spread;  // none with fewer than two full seconds
    std::optional<double> pass_spread;
    double speed = 1.0;                // this size's baseline, as a share of the run's fastest
    std::optional<double> next_speed;  // the next size's baseline; none after the last size
    bool baseline_unsteady = false;
    bool pass_unsteady = false;
    bool other_speed = false;  // the pass ran while the machine changed speed or ran slow

    bool flagged() const noexcept { return baseline_unsteady || pass_unsteady || other_speed; }
};

/// The judgement of a whole run.
struct run_steadiness {
    std::vector<size_steadiness> sizes;
    double fastest_baseline = 0.0;  // the highest median full-second count of a baseline
    double slowest_speed = 1.0;     // the lowest baseline speed, as a share of the fastest
    steadiness_thresholds thresholds;

    int unsteady_measurements() const noexcept;
    int other_speed_passes() const noexcept;
    int flagged_sizes() const noexcept;
};

/// The median of `counts` without the first, which covers only part of a second.
std::optional<double> full_second_median(const std::vector<std::int64_t>& counts);

/// The interquartile range of `counts` without the first, over their median: how much the full
/// seconds disagree, unmoved by a quarter of them on either side. None with fewer than two full
/// seconds or a median of zero.
std::optional<double> relative_spread(const std::vector<std::int64_t>& counts);

/// Judges each size of a run, given in the order it was measured.
run_steadiness judge(const std::vector<size_counts>& sizes,
                     const steadiness_thresholds& limits = {});

/// One warning line for each flagged measurement, in the order measured; "" for a steady run.
std::string steadiness_warnings(const run_steadiness& run);

/// The end-of-run summary: how the machine's speed varied, how many sizes that touched and what
/// to do about it; "" when nothing was flagged.
std::string steadiness_summary(const run_steadiness& run);
