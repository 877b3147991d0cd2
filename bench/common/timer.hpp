#pragma once

// The measuring loop:
//     timer t;
//     t.start(/*sample_count=*/10, /*size_label=*/n);
//     do { work(); } while (t.check());
//     t.report(/*verbose=*/false);

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <limits>
#include <map>
#include <optional>
#include <vector>

/// One stretch of counting as `report` saw it: the baseline loop (size 0) or one size's passes.
struct spell {
    std::uint32_t size = 0;
    std::vector<std::int64_t> counts;  // iterations in each clock second, in order
    double cpu_share = 1.0;            // the process's CPU time over the wall time meanwhile
    std::time_t first_second = 0;      // the clock's reading as it began
    std::time_t last_second = 0;       // and at its last count
    int cpu_first = -1;                // the CPU it began on, and the one it ended on; -1 when
    int cpu_last = -1;                 // not known
    int process = -1;                  // in a run of fresh processes, the one that measured it:
    std::int64_t process_id = 0;       // its index from 0, in the order started, and its id
};

/// Milliseconds per iteration at `count` iterations a second.
inline double ms_per_iteration(std::int64_t count) {
    return 1000.0 / static_cast<double>(count);
}

/// The index `report` selects in `collected` sorted counts of `samples` asked for: samples / 2,
/// or the upper median when fewer were collected.
inline std::size_t selected_index(std::size_t collected, std::size_t samples) {
    return samples / 2 < collected ? samples / 2 : collected / 2;
}

/// The ratio of the time under `size` in `times` to the time under half of it, when both are
/// there: the ratio a timing line shows (label 0 finds its own time).
std::optional<double> ratio_to_half(const std::map<std::uint32_t, double>& times,
                                    std::uint32_t size);

/// Measures the milliseconds one iteration of a caller's loop takes by counting iterations per
/// wall-clock second: `start`, then `check` after every iteration until it returns false, then
/// `report`.
class timer {
public:
    /// A wall clock in whole seconds. A plain function pointer keeps `check` at one indirect call.
    using clock = std::time_t (*)();

    /// CPU time the process has used and monotonic wall time, both in seconds.
    struct usage {
        double cpu;
        double wall;
    };

    /// Reads the process's usage; called only in `start` and `report`, never in the measured loop.
    using usage_clock = usage (*)();

    /// The POSIX `time()`, the clock of a default-constructed timer.
    static std::time_t wall_clock() noexcept;

    /// The process CPU clock and the monotonic clock, the usage clock of a default timer.
    static usage process_usage() noexcept;

    /// Reads `wall_clock` and `process_usage` and writes to `std::cout`.
    timer();

    /// Reads `now` and `usage_now` and writes to `out`, which must outlive the timer.
    timer(clock now, std::ostream& out, usage_clock usage_now = &timer::process_usage) noexcept;

    /// Begins an ordinary measurement of `sample_count` per-second counts, stored under
    /// `size_label`.
    void start(std::uint32_t sample_count, std::uint32_t size_label);

    /// Begins a baseline measurement, whose result later measurements subtract.
    void start_baseline(std::uint32_t sample_count);

    /// Counts one iteration; returns false once `samples` per-second counts are collected.
    bool check();

    /// Turns the upper median count into milliseconds per iteration and writes its line (and,
    /// if `verbose`, the counts before and after sorting and the selected one). Called too early
    /// for a count at index `samples / 2`, it takes the upper median of the counts so far, and with
    /// none it writes no line and stores nothing.
    void report(bool verbose);

    /// Corrected milliseconds per iteration of every ordinary measurement, by size label.
    const std::map<std::uint32_t, double>& results() const noexcept { return timings; }

    /// The spell most recently reported with a result.
    const spell& last() const noexcept { return reported; }

private:
    void write_counts();

    // Before `start` no interval is open, so `check` collects nothing and returns false; before
    // the first baseline, a report subtracts 0 ms. Counts are 64-bit: a clock that stands still
    // for seconds during a fast loop cannot make them wrap.
    std::uint32_t samples = 0;
    std::vector<std::int64_t> counts;
    std::time_t tick_start = std::numeric_limits<std::time_t>::max();
    std::time_t tick_now = 0;
    std::time_t started_at = 0;
    std::int64_t iterations = 0;
    std::uint32_t size = 0;
    std::map<std::uint32_t, double> timings;
    bool baseline_mode = false;
    double baseline_ms = 0.0;
    clock now;
    std::ostream* out;
    usage_clock usage_now;
    usage usage_at_start{0.0, 0.0};
    spell reported;
};

/// Writes "Baseline time: " and `ms` in the stream's current format, and ends the line.
void write_baseline_line(std::ostream& out, double ms);

/// Writes the timing line of `size`: the label in 35 columns, `ms` in 12 and " ms ", then `ratio`
/// in 8 when there is one, and ends the line. Switches `out` to fixed notation with 4 decimals,
/// which then stays.
void write_timing_line(std::ostream& out, std::uint32_t size, double ms,
                       const std::optional<double>& ratio);

// Inline: its cost is part of every measured iteration.
inline bool timer::check() {
    ++iterations;
    tick_now = now();
    if (tick_start < tick_now) {
        counts.push_back(iterations);  // `start` reserved room: no reallocation in the loop
        iterations = 0;
        tick_start = tick_now;
    }
    return counts.size() < samples;
}
