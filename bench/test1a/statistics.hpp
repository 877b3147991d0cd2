#pragma once

// The statistics both sweeps, the steadiness judgement and the summary take of their counts and
// times.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <optional>
#include <vector>

namespace test1a {

/// The `p` quantile of sorted, non-empty `values`, interpolating between neighbours.
inline double quantile(const std::vector<double>& values, double p) {
    const double position = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    if (below + 1 >= values.size()) return values.back();
    const double fraction = position - static_cast<double>(below);
    return values[below] + (values[below + 1] - values[below]) * fraction;
}

/// The median of non-empty `values`.
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return quantile(values, 0.5);
}

/// The interquartile range of `values` over their median: how much they disagree, unmoved by a
/// quarter of them on either side. None with fewer than two values or a median of zero or below.
inline std::optional<double> quartile_spread(std::vector<double> values) {
    if (values.size() < 2) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double middle = quantile(values, 0.5);
    if (middle <= 0.0) return std::nullopt;
    return (quantile(values, 0.75) - quantile(values, 0.25)) / middle;
}

/// The mean of non-empty `values`.
inline double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

/// The sample standard deviation of two or more `values`.
inline double standard_deviation(const std::vector<double>& values) {
    const double centre = mean(values);
    double squares = 0.0;
    for (const double v : values) squares += (v - centre) * (v - centre);
    return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

}  // namespace test1a
