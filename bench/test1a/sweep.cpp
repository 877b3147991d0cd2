#include "sweep.hpp"

#include <ostream>

#include "default_sweep.hpp"
#include "disturbed.hpp"
#include "interleaved_sweep.hpp"
#include "test1a_shape.hpp"

double cpu_share_of(const round_record& round) {
    double sum = round.baseline.cpu_share;
    for (const spell& s : round.passes) sum += s.cpu_share;
    return sum / static_cast<double>(round.passes.size() + 1);
}

int sweep_result::disturbed_count() const {
    int count = 0;
    if (mode == sweep_mode::interleaved) {
        for (const round_record& r : rounds) count += disturbed(cpu_share_of(r));
    } else {
        for (const size_figures& f : sizes) {
            count += disturbed(f.baseline_cpu_share) + disturbed(f.cpu_share);
        }
    }
    return count;
}

void sweep_result::warn(std::ostream& err) const {
    if (mode == sweep_mode::interleaved) {
        err << disagreeing_ratios(*this) << disturbed_rounds(*this);
    } else {
        if (const int count = disturbed_count(); count > 0) {
            err << disturbed_summary(count, 2 * sizes.size(), "measurements", cpu_share_threshold,
                                     "their figures are inflated");
        }
        err << steadiness_warnings(steadiness) << steadiness_summary(steadiness);
    }
}

void write_header(const sweep_io& io) {
    io.out << test1a_header << std::flush;
    io.output_written();
}
