#pragma once

// One size's figures, as either sweep measured them: what the table shows, the counts behind it
// and the share of the CPU the process had meanwhile.

#include <cstdint>
#include <ctime>
#include <optional>
#include <vector>

/// The clock's readings at the start and at the end of a measurement.
struct clock_span {
    std::time_t first = 0;
    std::time_t last = 0;
};

struct size_figures {
    std::uint32_t size = 0;
    double ms = 0.0;                   // one pass, the baseline subtracted
    double baseline_ms = 0.0;          // one iteration of the baseline loop
    std::optional<double> ratio;       // to the time of half the size; none for the first size
    std::vector<std::int64_t> counts;  // the pass's: per second, or per round
    std::vector<std::int64_t> baseline_counts;  // the baseline's, likewise
    double cpu_share = 1.0;                     // the process's share of the CPU during the pass
    double baseline_cpu_share = 1.0;            // and during the baseline

    // Only the default sweep measures each size at one stretch, with the clock's readings:
    clock_span pass_seconds;
    clock_span baseline_seconds;

    // Only the interleaved sweep takes a ratio in each round:
    std::vector<double> ratios;          // each round's, where its time for half was above zero
    std::optional<double> ratio_spread;  // the interquartile range of `ratios` over their median
    std::optional<double> ratio_low;     // the distribution-free 95% interval of the median ratio;
    std::optional<double> ratio_high;    // none with too few rounds
};
