// Runs the built benchmark with a fast clock preloaded, so that a whole run takes seconds, and a
// CPU clock that decides which measurements are disturbed, so that the machine's load does not.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "growth_line.hpp"
#include "json_file.hpp"
#include "named_case.hpp"
#include "scratch_directory.hpp"
#include "steadiness_notes.hpp"
#include "thresholds.hpp"

namespace {

const std::string program = TIMED_TEST1A_PATH;

// The preloaded clocks: the fast clock and a CPU clock under which no measurement is disturbed,
// only the baselines are, or every measurement is. Under `every_one_disturbed`, the CPU clock says
// at exit how many measurements the program began.
const std::string never_disturbed = std::string(FAST_CLOCK_PATH) + ":" + STEADY_USAGE_PATH;
const std::string baselines_disturbed =
    std::string(FAST_CLOCK_PATH) + ":" + BUSY_BASELINES_USAGE_PATH;
const std::string every_one_disturbed = std::string(FAST_CLOCK_PATH) + ":" + BUSY_USAGE_PATH;

// Runs the program with the fast clock preloaded, and by default no measurement disturbed.
child_result run_fast(std::vector<std::string> arguments, child_options options = {}) {
    if (options.preload.empty()) options.preload = never_disturbed;
    arguments.insert(arguments.begin(), program);
    return run_child(std::move(arguments), options);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
        lines.push_back(text.substr(begin, end - begin));
    }
    return lines;
}

std::string right_aligned(const std::string& value, std::size_t width) {
    return std::string(width > value.size() ? width - value.size() : 0, ' ') + value;
}

// True when `value` is written as %g writes the number it denotes (six significant digits, no
// trailing zeros), which is how a fresh stream writes a double.
bool in_general_format(const std::string& value) {
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') return false;
    char written[64];
    std::snprintf(written, sizeof written, "%g", number);
    return value == written;
}

// True when `value` has exactly four digits after the point, as fixed notation with precision 4
// writes a finite number.
bool in_fixed_format(std::string_view value) {
    if (!value.empty() && value.front() == '-') value.remove_prefix(1);
    const std::size_t point = value.find('.');
    if (point == 0 || point == std::string_view::npos || value.size() != point + 5) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i != point && std::isdigit(static_cast<unsigned char>(value[i])) == 0) return false;
    }
    return true;
}

// True when `field` is a fixed-format number right-aligned in `width` columns (or a longer number
// written whole). A ratio divides by an earlier time, which may be 0 or negative, hence
// `or_not_finite`.
bool is_fixed_field(const std::string& field, std::size_t width, bool or_not_finite = false) {
    const std::string value = field.substr(std::min(field.find_first_not_of(' '), field.size()));
    const bool not_finite = value == "inf" || value == "-inf" || value == "nan" || value == "-nan";
    return field == right_aligned(value, width) &&
           (in_fixed_format(value) || (or_not_finite && not_finite));
}

// Checks the whole table the benchmark writes: the header, then per size 1, 2, ..., 1048576 a
// baseline line and a timing line, with the number formats that the first timing line switches.
void expect_table(const std::string& out) {
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    const std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(lines.size(), 4u + 2 * 21) << out;
    EXPECT_EQ(lines[0], "Test 1a");
    EXPECT_EQ(lines[1], "Testing N");
    EXPECT_EQ(lines[2], "Timing distribute on integers.");
    EXPECT_EQ(lines[3], "Distribute to all destinations.");

    const std::string baseline_prefix = "Baseline time: ";
    for (std::size_t step = 0; step < 21; ++step) {
        const std::string size = std::to_string(1u << step);
        SCOPED_TRACE("size " + size);

        const std::string& baseline = lines[4 + 2 * step];
        ASSERT_EQ(baseline.rfind(baseline_prefix, 0), 0u) << baseline;
        const std::string baseline_ms = baseline.substr(baseline_prefix.size());
        if (step == 0) {
            EXPECT_TRUE(in_general_format(baseline_ms)) << baseline;
        } else {
            EXPECT_TRUE(in_fixed_format(baseline_ms)) << baseline;
        }

        // Columns: the label in 35, the time in 12, " ms ", the ratio in 8.
        const std::string& timing = lines[5 + 2 * step];
        const std::size_t ms = timing.find(" ms ", 35);
        ASSERT_NE(ms, std::string::npos) << timing;
        EXPECT_EQ(timing.substr(0, 35), right_aligned(size, 35)) << timing;
        EXPECT_TRUE(is_fixed_field(timing.substr(35, ms - 35), 12)) << timing;
        const std::string ratio = timing.substr(ms + 4);
        if (step == 0) {
            EXPECT_EQ(ratio, "") << timing;
        } else {
            EXPECT_TRUE(is_fixed_field(ratio, 8, true)) << timing;
        }
    }
}

// What the program wrote on stderr about disturbed measurements, and anything else it wrote.
struct stderr_notes {
    std::vector<std::string> disturbed;   // "<size> baseline" or "<size> pass", in order
    std::optional<int> summary;           // the number the closing summary gives
    std::vector<std::string> steadiness;  // judged by steadiness_program_test
    std::vector<std::string> other;
};

// The line the program writes for a disturbed measurement: `kind` is "baseline" or "pass".
std::string disturbed_line(unsigned size, const std::string& kind, double percent) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "timed_test1a: warning: size %u %s disturbed: the process had %.1f%% of the CPU",
                  size, kind.c_str(), percent);
    return line;
}

std::string summary_line(int disturbed) {
    return "timed_test1a: " + std::to_string(disturbed) +
           " of 42 measurements were disturbed (the process had less than 90% of the CPU); "
           "their figures are inflated";
}

