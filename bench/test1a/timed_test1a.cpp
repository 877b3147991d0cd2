#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "baseline.hpp"
#include "interleaved_record.hpp"
#include "interleaved_sweep.hpp"
#include "ovel/router.hpp"
#include "progress_line.hpp"
#include "run_record.hpp"
#include "steadiness.hpp"
#include "steadiness_record.hpp"
#include "test1a_workload.hpp"
#include "timer.hpp"
#include "whole_file.hpp"

namespace {

constexpr std::uint32_t samples = 10;
constexpr std::uint32_t largest_size = 1048576;
constexpr int measurement_count = 42;  // a baseline and a pass for each of the 21 sizes

constexpr std::string_view usage =
    "Usage: timed_test1a [--json FILE] [--interleave] [-h | --help]\n"
    "Times routing 1, 2, 4, ..., 1048576 integers through a router of four destinations and\n"
    "prints, per count, the milliseconds one pass takes and the ratio to the previous count.\n"
    "A run takes about seven minutes.\n"
    "  --json FILE   also write the whole run, with its context, to FILE as JSON\n"
    "  --interleave  measure every size once a second in 19 rounds instead, and print the\n"
    "                medians: ratios that hold when the machine changes speed\n"
    "  -h, --help    print this help and exit\n";

/// The arguments of one invocation.
struct options {
    bool help = false;
    bool interleave = false;
    std::optional<std::string> json_path;
};

/// Thrown when the command line cannot be used; the message goes to stderr with the usage.
struct usage_error {
    std::string message;
};

options parse(const std::vector<std::string_view>& arguments) {
    options parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            parsed.help = true;
        } else if (argument == "--json") {
            if (i + 1 == arguments.size()) throw usage_error{"option '--json' needs a FILE"};
            if (parsed.json_path) throw usage_error{"option '--json' given twice"};
            parsed.json_path = std::string(arguments[++i]);
        } else if (argument == "--interleave") {
            parsed.interleave = true;
        } else {
            throw usage_error{"unexpected argument '" + std::string(argument) + "'"};
        }
    }
    return parsed;
}

/// Thrown when standard output has failed: the table would be lost, so the run ends.
struct write_error {
    int error;
};

/// Ends the program through `write_error` once a write to standard output has failed: called
/// after each line, so that a run whose table is lost stops within the measurement that lost it.
void require_output() {
    const int error = errno;  // left by the write that failed, if one did
    if (!std::cout) throw write_error{error};
}

/// Warns, as benchmark harnesses do, when this build's timings cannot be trusted.
void warn_about_the_build() {
#ifndef __OPTIMIZE__
    std::cerr << "timed_test1a: warning: built without optimisation; the timings are not "
                 "representative\n";
#endif
#ifndef NDEBUG
    std::cerr << "timed_test1a: warning: built with assertions on; the timings are not "
                 "representative\n";
#endif
}

/// A whole run: each size's measurements and the judgement of their steadiness.
struct run_record {
    std::vector<size_record> sizes;
    run_steadiness steadiness;
};

/// The per-second counts of each size, for the judgement of the run's steadiness.
std::vector<size_counts> counts_of(const std::vector<size_record>& sizes) {
    std::vector<size_counts> counts;
    for (const size_record& r : sizes) {
        counts.push_back({r.pass.size, r.baseline.counts, r.pass.counts});
    }
    return counts;
}

void warn_if_disturbed(const timer::measurement& m, std::uint32_t size) {
    if (!disturbed(m)) return;
    std::ostringstream line;
    line << "timed_test1a: warning: size " << size << (m.baseline ? " baseline" : " pass")
         << " disturbed: the process had " << std::fixed << std::setprecision(1)
         << m.cpu_share * 100.0 << "% of the CPU\n";
    std::cerr << line.str();
}

/// Says on stderr why the JSON file cannot be written to `path`; returns `status`.
int cannot_write(const std::string& path, const std::string& why, int status) {
    std::cerr << "timed_test1a: cannot write '" << path << "': " << why << '\n';
    return status;
}

}  // namespace

