/*
 * Reduces per-second counts to medians and relative spreads, then turns them into flags and the
 * words that report them. judge first finds the fastest baseline of the whole run, then expresses
 * every baseline as a share of it and compares the two baselines around each pass. The text
 * functions read only the resulting run_steadiness, so its flags and optional figures must agree.
 */
#include "steadiness.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <sstream>

#include "quantile.hpp"

namespace {

/// The counts of full seconds, sorted.
std::vector<double> full_seconds(const std::vector<std::int64_t>& counts) {
    std::vector<double> full;
    // The first count is dropped as a partial second. The size check keeps begin() + 1 valid for
    // an empty list, and a single count leaves nothing.
    if (counts.size() > 1) full.assign(counts.begin() + 1, counts.end());
    std::sort(full.begin(), full.end());
    return full;
}

std::string percent(double share) {
    return std::to_string(std::lround(share * 100.0)) + "%";
}

}  // namespace

int run_steadiness::unsteady_measurements() const noexcept {
    int count = 0;
    for (const size_steadiness& s : sizes) count += s.baseline_unsteady + s.pass_unsteady;
    return count;
}

int run_steadiness::other_speed_passes() const noexcept {
    return static_cast<int>(std::count_if(sizes.begin(), sizes.end(),
                                          [](const size_steadiness& s) { return s.other_speed; }));
}

int run_steadiness::flagged_sizes() const noexcept {
    return static_cast<int>(std::count_if(sizes.begin(), sizes.end(),
                                          [](const size_steadiness& s) { return s.flagged(); }));
}

std::optional<double> full_second_median(const std::vector<std::int64_t>& counts) {
    const std::vector<double> full = full_seconds(counts);
    if (full.empty()) return std::nullopt;
    return quantile(full, 0.5);
}

std::optional<double> relative_spread(const std::vector<std::int64_t>& counts) {
    const std::vector<double> full = full_seconds(counts);
    if (full.size() < 2) return std::nullopt;
    const double median = quantile(full, 0.5);
    // A zero median would make the division below meaningless, so such counts have no spread and
    // are not called unsteady.
    if (median <= 0.0) return std::nullopt;
    return (quantile(full, 0.75) - quantile(full, 0.25)) / median;
}

run_steadiness judge(const std::vector<size_counts>& sizes, const steadiness_thresholds& limits) {
    run_steadiness run;
    run.thresholds = limits;
    std::vector<double> medians;
    for (const size_counts& s : sizes) {
        // A baseline without a full second enters as 0, which keeps medians aligned with sizes.
        // Its speed is then 0 if another baseline has counts, and the default limits flag it as
        // slow.
        medians.push_back(full_second_median(s.baseline).value_or(0.0));
        run.fastest_baseline = std::max(run.fastest_baseline, medians.back());
    }
    const auto speed_of = [&](std::size_t i) {
        // With no positive median there is nothing to compare, so every speed is taken as 1
        // instead of dividing by zero.
        return run.fastest_baseline > 0.0 ? medians[i] / run.fastest_baseline : 1.0;
    };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        size_steadiness s;
        s.size = sizes[i].size;
        s.baseline_spread = relative_spread(sizes[i].baseline);
        s.pass_spread = relative_spread(sizes[i].pass);
        s.speed = speed_of(i);
        if (i + 1 < sizes.size()) s.next_speed = speed_of(i + 1);
        s.baseline_unsteady = s.baseline_spread.value_or(0.0) > limits.spread;
        s.pass_unsteady = s.pass_spread.value_or(0.0) > limits.spread;
        // The last size has no later baseline, so it is compared with itself: only slowness can
        // flag it, not a change.
        const double after = s.next_speed.value_or(s.speed);
        // The difference is measured against the faster of the two. With the default limits, 1.00
        // and 0.88 differ by 0.12, past 0.10, and are flagged; 0.95 and 0.86 differ by 0.09,
        // within 0.095, and both stay above 0.85.
        const bool changed =
            std::abs(s.speed - after) > limits.speed_change * std::max(s.speed, after);
        s.other_speed = changed || std::min(s.speed, after) < limits.slow_speed;
        run.slowest_speed = std::min(run.slowest_speed, s.speed);
        run.sizes.push_back(s);
    }
    return run;
}

std::string steadiness_warnings(const run_steadiness& run) {
    std::ostringstream text;
    const auto unsteady = [&](std::uint32_t size, const char* kind, double spread) {
        text << "timed_test1a: warning: size " << size << ' ' << kind
             << " unsteady: its per-second counts spread by " << std::fixed << std::setprecision(1)
             << spread * 100.0 << "% (interquartile range over median)\n";
    };
    for (const size_steadiness& s : run.sizes) {
        // With limits of zero or more, an unsteady flag implies that its spread is present, since
        // judge reads a missing one as 0. That is what allows the dereference here and for the
        // pass.
        if (s.baseline_unsteady) unsteady(s.size, "baseline", *s.baseline_spread);
        if (s.pass_unsteady) unsteady(s.size, "pass", *s.pass_spread);
        if (s.other_speed) {
            text << "timed_test1a: warning: size " << s.size
                 << " pass measured at another speed: the baseline loop ran at " << percent(s.speed)
                 << " of its fastest speed before it";
            if (s.next_speed) text << " and " << percent(*s.next_speed) << " after it";
            text << '\n';
        }
    }
    return text.str();
}

std::string steadiness_summary(const run_steadiness& run) {
    const int flagged = run.flagged_sizes();
    if (flagged == 0) return "";
    // Spread alone can flag a size while the baselines agree; the summary then says that the speed
    // held.
    const bool changed =
        run.other_speed_passes() > 0 || run.slowest_speed < run.thresholds.slow_speed;
    // The slowest speed is compared as rounded text, so 0.996 reads as "its fastest speed
    // throughout" and not as "100% to 100%".
    std::ostringstream text;
    text << "timed_test1a: the machine's speed " << (changed ? "changed" : "held")
         << " (the baseline loop ran at "
         << (percent(run.slowest_speed) == "100%"
                 ? std::string("its fastest speed throughout")
                 : percent(run.slowest_speed) + " to 100% of its fastest speed")
         << "); " << flagged << " of " << run.sizes.size()
         << " sizes were measured unsteadily or at another speed: their times, and the ratios "
            "that use them, are not comparable with the others\n"
         << "timed_test1a: run again on a quieter machine, or run several times and keep the "
            "steady figures with tools/summarize-runs\n";
    return text.str();
}