stderr_notes notes_of(const std::string& err) {
    stderr_notes notes;
    for (const std::string& line : lines_of(err)) {
        // Read the numbers, then require the very line they give.
        unsigned size = 0;
        char kind[9] = {};
        double percent = 0.0;
        int disturbed = 0;
        if (std::sscanf(line.c_str(),
                        "timed_test1a: warning: size %u %8s disturbed: %*s %*s %*s %lf", &size,
                        kind, &percent) == 3 &&
            line == disturbed_line(size, kind, percent) &&
            (std::string_view(kind) == "baseline" || std::string_view(kind) == "pass")) {
            notes.disturbed.push_back(std::to_string(size) + " " + kind);
        } else if (std::sscanf(line.c_str(), "timed_test1a: %d of", &disturbed) == 1 &&
                   line == summary_line(disturbed) && !notes.summary) {
            notes.summary = disturbed;
        } else if (is_steadiness_note(line)) {
            notes.steadiness.push_back(line);
        } else {
            notes.other.push_back(line);
        }
    }
    return notes;
}

// True when `date` reads like 2026-12-14T16:20:00+00:00.
bool is_iso_8601_with_offset(const std::string& date) {
    const std::string_view shape = "0000-00-00T00:00:00+00:00";  // 0: a digit, +: a sign
    if (date.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = date[i];
        const bool fits = shape[i] == '0'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                          : shape[i] == '+' ? c == '+' || c == '-'
                                            : c == shape[i];
        if (!fits) return false;
    }
    return true;
}

std::size_t end_of_line(const std::string& text, std::size_t line) {
    std::size_t end = std::string::npos;
    for (std::size_t i = 0; i <= line; ++i) end = text.find('\n', end + 1);
    return end;
}

TEST(program, prints_the_whole_table_flushing_each_line_and_exits_0) {
    const child_result result = run_fast({});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_steadiness_notes(before_growth_line(result.err)), "")
        << "nothing was disturbed";
    expect_table(result.out);
    ASSERT_EQ(result.arrivals.size(), result.out.size());

    // A pass lasts at least nine 2 ms seconds of the fast clock, so a baseline line flushed at
    // once reaches the reader well before the timing line after it. Unflushed, the two arrive
    // together; a reader held up by the busy machine may rarely read them together too.
    int read_early = 0;
    for (std::size_t step = 0; step < 21; ++step) {
        const double baseline_read = result.arrivals.at(end_of_line(result.out, 4 + 2 * step));
        const double timing_read = result.arrivals.at(end_of_line(result.out, 5 + 2 * step));
        read_early += timing_read - baseline_read > 0.009;
    }
    EXPECT_GT(read_early, 10) << "of 21 baseline lines, only " << read_early
                              << " arrived before the pass after them ended";
}

