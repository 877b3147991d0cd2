#pragma once

// What the two sweeps of test 1a share: where they write, the clocks they read, and the one result
// they return, which closes the run with its warnings (and, in run_record, becomes its JSON).

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "growth.hpp"
#include "size_figures.hpp"
#include "steadiness.hpp"
#include "timer.hpp"

/// Where a sweep writes.
struct sweep_io {
    std::ostream& out;                 // the header and the table
    std::ostream& err;                 // the warnings and the progress line
    bool show_progress = false;        // the progress line is shown, as on a terminal
    void (*output_written)() = [] {};  // called after each write to `out`, so that the caller can
                                       // end a run whose table is lost
};

/// The clocks a sweep reads: the wall clock in whole seconds, and the process's usage.
struct sweep_clocks {
    timer::clock now = &timer::wall_clock;
    timer::usage_clock usage = &timer::process_usage;
};

enum class sweep_mode { default_sweep, interleaved };

/// One spell of an interleaved round: the iterations counted in one full clock second, and the
/// process's share of the CPU.
struct spell {
    std::int64_t count = 0;
    double cpu_share = 1.0;
};

/// How a round walks the sizes: ascending measures the baseline, then the sizes from the smallest;
/// descending the sizes from the largest, then the baseline. Alternating them, the baseline is
/// always next to the smallest sizes, whose times it weighs on most, and a drift of the machine's
/// speed during a round pushes half the rounds' ratios up and half down.
enum class round_order { ascending, descending };

/// What one interleaved round measured.
struct round_record {
    round_order order = round_order::ascending;
    spell baseline;
    std::vector<spell> passes;  // one per size, the smallest first whatever the order measured
};

/// The process's mean share of the CPU over the spells of `round`.
double cpu_share_of(const round_record& round);

/// A whole run of either sweep.
struct sweep_result {
    sweep_mode mode = sweep_mode::default_sweep;
    std::vector<size_figures> sizes;
    run_steadiness steadiness;         // default: the judgement of its per-second counts
    std::vector<round_record> rounds;  // interleaved: what each round measured
    std::vector<trend_point> trend;    // interleaved: each size's departure from its neighbours
    std::optional<growth_fit> growth;  // how the time per pass grows; none without two sizes

    /// The sizes off the trend of their neighbours, smallest first.
    std::vector<std::uint32_t> off_trend() const;

    /// The measurements (default) or rounds (interleaved) that were disturbed.
    int disturbed_count() const;

    /// Writes to `err` the lines that close the run, after its table: the disturbed measurements or
    /// rounds, the ratios not to trust, the sizes off the trend and, last, the growth.
    void warn(std::ostream& err) const;
};

/// The line that ends every run: how the time per pass grows, or why it cannot be said.
std::string growth_summary(const std::optional<growth_fit>& growth);

/// Writes test 1a's header to `io.out` and flushes it.
void write_header(const sweep_io& io);
