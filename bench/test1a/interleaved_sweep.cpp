#include "interleaved_sweep.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <utility>

#include "ovel/router.hpp"
#include "progress_line.hpp"
#include "quantile.hpp"
#include "test1a_workload.hpp"

namespace {

constexpr std::uint32_t largest_size = 1048576;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return quantile(values, 0.5);
}

/// The interquartile range of `values` over their median; none with fewer than two values or a
/// median of zero or below.
std::optional<double> spread_of(std::vector<double> values) {
    if (values.size() < 2) return std::nullopt;
    std::sort(values.begin(), values.end());
    const double middle = quantile(values, 0.5);
    if (middle <= 0.0) return std::nullopt;
    return (quantile(values, 0.75) - quantile(values, 0.25)) / middle;
}

double ms_of(std::int64_t count) {
    return 1000.0 / static_cast<double>(count);
}

template <class Share>
double mean_share(const std::vector<round_record>& rounds, Share share) {
    if (rounds.empty()) return 1.0;
    double sum = 0.0;
    for (const round_record& r : rounds) sum += share(r);
    return sum / static_cast<double>(rounds.size());
}

}  // namespace

round_order order_of(int round) noexcept {
    return round % 2 == 0 ? round_order::ascending : round_order::descending;
}

double cpu_share_of(const round_record& round) {
    double sum = round.baseline.cpu_share;
    for (const spell& s : round.passes) sum += s.cpu_share;
    return sum / static_cast<double>(round.passes.size() + 1);
}

sweep_figures figures_of(const std::vector<std::uint32_t>& sizes,
                         std::vector<round_record> rounds) {
    sweep_figures run;
    std::vector<double> baseline_ms;
    for (const round_record& r : rounds) baseline_ms.push_back(ms_of(r.baseline.count));

    // Each round's time of each size, its own baseline subtracted.
    std::vector<std::vector<double>> times(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        for (std::size_t k = 0; k < rounds.size(); ++k) {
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

        const auto half = std::find(sizes.begin(), sizes.end(), sizes[i] / 2);
        if (half != sizes.end()) {
            const auto h = static_cast<std::size_t>(half - sizes.begin());
            // A ratio to a time of zero or below says nothing of growth: such rounds give none.
            for (std::size_t k = 0; k < rounds.size(); ++k) {
                if (times[h][k] > 0.0) f.ratios.push_back(times[i][k] / times[h][k]);
            }
            if (!f.ratios.empty()) {
                f.ratio = median(f.ratios);
                f.ratio_spread = spread_of(f.ratios);
            } else if (!rounds.empty()) {
                f.ratio = f.ms / median(times[h]);  // written as the default run would
            }
        }
        run.sizes.push_back(std::move(f));
    }
    run.rounds = std::move(rounds);
    return run;
}

void write_table(std::ostream& out, const sweep_figures& run) {
    for (const size_figures& f : run.sizes) {
        write_baseline_line(out, f.baseline_ms);
        write_timing_line(out, f.size, f.ms, f.ratio);
    }
}

std::string disagreeing_ratios(const sweep_figures& run, double threshold) {
    std::ostringstream text;
    for (const size_figures& f : run.sizes) {
        if (!f.ratio_spread || *f.ratio_spread <= threshold) continue;
        text << "timed_test1a: warning: size " << f.size << " ratio unsteady: its "
             << f.ratios.size() << " rounds spread by " << std::fixed << std::setprecision(1)
             << *f.ratio_spread * 100.0 << "% (interquartile range over median)\n";
    }
    return text.str();
}

std::string disturbed_rounds(const sweep_figures& run, double threshold) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1);
    int disturbed = 0;
    for (std::size_t k = 0; k < run.rounds.size(); ++k) {
        const double share = cpu_share_of(run.rounds[k]);
        if (share >= threshold) continue;
        ++disturbed;
        text << "timed_test1a: warning: round " << k + 1 << " disturbed: the process had "
             << share * 100.0 << "% of the CPU\n";
    }
    if (disturbed == 0) return "";
    text << "timed_test1a: " << disturbed << " of " << run.rounds.size()
         << " rounds were disturbed (the process had less than " << std::lround(threshold * 100)
         << "% of the CPU); "
         << (2 * static_cast<std::size_t>(disturbed) < run.rounds.size()
                 ? "the medians rest on the other rounds\n"
                 : "the figures are inflated\n");
    return text.str();
}

sweep_figures interleaved_test(std::ostream& out, std::ostream& err, bool show_progress,
                               double cpu_share_threshold, void (*output_written)(), int rounds,
                               const sweep_clocks& clocks) {
    out << "Test 1a\nTesting N\nTiming distribute on integers.\n"
        << "Distribute to all destinations." << std::endl;
    output_written();

    const auto router = std::make_unique<ovel::router<int>>();
    collector_arrays arrays;
    wire_router(*router, arrays);
    std::vector<std::uint32_t> sizes;
    std::vector<std::vector<int>> inputs;
    for (std::uint32_t size = 1; size <= largest_size; size *= 2) {
        sizes.push_back(size);
        fill_input(inputs.emplace_back(), size);
    }
    // Room for the largest pass from the start, so that no spell grows the arrays.
    for (auto* array : {&arrays.below_a, &arrays.below_b, &arrays.below_c, &arrays.fallback}) {
        array->reserve(largest_size);
    }

    const int seconds_each = static_cast<int>(sizes.size()) + 1;
    progress_line progress(err, show_progress, rounds, seconds_each);
    std::vector<round_record> measured = measure_rounds(
        rounds, sizes.size(), [&] { arrays.clear(); },
        [&](std::size_t i) { route_pass(*router, inputs[i], arrays); },
        [&](int k) { progress.show(round_progress_text(k + 1, rounds, seconds_each)); }, clocks);
    progress.erase();

    sweep_figures run = figures_of(sizes, std::move(measured));
    write_table(out, run);
    output_written();
    err << disagreeing_ratios(run) << disturbed_rounds(run, cpu_share_threshold);
    return run;
}
