#include "schedules.hpp"

#include <sched.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <vector>

#include "baseline.hpp"
#include "placement.hpp"
#include "progress_line.hpp"
#include "test1a_shape.hpp"
#include "test1a_workload.hpp"

namespace test1a {

// Per-second counts in each measurement of the default run.
constexpr std::uint32_t samples_per_measurement = 10;

run_log default_schedule(const io& io, const clocks& clocks) {
    io.out << test1a_header << std::flush;
    test1a_rig rig(array_room::as_needed);
    std::vector<int> input;
    timer t(clocks.now, io.out, clocks.usage);
    run_log log{schedule::default_, test1a_sizes(), {}};
    progress_line progress(io.err, io.show_progress, static_cast<int>(2 * log.sizes.size()),
                           samples_per_measurement);
    for (const std::uint32_t size : log.sizes) {
        fill_input(input, size);

        progress.next(size, measurement_kind::baseline);
        measure_baseline(t, samples_per_measurement, rig.arrays);
        progress.erase();
        t.report(/*verbose=*/false);
        log.spells.push_back(t.last());

        progress.next(size, measurement_kind::pass);
        t.start(samples_per_measurement, size);
        do {
            route_pass(*rig.router, input, rig.arrays);
        } while (t.check());
        progress.erase();
        t.report(/*verbose=*/false);
        log.spells.push_back(t.last());
    }
    return log;
}

std::vector<spell> measure_round(int k, const clocks& clocks,
                                 const std::function<void(const spell&)>& each) {
    // Made before the arrays, so that even the largest come from the heap, where they can move.
    placement place(std::random_device{}());
    test1a_rig rig(array_room::for_largest);
    const std::vector<std::uint32_t> sizes = test1a_sizes();
    const std::size_t n = sizes.size();
    std::vector<std::vector<int>> inputs(n);
    for (std::size_t i = 0; i < n; ++i) fill_input(inputs[i], sizes[i]);
    std::vector<std::vector<int>*> arrays{&rig.arrays.below_a, &rig.arrays.below_b,
                                          &rig.arrays.below_c, &rig.arrays.fallback};
    for (std::vector<int>& input : inputs) arrays.push_back(&input);
    place.move_arrays(arrays);

    std::vector<spell> spells;
    std::time_t second = 0;
    timer::usage before{};
    const auto measure = [&](std::uint32_t size, auto&& body) {
        spell s;
        s.size = size;
        s.cpu_first = sched_getcpu();
        s.first_second = second;
        s.counts.push_back(count_spell(clocks.now, second, body));
        s.last_second = second;
        s.cpu_last = sched_getcpu();
        const timer::usage after = clocks.usage();
        const double wall = after.wall - before.wall;
        if (wall > 0.0) s.cpu_share = (after.cpu - before.cpu) / wall;
        before = after;
        if (each) each(s);
        spells.push_back(std::move(s));
    };
    const auto baseline = [&] { measure(0, [&] { rig.arrays.clear(); }); };
    const auto pass = [&](std::size_t i) {
        measure(sizes[i], [&] { route_pass(*rig.router, inputs[i], rig.arrays); });
    };
    place.at_fresh_depth([&] {
        // The first spell begins at a tick, so that none pays for the setting up above.
        const std::time_t arranged_at = second = clocks.now();
        while (!(arranged_at < second)) second = clocks.now();
        before = clocks.usage();
        in_round_order(k, n, baseline, pass);
    });
    return spells;
}

round_measure in_this_process(const clocks& clocks) {
    return [clocks](int k) { return measure_round(k, clocks); };
}

run_log interleaved_schedule(const io& io, const rounds_rule& rule, const round_measure& round) {
    io.out << test1a_header << std::flush;
    run_log log{schedule::interleaved, test1a_sizes(), {}, rule.least, rule.most};
    // A round is its spells and the wait for the tick that begins them.
    const int seconds_each = static_cast<int>(log.sizes.size()) + 2;
    progress_line progress(io.err, io.show_progress, rule.most, seconds_each);
    std::string note;
    for (int k = 0; k < rule.most; ++k) {
        progress.show(round_progress_text(k + 1, rule.least, rule.most, seconds_each) + note);
        for (spell& s : round(k)) log.spells.push_back(std::move(s));
        if (!rule.judge) continue;
        const round_outcome outcome = rule.judge(log);
        if (outcome.settled && k + 1 >= rule.least) break;
        note = outcome.note.empty() ? "" : ", " + outcome.note;
    }
    progress.erase();
    return log;
}

}  // namespace test1a
