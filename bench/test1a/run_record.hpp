#pragma once

// The measurements of a run and its JSON record: the context (the machine, the build, the
// arguments) and each size's figures and per-second counts.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "timer.hpp"

/// A measurement in which the process had less than this share of the wall time was disturbed.
constexpr double cpu_share_threshold = 0.9;

/// The two measurements of one size, as the timer reported them.
struct size_record {
    timer::measurement baseline;
    timer::measurement pass;
};

/// True when the process had too little of the CPU during `m` for its figure to hold.
bool disturbed(const timer::measurement& m) noexcept;

/// How many of the measurements of `sizes` were disturbed.
int disturbed_in(const std::vector<size_record>& sizes) noexcept;

/// The local date and time, ISO 8601 with the offset, read from the real-time clock.
std::string local_date();

/// The context every record carries: `date`, the host, its CPU, the compiler, `build_type`, the
/// library's version and the program's `arguments`. A sweep adds its own fields to it.
nlohmann::json run_context_json(const std::string& date, std::string_view build_type,
                                const std::vector<std::string_view>& arguments);

/// One object per size: its time, baseline, ratio, per-second counts, CPU shares, and the clock's
/// readings at the start and the end of its baseline and its pass.
nlohmann::json measurements_json(const std::vector<size_record>& sizes);

/// The record of a default run: {"context": {...}, "measurements": [...]}, the context with its
/// mode, "default", the count of disturbed measurements and the threshold that judged them.
nlohmann::json run_json(const std::string& date, std::string_view build_type,
                        const std::vector<std::string_view>& arguments,
                        const std::vector<size_record>& sizes);
