/*
 * Turns rounds of one-second pass counts into times, ratios, a trend and a growth fit per size,
 * and prints them. `interleaved_sweep` drives the run: it measures the rounds, hands them to
 * `figures_of`, then writes the table. The functions that return warnings read the finished result
 * and build text without touching a stream. Sizes, times and each round's passes share one index,
 * in the order of `sizes`, even for rounds that ran descending.
 */
#include "interleaved_sweep.hpp"

#include <algorithm>
#include <iomanip>
#include <ostream>
#include <random>
#include <sstream>
#include <utility>

#include "placement.hpp"
#include "progress_line.hpp"
#include "statistics.hpp"
#include "test1a_workload.hpp"

namespace {

double ms_of(std::int64_t count) {
    // A spell lasts one second, so 250 iterations give 4 ms each. `count_spell` counts before it
    // reads the clock, so a measured count is at least 1 and the division holds.
    return 1000.0 / static_cast<double>(count);
}

template <class Share>
double mean_share(const std::vector<round_record>& rounds, Share share) {
    // With no rounds there is nothing to divide by; the share then reads as a full CPU.
    if (rounds.empty()) return 1.0;
    double sum = 0.0;
    for (const round_record& r : rounds) sum += share(r);
    return sum / static_cast<double>(rounds.size());
}

}  // namespace

round_order order_of(int round) noexcept {
    return round % 2 == 0 ? round_order::ascending : round_order::descending;
}

sweep_result figures_of(const std::vector<std::uint32_t>& sizes, std::vector<round_record> rounds) {
    sweep_result run;
    run.mode = sweep_mode::interleaved;
    std::vector<double> baseline_ms;
    for (const round_record& r : rounds) baseline_ms.push_back(ms_of(r.baseline.count));

    // Each round's time of each size, its own baseline subtracted.
    std::vector<std::vector<double>> times(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        for (std::size_t k = 0; k < rounds.size(); ++k) {
            // A pass count of 200 and a baseline count of 1000 give 5 - 1 = 4 ms. The difference
            // can be zero or negative when the pass is hardly slower than its baseline. `at`
            // throws if a round has fewer passes than sizes, which the unchecked `passes[i]` below
            // rely on.
            times[i].push_back(ms_of(rounds[k].passes.at(i).count) - baseline_ms[k]);
        }
    }

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        size_figures f;
        f.size = sizes[i];
        if (!rounds.empty()) {
            f.ms = median(times[i]);
            f.baseline_ms = median(baseline_ms);
        }
        for (const round_record& r : rounds) {
            f.counts.push_back(r.passes[i].count);
            f.baseline_counts.push_back(r.baseline.count);
        }
        f.cpu_share =
            mean_share(rounds, [&](const round_record& r) { return r.passes[i].cpu_share; });
        f.baseline_cpu_share =
            mean_share(rounds, [](const round_record& r) { return r.baseline.cpu_share; });

        // Looked up by value, so a size whose half was not measured keeps no ratio.
        const auto half = std::find(sizes.begin(), sizes.end(), sizes[i] / 2);
        if (half != sizes.end()) {
            const auto h = static_cast<std::size_t>(half - sizes.begin());
            // A ratio to a time of zero or below says nothing of growth: such rounds give none.
            for (std::size_t k = 0; k < rounds.size(); ++k) {
                // Dropped rounds make `ratios` shorter than `rounds`, so its index is not a round
                // number.
                if (times[h][k] > 0.0) f.ratios.push_back(times[i][k] / times[h][k]);
            }
            if (!f.ratios.empty()) {
                f.ratio = median(f.ratios);
                f.ratio_spread = quartile_spread(f.ratios);
                // This `i` is the interval and hides the size index. Five ratios are too few at
                // 95%: even their extremes cover the median with only 1 - 2/32 = 93.75%.
                if (const std::optional<interval> i =
                        median_interval(f.ratios, ratio_interval_level)) {
                    f.ratio_low = i->low;
                    f.ratio_high = i->high;
                }
            } else if (!rounds.empty()) {
                // Reached when each round's time at the half size is zero or below, so the
                // quotient may be negative or infinite. The spread stays unset, and
                // `disagreeing_ratios` skips the size.
                f.ratio = f.ms / median(times[h]);  // written as the default run would
            }
        }
        run.sizes.push_back(std::move(f));
    }

    // `times` is indexed by size, then round; the trend and the bootstrap take one row per round.
    std::vector<std::vector<double>> round_ms(rounds.size());
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        for (std::size_t i = 0; i < sizes.size(); ++i) round_ms[k].push_back(times[i][k]);
    }
    run.trend = trend_deviations(sizes, round_ms);
    // The trend must be set first, as the fit leaves out the sizes it names.
    run.growth = bootstrap_growth(sizes, round_ms, run.off_trend());
    run.rounds = std::move(rounds);
    return run;
}