TEST(program, runs_clean_under_memcheck) {
    const std::string valgrind = VALGRIND_PATH;
    if (valgrind.empty()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    child_options options;
    options.preload = never_disturbed;
    const child_result result =
        run_child({valgrind, "--quiet", "--error-exitcode=1", "--leak-check=full",
                   "--errors-for-leak-kinds=definite,indirect", program},
                  options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_steadiness_notes(before_growth_line(result.err)), "");
    expect_table(result.out);
}

std::string trimmed(const std::string& field) {
    return field.substr(std::min(field.find_first_not_of(' '), field.size()));
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Checks the record's growth against the line that ended the run's stderr: its exponent and
// interval, over the sizes from 32 up that the fit did not leave out.
void expect_growth_line_of_record(const nlohmann::json& growth, const std::string& err,
                                  const char* interval) {
    EXPECT_EQ(growth.at("interval"), interval);
    // An interleaved run then says how many rounds it measured and why.
    const std::string line = "timed_test1a: the time per pass grows as N^" +
                             formatted("%.3f", growth.at("exponent")) + " (95% CI " +
                             formatted("%.3f", growth.at("low")) + "-" +
                             formatted("%.3f", growth.at("high")) + ") from 32 to 1048576 items";
    EXPECT_EQ(lines_of(err).back().substr(0, line.size()), line);
    // The record words the growth as that line does, for the tools that show it.
    EXPECT_EQ("timed_test1a: " + growth.at("line").get<std::string>(), line);
    // A percentile bootstrap of coarse counts need not bracket the fit of all the rounds.
    EXPECT_LT(growth.at("low"), growth.at("high"));
    if (std::string(interval) == "t interval of the fitted slope") {
        EXPECT_NEAR(growth.at("low").get<double>() + growth.at("high").get<double>(),
                    2 * growth.at("exponent").get<double>(), 1e-9);
    }
    EXPECT_EQ(growth.at("from"), 32);
    EXPECT_EQ(growth.at("to"), 1048576);
    EXPECT_EQ(growth.at("sizes").size() + growth.at("excluded").size(), 16u);
}

// Checks each measurement of the JSON record's analysis, and the log's counts behind it, against
// the lines of the table the same run printed.
void expect_record_of_table(const nlohmann::json& record, const std::string& table) {
    const nlohmann::json& measurements = record.at("analysis").at("measurements");
    const nlohmann::json& spells = record.at("log").at("spells");
    ASSERT_EQ(spells.size(), 42u);
    const std::vector<std::string> lines = lines_of(table);
    ASSERT_EQ(measurements.size(), 21u);
    ASSERT_EQ(lines.size(), 4u + 2 * 21);
    for (std::size_t step = 0; step < 21; ++step) {
        const nlohmann::json& m = measurements[step];
        SCOPED_TRACE("size " + std::to_string(1u << step) + ": " + m.dump());
        EXPECT_EQ(m.at("size"), 1u << step);

        const std::string baseline_ms = lines[4 + 2 * step].substr(15);
        EXPECT_EQ(formatted(step == 0 ? "%g" : "%.4f", m.at("baseline_ms")), baseline_ms);
        const std::string& timing = lines[5 + 2 * step];
        const std::size_t ms = timing.find(" ms ", 35);
        ASSERT_NE(ms, std::string::npos);
        EXPECT_EQ(formatted("%.4f", m.at("ms")), trimmed(timing.substr(35, ms - 35)));
        if (step == 0) {
            EXPECT_TRUE(m.at("ratio").is_null());
        } else if (m.at("ratio").is_number()) {
            EXPECT_EQ(formatted("%.4f", m.at("ratio")), trimmed(timing.substr(ms + 4)));
        } else {  // JSON has no infinity or NaN: only a ratio the table writes so may be null
            const std::string printed = trimmed(timing.substr(ms + 4));
            EXPECT_TRUE(m.at("ratio").is_null()) << m.at("ratio");
            EXPECT_TRUE(printed == "inf" || printed == "-inf" || printed == "nan" ||
                        printed == "-nan")
                << printed;
        }

        // Ten counts each in the log, as collected: the upper median of the pass's counts, less
        // the baseline, is the time.
        const nlohmann::json& baseline = spells[2 * step];
        const nlohmann::json& pass = spells[2 * step + 1];
        EXPECT_EQ(baseline.at("size"), 0);
        EXPECT_EQ(pass.at("size"), 1u << step);
        for (const nlohmann::json* spell : {&baseline, &pass}) {
            ASSERT_EQ(spell->at("counts").size(), 10u);
            for (const nlohmann::json& count : spell->at("counts")) {
                EXPECT_TRUE(count.is_number_integer() && count >= 1);
            }
        }
        std::vector<std::int64_t> counts = pass.at("counts");
        std::sort(counts.begin(), counts.end());
        EXPECT_DOUBLE_EQ(m.at("ms").get<double>(), 1000.0 / static_cast<double>(counts[5]) -
                                                       m.at("baseline_ms").get<double>());
        std::vector<std::int64_t> baseline_counts = baseline.at("counts");
        std::sort(baseline_counts.begin(), baseline_counts.end());
        EXPECT_DOUBLE_EQ(m.at("baseline_ms").get<double>(),
                         1000.0 / static_cast<double>(baseline_counts[5]));
        for (const char* key : {"cpu_share", "baseline_cpu_share"}) {
            EXPECT_TRUE(m.at(key).is_number() && m.at(key) > 0.0) << key;
        }
    }
}

// The measurements whose CPU share is below the threshold, as the stderr notes name them.
std::vector<std::string> disturbed_in(const nlohmann::json& measurements) {
    std::vector<std::string> disturbed;
    for (const nlohmann::json& m : measurements) {
        const std::string size = std::to_string(m.at("size").get<std::uint32_t>());
        if (m.at("baseline_cpu_share") < test1a::limits.cpu_share)
            disturbed.push_back(size + " baseline");
        if (m.at("cpu_share") < test1a::limits.cpu_share) disturbed.push_back(size + " pass");
    }
    return disturbed;
}

struct disturbance_case : named_case {
    const std::string* preload;
    double baseline_share;  // the CPU share of every baseline, and of every pass
    double pass_share;
};

class json_file : public ::testing::TestWithParam<disturbance_case> {};

// The file is there before the run, with other contents and permission bits of its own.
TEST_P(json_file, replaces_the_file_with_the_run_the_table_and_the_warnings_show) {
    const disturbance_case& c = GetParam();
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    std::ofstream(file) << "an older record\n";
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    child_options options;
    options.preload = *c.preload;
    const child_result result = run_fast({"--json", file}, options);
    EXPECT_EQ(result.status, 0);
    expect_table(result.out);
    EXPECT_EQ(dir.files(), std::vector<std::string>{"run.json"});  // no temporary file left
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0640));

    std::string warnings;
    int disturbed = 0;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) {
        for (const auto& [kind, share] :
             {std::pair<std::string, double>{"baseline", c.baseline_share},
              std::pair<std::string, double>{"pass", c.pass_share}}) {
            if (share >= test1a::limits.cpu_share) continue;
            warnings += disturbed_line(size, kind, share * 100) + "\n";
            ++disturbed;
        }
    }
    EXPECT_EQ(without_steadiness_notes(before_growth_line(result.err)),
              warnings + (disturbed > 0 ? summary_line(disturbed) + "\n" : ""));

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    const nlohmann::json& context = run.at("context");
    EXPECT_TRUE(is_iso_8601_with_offset(context.at("date"))) << context.at("date");
    for (const char* key : {"host", "cpu_model", "compiler", "build_type"}) {
        EXPECT_TRUE(context.at(key).is_string() && !context.at(key).empty()) << key;
    }
    EXPECT_GE(context.at("cpu_count"), 1);
    EXPECT_EQ(context.at("ovel_version"), "0.1.0");
    EXPECT_EQ(context.at("arguments"), nlohmann::json({"--json", file}));
    const nlohmann::json& analysis = run.at("analysis");
    EXPECT_EQ(analysis.at("thresholds").at("cpu_share"), test1a::limits.cpu_share);
    EXPECT_EQ(analysis.at("disturbed").size(), static_cast<std::size_t>(disturbed));

    expect_record_of_table(run, result.out);
    expect_growth_line_of_record(analysis.at("growth"), result.err,
                                 "t interval of the fitted slope");
    EXPECT_EQ(analysis.at("growth").at("excluded"), nlohmann::json::array());
    for (const nlohmann::json& m : analysis.at("measurements")) {
        EXPECT_EQ(m.count("off_trend"), 0u) << "a default run names no size off the trend";
        EXPECT_NEAR(m.at("baseline_cpu_share").get<double>(), c.baseline_share, 1e-6)
            << m.at("size");
        EXPECT_NEAR(m.at("cpu_share").get<double>(), c.pass_share, 1e-6) << m.at("size");
    }
}

