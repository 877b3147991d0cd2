#pragma once

// A measurement, or an interleaved round, is disturbed when the process had too little of the CPU
// for its figure to hold: the machine was busy with something else. The rule and its words, for
// both sweeps and their records.

#include <cstddef>
#include <cstdint>
#include <string>

/// A measurement in which the process had less than this share of the wall time was disturbed.
constexpr double cpu_share_threshold = 0.9;

/// True when the process had less than `threshold` of the CPU.
inline bool disturbed(double cpu_share, double threshold = cpu_share_threshold) noexcept {
    return cpu_share < threshold;
}

/// "timed_test1a: warning: size 8 pass disturbed: the process had 45.0% of the CPU"; `what` is
/// "baseline" or "pass".
std::string disturbed_measurement_line(std::uint32_t size, const char* what, double cpu_share);

/// "timed_test1a: warning: round 3 disturbed: the process had 45.0% of the CPU", the rounds
/// counted from 1.
std::string disturbed_round_line(std::size_t round, double cpu_share);

/// The summary after the lines: "timed_test1a: 2 of 42 measurements were disturbed (the process
/// had less than 90% of the CPU); " and `consequence`.
std::string disturbed_summary(int disturbed_count, std::size_t total, const char* what,
                              double threshold, const char* consequence);
