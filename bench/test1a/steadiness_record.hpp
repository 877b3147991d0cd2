#pragma once

// The steadiness of a run in its JSON record, shared by timed_test1a and replay_run.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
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

/// `value` as a whole number from `lowest` to `highest`; throws std::out_of_range, naming it as
/// `what`, for anything else (a fraction, a number past the bounds, a string), which a plain
/// conversion would wrap or truncate.
inline std::int64_t whole_number(const nlohmann::json& value, std::int64_t lowest,
                                 std::int64_t highest, const std::string& what) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(highest) &&
            static_cast<std::int64_t>(number) >= lowest) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= lowest && number <= highest) return number;
    }
    throw std::out_of_range(what + " " + value.dump() + " is not a whole number from " +
                            std::to_string(lowest) + " to " + std::to_string(highest));
}

/// The per-second counts of each size in a run's JSON record, in the record's order. Sizes are
/// from 1 to 2^32 - 1 and counts from 0 to 2^63 - 1; anything else throws std::out_of_range.
inline std::vector<size_counts> counts_of_record(const nlohmann::json& record) {
    // An interleaved run's counts are spells of rounds, not measurements in the order above.
    const auto context = record.find("context");
    if (context != record.end() && context->is_object() &&
        context->value("mode", "") == "interleaved") {
        throw std::runtime_error(
            "it is an interleaved run, whose ratios were judged over its "
            "rounds when it was made");
    }
    std::vector<size_counts> sizes;
    const auto counts = [](const nlohmann::json& m, const char* key, const std::string& where) {
        std::vector<std::int64_t> numbers;
        for (const nlohmann::json& count : m.at(key).get_ref<const nlohmann::json::array_t&>()) {
            numbers.push_back(whole_number(count, 0, std::numeric_limits<std::int64_t>::max(),
                                           where + "'s " + key));
        }
        return numbers;
    };
    for (const nlohmann::json& m : record.at("measurements")) {
        const std::string where = "measurement " + std::to_string(sizes.size() + 1);
        const auto size = whole_number(m.at("size"), 1, std::numeric_limits<std::uint32_t>::max(),
                                       where + "'s size");
        sizes.push_back({static_cast<std::uint32_t>(size), counts(m, "baseline_counts", where),
                         counts(m, "counts", where)});
    }
    return sizes;
}