// Each case: {name, the preloaded clocks, the baselines' CPU share, the passes'}.
INSTANTIATE_TEST_SUITE_P(
    , json_file,
    ::testing::Values(disturbance_case{"never_disturbed", &never_disturbed, 1.0, 1.0},
                      disturbance_case{"baselines_disturbed", &baselines_disturbed, 0.5, 1.0}),
    case_name);

TEST(program, under_a_sleeping_clock_warns_of_every_measurement_and_keeps_the_table) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    child_options options;
    options.preload = SLEEPING_CLOCK_PATH;
    const child_result result = run_fast({"--json", file}, options);
    EXPECT_EQ(result.status, 0);
    expect_table(result.out);

    std::vector<std::string> every;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) {
        every.push_back(std::to_string(size) + " baseline");
        every.push_back(std::to_string(size) + " pass");
    }
    const stderr_notes notes = notes_of(before_growth_line(result.err));
    EXPECT_EQ(notes.disturbed, every) << result.err;
    EXPECT_EQ(notes.summary, 42) << result.err;
    EXPECT_TRUE(notes.other.empty()) << result.err;

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    EXPECT_EQ(run.at("analysis").at("disturbed").size(), 42u);
    expect_record_of_table(run, result.out);
    EXPECT_EQ(disturbed_in(run.at("analysis").at("measurements")), every);
}

struct argument_case : named_case {
    std::vector<std::string> arguments;
    const char* error;  // "": prints the usage on stdout and exits 0; else on stderr, exit 2
};

class program_arguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(program_arguments, give_the_usage_without_measuring) {
    const argument_case& c = GetParam();
    const child_result result = run_fast(c.arguments);
    const std::string usage = run_fast({"--help"}).out;
    EXPECT_NE(usage.find("seven minutes"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--json FILE"), std::string::npos) << usage;
    EXPECT_NE(usage.find("--interleave"), std::string::npos) << usage;
    if (std::string_view(c.error).empty()) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        const std::size_t end_of_error = result.err.find('\n');
        ASSERT_NE(end_of_error, std::string::npos) << result.err;
        EXPECT_NE(result.err.substr(0, end_of_error).find(c.error), std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.substr(end_of_error + 1), usage);
    }
}

// Each case: {name, arguments, the error it is refused with, or "" for the usage}.
INSTANTIATE_TEST_SUITE_P(
    , program_arguments,
    ::testing::Values(
        argument_case{"short_help", {"-h"}, ""}, argument_case{"long_help", {"--help"}, ""},
        argument_case{
            "help_after_a_json_file_after_double_dash", {"--json", "--", "--odd.json", "-h"}, ""},
        argument_case{"help_with_json", {"--json", "unused.json", "-h"}, ""},
        argument_case{"help_with_interleave", {"--interleave", "--help"}, ""},
        argument_case{"unknown_option", {"-v"}, "unexpected argument '-v'"},
        argument_case{"word", {"run"}, "unexpected argument 'run'"},
        argument_case{"empty", {""}, "unexpected argument ''"},
        argument_case{"help_then_other", {"--help", "10"}, "unexpected argument"},
        argument_case{"json_without_file", {"--json"}, "'--json' needs a FILE"},
        argument_case{"json_before_an_option",
                      {"--json", "--interleave"},
                      "'--json' needs a FILE, not '--interleave'"},
        argument_case{"json_double_dash_without_file", {"--json", "--"}, "needs a FILE"},
        argument_case{"json_twice", {"--json", "a", "--json", "b"}, "option '--json' given twice"},
        argument_case{"interleave_twice",
                      {"--interleave", "--interleave"},
                      "option '--interleave' given twice"},
        argument_case{"help_twice", {"-h", "--help"}, "option '--help' given twice"}),
    case_name);

// A run under `every_one_disturbed`: its stderr without the CPU clock's closing line, and the
// number of measurements that line gives, or -1 without it (the program did not exit).
struct watched_run {
    child_result result;
    int measurements_begun = -1;
};

// Runs the program counting the measurements it begins: a run that goes on where it should have
// stopped shows in that count, however slow the machine.
watched_run run_watched(std::vector<std::string> command, child_options options = {}) {
    options.preload = every_one_disturbed;
    watched_run run{run_child(std::move(command), options)};
    // Each process of the run says its own count as it exits: the run's, and each round's.
    std::string& err = run.result.err;
    for (std::size_t at; (at = err.find("usage clock: ")) != std::string::npos;) {
        int begun = 0;
        if (std::sscanf(err.c_str() + at, "usage clock: %d measurements begun\n", &begun) != 1) {
            break;
        }
        run.measurements_begun = std::max(run.measurements_begun, 0) + begun;
        err.erase(at, err.find('\n', at) + 1 - at);
    }
    return run;
}

struct unwritable_case : named_case {
    std::string file;
    const char* reason;
};

class unwritable_json_file : public ::testing::TestWithParam<unwritable_case> {};

TEST_P(unwritable_json_file, is_refused_before_the_run_with_status_3) {
    const unwritable_case& c = GetParam();
    const watched_run run = run_watched({program, "--json", c.file});
    const child_result& result = run.result;
    EXPECT_EQ(run.measurements_begun, 0);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "timed_test1a: cannot write '" + c.file + "': " + c.reason + "\n");
}