/// Test 1a: for each size, a baseline that only empties the collector arrays, then passes that
/// empty them and route every item once; the timer prints one line for each. Warns on stderr of
/// every disturbed measurement and, at the end, of every ratio whose two passes were not measured
/// steadily at one speed, and notes the times measured while the machine ran slow; on a
/// terminal, shows what it measures on one line of stderr. Keeps each size's measurements and their
/// judgement in `record` when given.
void test(run_record* record = nullptr) {
    std::cout << "Test 1a\nTesting N\nTiming distribute on integers.\n"
              << "Distribute to all destinations." << std::endl;
    require_output();

    const auto router = std::make_unique<ovel::router<int>>();
    std::vector<int> input;
    collector_arrays arrays;
    wire_router(*router, arrays);

    timer t;
    progress_line progress(std::cerr, isatty(STDERR_FILENO) == 1, measurement_count, samples);
    std::vector<size_record> sizes;
    for (std::uint32_t size = 1; size <= largest_size; size *= 2) {
        fill_input(input, size);

        progress.next(size, /*baseline=*/true);
        measure_baseline(t, samples, arrays);
        progress.erase();
        t.report(/*verbose=*/false);
        require_output();
        size_record measured{t.last(), {}};
        warn_if_disturbed(measured.baseline, size);

        progress.next(size, /*baseline=*/false);
        t.start(samples, size);
        do {
            route_pass(*router, input, arrays);
        } while (t.check());
        progress.erase();
        t.report(/*verbose=*/false);
        require_output();
        measured.pass = t.last();
        warn_if_disturbed(measured.pass, size);

        sizes.push_back(std::move(measured));
    }
    if (const int disturbed_count = disturbed_in(sizes); disturbed_count > 0) {
        std::cerr << "timed_test1a: " << disturbed_count << " of " << measurement_count
                  << " measurements were disturbed (the process had less than "
                  << cpu_share_threshold * 100 << "% of the CPU); their figures are inflated\n";
    }
    run_steadiness steadiness = judge(counts_of(sizes));
    std::cerr << steadiness_warnings(steadiness) << steadiness_summary(steadiness);
    if (record != nullptr) *record = {std::move(sizes), std::move(steadiness)};
}

/// Runs test 1a and, with --json FILE, writes the run to FILE; with -h or --help prints the usage
/// instead. Exits 0 after a full run; 1 when output is lost, memory runs out or FILE cannot be
/// written at the end; 2 on bad arguments or a FILE refused before the run.
int main(int argc, char** argv) {
    // argv[0] is the program's name, when there is one at all.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    try {
        options chosen;
        try {
            chosen = parse(arguments);
        } catch (const usage_error& e) {
            std::cerr << "timed_test1a: " << e.message << '\n' << usage;
            return 2;
        }
        if (chosen.help) {
            std::cout << usage << std::flush;
            require_output();
            return 0;
        }
        if (chosen.json_path) {
            const std::string why = unwritable(*chosen.json_path);
            if (!why.empty()) return cannot_write(*chosen.json_path, why, 2);
        }

        warn_about_the_build();
        const std::string date = local_date();
        run_record run;
        std::optional<sweep_figures> swept;
        if (chosen.interleave) {
            swept = interleaved_test(std::cout, std::cerr, isatty(STDERR_FILENO) == 1,
                                     cpu_share_threshold, &require_output);
        } else {
            test(&run);
        }

        if (chosen.json_path) {
            std::string why;
            try {
                nlohmann::json record;
                if (swept) {
                    record = interleaved_json(date, OVEL_BUILD_TYPE, arguments, *swept);
                } else {
                    record = run_json(date, OVEL_BUILD_TYPE, arguments, run.sizes);
                    record_steadiness(record, run.steadiness);
                }
                // The system's bytes (a file or host name) need not be UTF-8: those that are not
                // are recorded as U+FFFD rather than losing the run.
                const std::string text =
                    record.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
                why = write_whole(*chosen.json_path, text + '\n');
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                why = e.what();
            }
            if (!why.empty()) return cannot_write(*chosen.json_path, why, 1);
        }
        return 0;
    } catch (const write_error& e) {
        // A stream can fail without a system error behind it; "Success" would then be a lie.
        std::cerr << "timed_test1a: write error: "
                  << (e.error != 0 ? std::strerror(e.error) : "standard output failed") << '\n';
    } catch (const std::bad_alloc&) {
        std::cerr << "timed_test1a: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "timed_test1a: " << e.what() << '\n';
    }
    return 1;
}
