#pragma once

// The summary of several runs of timed_test1a: for each size a time and a ratio, each taken from
// what the runs measured (never a time of one run divided by a time of another), by the judgements
// of each run's own analysis; the growth as the mean of the runs' exponents with a t interval over
// them; and the table, the notes and the record of the run they make together.
//
// One speed before steadiness. A pass is "at the fastest speed" when its speed, as a share of the
// fastest baseline of all the default runs, is at least the slow speed; an interleaved run's
// passes are, since its rounds interleave the sizes. A time is "steady" when its pass was steady
// (a default run's counts spread within the threshold and the speed around it was known) and not
// disturbed (an interleaved run: in no round). For each size the time comes, in this order, from
// a steady pass at the fastest speed, any pass at the fastest speed, a steady pass at a lower
// speed, any pass; the lowest time of the first of these that has any.
//
// A ratio is a run's own, its passes at N and N/2. A pair of passes is "at one speed" when both
// speeds are known and differ by no more than the one-speed threshold of the higher; its speed is
// the lower. Of the pairs at one speed within that threshold of the fastest any reached, the sound
// ones are taken, else all of them; the ratio is their median, its range their lowest and highest.
// Only where no run measured both passes at one speed does the summary fall back, to the pairs
// whose speeds are unknown, else to those known to differ.
//
// A size that a run marks off the trend while another run that measured it does not is that run's
// property: its time there and its ratios at that size and the next are left out. A size off the
// trend in every run that measured it is kept and left out of the growth.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis.hpp"

namespace test1a {

/// A run to summarize: the file it came from, its context and its log analysed.
struct summarized_run {
    std::string path;
    nlohmann::json context;
    nlohmann::json log;  // as the record keeps it: one log twice is one run given twice
    analysis run;
};

/// Runs that cannot be summarized together.
struct not_summarizable : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

/// The preference of a time or a ratio, the lower preferred; a time has no slow_unsteady.
enum tier : int { fast_steady, fast_unsteady, slow_steady, slow_unsteady, any_pass };

/// One size of the summary.
struct summary_size {
    std::uint32_t size = 0;
    std::size_t run = 0;          // the run whose time is taken
    std::optional<double> speed;  // the speed that pass ran at, of the runs' fastest
    tier time_tier = fast_steady;
    bool disturbed = false;           // as its run judged it
    bool off_trend = false;           // in every run that measured it
    std::optional<double> ratio;      // the median of the ratios taken
    std::optional<double> ratio_low;  // the lowest and highest of them
    std::optional<double> ratio_high;
    std::vector<std::size_t> ratio_runs;  // the runs whose ratios were taken
    std::optional<tier> ratio_tier;
    std::optional<bool> ratio_sound;    // all of them sound
    std::optional<double> ratio_speed;  // the speed their passes ran at; none on a fallback
    std::optional<std::string> time_fallback;
    std::optional<std::string> ratio_fallback;
    int sound_ratios = 0;  // runs with a sound ratio at this size
};

struct summary {
    std::vector<summary_size> sizes;
    std::optional<double> fastest;     // the highest baseline count of the default runs
    std::optional<growth_fit> growth;  // the mean of the runs' own exponents and, from two runs
                                       // with one up, its t interval; over the summary's sizes
                                       // from 32 up, above zero, less those off the trend
    std::size_t growth_runs = 0;       // the runs with a growth of their own
    std::vector<std::string> notes;    // what is named on standard error, the growth line last
};

/// The summary of `runs`; throws not_summarizable when one is given twice (the same date, host and
/// log) or they differ in their build or machine (compiler, build type, ovel version, host, CPU
/// model or count): their speeds are compared, which means something only on one machine.
summary summarize(const std::vector<summarized_run>& runs);

/// The summary as a record of schedule "summary", {"context", "analysis"}, that plot-run,
/// compare-runs and export-run read.
nlohmann::json summary_record(const std::vector<summarized_run>& runs, const summary& s);

/// The table of the summary, one line per size; a ratio taken of unsound ones carries a *.
std::string summary_table(const std::vector<summarized_run>& runs, const summary& s);

/// A Markdown table of each run's ratio beside the summary's, with where each figure came from,
/// and the counts of ratios outside 1.7-2.3 and of unsound ones from 32 up.
std::string ratio_columns(const std::vector<summarized_run>& runs, const summary& s);

}  // namespace test1a