// Each case: {name, FILE, the reason given}.
INSTANTIATE_TEST_SUITE_P(
    , unwritable_json_file,
    ::testing::Values(unwritable_case{"missing_directory", "/nonexistent/run.json",
                                      "No such file or directory"},
                      unwritable_case{"directory", "/tmp", "not a regular file"},
                      unwritable_case{"device", "/dev/null", "not a regular file"},
                      // Replaced, the link would be gone; followed, the JSON would go to stdout.
                      unwritable_case{"symbolic_link", "/dev/stdout",
                                      "a symbolic link: name the file it points to"},
                      unwritable_case{"empty_name", "", "empty file name"},
                      // The temporary file's short name fits; the record's would not, at the end.
                      unwritable_case{"name_too_long", "/tmp/" + std::string(NAME_MAX + 1, 'r'),
                                      "File name too long"}),
    case_name);

TEST(program, json_file_that_cannot_be_written_at_the_end_gives_status_3) {
    scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    child_options options;
    options.on_first_output = [&] { rmdir(dir.path.c_str()); };
    const child_result result = run_fast({"--json", file}, options);
    EXPECT_EQ(result.status, 3);
    expect_table(result.out);
    // The record is written after the run's closing lines, the growth the last of them.
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_GE(lines.size(), 2u) << result.err;
    EXPECT_TRUE(is_growth_line(lines[lines.size() - 2])) << result.err;
    EXPECT_EQ(lines.back(), "timed_test1a: cannot write '" + file + "': No such file or directory");
}

struct record_text_case : named_case {
    std::string file_name;  // made in a scratch directory
    std::string host_name;  // "": the machine's own
    std::string cpuinfo;    // "": the machine's own
    std::string recorded_file_name;
    std::string recorded_host;       // "": not checked
    std::string recorded_cpu_model;  // "": not checked
};

class record_text : public ::testing::TestWithParam<record_text_case> {};

