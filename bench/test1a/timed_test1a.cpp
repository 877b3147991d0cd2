#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "default_sweep.hpp"
#include "interleaved_sweep.hpp"
#include "run_record.hpp"
#include "sweep.hpp"
#include "whole_file.hpp"

namespace {

constexpr std::string_view usage =
    "Usage: timed_test1a [--json FILE] [--interleave] [--dry-run] [-h | --help]\n"
    "Times routing 1, 2, 4, ..., 1048576 integers through a router of four destinations and\n"
    "prints, per count, the milliseconds one pass takes and the ratio to the previous count.\n"
    "A run takes about seven minutes.\n"
    "  --json FILE   also write the whole run, with its context, to FILE as JSON\n"
    "  --interleave  measure every size once a second in 19 rounds instead, and print the\n"
    "                medians: ratios that hold when the machine changes speed\n"
    "  --dry-run     check the arguments and that FILE could be written, then exit without\n"
    "                measuring or writing anything\n"
    "  -h, --help    print this help and exit\n";

/// The arguments of one invocation.
struct options {
    bool help = false;
    bool interleave = false;
    bool dry_run = false;
    std::optional<std::string> json_path;
};

/// Thrown when the command line cannot be used; the message goes to stderr with the usage.
struct usage_error {
    std::string message;
};

/// Refuses an option given a second time, whatever it is.
void once(bool given_before, std::string_view option) {
    if (given_before) throw usage_error{"option '" + std::string(option) + "' given twice"};
}

/// The FILE of the `--json` at `i`, which is moved onto it: the next argument, or the one after a
/// `--` there. A FILE that begins with `--` is taken only after that `--`, so that a forgotten
/// FILE does not make the next option a file name.
std::string_view json_file(const std::vector<std::string_view>& arguments, std::size_t& i) {
    const auto next = [&] { return i + 1 < arguments.size() ? arguments[i + 1] : ""; };
    if (next() == "--") {
        ++i;
    } else if (next().substr(0, 2) == "--") {
        throw usage_error{"option '--json' needs a FILE, not '" + std::string(next()) +
                          "' (a FILE that begins with '--' is written after '--json --')"};
    }
    if (i + 1 == arguments.size()) throw usage_error{"option '--json' needs a FILE"};
    return arguments[++i];
}

options parse(const std::vector<std::string_view>& arguments) {
    options parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string_view argument = arguments[i];
        if (argument == "-h" || argument == "--help") {
            once(parsed.help, argument);
            parsed.help = true;
        } else if (argument == "--json") {
            once(parsed.json_path.has_value(), argument);
            parsed.json_path = std::string(json_file(arguments, i));
        } else if (argument == "--interleave") {
            once(parsed.interleave, argument);
            parsed.interleave = true;
        } else if (argument == "--dry-run") {
            once(parsed.dry_run, argument);
            parsed.dry_run = true;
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

/// The program's streams: the table on standard output, which must not be lost, the rest on
/// standard error, with the progress line when that is a terminal.
sweep_io program_io() {
    sweep_io io{std::cout, std::cerr};
    io.show_progress = isatty(STDERR_FILENO) == 1;
    io.output_written = &require_output;
    return io;
}

/// Says on stderr why the JSON file cannot be written to `path`; returns `status`.
int cannot_write(const std::string& path, const std::string& why, int status) {
    std::cerr << "timed_test1a: cannot write '" << path << "': " << why << '\n';
    return status;
}

/// Writes `run`'s record to `path` whole; returns 0, or 1 after saying why it cannot.
int write_record(const std::string& path, const sweep_result& run, const std::string& date,
                 const std::vector<std::string_view>& arguments) {
    std::optional<std::string> why;
    try {
        // The system's bytes (a file or host name) need not be UTF-8: those that are not are
        // recorded as U+FFFD rather than losing the run.
        const std::string text = run_json(run, date, OVEL_BUILD_TYPE, arguments)
                                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
        why = write_whole(path, text + '\n');
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        why = e.what();
    }
    return why ? cannot_write(path, *why, 1) : 0;
}

}  // namespace

/// Test 1a: for each size, a baseline that only empties the collector arrays, then passes that
/// empty them and route every item once; the timer prints one line for each. Warns on stderr of
/// every disturbed measurement and, on a terminal, shows what it measures on one line of stderr.
/// Keeps the run in `result` when given.
void test(sweep_result* result = nullptr) {
    sweep_result run = default_sweep(program_io());
    if (result != nullptr) *result = std::move(run);
}

/// Runs test 1a and, with --json FILE, writes the run to FILE; with -h or --help prints the usage
/// instead; with --dry-run only checks the arguments and FILE. Exits 0 after a full run or a
/// dry run; 1 when output is lost, memory runs out or FILE cannot be written at the end; 2 on bad
/// arguments or a FILE refused before the run.
int main(int argc, char** argv) {
    // argv[0] is the program's name, when there is one at all.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    try {
        const options chosen = parse(arguments);
        if (chosen.help) {
            std::cout << usage << std::flush;
            require_output();
            return 0;
        }
        if (chosen.json_path) {
            if (const auto why = unwritable(*chosen.json_path)) {
                return cannot_write(*chosen.json_path, *why, 2);
            }
        }
        if (chosen.dry_run) return 0;

        warn_about_the_build();
        const std::string date = local_date();
        sweep_result run;
        if (chosen.interleave) {
            run = interleaved_sweep(program_io());
        } else {
            test(&run);
        }
        run.warn(std::cerr);
        return chosen.json_path ? write_record(*chosen.json_path, run, date, arguments) : 0;
    } catch (const usage_error& e) {
        std::cerr << "timed_test1a: " << e.message << '\n' << usage;
        return 2;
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
