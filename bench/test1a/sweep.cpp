/*
 * Turns a finished sweep into the lines that close its run, and writes the header that opens its
 * table. The mode picks the source: disturbances are counted over rounds in an interleaved run and
 * over sizes otherwise. Nothing here fills in the result, so the sweep must be complete before its
 * warnings are written.
 */
#include "sweep.hpp"

#include <ostream>

#include "default_sweep.hpp"
#include "disturbed.hpp"
#include "interleaved_sweep.hpp"
#include "test1a_shape.hpp"

double cpu_share_of(const round_record& round) {
    double sum = round.baseline.cpu_share;
    for (const spell& s : round.passes) sum += s.cpu_share;
    // The added 1 is the baseline's spell, so the divisor is never zero: a baseline of 1.0 with
    // passes of 0.8 and 0.6 gives 2.4 / 3 = 0.8.
    return sum / static_cast<double>(round.passes.size() + 1);
}

int sweep_result::disturbed_count() const {
    int count = 0;
    if (mode == sweep_mode::interleaved) {
        for (const round_record& r : rounds) count += disturbed(cpu_share_of(r));
    } else {
        for (const size_figures& f : sizes) {
            // Baseline and pass count separately, so 21 sizes make 42 measurements, the total that
            // warn() reports against.
            count += disturbed(f.baseline_cpu_share) + disturbed(f.cpu_share);
        }
    }
    return count;
}

std::vector<std::uint32_t> sweep_result::off_trend() const {
    std::vector<std::uint32_t> sizes;
    for (const trend_point& p : trend) {
        if (p.off_trend) sizes.push_back(p.size);
    }
    return sizes;
}

void sweep_result::warn(std::ostream& err) const {
    if (mode == sweep_mode::interleaved) {
        err << disagreeing_ratios(*this) << off_trend_sizes(*this) << disturbed_rounds(*this);
    } else {
        if (const int count = disturbed_count(); count > 0) {
            err << disturbed_summary(count, 2 * sizes.size(), "measurements", cpu_share_threshold,
                                     "their figures are inflated");
        }
        err << steadiness_warnings(steadiness) << steadiness_summary(steadiness);
    }
    err << growth_summary(growth);
}

std::string growth_summary(const std::optional<growth_fit>& growth) {
    if (!growth) {
        return "timed_test1a: the growth of the time per pass cannot be fitted: fewer than two "
               "sizes from " +
               std::to_string(growth_from_size) + " up took longer than the baseline\n";
    }
    return "timed_test1a: " + growth_line(*growth) + "\n";
}

void write_header(const sweep_io& io) {
    // Flushed before the callback, which could otherwise miss a failure still hidden in the
    // buffer.
    io.out << test1a_header << std::flush;
    io.output_written();
}