// A finished run is never lost to the bytes the system gives: each string is recorded as valid
// JSON, a byte that is not UTF-8 as U+FFFD.
TEST_P(record_text, is_valid_json_whatever_bytes_the_system_gives) {
    const record_text_case& c = GetParam();
    const scratch_directory dir;
    const std::string file = dir.path + "/" + c.file_name;
    child_options options;
    options.host_name = c.host_name;
    if (!c.cpuinfo.empty()) {
        options.cpuinfo = dir.path + "/cpuinfo";
        std::ofstream(options.cpuinfo) << c.cpuinfo;
    }
    const child_result result = run_fast({"--json", file}, options);
    if (result.status == isolation_unavailable) {
        GTEST_SKIP() << "no host name or /proc/cpuinfo of its own for the program: " << result.err;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(without_steadiness_notes(before_growth_line(result.err)), "");
    expect_table(result.out);

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    const nlohmann::json& context = run.at("context");
    EXPECT_EQ(context.at("arguments"),
              nlohmann::json({"--json", dir.path + "/" + c.recorded_file_name}));
    if (!c.recorded_host.empty()) {
        EXPECT_EQ(context.at("host"), c.recorded_host);
    }
    if (!c.recorded_cpu_model.empty()) {
        EXPECT_EQ(context.at("cpu_model"), c.recorded_cpu_model);
    }
}

// Each case: {name, file name, host name, /proc/cpuinfo, and as recorded: the file name, the host
// name, the CPU model}.
INSTANTIATE_TEST_SUITE_P(
    , record_text,
    ::testing::Values(
        record_text_case{"latin1_file_name", "caf\xe9.json", "", "", "caf\uFFFD.json", "", ""},
        record_text_case{"latin1_host_name", "run.json", "caf\xe9", "", "run.json", "caf\uFFFD",
                         ""},
        record_text_case{"empty_model_name", "run.json", "", "processor\t: 0\nmodel name\t:\n",
                         "run.json", "", "unknown"},
        record_text_case{"blank_model_name_then_one", "run.json", "",
                         "model name\t:   \nmodel name\t: Acme A1\n", "run.json", "", "Acme A1"},
        record_text_case{"latin1_model_name", "run.json", "", "model name\t: Acme\xae A1\n",
                         "run.json", "", "Acme\uFFFD A1"}),
    case_name);

struct output_case : named_case {
    child_output output;
    bool ignore_sigpipe;
    std::vector<std::string> arguments;
    int status;
    const char* error;  // the one line on stderr
};

class lost_output : public ::testing::TestWithParam<output_case> {};

TEST_P(lost_output, ends_the_program_at_once) {
    const output_case& c = GetParam();
    std::vector<std::string> command{program};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    child_options options;
    options.output = c.output;
    options.ignore_sigpipe = c.ignore_sigpipe;
    const watched_run run = run_watched(command, options);
    EXPECT_EQ(run.result.status, c.status);
    EXPECT_EQ(run.result.err, std::string(c.error) + (*c.error != '\0' ? "\n" : ""));
    // The header is lost, so the run ends before its first measurement; a signal's end reports
    // none.
    EXPECT_EQ(run.measurements_begun, c.status == 1 ? 0 : -1);
}

// Each case: {name, stdout, SIGPIPE ignored, arguments, status, stderr}.
INSTANTIATE_TEST_SUITE_P(
    , lost_output,
    ::testing::Values(output_case{"full_disk",
                                  child_output::dev_full,
                                  false,
                                  {},
                                  1,
                                  "timed_test1a: write error: No space left on device"},
                      output_case{"closed",
                                  child_output::closed,
                                  false,
                                  {},
                                  1,
                                  "timed_test1a: write error: Bad file descriptor"},
                      output_case{"pipe_closed_early",
                                  child_output::pipe_closed_early,
                                  true,
                                  {},
                                  1,
                                  "timed_test1a: write error: Broken pipe"},
                      output_case{"help_to_a_full_disk",
                                  child_output::dev_full,
                                  false,
                                  {"--help"},
                                  1,
                                  "timed_test1a: write error: No space left on device"},
                      output_case{"help_closed",
                                  child_output::closed,
                                  false,
                                  {"--help"},
                                  1,
                                  "timed_test1a: write error: Bad file descriptor"},
                      // The default action of SIGPIPE stays: the signal ends the program.
                      output_case{"pipe_closed_early_default_sigpipe",
                                  child_output::pipe_closed_early,
                                  false,
                                  {},
                                  128 + SIGPIPE,
                                  ""}),
    case_name);

struct lost_line_case : named_case {
    rlim_t file_size;                    // the bytes standard output takes before writes fail
    int measurements;                    // those begun: the last one's line is lost
    std::vector<std::string> disturbed;  // those warned of: none, since a run warns at its end
    std::vector<std::string> arguments;
};

class lost_line : public ::testing::TestWithParam<lost_line_case> {};

TEST_P(lost_line, ends_the_run_before_the_next_measurement) {
    const lost_line_case& c = GetParam();
    child_options options;
    options.output = child_output::file;
    options.file_size = c.file_size;
    std::vector<std::string> command{program};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const watched_run run = run_watched(command, options);
    const child_result& result = run.result;
    EXPECT_EQ(run.measurements_begun, c.measurements);
    EXPECT_EQ(result.status, 1);
    const stderr_notes notes = notes_of(result.err);
    EXPECT_EQ(notes.disturbed, c.disturbed) << result.err;
    EXPECT_EQ(notes.other, std::vector<std::string>{"timed_test1a: write error: File too large"})
        << result.err;
}

// Each case: {name, file size limit, the measurements begun, those warned of, arguments}. The
// header takes 81 bytes, the first baseline line 17 to 27 more, the first timing line 52. An
// interleaved run writes its table after all its rounds, each in a process of its own, whose 22
// spells and start the CPU clock counts as 12 measurements (228 in all), and then ends without the
// warnings that follow the table.
INSTANTIATE_TEST_SUITE_P(
    , lost_line,
    ::testing::Values(lost_line_case{"first_baseline_line", 90, 1, {}, {}},
                      lost_line_case{"first_timing_line", 120, 2, {}, {}},
                      lost_line_case{
                          "interleaved_table", 90, 228, {}, {"--interleave", "--rounds", "19"}}),
    case_name);

TEST(program, built_without_optimisation_and_with_assertions_warns_before_the_run) {
    // The warnings come before the first line of the table, whose failed write then ends the
    // program before any measurement.
    child_options options;
    options.output = child_output::dev_full;
    const watched_run run = run_watched({UNOPTIMISED_PATH}, options);
    EXPECT_EQ(run.measurements_begun, 0);
    EXPECT_EQ(run.result.status, 1);
    EXPECT_EQ(run.result.err,
              "timed_test1a: warning: built without optimisation; the timings are not "
              "representative\n"
              "timed_test1a: warning: built with assertions on; the timings are not "
              "representative\n"
              "timed_test1a: write error: No space left on device\n");
}

TEST(program, out_of_memory_ends_with_one_line_and_status_70) {
    if (SANITIZED_BUILD) GTEST_SKIP() << "the address sanitizer needs more address space";
    child_options options;
    options.preload = never_disturbed;
    options.address_space = 16 << 20;  // enough to start, too little for the largest sizes
    const child_result result = run_child({program}, options);
    EXPECT_EQ(result.status, 70);
    const std::vector<std::string> lines = lines_of(result.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "timed_test1a: out of memory");
    // It ran out during the run, not before it.
    const std::size_t printed = lines_of(result.out).size();
    EXPECT_GT(printed, 5u) << result.out;
    EXPECT_LT(printed, 4u + 2 * 21) << result.out;
}

// A round's process that runs out of memory ends the run, which says which round and how; the
// record it would have replaced stays as it was, and no file is left beside it.
TEST(interleaved, a_round_s_process_out_of_memory_ends_the_run_with_status_6_and_keeps_the_record) {
    if (SANITIZED_BUILD) GTEST_SKIP() << "the address sanitizer needs more address space";
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    std::ofstream(file) << "the old record";
    child_options options;
    options.preload = never_disturbed;
    options.address_space = 16 << 20;  // enough for the run, too little for a round's arrays
    const child_result result = run_child({program, "--interleave", "--json", file}, options);
    EXPECT_EQ(result.status, 6);
    EXPECT_EQ(result.err,
              "timed_test1a: out of memory\n"
              "timed_test1a: round 1's process ended with status 70\n");
    EXPECT_EQ(lines_of(result.out).size(), 4u) << result.out;  // the header alone
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the old record");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"run.json"});
}

// The interleaved sweep's warnings of ratios whose rounds disagree, of sizes off the trend and of
// a round far out: under a clock whose seconds last 2 ms the machine's load makes them come and go.
bool is_ratio_note(const std::string& line) {
    return (line.rfind("timed_test1a: warning: round ", 0) == 0 &&
            line.find(" lay furthest out: ") != std::string::npos) ||
           (line.rfind("timed_test1a: warning: size ", 0) == 0 &&
            line.find(" ratio unsteady: ") != std::string::npos) ||
           (line.rfind("timed_test1a: warning: the time at size ", 0) == 0 &&
            line.find(" the trend of the sizes around it") != std::string::npos) ||
           (line.rfind("timed_test1a: note: from ", 0) == 0 &&
            line.find(" a step in the growth, which the fit keeps") != std::string::npos) ||
           (line.rfind("timed_test1a: warning: the ratio at size ", 0) == 0 &&
            line.find(" and no size off the trend or step explains it") != std::string::npos);
}

// The CPU clock gives every other spell half of the wall time, so each round has 75% of it.
TEST(interleaved, under_a_busy_machine_warns_of_every_round_after_the_table_and_records_them) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const watched_run run =
        run_watched({program, "--interleave", "--rounds", "19", "--json", file});
    EXPECT_EQ(run.result.status, 0);
    expect_table(run.result.out);
    std::string rounds;
    for (const std::string& line : lines_of(before_growth_line(run.result.err))) {
        if (!is_ratio_note(line)) rounds += line + "\n";
    }
    std::string expected;
    for (int k = 1; k <= 19; ++k) {
        expected += "timed_test1a: warning: round " + std::to_string(k) +
                    " disturbed: the process had 75.0% of the CPU\n";
    }
    expected +=
        "timed_test1a: 19 of 19 rounds were disturbed (the process had less than 90% of the "
        "CPU); the figures are inflated\n";
    EXPECT_EQ(rounds, expected);

    const nlohmann::json record = read_json(file);
    ASSERT_TRUE(record.is_object()) << "not JSON";
    const nlohmann::json& disturbed = record.at("analysis").at("disturbed");
    ASSERT_EQ(disturbed.size(), 19u);
    for (std::size_t k = 0; k < 19; ++k) {
        EXPECT_EQ(disturbed[k].at("what"), "round " + std::to_string(k + 1));
        EXPECT_LT(disturbed[k].at("cpu_share"), test1a::limits.cpu_share);
    }
}

