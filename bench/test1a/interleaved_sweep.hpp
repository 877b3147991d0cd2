#pragma once

// The interleaved sweep of test 1a: the sizes are measured in rounds, each size and the baseline
// for one whole clock second per round, the sizes one after the other in order of size. The two
// passes of each ratio are then measured a second apart, at one speed of the machine; a round in
// which the speed changed between them gives an outlying ratio, which the median over the rounds
// sets aside.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "timer.hpp"

/// Rounds of a full interleaved run: 19 rounds of 22 one-second spells last 418 s, no longer than
/// the 42 ten-second measurements of the default run. An odd number, so the median is one round's.
constexpr int interleaved_rounds = 19;

/// A ratio whose rounds spread by more than this (interquartile range over median) is warned of:
/// over 19 rounds its median is then uncertain by more than about 13% (two standard errors),
/// close to the 15% between 2.0 and the edges of 1.7-2.3. Real runs on a quiet machine spread by
/// up to 26% with medians within 10% of 2.0.
constexpr double ratio_spread_threshold = 0.30;

/// How a round walks the sizes: ascending measures the baseline, then the sizes from the smallest;
/// descending the sizes from the largest, then the baseline. Alternating them, the baseline is
/// always next to the smallest sizes, whose times it weighs on most, and a drift of the machine's
/// speed during a round pushes half the rounds' ratios up and half down.
enum class round_order { ascending, descending };

/// Round `round` (from 0) is ascending when even, descending when odd.
round_order order_of(int round) noexcept;

/// One spell: the iterations counted in one full clock second, and the process's share of the CPU.
struct spell {
    std::int64_t count = 0;
    double cpu_share = 1.0;
};

/// What one round measured.
struct round_record {
    round_order order = round_order::ascending;
    spell baseline;
    std::vector<spell> passes;  // one per size, the smallest first whatever the order measured
};

/// The clocks a sweep reads: the wall clock in whole seconds, and the process's usage at the edge
/// of each spell.
struct sweep_clocks {
    timer::clock now = &timer::wall_clock;
    timer::usage_clock usage = &timer::process_usage;
};

/// Runs `body` until the clock passes `second`, then makes that the new `second`; returns the
/// iterations, the one that saw the tick included, as the timer counts them. Begun right at a
/// tick, the spell covers one whole second, and the next spell begins at once, wasting none.
template <class Body>
std::int64_t count_spell(timer::clock now, std::time_t& second, Body&& body) {
    std::int64_t iterations = 0;
    for (;;) {
        body();
        ++iterations;
        const std::time_t tick = now();
        if (second < tick) {
            second = tick;
            return iterations;
        }
    }
}

/// Measures `rounds` rounds of `size_count` sizes: `baseline()` runs one baseline iteration,
/// `pass(i)` one pass of the size at index i. Calls `on_round(k)` as round k (from 0) begins.
template <class Baseline, class Pass, class OnRound>
std::vector<round_record> measure_rounds(int rounds, std::size_t size_count, Baseline&& baseline,
                                         Pass&& pass, OnRound&& on_round,
                                         const sweep_clocks& clocks = {}) {
    // The first spell begins at a tick: wait for one.
    const std::time_t started = clocks.now();
    std::time_t second = started;
    while (!(started < second)) second = clocks.now();
    timer::usage before = clocks.usage();
    const auto measured = [&](auto&& body) {
        spell s;
        s.count = count_spell(clocks.now, second, body);
        const timer::usage after = clocks.usage();
        const double wall = after.wall - before.wall;
        if (wall > 0.0) s.cpu_share = (after.cpu - before.cpu) / wall;
        before = after;
        return s;
    };

    std::vector<round_record> record;
    for (int k = 0; k < rounds; ++k) {
        on_round(k);
        round_record r;
        r.order = order_of(k);
        r.passes.resize(size_count);
        if (r.order == round_order::ascending) r.baseline = measured(baseline);
        for (std::size_t step = 0; step < size_count; ++step) {
            const std::size_t i = r.order == round_order::ascending ? step : size_count - 1 - step;
            r.passes[i] = measured([&] { pass(i); });
        }
        if (r.order == round_order::descending) r.baseline = measured(baseline);
        record.push_back(std::move(r));
    }
    return record;
}

/// One size's figures over all the rounds.
struct size_figures {
    std::uint32_t size = 0;
    double ms = 0.0;           // the median over the rounds of the pass less that round's baseline
    double baseline_ms = 0.0;  // the median over the rounds of the baseline
    std::optional<double> ratio;         // the median of `ratios`; none without half the size
    std::optional<double> ratio_spread;  // interquartile range of `ratios` over their median
    std::vector<double> ratios;  // each round's time over its time for half the size, where that
                                 // was above zero
    std::vector<std::int64_t> counts;           // the pass's count in each round
    std::vector<std::int64_t> baseline_counts;  // the baseline's count in each round
    double cpu_share = 1.0;                     // the mean over the pass's spells
    double baseline_cpu_share = 1.0;            // the mean over the baseline's spells
};

/// A whole interleaved run.
struct sweep_figures {
    std::vector<size_figures> sizes;
    std::vector<round_record> rounds;
};

/// The figures of `sizes` (in the order of `round_record::passes`) from the rounds measured.
sweep_figures figures_of(const std::vector<std::uint32_t>& sizes, std::vector<round_record> rounds);

/// The process's mean share of the CPU over the spells of `round`.
double cpu_share_of(const round_record& round);

/// The table's lines for the sizes, a "Baseline time: " line and a timing line each, in the
/// formats and with the stream state of the timer's report.
void write_table(std::ostream& out, const sweep_figures& run);

/// One warning line for each ratio whose rounds spread by more than `threshold`; "" when none.
std::string disagreeing_ratios(const sweep_figures& run, double threshold = ratio_spread_threshold);

/// A warning line for each round in which the process had less than `threshold` of the CPU, and
/// a summary line after them; "" when none.
std::string disturbed_rounds(const sweep_figures& run, double threshold);

/// Test 1a as an interleaved sweep of 1, 2, 4, ..., 1048576 items: writes the program's header to
/// `out`, measures `rounds` rounds, showing the round on a progress line on `err` when
/// `show_progress`, then writes the table to `out`, and to `err` the ratios whose rounds disagree
/// and the rounds in which the process had less than `cpu_share_threshold` of the CPU.
/// `output_written` is called after each write to `out`, so that the caller can end the run when
/// its table is lost.
sweep_figures interleaved_test(std::ostream& out, std::ostream& err, bool show_progress,
                               double cpu_share_threshold, void (*output_written)(),
                               int rounds = interleaved_rounds, const sweep_clocks& clocks = {});
