#pragma once

// The two ways test 1a measures: the default run, through the timer, which prints its table as
// it goes, and the interleaved run, rounds of one-second spells of every size.

#include <cstdint>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "log.hpp"
#include "timer.hpp"

namespace test1a {

/// Where a schedule writes: the header and the table (the default run's, as it goes), and the
/// progress line, shown only when `show_progress` (a terminal).
struct io {
    std::ostream& out;
    std::ostream& err;
    bool show_progress = false;
};

/// The clocks a schedule reads: the wall clock in whole seconds, and the process's usage.
struct clocks {
    timer::clock now = &timer::wall_clock;
    timer::usage_clock usage = &timer::process_usage;
};

/// What a rule says of an interleaved run after a round: whether it may stop, and a note for the
/// progress line.
struct round_outcome {
    bool settled = false;
    std::string note;
};

/// How many rounds an interleaved run measures: at least `least` and at most `most`, stopping
/// between them after the first round that `judge` finds settled. Without a judge, `most`.
struct rounds_rule {
    int least = 0;
    int most = 0;
    std::function<round_outcome(const run_log&)> judge;
};

/// The default run of test 1a: the header, then for each size a baseline and a measurement by the
/// timer, which writes its line of the table to `io.out` as each ends.
run_log default_schedule(const io& io, const clocks& clocks = {});

/// Measures round `k` (from 0) of an interleaved run and returns its spells in the order measured.
using round_measure = std::function<std::vector<spell>(int k)>;

/// Round `k` of an interleaved run, measured in this process: the baseline and every size for one
/// whole clock second each, in the order `in_round_order` gives, from the first tick after all is
/// set up. Everything it measures is made for it: the router and its destinations, the input and
/// collector arrays (moved to fresh storage) and the stack (at a fresh depth), so that a layout
/// that happens to be slow is drawn anew each round. Calls `each` with each spell as it ends.
std::vector<spell> measure_round(int k, const clocks& clocks,
                                 const std::function<void(const spell&)>& each = {});

/// `measure_round` under `clocks`, round after round in this process.
round_measure in_this_process(const clocks& clocks);

/// Test 1a interleaved: the header, then rounds as `rule` says, each measured by `round`. Writes
/// no table: its figures are the analysis's medians.
run_log interleaved_schedule(const io& io, const rounds_rule& rule, const round_measure& round);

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

}  // namespace test1a
