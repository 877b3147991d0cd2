#include "growth.hpp"

#include <algorithm>
#include <cmath>

#include "statistics.hpp"
#include "text_stream.hpp"

namespace test1a {

namespace {

// A small generator whose sequence is the same on every standard library.
struct splitmix64 {
    // The state is the whole of the generator, so equal seeds give equal sequences. The unsigned
    // additions and multiplications are meant to wrap.
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
};

struct line_fit {
    double slope = 0.0;
    std::optional<double> half_width;  // of the slope's 95% t interval
};

// Least squares of y on x; none with fewer than two distinct x.
std::optional<line_fit> least_squares(const std::vector<double>& x, const std::vector<double>& y) {
    const std::size_t n = x.size();
    if (n < 2) return std::nullopt;
    const double mx = mean(x);
    const double my = mean(y);
    double sxx = 0.0;
    double sxy = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    if (sxx <= 0.0) return std::nullopt;
    line_fit fit{sxy / sxx, std::nullopt};
    if (n >= 3) {
        double residuals = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double r = y[i] - (my + fit.slope * (x[i] - mx));
            residuals += r * r;
        }
        const double standard_error = std::sqrt(residuals / static_cast<double>(n - 2) / sxx);
        fit.half_width = t_quantile_975(n - 2) * standard_error;
    }
    return fit;
}

// Each size's median over the rounds of its positive times; 0 where none.
std::vector<double> median_times(const std::vector<std::vector<double>>& round_ms,
                                 std::size_t size_count) {
    std::vector<double> medians(size_count, 0.0);
    std::vector<double> times;
    for (std::size_t i = 0; i < size_count; ++i) {
        times.clear();
        for (const std::vector<double>& round : round_ms) {
            if (i < round.size() && round[i] > 0.0) times.push_back(round[i]);
        }
        if (!times.empty()) medians[i] = median(times);
    }
    return medians;
}

}  // namespace

std::optional<interval> median_interval(std::vector<double> values, double level) {
    // The interval between the j-th lowest and j-th highest misses the median when fewer than j
    // values lie below it, or fewer than j above: 2 P(B < j) for B ~ binomial(n, 1/2).
    const std::size_t n = values.size();
    std::size_t rank = 0;                                 // j of the pair that holds; 0 for none
    double below = 0.0;                                   // P(B < j)
    double term = std::pow(0.5, static_cast<double>(n));  // P(B = j - 1)
    for (std::size_t j = 1; 2 * j <= n + 1; ++j) {
        below += term;
        if (1.0 - 2.0 * below < level) break;
        rank = j;
        term *= static_cast<double>(n - (j - 1)) / static_cast<double>(j);
    }
    if (rank == 0) return std::nullopt;
    std::sort(values.begin(), values.end());
    return interval{values[rank - 1], values[n - rank]};
}

