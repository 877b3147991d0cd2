#include "steadiness.hpp"

#include <algorithm>
#include <cstddef>

#include "statistics.hpp"

namespace test1a {

namespace {

/// The counts of full seconds.
std::vector<double> full_seconds(const std::vector<std::int64_t>& counts) {
    // The first count is left out as not covering a full second: {40, 100, 102} gives {100, 102}.
    // A single count or none gives an empty list.
    std::vector<double> full;
    if (counts.size() > 1) full.assign(counts.begin() + 1, counts.end());
    return full;
}

}  // namespace

std::vector<std::uint32_t> run_steadiness::slow_sizes() const {
    std::vector<std::uint32_t> slow;
    for (const size_steadiness& s : sizes) {
        if (s.slow) slow.push_back(s.pass.size);
    }
    return slow;
}

// A spread takes two full seconds, so with the first count dropped at least three counts are
// needed; fewer give none.
std::optional<double> relative_spread(const std::vector<std::int64_t>& counts) {
    return quartile_spread(full_seconds(counts));
}

run_steadiness judge(const std::vector<measured_size>& sizes) {
    run_steadiness run;
    std::vector<double> medians;
    for (const measured_size& s : sizes) {
        const std::vector<double> seconds = full_seconds(s.baseline_counts);
        medians.push_back(seconds.empty() ? 0.0 : median(seconds));
        run.fastest_baseline = std::max(run.fastest_baseline, medians.back());
    }
    const auto share = [&](double count) {
        return run.fastest_baseline > 0.0 ? count / run.fastest_baseline : 1.0;
    };
    // The speed in the first or the last full second of a baseline; none without a full second.
    const auto full = [&](const std::vector<std::int64_t>& counts,
                          bool last) -> std::optional<double> {
        if (counts.size() < 2) return std::nullopt;
        return share(static_cast<double>(last ? counts.back() : counts[1]));
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        size_steadiness s;
        s.pass.size = sizes[i].size;
        s.pass.spread = relative_spread(sizes[i].counts);
        s.pass.speed_before = full(sizes[i].baseline_counts, true);
        if (i + 1 < sizes.size()) s.pass.speed_after = full(sizes[i + 1].baseline_counts, false);
        s.baseline_spread = relative_spread(sizes[i].baseline_counts);
        s.speed = share(medians[i]);
        s.pass_speed = pass_speed(s.pass);
        s.pass_unsteady = s.pass.spread.value_or(0.0) > limits.spread;
        // Slow only when every speed known around the pass was slow.
        const std::optional<double> fastest_around =
            std::max(s.pass.speed_before, s.pass.speed_after);
        s.slow = fastest_around && *fastest_around < limits.slow_speed;
        if (i > 0) s.ratio = judge_ratio(run.sizes.back().pass, s.pass);
        run.slowest_speed = std::min(run.slowest_speed, s.speed);
        run.sizes.push_back(s);
    }
    return run;
}

}  // namespace test1a
