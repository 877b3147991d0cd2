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
#include <string>
#include <type_traits>
#include <vector>

#include "disturbed.hpp"
#include "sweep.hpp"
#include "timer.hpp"

/// Rounds of a full interleaved run: 19 rounds of 22 one-second spells last 418 s, no longer than
/// the 42 ten-second measurements of the default run. An odd number, so the median is one round's.
constexpr int interleaved_rounds = 19;

/// A ratio whose rounds spread by more than this (interquartile range over median) is warned of:
/// over 19 rounds its median is then uncertain by more than about 13% (two standard errors),
/// close to the 15% between 2.0 and the edges of 1.7-2.3. Real runs on a quiet machine spread by
/// up to 26% with medians within 10% of 2.0.
constexpr double ratio_spread_threshold = 0.30;

/// The coverage of each ratio's interval: order statistics of its rounds' ratios.
constexpr double ratio_interval_level = 0.95;

/// Round `round` (from 0) is ascending when even, descending when odd.
round_order order_of(int round) noexcept;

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

/// Runs a round as it is: `round()`.
struct round_in_place {
    template <class Round>
    void operator()(Round&& round) const {
        round();
    }
};

/// Measures `rounds` rounds of `size_count` sizes: `baseline()` runs one baseline iteration,
/// `pass(i)` one pass of the size at index i. Calls `on_round(k)` as round k (from 0) begins, then
/// `arrange(round)`, which may move what the round measures before it calls `round()`. A round
/// arranged so then waits for the next tick, so that none of its spells pays for that: under a
/// clock whose seconds outlast the arranging, each round begins one second after the last ended.
template <class Baseline, class Pass, class OnRound, class Arrange = round_in_place>
std::vector<round_record> measure_rounds(int rounds, std::size_t size_count, Baseline&& baseline,
                                         Pass&& pass, OnRound&& on_round,
                                         const sweep_clocks& clocks = {}, Arrange arrange = {}) {
    constexpr bool arranged = !std::is_same_v<Arrange, round_in_place>;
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
        arrange([&] {
            if (arranged) {
                const std::time_t arranged_at = second = clocks.now();
                while (!(arranged_at < second)) second = clocks.now();
            }
            if (r.order == round_order::ascending) r.baseline = measured(baseline);
            for (std::size_t step = 0; step < size_count; ++step) {
                const std::size_t i =
                    r.order == round_order::ascending ? step : size_count - 1 - step;
                r.passes[i] = measured([&] { pass(i); });
            }
            if (r.order == round_order::descending) r.baseline = measured(baseline);
        });
        record.push_back(std::move(r));
    }
    return record;
}

/// The interleaved result of `sizes` (in the order of `round_record::passes`) from the rounds
/// measured: per size the median over the rounds of its time, of the baseline and of its ratio,
/// with the ratio's interval and the size's departure from the trend of its neighbours; and the
/// growth, fitted by a bootstrap over the rounds, without the sizes off the trend.
sweep_result figures_of(const std::vector<std::uint32_t>& sizes, std::vector<round_record> rounds);

/// The table's lines for the sizes, a "Baseline time: " line and a timing line each, in the
/// formats and with the stream state of the timer's report.
void write_table(std::ostream& out, const sweep_result& run);

/// One warning line for each ratio whose rounds spread by more than `threshold`; "" when none.
std::string disagreeing_ratios(const sweep_result& run, double threshold = ratio_spread_threshold);

/// One warning line for each size off the trend of its neighbours; "" when none.
std::string off_trend_sizes(const sweep_result& run);

/// A warning line for each round in which the process had less than `threshold` of the CPU, and
/// a summary line after them; "" when none.
std::string disturbed_rounds(const sweep_result& run, double threshold = cpu_share_threshold);

/// What the interleaved sweep's record says of where its arrays and stack lie.
constexpr const char* interleaved_placement = "fresh arrays and stack depth each round";

/// Test 1a as an interleaved sweep: writes the header to `io.out`, measures `rounds` rounds,
/// showing the round on a progress line on `io.err` when `io.show_progress`, then writes the
/// table to `io.out`. Before each round the input and collector arrays move to fresh storage and
/// the stack to a fresh depth: a layout that happens to be slow for one size is then drawn anew
/// each round, noise that the median removes rather than a bias that lasts the whole run.
sweep_result interleaved_sweep(const sweep_io& io, int rounds = interleaved_rounds,
                               const sweep_clocks& clocks = {});
