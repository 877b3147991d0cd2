#pragma once

#include <cstddef>
#include <vector>

/// The `p` quantile of sorted, non-empty `values`, interpolating between neighbours.
inline double quantile(const std::vector<double>& values, double p) {
    const double position = p * static_cast<double>(values.size() - 1);
    const auto below = static_cast<std::size_t>(position);
    if (below + 1 >= values.size()) return values.back();
    const double fraction = position - static_cast<double>(below);
    return values[below] + (values[below + 1] - values[below]) * fraction;
}
