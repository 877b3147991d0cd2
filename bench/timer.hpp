#pragma once

#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <limits>
#include <map>
#include <vector>

/// Measures the milliseconds one iteration of a caller's loop takes by counting iterations per
/// wall-clock second: `start`, then `check` after every iteration until it returns false, then
/// `report`.
class timer {
public:
    /// A wall clock in whole seconds. A plain function pointer keeps `check` at one indirect call.
    using clock = std::time_t (*)();

    /// The POSIX `time()`, the clock of a default-constructed timer.
    static std::time_t wall_clock() noexcept;

    /// Reads `wall_clock` and writes to `std::cout`.
    timer();

    /// Reads `now` and writes to `out`, which must outlive the timer.
    timer(clock now, std::ostream& out) noexcept;

    /// Begins an ordinary measurement of `samples` per-second counts, stored under `size`.
    void start(std::uint32_t samples, std::uint32_t size);

    /// Begins a baseline measurement, whose result later measurements subtract.
    void start_baseline(std::uint32_t samples);

    /// Counts one iteration; returns false once `samples` per-second counts are collected.
    bool check();

    /// Turns the upper median count into milliseconds per iteration and writes its line (and,
    /// if `verbose`, the counts before and after sorting and the selected one). Called too early
    /// for a count at index `samples / 2`, it takes the upper median of the counts so far, and with
    /// none it writes no line and stores nothing.
    void report(bool verbose);

    /// Corrected milliseconds per iteration of every ordinary measurement, by size label.
    const std::map<std::uint32_t, double>& results() const noexcept { return timings; }

private:
    void write_counts();

    // Before `start` no interval is open, so `check` collects nothing and returns false; before
    // the first baseline, a report subtracts 0 ms.
    std::uint32_t samples = 0;
    std::vector<std::int32_t> counts;
    std::time_t tick_start = std::numeric_limits<std::time_t>::max();
    std::time_t tick_now = 0;
    std::int32_t iterations = 0;
    std::uint32_t size = 0;
    std::map<std::uint32_t, double> timings;
    bool baseline_mode = false;
    double baseline_ms = 0.0;
    clock now;
    std::ostream* out;
};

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
