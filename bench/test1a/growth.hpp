#pragma once

// How the time per pass grows with the number of items: the sizes whose time departs from the
// trend of their neighbours, the growth exponent fitted over the rest, and the intervals that say
// how sure each figure is. Pure functions of the measured times.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace test1a {

/// The 1-based ranks of the order statistics that bound a median with at least `level` coverage,
/// whatever the distribution: the closest symmetric pair whose binomial(n, 1/2) coverage holds.
struct median_ranks {
    std::size_t low = 0;
    std::size_t high = 0;
    double coverage = 0.0;
};

/// None when even the lowest and highest of `n` values cover the median less than `level`.
std::optional<median_ranks> median_interval_ranks(std::size_t n, double level = 0.95);

struct interval {
    double low = 0.0;
    double high = 0.0;
};

/// The distribution-free interval of the median of `values`; none when there are too few.
std::optional<interval> median_interval(std::vector<double> values, double level = 0.95);

/// When a size is named off the trend; chosen from real interleaved runs.
struct trend_thresholds {
    double deviation = 0.10;     // |exp(median deviation) - 1| at least this
    double rounds_share = 0.75;  // and at least this share of the rounds deviate with its sign
};

/// One size's departure from the trend of its neighbours over the rounds.
struct trend_point {
    std::uint32_t size = 0;
    std::optional<double> deviation;      // exp(median over rounds of the log deviation) - 1
    std::optional<double> log_deviation;  // that median itself
    std::size_t agreeing_rounds = 0;      // rounds whose deviation has the median's sign
    std::size_t rounds = 0;               // rounds that gave a deviation at this size
    bool off_trend = false;
};

/// Each size's deviation from its neighbours' trend, from `round_ms` (one row per round, one time
/// in ms per pass per size, in the order of `sizes`, which double from one to the next). In a
/// round, d = ln t(N) - (ln t(N/2) + ln t(2N)) / 2 where all three times are positive; the first
/// and last sizes have none. A size is off the trend when its median deviation and the rounds'
/// agreement pass `limits` and it is a spike rather than a step: each neighbour that has a
/// deviation has the opposite sign and between a quarter of its magnitude and all of it.
std::vector<trend_point> trend_deviations(const std::vector<std::uint32_t>& sizes,
                                          const std::vector<std::vector<double>>& round_ms,
                                          const trend_thresholds& limits = {});

/// The growth exponent and its 95% interval.
struct growth_fit {
    double exponent = 0.0;
    std::optional<double> low;  // none with fewer than three fitted sizes
    std::optional<double> high;
    std::vector<std::uint32_t> sizes;     // the sizes fitted
    std::vector<std::uint32_t> excluded;  // sizes from `from_size` up left out as off the trend
    const char* method = "t interval of the fitted slope";  // how the interval was found
};

/// The smallest size fitted: smaller passes are too short against the baseline.
constexpr std::uint32_t growth_from_size = 32;

/// The two-sided 97.5% quantile of Student's t with `degrees` degrees of freedom (> 0).
double t_quantile_975(std::size_t degrees);

/// A single run's fit: least squares of ln(ms) on ln(N) over the sizes from 32 up whose ms > 0,
/// less `off_trend`, with the slope's t interval from the residuals. None with fewer than two
/// sizes.
std::optional<growth_fit> fit_growth(const std::vector<std::uint32_t>& sizes,
                                     const std::vector<double>& ms,
                                     const std::vector<std::uint32_t>& off_trend = {});

/// The interleaved sweep's fit: the same fit of each size's median over the rounds, with a
/// percentile bootstrap interval over whole rounds (`resamples` draws from a fixed `seed`, so a
/// run's interval repeats). None with fewer than two sizes.
std::optional<growth_fit> bootstrap_growth(const std::vector<std::uint32_t>& sizes,
                                           const std::vector<std::vector<double>>& round_ms,
                                           const std::vector<std::uint32_t>& off_trend = {},
                                           std::size_t resamples = 2000,
                                           std::uint64_t seed = 0x5eed);

/// "the time per pass grows as N^1.01 (95% CI 0.99-1.02) from 32 to 1048576 items"; without the
/// parenthesis when there is no interval.
std::string growth_line(const growth_fit& fit);

/// "the time at size 256 lies 22% above the trend of its neighbours in 15 of 19 rounds; the
/// ratios at 256 and 512 describe this size, not the growth"; `next_size` is the size after it.
std::string off_trend_warning(const trend_point& point, std::uint32_t next_size);

}  // namespace test1a
