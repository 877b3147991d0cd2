/*
 * Runs the sweep one size at a time through a single timer, baseline first and then pass, and
 * gathers both into that size's figures. The judgement and the growth fit wait until all sizes are
 * done, because they compare sizes with each other. One rig and one input vector serve the whole
 * sweep.
 */
#include "default_sweep.hpp"

#include <ostream>
#include <utility>
#include <vector>

#include "baseline.hpp"
#include "disturbed.hpp"
#include "progress_line.hpp"
#include "test1a_workload.hpp"

namespace {

void warn_if_disturbed(std::ostream& err, const timer::measurement& m, std::uint32_t size) {
    if (disturbed(m.cpu_share)) {
        err << disturbed_measurement_line(size, m.baseline ? "baseline" : "pass", m.cpu_share);
    }
}

}  // namespace

size_figures figures_of(const timer::measurement& baseline, const timer::measurement& pass) {
    size_figures f;
    f.size = pass.size;
    f.ms = pass.ms;
    f.baseline_ms = baseline.ms;
    f.ratio = pass.ratio;
    f.counts = pass.counts;
    f.baseline_counts = baseline.counts;
    f.cpu_share = pass.cpu_share;
    f.baseline_cpu_share = baseline.cpu_share;
    f.pass_seconds = {pass.first_second, pass.last_second};
    f.baseline_seconds = {baseline.first_second, baseline.last_second};
    return f;
}

sweep_result default_sweep(const sweep_io& io, const sweep_clocks& clocks) {
    write_header(io);

    test1a_rig rig(array_room::as_needed);
    std::vector<int> input;
    timer t(clocks.now, io.out, clocks.usage);
    const std::vector<std::uint32_t> sizes = test1a_sizes();
    // Two measurements per size, a baseline and a pass, each announced by its own call to next.
    progress_line progress(io.err, io.show_progress, static_cast<int>(2 * sizes.size()),
                           samples_per_measurement);
    sweep_result result;
    result.mode = sweep_mode::default_sweep;
    for (const std::uint32_t size : sizes) {
        // Filled before either measurement starts, so the cost of making the input is in neither
        // time.
        fill_input(input, size);

        progress.next(size, measurement_kind::baseline);
        measure_baseline(t, samples_per_measurement, rig.arrays);
        // The progress text is erased before the timer reports, or the table line could land on
        // top of it where both streams share a terminal.
        progress.erase();
        t.report(/*verbose=*/false);
        io.output_written();
        // Kept as a copy because t.last() gives the pass by the time figures_of needs both.
        const timer::measurement baseline = t.last();
        warn_if_disturbed(io.err, baseline, size);

        progress.next(size, measurement_kind::pass);
        t.start(samples_per_measurement, size);
        // The clock is asked after each pass, so at least one pass runs.
        do {
            route_pass(*rig.router, input, rig.arrays);
        } while (t.check());
        progress.erase();
        t.report(/*verbose=*/false);
        io.output_written();
        warn_if_disturbed(io.err, t.last(), size);

        result.sizes.push_back(figures_of(baseline, t.last()));
    }
    result.steadiness = judge(result.sizes);
    // One time per size, so the interval is the slope's t interval from the fit's residuals.
    std::vector<std::uint32_t> fitted_sizes;
    std::vector<double> ms;
    for (const size_figures& f : result.sizes) {
        fitted_sizes.push_back(f.size);
        ms.push_back(f.ms);
    }
    result.growth = fit_growth(fitted_sizes, ms);
    return result;
}
