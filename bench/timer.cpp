#include "timer.hpp"

#include <algorithm>
#include <cstddef>
#include <iomanip>
#include <iostream>

std::time_t timer::wall_clock() noexcept {
    return std::time(nullptr);
}

timer::timer() : timer(&timer::wall_clock, std::cout) {}

timer::timer(clock now, std::ostream& out) noexcept : now(now), out(&out) {}

void timer::start(std::uint32_t samples, std::uint32_t size) {
    this->samples = samples;
    iterations = 0;
    this->size = size;
    counts.clear();
    counts.reserve(samples);
    tick_start = now();
}

void timer::start_baseline(std::uint32_t samples) {
    baseline_mode = true;
    start(samples, 0);
}

void timer::report(bool verbose) {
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
    const std::size_t index = samples / 2 < counts.size() ? samples / 2 : counts.size() / 2;
    const std::int32_t selected = counts[index];
    if (verbose) os << "Selected count: " << selected << std::endl;

    if (baseline_mode) {
        baseline_ms = 1000.0 / selected;
        os << "Baseline time: " << baseline_ms << std::endl;  // in the stream's current format
        baseline_mode = false;
        return;
    }

    const double t = 1000.0 / selected - baseline_ms;
    timings[size] = t;
    // Added, never cleared: from here on the stream writes every double fixed with 4 decimals.
    os.setf(std::ios_base::fixed);
    os.precision(4);
    os << std::setw(35) << size << std::setw(12) << t << " ms ";
    const auto half = timings.find(size / 2);  // label 0 finds its own fresh entry
    if (half != timings.end()) os << std::setw(8) << t / half->second;
    os << std::endl;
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
