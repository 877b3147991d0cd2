#pragma once

// The default sweep of test 1a: for each size in turn, ten seconds of the baseline loop, then ten
// seconds of passes, each timed and printed by the timer.

#include <cstdint>

#include "sweep.hpp"
#include "timer.hpp"

/// Per-second counts in each measurement.
constexpr std::uint32_t samples_per_measurement = 10;

/// The figures of one size from its baseline and its pass, as the timer reported them.
size_figures figures_of(const timer::measurement& baseline, const timer::measurement& pass);

/// Writes the header to `io.out`, then measures each size's baseline and pass with a timer that
/// writes its table lines to `io.out`. Warns on `io.err` of each disturbed measurement as it ends,
/// and shows there what it measures when `io.show_progress`. The result holds each size's figures
/// and the judgement of their steadiness.
sweep_result default_sweep(const sweep_io& io, const sweep_clocks& clocks = {});
