#pragma once

// The JSON record of an interleaved run, in the schema of the default run's record so that the
// tools read either: each size's figures under `measurements`, its per-round counts as `counts`.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interleaved_sweep.hpp"
#include "run_record.hpp"

/// The record of `run`: the common context with `mode` "interleaved", the rounds, the disturbed
/// rounds and the thresholds; per size `ms`, `baseline_ms`, `ratio`, `ratio_spread`, each round's
/// `ratios`, `counts` and `baseline_counts`, and the mean CPU shares; and each round's order,
/// counts and CPU share under `rounds`.
inline nlohmann::json interleaved_json(const std::string& date, std::string_view build_type,
                                       const std::vector<std::string_view>& arguments,
                                       const sweep_figures& run) {
    const auto number_or_null = [](const std::optional<double>& value) {
        return value ? nlohmann::json(*value) : nlohmann::json();
    };
    nlohmann::json measurements = nlohmann::json::array();
    for (const size_figures& f : run.sizes) {
        measurements.push_back({
            {"size", f.size},
            {"ms", f.ms},
            {"baseline_ms", f.baseline_ms},
            {"ratio", number_or_null(f.ratio)},
            {"ratio_spread", number_or_null(f.ratio_spread)},
            {"ratios", f.ratios},
            {"counts", f.counts},
            {"baseline_counts", f.baseline_counts},
            {"cpu_share", f.cpu_share},
            {"baseline_cpu_share", f.baseline_cpu_share},
        });
    }
    nlohmann::json rounds = nlohmann::json::array();
    int disturbed = 0;
    for (const round_record& r : run.rounds) {
        nlohmann::json counts = nlohmann::json::array();
        for (const spell& s : r.passes) counts.push_back(s.count);
        const double share = cpu_share_of(r);
        disturbed += share < cpu_share_threshold;
        rounds.push_back({
            {"order", r.order == round_order::ascending ? "ascending" : "descending"},
            {"baseline_count", r.baseline.count},
            {"counts", std::move(counts)},
            {"cpu_share", share},
        });
    }
    nlohmann::json context = run_context_json(date, build_type, arguments);
    context["mode"] = "interleaved";
    context["rounds"] = run.rounds.size();
    context["spell_seconds"] = 1;
    context["disturbed"] = disturbed;  // rounds
    context["cpu_share_threshold"] = cpu_share_threshold;
    context["ratio_spread_threshold"] = ratio_spread_threshold;
    return {{"context", std::move(context)},
            {"measurements", std::move(measurements)},
            {"rounds", std::move(rounds)}};
}
