#pragma once

// The order statistics both sweeps and the steadiness judgement take of their counts and times.

#include <algorithm>
#include <cstddef>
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

}  // namespace test1a
