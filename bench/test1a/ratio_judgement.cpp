#include "ratio_judgement.hpp"

#include <algorithm>
#include <cmath>

#include "text_stream.hpp"

namespace test1a {

namespace {

bool speed_changed(const pass_evidence& pass) {
    return pass.speed_before && pass.speed_after &&
           !one_speed(*pass.speed_before, *pass.speed_after);
}

}  // namespace

bool one_speed(double a, double b) noexcept {
    return std::abs(a - b) <= limits.speed_difference * std::max(a, b);
}

std::optional<double> pass_speed(const pass_evidence& pass) {
    if (speed_changed(pass)) return std::nullopt;
    if (pass.speed_before && pass.speed_after) return (*pass.speed_before + *pass.speed_after) / 2;
    return pass.speed_before ? pass.speed_before : pass.speed_after;
}

verdict judge_ratio(const pass_evidence& half, const pass_evidence& full) {
    text_stream reasons;
    const char* separator = "";
    const auto add = [&]() -> std::ostream& {
        reasons << separator;
        separator = "; ";
        return reasons;
    };
    for (const pass_evidence* pass : {&half, &full}) {
        if (pass->spread.value_or(0.0) > limits.spread) {
            add() << "the pass at " << pass->size
                  << " is unsteady: its per-second counts spread by "
                  << percent_to_tenths(*pass->spread) << " (interquartile range over median)";
        }
    }
    for (const pass_evidence* pass : {&half, &full}) {
        if (speed_changed(*pass)) {
            add() << "the machine's speed changed around the pass at " << pass->size << " ("
                  << percent(*pass->speed_before) << " just before it, "
                  << percent(*pass->speed_after) << " just after)";
        }
    }
    const std::optional<double> half_speed = pass_speed(half);
    const std::optional<double> full_speed = pass_speed(full);
    if (!half_speed || !full_speed) {
        for (const pass_evidence* pass : {&half, &full}) {
            if (!pass->speed_before && !pass->speed_after) {
                add() << "the machine's speed around the pass at " << pass->size << " is unknown";
            }
        }
    } else if (!one_speed(*half_speed, *full_speed)) {
        add() << "it divides a pass at " << percent(*full_speed) << " speed by one at "
              << percent(*half_speed);
    }
    return {*separator == '\0', reasons.str()};
}

}  // namespace test1a