// The interquartile range of `values` over their median, interpolating between neighbours; none
// with fewer than two or a median not above zero.
std::optional<double> quartile_spread(std::vector<double> values) {
    if (values.size() < 2) return std::nullopt;
    std::sort(values.begin(), values.end());
    const auto at = [&](double p) {
        const double position = p * static_cast<double>(values.size() - 1);
        const auto below = static_cast<std::size_t>(position);
        if (below + 1 >= values.size()) return values.back();
        return values[below] + (values[below + 1] - values[below]) * (position - below);
    };
    if (at(0.5) <= 0.0) return std::nullopt;
    return (at(0.75) - at(0.25)) / at(0.5);
}

TEST(interleaved, prints_the_table_the_tools_read_as_a_default_run_and_records_each_round) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const child_result result = run_fast({"--interleave", "--rounds", "19", "--json", file});
    EXPECT_EQ(result.status, 0);
    expect_table(result.out);
    for (const std::string& line : lines_of(before_growth_line(result.err))) {
        EXPECT_TRUE(is_ratio_note(line)) << line;
    }

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    const nlohmann::json& context = run.at("context");
    const nlohmann::json& analysis = run.at("analysis");
    EXPECT_EQ(analysis.at("schedule"), "interleaved");
    EXPECT_EQ(analysis.at("rounds"), 19);
    EXPECT_EQ(analysis.at("disturbed"), nlohmann::json::array());
    EXPECT_EQ(context.at("arguments"),
              nlohmann::json({"--interleave", "--rounds", "19", "--json", file}));
    const nlohmann::json& spells = run.at("log").at("spells");
    ASSERT_EQ(spells.size(), 19u * 22);
    // Each round in a fresh process of its own, each spell on the CPUs it began and ended on.
    std::set<std::int64_t> ids;
    for (std::size_t j = 0; j < spells.size(); ++j) {
        const nlohmann::json& process = spells[j].at("process");
        EXPECT_EQ(process.at("index"), j / 22) << "spell " << j;
        EXPECT_EQ(process.at("id"), spells[j / 22 * 22].at("process").at("id")) << "spell " << j;
        ids.insert(process.at("id").get<std::int64_t>());
        const nlohmann::json& cpu = spells[j].at("cpu");
        EXPECT_TRUE(cpu.size() == 2 && cpu[0].is_number_unsigned() && cpu[1].is_number_unsigned())
            << cpu;
    }
    EXPECT_EQ(ids.size(), 19u);
    const std::vector<std::string> lines = lines_of(result.out);
    std::string named;  // the sizes the record has off the trend
    ASSERT_EQ(analysis.at("measurements").size(), 21u);
    ASSERT_EQ(lines.size(), 4u + 2 * 21);
    for (std::size_t step = 0; step < 21; ++step) {
        const nlohmann::json& m = analysis.at("measurements")[step];
        SCOPED_TRACE(m.dump());
        EXPECT_EQ(m.at("size"), 1u << step);
        EXPECT_EQ(m.at("samples_ms").size(), 19u);
        EXPECT_EQ(formatted(step == 0 ? "%g" : "%.4f", m.at("baseline_ms")),
                  lines[4 + 2 * step].substr(15));
        const std::string& timing = lines[5 + 2 * step];
        EXPECT_EQ(formatted("%.4f", m.at("ms")), trimmed(timing.substr(35, 12)));
        if (m.at("ratio").is_number()) {
            EXPECT_EQ(formatted("%.4f", m.at("ratio")), trimmed(timing.substr(51)));
        }
        // Each round measures the size in its place: the baseline first, then the sizes from
        // the smallest, and the other way round every other round.
        for (std::size_t k = 0; k < 19; ++k) {
            const std::size_t at = k * 22 + (k % 2 == 0 ? 1 + step : 20 - step);
            EXPECT_EQ(spells[at].at("size"), 1u << step) << "round " << k;
            EXPECT_EQ(spells[at].at("counts").size(), 1u) << "round " << k;
        }
        const std::optional<double> spread = quartile_spread(m.at("ratios"));
        if (spread) {
            EXPECT_NEAR(m.at("ratio_spread").get<double>(), *spread, 1e-12);
        } else {
            EXPECT_TRUE(m.at("ratio_spread").is_null());
        }
        // The ratio's interval: two of its own rounds' ratios, around their median.
        const std::vector<double> ratios = m.at("ratios");
        if (ratios.size() >= 6) {
            const double low = m.at("ratio_low");
            const double high = m.at("ratio_high");
            EXPECT_LE(low, m.at("ratio").get<double>());
            EXPECT_GE(high, m.at("ratio").get<double>());
            EXPECT_GT(std::count(ratios.begin(), ratios.end(), low), 0);
            EXPECT_GT(std::count(ratios.begin(), ratios.end(), high), 0);
        } else {
            EXPECT_TRUE(m.at("ratio_low").is_null());
            EXPECT_TRUE(m.at("ratio_high").is_null());
        }
        if (m.at("off_trend") == true) named += std::to_string(m.at("size").get<int>()) + " ";
    }
    // Each size off the trend has its warning; the growth line gives the record's fit.
    std::string warned;
    for (const std::string& line : lines_of(result.err)) {
        unsigned size = 0;
        if (std::sscanf(line.c_str(), "timed_test1a: warning: the time at size %u", &size) == 1) {
            warned += std::to_string(size) + " ";
        }
    }
    EXPECT_EQ(warned, named);
    expect_growth_line_of_record(analysis.at("growth"), result.err,
                                 "median of the rounds' slopes, bootstrap over the rounds");
    std::string excluded;
    for (const nlohmann::json& size : analysis.at("growth").at("excluded")) {
        excluded += std::to_string(size.get<int>()) + " ";
    }
    EXPECT_EQ(excluded, named);
    EXPECT_EQ(analysis.at("thresholds").at("trend_deviation"), test1a::limits.trend_deviation);
    EXPECT_EQ(analysis.at("thresholds").at("trend_rounds_share"),
              test1a::limits.trend_rounds_share);
    EXPECT_EQ(analysis.at("thresholds").at("ratio_interval_level"),
              test1a::limits.ratio_interval_level);
    EXPECT_EQ(context.at("placement"), "a fresh process each round");
}

