#pragma once

// Whether the ratio of two neighbouring sizes' times can be trusted. A ratio divides the time of
// the pass at N by that of the pass at N/2, so it holds when those two passes were measured
// steadily and at one speed of the machine, whatever that speed was.

#include <cstdint>
#include <optional>
#include <string>

#include "thresholds.hpp"

namespace test1a {

/// What a run's counts say about one pass. Speeds are the baseline loop's count per second, as a
/// share of the run's fastest.
struct pass_evidence {
    std::uint32_t size = 0;
    std::optional<double> spread;        // of its full-second counts; none with fewer than two
    std::optional<double> speed_before;  // in the last full second of its own size's baseline
    std::optional<double> speed_after;   // in the first full second of the next size's baseline
};

/// Whether a ratio can be trusted, and if not why.
struct verdict {
    bool sound = true;
    std::string reason;  // why it is unsound, for a reader; "" when sound
};

/// True when `a` and `b` differ by no more than the one-speed threshold of the higher.
bool one_speed(double a, double b) noexcept;

/// The speed the pass ran at: the mean of the speeds just before and just after it when they are
/// one speed, or the one known; none when they differ, or neither is known.
std::optional<double> pass_speed(const pass_evidence& pass);

/// Sound when both passes were steady and ran at one speed; otherwise says why, naming the pass.
verdict judge_ratio(const pass_evidence& half, const pass_evidence& full);

}  // namespace test1a