trend trend_of(const std::vector<std::uint32_t>& sizes,
               const std::vector<std::vector<double>>& round_ms) {
    const std::size_t n = sizes.size();
    trend result;
    result.points.resize(n);
    // Each round's log ratio at each size from growth_from_size up that has half its size before.
    std::vector<std::vector<double>> logs(n);
    std::vector<double> medians;
    for (std::size_t i = 0; i < n; ++i) {
        result.points[i].size = sizes[i];
        if (i == 0 || sizes[i] < growth_from_size || sizes[i - 1] * 2 != sizes[i]) continue;
        for (const std::vector<double>& round : round_ms) {
            if (i < round.size() && round[i] > 0.0 && round[i - 1] > 0.0) {
                logs[i].push_back(std::log(round[i] / round[i - 1]));
            }
        }
        if (!logs[i].empty()) medians.push_back(median(logs[i]));
    }
    if (medians.empty()) return result;
    const double typical = median(medians);

    // Departures, smallest size first; a stack of those not yet undone.
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < n; ++i) {
        if (logs[i].empty()) continue;
        departure d;
        d.log_excess = median(logs[i]) - typical;
        d.rounds = logs[i].size();
        d.agreeing_rounds =
            static_cast<std::size_t>(std::count_if(logs[i].begin(), logs[i].end(), [&](double x) {
                return (x - typical) * d.log_excess > 0.0;
            }));
        // Alike above and below: a spike's fall back to the trend departs as far as its rise.
        d.large = std::expm1(std::abs(d.log_excess)) >= limits.trend_deviation &&
                  static_cast<double>(d.agreeing_rounds) >=
                      limits.trend_rounds_share * static_cast<double>(d.rounds);
        result.points[i].ratio = d;
        if (!d.large) continue;
        if (!open.empty()) {
            // Within less than all of the larger, the two have opposite signs.
            const departure& before = *result.points[open.back()].ratio;
            const double larger = std::max(std::abs(before.log_excess), std::abs(d.log_excess));
            if (std::abs(before.log_excess + d.log_excess) <= limits.trend_compensation * larger) {
                // Undone: the sizes from the first departure up to the one before this lie off
                // the trend, each by the excess summed up to its own ratio.
                double sum = 0.0;
                for (std::size_t k = open.back(); k < i; ++k) {
                    if (const std::optional<departure>& r = result.points[k].ratio) {
                        sum += r->large ? r->log_excess : 0.0;
                    }
                    result.points[k].off_trend = true;
                    result.points[k].deviation = std::expm1(sum);
                }
                open.pop_back();
                continue;
            }
        }
        open.push_back(i);
    }
    for (const std::size_t i : open) {
        const departure& d = *result.points[i].ratio;
        result.steps.push_back({sizes[i], std::expm1(d.log_excess), d.agreeing_rounds, d.rounds});
    }
    return result;
}

double t_quantile_975(std::size_t degrees) {
    static constexpr double table[] = {12.706205, 4.302653, 3.182446, 2.776445, 2.570582, 2.446912,
                                       2.364624,  2.306004, 2.262157, 2.228139, 2.200985, 2.178813,
                                       2.160369,  2.144787, 2.131450, 2.119905, 2.109816, 2.100922,
                                       2.093024,  2.085963, 2.079614, 2.073873, 2.068658, 2.063899,
                                       2.059539,  2.055529, 2.051831, 2.048407, 2.045230, 2.042272};
    // The table starts at one degree of freedom, so degrees must be at least 1; least_squares asks
    // only with three or more points.
    if (degrees >= 1 && degrees <= 30) return table[degrees - 1];
    // Beyond the table, the Cornish-Fisher expansion about the normal quantile (error < 1e-6).
    const double z = 1.959963985;
    const double v = static_cast<double>(degrees);
    const double z3 = z * z * z;
    const double z5 = z3 * z * z;
    const double z7 = z5 * z * z;
    return z + (z3 + z) / (4 * v) + (5 * z5 + 16 * z3 + 3 * z) / (96 * v * v) +
           (3 * z7 + 19 * z5 + 17 * z3 - 15 * z) / (384 * v * v * v);
}

std::optional<growth_fit> fit_growth(const std::vector<std::uint32_t>& sizes,
                                     const std::vector<double>& ms,
                                     const std::vector<std::uint32_t>& off_trend) {
    growth_fit result;
    std::vector<double> x;
    std::vector<double> y;
    for (std::size_t i = 0; i < sizes.size() && i < ms.size(); ++i) {
        if (sizes[i] < growth_from_size) continue;
        if (std::find(off_trend.begin(), off_trend.end(), sizes[i]) != off_trend.end()) {
            result.excluded.push_back(sizes[i]);
            continue;
        }
        if (!(ms[i] > 0.0)) continue;
        x.push_back(std::log(static_cast<double>(sizes[i])));
        y.push_back(std::log(ms[i]));
        result.sizes.push_back(sizes[i]);
    }
    const std::optional<line_fit> line = least_squares(x, y);
    if (!line) return std::nullopt;
    result.exponent = line->slope;
    if (line->half_width) {
        result.low = line->slope - *line->half_width;
        result.high = line->slope + *line->half_width;
    }
    return result;
}

