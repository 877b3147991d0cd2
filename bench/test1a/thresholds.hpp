#pragma once

// The limits of every judgement of a run or of several, in one place, chosen from real runs. The
// record writes them under "thresholds"; the code and the tests read them from `limits`.

#include <cstddef>

namespace test1a {

struct thresholds {
    // A process with less than this share of the wall time was disturbed: its figures are
    // inflated.
    double cpu_share = 0.9;
    // A pass's full-second counts spread more (interquartile range over median): it was unsteady.
    double spread = 0.10;
    // Speeds further apart, over the higher, are not one speed.
    double speed_difference = 0.15;
    // A pass below this share of the run's fastest speed ran slow.
    double slow_speed = 0.85;
    // An interleaved ratio whose rounds spread more (interquartile range over median) is unsound:
    // over 19 rounds its median is then uncertain by more than about 13% (two standard errors),
    // close to the 15% between 2.0 and the edges of 1.7-2.3. Real runs on a quiet machine spread
    // by up to 26% with medians within 10% of 2.0.
    double ratio_spread = 0.30;
    // A ratio departs from the run's growth when its median over the rounds lies at least this far
    // from the run's typical ratio, as exp(|d|) - 1 of the difference d of their logs,
    double trend_deviation = 0.10;
    // and at least this share of the rounds departs with its sign;
    double trend_rounds_share = 0.75;
    // two departures of opposite sign undo each other when their sum lies within this share of
    // the larger.
    double trend_compensation = 0.5;
    // The ratios a cost linear in the number of items gives, give or take the noise of a quiet
    // machine: a ratio from `growth_from_size` up outside them is explained (a size off the trend,
    // a step) or warned of.
    double linear_low = 1.7;
    double linear_high = 2.3;
    // The coverage of each interleaved ratio's interval: order statistics of its rounds' ratios.
    double ratio_interval_level = 0.95;
    // Settled: the exponent's 95% interval no wider than this, and the verdict on every size from
    // growth_from_size up (sound, unsound, off the trend, a step) the same after each of the last
    // `settled_rounds` rounds.
    double settled_width = 0.01;
    std::size_t settled_rounds = 3;
    // A round whose slope lies further from the median of them all, in robust standard deviations
    // (1.4826 median absolute deviations), is odd: with normal rounds 1% to 4% of runs of 6 to 10
    // rounds have one by chance, 0.1% of runs of 41; the wild rounds of the kept quiet runs lay 6.2
    // to 9.0 away.
    double odd_round = 6.0;
};

/// The thresholds every judgement uses.
constexpr thresholds limits;

}  // namespace test1a
