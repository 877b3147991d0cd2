#pragma once

// The steadiness of a run in its JSON record, shared by timed_test1a and replay_run.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "steadiness.hpp"

/// Adds to `record` ({"context": {...}, "measurements": [one per size, in order]}) the spread,
/// speed and flags of each measurement, and to its context the counts of flags, the fastest
/// baseline and the thresholds; replaces any it had.
inline void record_steadiness(nlohmann::json& record, const run_steadiness& run) {
    const auto number_or_null = [](const std::optional<double>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json();
    };
    nlohmann::json& measurements = record.at("measurements");
    for (std::size_t i = 0; i < run.sizes.size() && i < measurements.size(); ++i) {
        const size_steadiness& s = run.sizes[i];
        nlohmann::json flags = nlohmann::json::array();
        if (s.baseline_unsteady) flags.push_back("baseline unsteady");
        if (s.pass_unsteady) flags.push_back("pass unsteady");
        if (s.other_speed) flags.push_back("other speed");
        nlohmann::json& m = measurements[i];
        m["spread"] = number_or_null(s.pass_spread);
        m["baseline_spread"] = number_or_null(s.baseline_spread);
        m["speed"] = s.speed;
        m["flags"] = std::move(flags);
    }
    nlohmann::json& context = record.at("context");
    context["unsteady"] = run.unsteady_measurements();
    context["other_speed"] = run.other_speed_passes();
    context["flagged_sizes"] = run.flagged_sizes();
    context["fastest_baseline_count"] = run.fastest_baseline;
    context["slowest_speed"] = run.slowest_speed;
    context["spread_threshold"] = run.thresholds.spread;
    context["speed_change_threshold"] = run.thresholds.speed_change;
    context["slow_speed_threshold"] = run.thresholds.slow_speed;
}

/// The per-second counts of each size in a run's JSON record, in the record's order.
inline std::vector<size_counts> counts_of_record(const nlohmann::json& record) {
    std::vector<size_counts> sizes;
    for (const nlohmann::json& m : record.at("measurements")) {
        sizes.push_back({m.at("size").get<std::uint32_t>(),
                         m.at("baseline_counts").get<std::vector<std::int64_t>>(),
                         m.at("counts").get<std::vector<std::int64_t>>()});
    }
    return sizes;
}
