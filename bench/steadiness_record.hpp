#pragma once

// The steadiness of a run in its JSON record, shared by timed_test1a and replay_run.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "steadiness.hpp"

/// Adds to `record` ({"context": {...}, "measurements": [one per size, in order]}) each
/// measurement's spreads, the speeds around its pass, its flags and its ratio's verdict with the
/// reason, and to its context the count of unsound ratios, the fastest baseline and the
/// thresholds; replaces any it had, and drops the fields of the judgement older programs made.
inline void record_steadiness(nlohmann::json& record, const run_steadiness& run) {
    const auto number_or_null = [](const std::optional<double>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json();
    };
    nlohmann::json& measurements = record.at("measurements");
    for (std::size_t i = 0; i < run.sizes.size() && i < measurements.size(); ++i) {
        const size_steadiness& s = run.sizes[i];
        nlohmann::json flags = nlohmann::json::array();
        if (s.pass_unsteady) flags.push_back("pass unsteady");
        if (!s.pass_speed) flags.push_back("speed changed");
        if (s.slow) flags.push_back("slow");
        nlohmann::json& m = measurements[i];
        m["spread"] = number_or_null(s.pass.spread);
        m["baseline_spread"] = number_or_null(s.baseline_spread);
        m["speed"] = s.speed;
        m["speed_before"] = number_or_null(s.pass.speed_before);
        m["speed_after"] = number_or_null(s.pass.speed_after);
        m["pass_speed"] = number_or_null(s.pass_speed);
        m["flags"] = std::move(flags);
        m["ratio_sound"] = s.ratio ? nlohmann::json(s.ratio->sound) : nlohmann::json();
        m["ratio_reason"] =
            s.ratio && !s.ratio->sound ? nlohmann::json(s.ratio->reason) : nlohmann::json();
    }
    nlohmann::json& context = record.at("context");
    for (const char* older :
         {"unsteady", "other_speed", "flagged_sizes", "speed_change_threshold"}) {
        context.erase(older);
    }
    context["ratios"] = run.ratio_count();
    context["unsound_ratios"] = run.unsound_ratios();
    context["slow_sizes"] = run.slow_sizes();
    context["fastest_baseline_count"] = run.fastest_baseline;
    context["slowest_speed"] = run.slowest_speed;
    context["spread_threshold"] = run.thresholds.ratios.spread;
    context["speed_difference_threshold"] = run.thresholds.ratios.speed_difference;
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
