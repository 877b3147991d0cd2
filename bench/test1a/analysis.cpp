#include "analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <utility>

#include "statistics.hpp"
#include "text_stream.hpp"

namespace test1a {

namespace {

bool disturbed(double cpu_share) {
    return cpu_share < limits.cpu_share;
}

bool has_step_at(const analysis& a, std::uint32_t size) {
    return std::any_of(a.steps.begin(), a.steps.end(),
                       [&](const step& st) { return st.size == size; });
}

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

// The sizes, strictly increasing; each spell with one count (interleaved) or more, none below one.
void check_spells(const run_log& log) {
    const std::size_t most = log.schedule == schedule::default_ ? SIZE_MAX : 1;
    if (log.sizes.empty()) refuse("it measured no size");
    for (std::size_t i = 0; i < log.sizes.size(); ++i) {
        if (log.sizes[i] == 0) refuse("it lists a size of 0");
        if (i > 0 && log.sizes[i] <= log.sizes[i - 1]) {
            refuse("its sizes are not listed once each, smallest first (" +
                   std::to_string(log.sizes[i]) + " after " + std::to_string(log.sizes[i - 1]) +
                   ")");
        }
    }
    for (std::size_t k = 0; k < log.spells.size(); ++k) {
        const spell& s = log.spells[k];
        const std::string where = "spell " + std::to_string(k + 1);
        if (s.counts.empty() || s.counts.size() > most) {
            refuse(where + " has " + std::to_string(s.counts.size()) + " counts, not 1" +
                   (most == 1 ? "" : " or more"));
        }
        for (const std::int64_t c : s.counts) {
            if (c < 1) refuse(where + " has a count below one");
        }
        if (!std::isfinite(s.cpu_share) || s.cpu_share < 0.0) {
            refuse(where + " has a CPU share that is not a finite number of zero or more");
        }
    }
}

// The timer's figure of a whole spell.
double printed_ms(std::vector<std::int64_t> counts) {
    std::sort(counts.begin(), counts.end());
    return ms_per_iteration(counts[selected_index(counts.size(), counts.size())]);
}

void analyse_default(const run_log& log, analysis& a) {
    const std::size_t n = log.sizes.size();
    if (log.spells.size() != 2 * n) {
        refuse("it holds " + std::to_string(log.spells.size()) + " spells, not a baseline and " +
               "a pass for each of its " + std::to_string(n) + " sizes");
    }
    std::vector<measured_size> measured;
    std::map<std::uint32_t, double> times;
    for (std::size_t i = 0; i < n; ++i) {
        const spell& baseline = log.spells[2 * i];
        const spell& pass = log.spells[2 * i + 1];
        if (baseline.size != 0 || pass.size != log.sizes[i]) {
            refuse("spells " + std::to_string(2 * i + 1) + " and " + std::to_string(2 * i + 2) +
                   " are not the baseline and the pass of size " + std::to_string(log.sizes[i]));
        }
        size_result r;
        r.size = pass.size;
        r.baseline_ms = printed_ms(baseline.counts);
        r.ms = times[r.size] = printed_ms(pass.counts) - r.baseline_ms;
        r.ratio = ratio_to_half(times, r.size);
        r.cpu_share = pass.cpu_share;
        r.baseline_cpu_share = baseline.cpu_share;
        r.disturbed = disturbed(pass.cpu_share) || disturbed(baseline.cpu_share);
        for (std::size_t k = 1; k < pass.counts.size(); ++k) {
            r.samples_ms.push_back(ms_per_iteration(pass.counts[k]) - r.baseline_ms);
        }
        for (const auto& [share, what] :
             {std::pair{baseline.cpu_share, "baseline"}, std::pair{pass.cpu_share, "pass"}}) {
            if (disturbed(share)) {
                a.disturbed.push_back({"size " + std::to_string(r.size) + " " + what, share});
            }
        }
        measured.push_back({r.size, baseline.counts, pass.counts});
        a.sizes.push_back(std::move(r));
    }
    a.measured = 2 * n;
    a.measured_what = "measurements";
    a.disturbed_consequence = "their figures are inflated";

    a.steadiness = judge(measured);
    for (std::size_t i = 0; i < n; ++i) {
        a.sizes[i].steadiness = a.steadiness->sizes[i];
        a.sizes[i].ratio_verdict = a.steadiness->sizes[i].ratio;
    }
    // One time per size, so the interval is the slope's t interval from the fit's residuals.
    std::vector<double> ms;
    for (const size_result& r : a.sizes) ms.push_back(r.ms);
    a.growth = fit_growth(log.sizes, ms);
}

void analyse_interleaved(const run_log& log, analysis& a) {
    const std::size_t n = log.sizes.size();
    const std::size_t per_round = n + 1;
    if (log.spells.empty() || log.spells.size() % per_round != 0) {
        refuse("it holds " + std::to_string(log.spells.size()) + " spells, not whole rounds of " +
               std::to_string(per_round));
    }
    const std::size_t rounds = log.spells.size() / per_round;
    // Measured in fresh processes, every round's spells are its own process's; or none says one.
    a.in_processes = log.spells.front().process >= 0;
    for (std::size_t j = 0; j < log.spells.size(); ++j) {
        const int process = a.in_processes ? static_cast<int>(j / per_round) : -1;
        if (log.spells[j].process != process) {
            refuse("spell " + std::to_string(j + 1) +
                   (a.in_processes ? " is not of round " + std::to_string(j / per_round + 1) +
                                         "'s process, " + std::to_string(process)
                                   : " names a process, and the first spell none"));
        }
    }
    // times[i][k] and round_ms[k][i]: size i in round k, its round's baseline subtracted.
    std::vector<std::vector<double>> times(n, std::vector<double>(rounds));
    std::vector<std::vector<double>> round_ms(rounds, std::vector<double>(n));
    std::vector<std::vector<double>> pass_shares(n, std::vector<double>(rounds));
    std::vector<double> baseline_ms(rounds);
    std::vector<double> baseline_shares(rounds);
    for (std::size_t k = 0; k < rounds; ++k) {
        // Where in its round the baseline lies, then each size.
        std::vector<std::size_t> place(per_round);
        std::size_t next = k * per_round;
        in_round_order(
            static_cast<int>(k), n, [&] { place[0] = next++; },
            [&](std::size_t i) { place[1 + i] = next++; });
        const spell& baseline = log.spells[place[0]];
        if (baseline.size != 0) {
            refuse("round " + std::to_string(k + 1) + " does not measure its baseline " +
                   (k % 2 == 0 ? "first" : "last"));
        }
        baseline_ms[k] = ms_per_iteration(baseline.counts[0]);
        baseline_shares[k] = baseline.cpu_share;
        double share_sum = baseline.cpu_share;
        for (std::size_t i = 0; i < n; ++i) {
            const spell& pass = log.spells[place[1 + i]];
            if (pass.size != log.sizes[i]) {
                refuse("round " + std::to_string(k + 1) + " does not measure size " +
                       std::to_string(log.sizes[i]) + " in its place");
            }
            round_ms[k][i] = times[i][k] = ms_per_iteration(pass.counts[0]) - baseline_ms[k];
            pass_shares[i][k] = pass.cpu_share;
            share_sum += pass.cpu_share;
        }
        const double round_share = share_sum / static_cast<double>(per_round);
        if (disturbed(round_share)) {
            a.disturbed.push_back({"round " + std::to_string(k + 1), round_share});
        }
    }
    a.rounds = rounds;
    a.measured = rounds;
    a.measured_what = "rounds";
    a.disturbed_consequence = 2 * a.disturbed.size() < rounds
                                  ? "the medians rest on the other rounds"
                                  : "the figures are inflated";

    for (std::size_t i = 0; i < n; ++i) {
        size_result r;
        r.size = log.sizes[i];
        r.ms = median(times[i]);
        r.baseline_ms = median(baseline_ms);
        r.samples_ms = times[i];
        r.cpu_share = mean(pass_shares[i]);
        r.baseline_cpu_share = mean(baseline_shares);
        r.disturbed = disturbed(r.cpu_share) || disturbed(r.baseline_cpu_share);
        round_ratios rr;
        const auto half = std::find(log.sizes.begin(), log.sizes.end(), r.size / 2);
        if (half != log.sizes.end()) {
            const auto h = static_cast<std::size_t>(half - log.sizes.begin());
            // A ratio to a time of zero or below says nothing of growth: such rounds give none.
            for (std::size_t k = 0; k < rounds; ++k) {
                if (times[h][k] > 0.0) rr.ratios.push_back(times[i][k] / times[h][k]);
            }
            if (rr.ratios.empty()) {
                r.ratio = r.ms / median(times[h]);  // as the timer would take it
            } else {
                r.ratio = median(rr.ratios);
                rr.spread = quartile_spread(rr.ratios);
                if (const std::optional<interval> ci =
                        median_interval(rr.ratios, limits.ratio_interval_level)) {
                    rr.low = ci->low;
                    rr.high = ci->high;
                }
                verdict v;
                if (!rr.spread) {
                    v = {false, "only one of its rounds gave a ratio"};
                } else if (*rr.spread > limits.ratio_spread) {
                    v = {false, "its " + std::to_string(rr.ratios.size()) + " rounds spread by " +
                                    percent_to_tenths(*rr.spread) +
                                    " (interquartile range over median)"};
                }
                r.ratio_verdict = v;
            }
        }
        r.rounds = std::move(rr);
        a.sizes.push_back(std::move(r));
    }

    trend t = trend_of(log.sizes, round_ms);
    for (std::size_t i = 0; i < n; ++i) a.sizes[i].trend = t.points[i];
    a.steps = std::move(t.steps);
    a.growth = bootstrap_growth(log.sizes, round_ms, a.off_trend());
}

// Marks each ratio from growth_from_size up outside the linear band that is neither judged
// unsound (and so warned of already) nor explained by a size off the trend or a step.
void mark_unexplained(analysis& a) {
    for (std::size_t i = 1; i < a.sizes.size(); ++i) {
        size_result& s = a.sizes[i];
        if (s.size < growth_from_size || !s.sound()) continue;
        // A ratio to a time of zero or below says nothing of growth.
        if (!(a.sizes[i - 1].ms > 0.0) ||
            (*s.ratio >= limits.linear_low && *s.ratio <= limits.linear_high)) {
            continue;
        }
        s.unexplained = !(s.off_trend() || a.sizes[i - 1].off_trend() || has_step_at(a, s.size));
    }
}

analysis analyse_once(const run_log& log) {
    analysis a;
    a.schedule = log.schedule;
    check_spells(log);
    if (log.schedule == schedule::default_) {
        analyse_default(log, a);
    } else {
        analyse_interleaved(log, a);
    }
    mark_unexplained(a);
    return a;
}

// The verdict on each size from growth_from_size up: '.' sound, 'u' unsound, 'o' off the trend,
// 's' a step, '-' no verdict.
std::string verdicts(const analysis& a) {
    std::string marks;
    for (const size_result& s : a.sizes) {
        if (s.size < growth_from_size) continue;
        marks += s.off_trend()            ? 'o'
                 : has_step_at(a, s.size) ? 's'
                 : !s.ratio_verdict       ? '-'
                 : s.ratio_verdict->sound ? '.'
                                          : 'u';
    }
    return marks;
}

}  // namespace

int analysis::ratio_count() const noexcept {
    return static_cast<int>(std::count_if(sizes.begin(), sizes.end(),
                                          [](const size_result& s) { return s.ratio_verdict; }));
}

int analysis::unsound_ratios() const noexcept {
    return static_cast<int>(std::count_if(sizes.begin(), sizes.end(), [](const size_result& s) {
        return s.ratio_verdict && !s.ratio_verdict->sound;
    }));
}

std::vector<std::uint32_t> analysis::off_trend() const {
    std::vector<std::uint32_t> off;
    for (const size_result& s : sizes) {
        if (s.off_trend()) off.push_back(s.size);
    }
    return off;
}

settlement settle(const run_log& log, const analysis& now) {
    const std::size_t per_round = log.sizes.size() + 1;
    const std::size_t rounds = log.spells.size() / per_round;
    std::string waits;  // joined by " and "
    if (!now.growth || !now.growth->low || !now.growth->high) {
        waits = "an interval of the exponent";
    } else if (const double width = *now.growth->high - *now.growth->low;
               width > limits.settled_width) {
        waits = "an interval " + decimals(limits.settled_width, 3) + " wide at most (now " +
                decimals(width, 3) + ")";
    }
    // The verdicts after each of the last rounds, the latest first.
    std::size_t same = 1;
    const std::string latest = verdicts(now);
    for (std::size_t k = rounds - 1; k > 0 && same < limits.settled_rounds; --k, ++same) {
        run_log earlier = log;
        earlier.spells.resize(k * per_round);
        if (verdicts(analyse_once(earlier)) != latest) break;
    }
    if (same < limits.settled_rounds) {
        waits += (waits.empty() ? "" : " and ") + ("the verdicts on the sizes unchanged for " +
                                                   std::to_string(limits.settled_rounds) +
                                                   " rounds (now " + std::to_string(same) + ")");
    }
    return {waits.empty(), waits};
}

settlement settle(const run_log& log) {
    return settle(log, analyse_once(log));
}

analysis analyse(const run_log& log) {
    analysis a = analyse_once(log);
    if (log.schedule == schedule::interleaved) {
        if (log.least_rounds == log.most_rounds) {
            a.stopped = stop_reason::asked;
        } else {
            const settlement s = settle(log, a);
            a.stopped = s.settled ? stop_reason::settled : stop_reason::unsettled;
            a.waiting_for = s.waiting_for;
        }
    }
    return a;
}

}  // namespace test1a
