#include "report.hpp"

#include <cmath>
#include <ostream>
#include <string>

#include "text_stream.hpp"
#include "timer.hpp"

namespace test1a {

namespace {

void disturbed_lines(std::ostream& out, std::string_view program, const analysis& run) {
    for (const disturbance& d : run.disturbed) {
        out << program << ": warning: " << d.what << " disturbed: the process had "
            << percent_to_tenths(d.cpu_share) << " of the CPU\n";
    }
    if (run.disturbed.empty()) return;
    out << program << ": " << run.disturbed.size() << " of " << run.measured << " "
        << run.measured_what << " were disturbed (the process had less than "
        << std::lround(limits.cpu_share * 100) << "% of the CPU); " << run.disturbed_consequence
        << "\n";
}

void ratio_lines(std::ostream& out, std::string_view program, const analysis& run) {
    for (const size_result& s : run.sizes) {
        if (!s.ratio_verdict || s.ratio_verdict->sound) continue;
        out << program << ": warning: ";
        if (s.rounds) {
            out << "size " << s.size << " ratio unsteady: ";
        } else {
            out << "the ratio at size " << s.size << " is unsound: ";
        }
        out << s.ratio_verdict->reason << '\n';
    }
}

// The note on the sizes a default run timed below its slow speed.
void slow_note(std::ostream& out, std::string_view program, const run_steadiness& run) {
    const std::vector<std::uint32_t> slow = run.slow_sizes();
    if (slow.empty()) return;
    double lowest = 1.0;
    double highest = 0.0;
    for (const size_steadiness& s : run.sizes) {
        if (!s.slow) continue;
        for (const std::optional<double>& speed : {s.pass.speed_before, s.pass.speed_after}) {
            if (!speed) continue;
            lowest = std::min(lowest, *speed);
            highest = std::max(highest, *speed);
        }
    }
    out << program << ": note: the " << (slow.size() == 1 ? "time of size " : "times of sizes ");
    for (std::size_t i = 0; i < slow.size(); ++i) out << (i == 0 ? "" : ", ") << slow[i];
    out << (slow.size() == 1 ? " was" : " were") << " measured at " << percent(lowest);
    if (percent(highest) != percent(lowest)) out << " to " << percent(highest);
    out << " of the run's fastest speed: they compare with the run's other times and ratios, not "
           "with other runs\n";
}

void trend_lines(std::ostream& out, std::string_view program, const analysis& run) {
    for (std::size_t i = 0; i < run.sizes.size(); ++i) {
        const std::optional<trend_point>& p = run.sizes[i].trend;
        if (!p || !p->off_trend) continue;
        const std::uint32_t next = i + 1 < run.sizes.size() ? run.sizes[i + 1].size : 0;
        out << program << ": warning: " << off_trend_warning(*p, next) << '\n';
    }
    for (const step& s : run.steps) out << program << ": note: " << step_note(s) << '\n';
    for (const size_result& s : run.sizes) {
        if (!s.unexplained) continue;
        out << program << ": warning: the ratio at size " << s.size << " is "
            << decimals(*s.ratio, 2) << ", outside " << decimals(limits.linear_low, 1) << "-"
            << decimals(limits.linear_high, 1)
            << " for a cost linear in the items, and no size off the trend or step explains it\n";
    }
}

// What to do about a default run's unsound ratios.
void unsound_summary(std::ostream& out, std::string_view program, const analysis& run,
                     const run_steadiness& steadiness) {
    const int unsound = run.unsound_ratios();
    if (unsound == 0) return;
    out << program << ": " << unsound << " of " << run.ratio_count()
        << " ratios are unsound: their two passes were not measured steadily at one speed (the "
           "baseline loop ran at "
        << (percent(steadiness.slowest_speed) == "100%"
                ? std::string("its fastest speed throughout")
                : percent(steadiness.slowest_speed) + " to 100% of its fastest speed")
        << ")\n"
        << program
        << ": timed_test1a --interleave measures neighbouring sizes moments apart, at one speed; "
           "or run several times and keep the sound ratios with tools/summarize-runs\n";
}

// How many rounds an interleaved run measured and, when they did not settle its answer, what
// it still waited for.
std::string rounds_said(const analysis& run) {
    if (!run.stopped) return "";
    const std::string rounds =
        std::to_string(run.rounds) + (run.rounds == 1 ? " round" : " rounds");
    switch (*run.stopped) {
        case stop_reason::asked:
            return "; " + rounds + " measured, as asked";
        case stop_reason::settled:
            return "; settled in " + rounds;
        case stop_reason::unsettled:
            break;
    }
    return "; " + rounds + " did not settle it: it waited for " + run.waiting_for;
}

}  // namespace

void write_table(std::ostream& out, const analysis& run) {
    for (const size_result& s : run.sizes) {
        write_baseline_line(out, s.baseline_ms);
        write_timing_line(out, s.size, s.ms, s.ratio);
    }
}

void report(std::ostream& err, std::string_view program, const analysis& run) {
    text_stream out;  // the lines whole, written to `err` at once
    disturbed_lines(out, program, run);
    ratio_lines(out, program, run);
    if (run.steadiness) slow_note(out, program, *run.steadiness);
    trend_lines(out, program, run);
    if (run.steadiness) unsound_summary(out, program, run, *run.steadiness);
    // A robust deviation from fewer rounds than a settled run takes is too rough to judge by, and
    // a round within the settled width of the median cannot move the answer by what it resolves.
    const std::optional<furthest_round> far = run.growth ? run.growth->furthest : std::nullopt;
    if (far && run.rounds >= static_cast<std::size_t>(least_rounds) &&
        far->deviations > limits.odd_round &&
        std::abs(far->slope - run.growth->exponent) > limits.settled_width) {
        out << program << ": warning: round " << far->round
            << (run.in_processes ? "'s process" : "") << " lay furthest out: its slope, "
            << decimals(far->slope, 3) << ", lies " << decimals(far->deviations, 1)
            << " robust standard deviations from the rounds' median, "
            << decimals(run.growth->exponent, 3)
            << "; the median and its interval rest on the other rounds\n";
    }
    if (run.growth) {
        out << program << ": " << growth_line(*run.growth) << rounds_said(run) << '\n';
    } else {
        out << program
            << ": the growth of the time per pass cannot be fitted: fewer than two sizes from "
            << growth_from_size << " up took longer than the baseline" << rounds_said(run) << "\n";
    }
    err << out.str() << std::flush;
}

}  // namespace test1a
