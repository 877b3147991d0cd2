#include "timer.hpp"

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <iostream>
#include <optional>
#include <utility>

namespace {

double seconds_of(clockid_t id) noexcept {
    timespec now{};
    clock_gettime(id, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace

std::time_t timer::wall_clock() noexcept {
    return std::time(nullptr);
}

timer::usage timer::process_usage() noexcept {
    return {seconds_of(CLOCK_PROCESS_CPUTIME_ID), seconds_of(CLOCK_MONOTONIC)};
}

timer::timer() : timer(&timer::wall_clock, std::cout) {}

timer::timer(clock now, std::ostream& out, usage_clock usage_now) noexcept
    : now(now), out(&out), usage_now(usage_now) {}

void timer::start(std::uint32_t sample_count, std::uint32_t size_label) {
    samples = sample_count;
    iterations = 0;
    size = size_label;
    counts.clear();
    counts.reserve(samples);
    usage_at_start = usage_now();
    tick_start = now();
    started_at = tick_start;
}

void timer::start_baseline(std::uint32_t sample_count) {
    baseline_mode = true;
    start(sample_count, 0);
}

void timer::report(bool verbose) {
    const usage usage_at_end = usage_now();
    const double wall = usage_at_end.wall - usage_at_start.wall;
    const double cpu_share = wall > 0.0 ? (usage_at_end.cpu - usage_at_start.cpu) / wall : 1.0;
    std::vector<std::int64_t> collected = counts;

    std::ostream& os = *out;
    if (verbose) write_counts();
    std::sort(counts.begin(), counts.end());
    if (verbose) {
        os << "Sorted counts:" << std::endl;
        write_counts();
    }

    // Outside the contract (`check` has not yet returned false, or `samples` is 0) the index
    // `samples / 2` may lie past the counts collected: then take the upper median of those, and
    // with no count at all end the measurement without a result (no line, nothing stored).
    if (counts.empty()) {
        baseline_mode = false;
        return;
    }
    const std::int64_t selected = counts[selected_index(counts.size(), samples)];
    if (verbose) os << "Selected count: " << selected << std::endl;
    reported = {size, std::move(collected), cpu_share, started_at, tick_now};

    if (baseline_mode) {
        baseline_ms = ms_per_iteration(selected);
        write_baseline_line(os, baseline_ms);
        baseline_mode = false;
        return;
    }
    timings[size] = ms_per_iteration(selected) - baseline_ms;
    write_timing_line(os, size, timings[size], ratio_to_half(timings, size));
}

std::optional<double> ratio_to_half(const std::map<std::uint32_t, double>& times,
                                    std::uint32_t size) {
    const auto full = times.find(size);
    const auto half = times.find(size / 2);
    if (full == times.end() || half == times.end()) return std::nullopt;
    return full->second / half->second;
}

void write_baseline_line(std::ostream& out, double ms) {
    out << "Baseline time: " << ms << std::endl;  // in the stream's current format
}

void write_timing_line(std::ostream& out, std::uint32_t size, double ms,
                       const std::optional<double>& ratio) {
    // Added, never cleared: from here on the stream writes every double fixed with 4 decimals.
    out.setf(std::ios_base::fixed);
    out.precision(4);
    out << std::setw(35) << size << std::setw(12) << ms << " ms ";
    if (ratio) out << std::setw(8) << *ratio;
    out << std::endl;
}

// Ten counts to a line, each followed by a space, and one more end of line after the last.
void timer::write_counts() {
    std::ostream& os = *out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        os << counts[i] << ' ';
        if (i % 10 == 9) os << std::endl;
    }
    os << std::endl;
}
