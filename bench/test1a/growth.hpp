#pragma once

// How the time per pass grows with the number of items: the sizes whose time departs from the
// trend of their neighbours, the growth exponent fitted over the rest, and the intervals that say
// how sure each figure is. Pure functions of the measured times.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "thresholds.hpp"

namespace test1a {

struct interval {
    double low = 0.0;
    double high = 0.0;
};

/// The distribution-free interval of the median of `values` with at least `level` coverage,
/// whatever the distribution: the closest pair of order statistics, the j-th lowest and the j-th
/// highest, whose binomial(n, 1/2) coverage holds. None when even the lowest and highest cover
/// the median less than `level`.
std::optional<interval> median_interval(std::vector<double> values, double level = 0.95);

/// How the ratio at one size departs from the run's typical ratio over the rounds.
struct departure {
    double log_excess = 0.0;          // median over rounds of ln(ratio) less the typical ln(ratio)
    std::size_t agreeing_rounds = 0;  // rounds whose own excess has its sign
    std::size_t rounds = 0;           // rounds that gave a ratio at this size
    bool large = false;               // past the thresholds
};

/// One size, as the trend of the run judges it.
struct trend_point {
    std::uint32_t size = 0;
    std::optional<departure> ratio;   // of its ratio to half its size, from `growth_from_size` up
    std::optional<double> deviation;  // off the trend: how far its time lies from it, exp(d) - 1
    bool off_trend = false;
};

/// A lasting change of the cost per item: from `size` up each item costs `change` more (or less)
/// than below it. A property of the growth, which the fit keeps, not a fault of the run.
struct step {
    std::uint32_t size = 0;
    double change = 0.0;  // exp(d) - 1
    std::size_t agreeing_rounds = 0;
    std::size_t rounds = 0;
};

/// The trend of a run: each size, and the steps in its cost per item.
struct trend {
    std::vector<trend_point> points;  // one per size, in the order of the sizes
    std::vector<step> steps;
};

/// The trend of `round_ms` (one row per round, one time in ms per pass per size, in the order of
/// `sizes`, which double from one to the next). Each round gives each size from
/// `growth_from_size` up a ratio to half its size, where both times are positive; a ratio departs
/// when its median over the rounds lies far from the median of all of them and most rounds agree
/// (`limits`). Departures then pair, in order of size: one that a later one of opposite sign
/// undoes (within `limits.trend_compensation`), with only paired departures between them, makes the
/// sizes from the first up to the one before the second off the trend (a spike is one such size,
/// a bump several); one that nothing undoes is a step.
trend trend_of(const std::vector<std::uint32_t>& sizes,
               const std::vector<std::vector<double>>& round_ms);

/// The smallest size fitted: smaller passes are too short against the baseline.
constexpr std::uint32_t growth_from_size = 32;

/// The round whose slope lies furthest from the median of all the rounds' slopes.
struct furthest_round {
    std::size_t round = 0;  // from 1
    double slope = 0.0;
    double deviations = 0.0;  // its distance from the median over 1.4826 median absolute deviations
};

/// The growth exponent and its 95% interval.
struct growth_fit {
    double exponent = 0.0;
    std::optional<double> low;  // none with fewer than three fitted sizes
    std::optional<double> high;
    std::vector<std::uint32_t> sizes;     // the sizes fitted
    std::vector<std::uint32_t> excluded;  // sizes from `from_size` up left out as off the trend
    const char* method = "t interval of the fitted slope";  // how the interval was found
    std::optional<furthest_round> furthest = {};  // of an interleaved run of three rounds or more
};

/// The two-sided 97.5% quantile of Student's t with `degrees` degrees of freedom (> 0).
double t_quantile_975(std::size_t degrees);

/// A single run's fit: least squares of ln(ms) on ln(N) over the sizes from 32 up whose ms > 0,
/// less `off_trend`, with the slope's t interval from the residuals. None with fewer than two
/// sizes.
std::optional<growth_fit> fit_growth(const std::vector<std::uint32_t>& sizes,
                                     const std::vector<double>& ms,
                                     const std::vector<std::uint32_t>& off_trend = {});

/// The interleaved run's fit: the median over the rounds of each round's own slope (the same fit of
/// that round's times), with an interval centred on it: plus or minus Student's t for the rounds
/// times the standard deviation of the medians of 2000 resamples of the rounds' slopes (drawn from
/// a fixed seed, so that a run's interval repeats). A round's sizes are measured within seconds of
/// each other, so a change of the machine's speed between rounds moves a round's slope less than it
/// would the medians of the sizes' times, and a change within a round tilts its slope one way or
/// the other as often, since the rounds alternate their order. The sizes fitted are those the
/// medians give; `furthest`, the round furthest out, unless the slopes do not spread. None with
/// fewer than two sizes.
std::optional<growth_fit> bootstrap_growth(const std::vector<std::uint32_t>& sizes,
                                           const std::vector<std::vector<double>>& round_ms,
                                           const std::vector<std::uint32_t>& off_trend = {});

/// "the time per pass grows as N^1.01 (95% CI 0.99-1.02) from 32 to 1048576 items"; without the
/// parenthesis when there is no interval.
std::string growth_line(const growth_fit& fit);

/// "N^1.01 (95% CI 0.99-1.02)": the exponent and its interval as the growth line words them.
std::string exponent_text(const growth_fit& fit);

/// "the time at size 256 lies 22% above the trend of the sizes around it in 15 of 19 rounds; the
/// ratios at 256 and 512 describe this size, not the growth"; `next_size` is the size after it.
std::string off_trend_warning(const trend_point& point, std::uint32_t next_size);

/// "from 2048 to 4096 items the cost per item rises by 40% in 19 of 19 rounds and stays so: a step
/// in the growth, which the fit keeps".
std::string step_note(const step& s);

}  // namespace test1a