std::optional<growth_fit> bootstrap_growth(const std::vector<std::uint32_t>& sizes,
                                           const std::vector<std::vector<double>>& round_ms,
                                           const std::vector<std::uint32_t>& off_trend) {
    // The sizes fitted, as the medians over the rounds give them.
    std::optional<growth_fit> result =
        fit_growth(sizes, median_times(round_ms, sizes.size()), off_trend);
    if (!result) return result;
    std::vector<double> slopes;  // one per round with a line
    std::vector<std::size_t> of_round;
    for (std::size_t k = 0; k < round_ms.size(); ++k) {
        if (const std::optional<growth_fit> own = fit_growth(sizes, round_ms[k], off_trend)) {
            slopes.push_back(own->exponent);
            of_round.push_back(k + 1);
        }
    }
    if (slopes.empty()) return result;
    result->exponent = median(slopes);
    std::vector<double> distances;
    for (const double slope : slopes) distances.push_back(std::abs(slope - result->exponent));
    const double robust_deviation = 1.4826 * median(distances);
    if (slopes.size() >= 3 && robust_deviation > 0.0) {
        const auto far = static_cast<std::size_t>(
            std::max_element(distances.begin(), distances.end()) - distances.begin());
        result->furthest = {of_round[far], slopes[far], distances[far] / robust_deviation};
    }
    result->low.reset();
    result->high.reset();
    result->method = "median of the rounds' slopes, bootstrap over the rounds";
    if (result->sizes.size() < 3 || slopes.size() < 2) return result;

    splitmix64 random{0x5eed};
    std::vector<double> medians;
    std::vector<double> drawn(slopes.size());
    for (int b = 0; b < 2000; ++b) {
        for (double& slope : drawn) slope = slopes[random.next() % slopes.size()];
        medians.push_back(median(drawn));
    }
    // Centred on the exponent: the medians' standard error times Student's t for the rounds.
    const double half_width = t_quantile_975(slopes.size() - 1) * standard_deviation(medians);
    result->low = result->exponent - half_width;
    result->high = result->exponent + half_width;
    return result;
}

std::string exponent_text(const growth_fit& fit) {
    std::string text = "N^" + decimals(fit.exponent, 3);
    if (fit.low && fit.high) {
        text += " (95% CI " + decimals(*fit.low, 3) + "-" + decimals(*fit.high, 3) + ")";
    }
    return text;
}

std::string growth_line(const growth_fit& fit) {
    text_stream out;
    out << "the time per pass grows as " << exponent_text(fit);
    if (!fit.sizes.empty()) {
        out << " from " << fit.sizes.front() << " to " << fit.sizes.back() << " items";
    }
    return out.str();
}

std::string off_trend_warning(const trend_point& point, std::uint32_t next_size) {
    const double deviation = point.deviation.value_or(0.0);
    text_stream out;
    out << "the time at size " << point.size << " lies " << std::lround(std::abs(deviation) * 100)
        << "% " << (deviation < 0 ? "below" : "above") << " the trend of the sizes around it";
    if (point.ratio && point.ratio->large) {
        out << " in " << point.ratio->agreeing_rounds << " of " << point.ratio->rounds << " rounds";
    }
    out << "; the ratios at " << point.size << " and " << next_size
        << " describe this size, not the growth";
    return out.str();
}

std::string step_note(const step& s) {
    text_stream out;
    out << "from " << s.size / 2 << " to " << s.size << " items the cost per item "
        << (s.change < 0 ? "falls" : "rises") << " by " << std::lround(std::abs(s.change) * 100)
        << "% in " << s.agreeing_rounds << " of " << s.rounds
        << " rounds and stays so: a step in the growth, which the fit keeps";
    return out.str();
}

}  // namespace test1a