void write_table(std::ostream& out, const sweep_result& run) {
    for (const size_figures& f : run.sizes) {
        write_baseline_line(out, f.baseline_ms);
        write_timing_line(out, f.size, f.ms, f.ratio);
    }
}

std::string disagreeing_ratios(const sweep_result& run, double threshold) {
    std::ostringstream text;
    for (const size_figures& f : run.sizes) {
        if (!f.ratio_spread || *f.ratio_spread <= threshold) continue;
        text << "timed_test1a: warning: size " << f.size << " ratio unsteady: its "
             << f.ratios.size() << " rounds spread by " << std::fixed << std::setprecision(1)
             << *f.ratio_spread * 100.0 << "% (interquartile range over median)\n";
    }
    return text.str();
}

std::string off_trend_sizes(const sweep_result& run) {
    std::string text;
    // The bound `i + 1 < size` also holds for an empty trend, where `size() - 1` would wrap. The
    // last size has no deviation, so skipping it loses no warning.
    for (std::size_t i = 0; i + 1 < run.trend.size(); ++i) {
        if (!run.trend[i].off_trend) continue;
        text += "timed_test1a: warning: " + off_trend_warning(run.trend[i], run.trend[i + 1].size) +
                "\n";
    }
    return text;
}

std::string disturbed_rounds(const sweep_result& run, double threshold) {
    std::string text;
    int count = 0;
    for (std::size_t k = 0; k < run.rounds.size(); ++k) {
        const double share = cpu_share_of(run.rounds[k]);
        if (!disturbed(share, threshold)) continue;
        ++count;
        text += disturbed_round_line(k + 1, share);
    }
    if (count == 0) return "";
    // Strictly fewer than half must be disturbed for the medians to stand: 9 of 19 passes (18 <
    // 19), 10 of 19 or 10 of 20 does not.
    return text + disturbed_summary(count, run.rounds.size(), "rounds", threshold,
                                    2 * static_cast<std::size_t>(count) < run.rounds.size()
                                        ? "the medians rest on the other rounds"
                                        : "the figures are inflated");
}

sweep_result interleaved_sweep(const sweep_io& io, int rounds, const sweep_clocks& clocks) {
    write_header(io);

    // Made before the arrays, so that even the largest come from the heap, where they can move.
    placement place(std::random_device{}());
    test1a_rig rig(array_room::for_largest);
    const std::vector<std::uint32_t> sizes = test1a_sizes();
    std::vector<std::vector<int>> inputs(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) fill_input(inputs[i], sizes[i]);
    std::vector<std::vector<int>*> arrays{&rig.arrays.below_a, &rig.arrays.below_b,
                                          &rig.arrays.below_c, &rig.arrays.fallback};
    // These pointers stay valid only while `inputs` itself is not resized.
    for (std::vector<int>& input : inputs) arrays.push_back(&input);

    const int seconds_each = static_cast<int>(sizes.size()) + 1;
    progress_line progress(io.err, io.show_progress, rounds, seconds_each);
    std::vector<round_record> measured = measure_rounds(
        rounds, sizes.size(), [&] { rig.arrays.clear(); },
        [&](std::size_t i) { route_pass(*rig.router, inputs[i], rig.arrays); },
        [&](int k) { progress.show(round_progress_text(k + 1, rounds, seconds_each)); }, clocks,
        [&](auto&& round) {
            // The round is handed over as a callable so that it runs at the new stack depth, after
            // the arrays have moved. Passing this lambda also makes `measure_rounds` wait for a
            // new tick before the round's first spell.
            place.move_arrays(arrays);
            place.at_fresh_depth(round);
        });
    progress.erase();

    sweep_result run = figures_of(sizes, std::move(measured));
    write_table(io.out, run);
    io.output_written();
    return run;
}
