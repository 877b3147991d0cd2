#pragma once

// A wall clock that counts its reads and begins a new second every 8 of them, so that a whole run
// in-process takes a moment and counts exactly the same whatever the machine does; the seconds
// from `slow_first` to `slow_last` last 4 reads each, as if the machine ran at half speed there.
// The usage clock reads the same counted time: the process always seems to have all of the CPU.

#include <cstdint>
#include <ctime>

#include "timer.hpp"

struct counted_time {
    std::int64_t second = 0;
    std::int64_t reads_in_second = 0;
    std::int64_t slow_first = -1;
    std::int64_t slow_last = -1;

    std::int64_t reads_in(std::int64_t s) const noexcept {
        return s >= slow_first && s <= slow_last ? 4 : 8;
    }
};

inline counted_time counted;

/// Starts the counted clock again at second 0, slow from `first` to `last`.
inline void restart_counted_clock(std::int64_t slow_first = -1, std::int64_t slow_last = -1) {
    counted = {0, 0, slow_first, slow_last};
}

inline std::time_t counted_clock() {
    if (++counted.reads_in_second > counted.reads_in(counted.second)) {
        ++counted.second;
        counted.reads_in_second = 1;
    }
    return static_cast<std::time_t>(counted.second);
}

inline timer::usage counted_usage() {
    // Within the second, in proportion to the reads made; always below a whole second.
    const double now = static_cast<double>(counted.second) +
                       static_cast<double>(counted.reads_in_second) /
                           static_cast<double>(counted.reads_in(counted.second) + 1);
    return {now, now};
}