// What a terminal of `columns` columns (0: one that does not say) shows on stderr of the program
// run with `arguments` under the fast clock, its standard output elsewhere. The terminal passes
// bytes on as they were written.
std::string stderr_on_a_terminal(unsigned short columns, std::vector<std::string> arguments) {
    termios raw{};
    cfmakeraw(&raw);
    winsize size{50, columns, 0, 0};
    int terminal = -1;
    int program_side = -1;
    if (openpty(&terminal, &program_side, nullptr, &raw, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return "";
    }
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    child_options options;
    options.preload = never_disturbed;
    arguments.insert(arguments.begin(), program);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(terminal);
        child_process_detail::exec_child(std::move(arguments), options, null, program_side);
    }
    close(null);
    close(program_side);
    // Read until the program's side is closed, which a pseudo-terminal tells with EIO.
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) != 0;) {
        if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
    }
    close(terminal);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << ": " << shown;
    return shown;
}

struct terminal_case : named_case {
    unsigned short columns;
    std::size_t widest;  // the longest progress line that fits
};

class progress_line : public ::testing::TestWithParam<terminal_case> {};

// A line wider than the terminal wraps, and "\r\033[K" then clears only its last row: every
// round would leave rows behind.
TEST_P(progress_line, is_cut_to_fit_the_terminal_and_the_closing_lines_are_not) {
    const terminal_case& c = GetParam();
    const std::string err = stderr_on_a_terminal(c.columns, {"--interleave"});
    std::vector<std::string> shown;  // each "\r" text "\033[K"
    std::size_t after = 0;
    for (std::size_t at = 0; (at = err.find('\r', at)) != std::string::npos; at = after) {
        const std::size_t end = err.find("\033[K", at);
        ASSERT_NE(end, std::string::npos) << err.substr(at);
        shown.push_back(err.substr(at + 1, end - at - 1));
        after = end + 3;
    }
    ASSERT_GE(shown.size(), 7u) << err;  // six rounds at least, then the line erased
    const std::string first =
        "timed_test1a: round 1 of 6 to 41, about 2 min 18 s left at least, at most 15 min 43 s "
        "left";
    EXPECT_EQ(shown[0], first.substr(0, c.widest));
    // From round 2 on, the exponent so far or what the run waits for makes the line longer.
    if (c.widest > first.size()) {
        EXPECT_GT(shown[1].size(), first.size()) << shown[1];
    }
    for (const std::string& line : shown) EXPECT_LE(line.size(), c.widest) << line;
    EXPECT_EQ(shown.back(), "");
    const std::vector<std::string> closing = lines_of(err.substr(after));
    ASSERT_FALSE(closing.empty()) << err;
    EXPECT_TRUE(is_growth_line(closing.back())) << closing.back();
}

// Each case: {name, the terminal's columns, the longest line it is shown}.
INSTANTIATE_TEST_SUITE_P(, progress_line,
                         ::testing::Values(terminal_case{"eighty_columns", 80, 79},
                                           terminal_case{"forty_columns", 40, 39},
                                           terminal_case{"a_width_unknown", 0, std::string::npos}),
                         case_name);

}  // namespace
