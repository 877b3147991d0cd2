#pragma once

// Everything a run's figures say, read from its log alone: each size's figures, the judgement of
// each ratio, the disturbed measurements or rounds, the sizes off the trend and the growth. The
// only module that asks which schedule made a log (the summary of several runs asks it of their
// analyses); a new rule of one run goes here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "growth.hpp"
#include "log.hpp"
#include "steadiness.hpp"

namespace test1a {

/// An interleaved run that stops when its answer is settled measures from `least_rounds` rounds,
/// the fewest whose median ratio has a 95% interval (3 already keep the exponent's interval
/// honest, in simulation), to `most_rounds`, which lets a loaded machine take the time it needs.
constexpr int least_rounds = 6;
constexpr int most_rounds = 41;

/// Why an interleaved run measured as many rounds as it did.
enum class stop_reason {
    asked,      // it was told how many
    settled,    // its answer was settled
    unsettled,  // it reached its most rounds, or ended, before it was
};

/// Whether the rounds of an interleaved log settle its answer, and if not what it waits for.
struct settlement {
    bool settled = false;
    std::string waiting_for;  // "" once settled
};

/// An interleaved size's ratio over its rounds.
struct round_ratios {
    std::vector<double> ratios;    // each round's, where its time for half was above zero
    std::optional<double> spread;  // interquartile range over median; none below two ratios
    std::optional<double> low;     // the distribution-free interval of the median ratio;
    std::optional<double> high;    // none with too few rounds
};

/// One size's figures and what they are worth.
struct size_result {
    std::uint32_t size = 0;
    double ms = 0.0;              // the table's time of one pass, the baseline subtracted
    double baseline_ms = 0.0;     // one iteration of the baseline loop
    std::optional<double> ratio;  // the table's ratio to half the size; none for the first
    double cpu_share = 1.0;       // the process's share of the CPU during the passes
    double baseline_cpu_share = 1.0;
    bool disturbed = false;                // either share below the threshold
    std::vector<double> samples_ms;        // the times the judgement rests on, a full second's or a
                                           // round's each, the baseline subtracted
    std::optional<verdict> ratio_verdict;  // none without a ratio to judge
    std::optional<size_steadiness> steadiness;  // judged from per-second counts (default)
    std::optional<round_ratios> rounds;         // judged over rounds (interleaved)
    std::optional<trend_point> trend;           // its place in the run's trend (interleaved)
    bool unexplained = false;  // a ratio outside the linear band that nothing explains

    bool sound() const { return ratio && ratio_verdict && ratio_verdict->sound; }
    bool off_trend() const { return trend && trend->off_trend; }
};

/// A measurement or a round in which the process had too little of the CPU.
struct disturbance {
    std::string what;  // "size 8 pass", "size 8 baseline", "round 3"
    double cpu_share = 0.0;
};

struct analysis {
    test1a::schedule schedule = schedule::default_;
    std::vector<size_result> sizes;
    std::size_t rounds = 0;                    // of an interleaved run
    bool in_processes = false;                 // each round measured in a fresh process
    std::vector<disturbance> disturbed;        // in the order measured
    std::size_t measured = 0;                  // the measurements or rounds judged for that
    std::string measured_what;                 // "measurements" or "rounds"
    std::string disturbed_consequence;         // what the disturbed ones do to the figures
    std::optional<run_steadiness> steadiness;  // the default run's judgement as a whole
    std::vector<step> steps;                   // in the cost per item (interleaved)
    std::optional<growth_fit> growth;          // none without two sizes to fit
    std::optional<stop_reason> stopped;        // of an interleaved run
    std::string waiting_for;                   // what an unsettled one still waited for

    int ratio_count() const noexcept;
    int unsound_ratios() const noexcept;
    std::vector<std::uint32_t> off_trend() const;
};

/// Whether the rounds of `log`, an interleaved log, settle its answer.
settlement settle(const run_log& log);

/// The same, given `now`, the analysis of `log`.
settlement settle(const run_log& log, const analysis& now);

/// Analyses `log`; throws std::invalid_argument when its spells do not make the run its schedule
/// describes (no size, a size twice, a spell missing or out of place, a count below one).
analysis analyse(const run_log& log);

}  // namespace test1a
