// Runs the built benchmark with the fast clock preloaded, so that a whole run takes seconds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct run_result {
    int status = -1;  // the exit status, or 128 plus the signal that ended the process
    std::string out;
    std::string err;
};

using file_ptr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

std::string read_all(std::FILE* file) {
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    return text;
}

// Runs `command` (a path and its arguments) with the fast clock preloaded.
run_result run(std::vector<std::string> command) {
    const file_ptr out(std::tmpfile(), std::fclose);
    const file_ptr err(std::tmpfile(), std::fclose);
    if (out == nullptr || err == nullptr) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out.get()), STDOUT_FILENO);
        dup2(fileno(err.get()), STDERR_FILENO);
        setenv("LD_PRELOAD", FAST_CLOCK_PATH, 1);
        // The sanitizer runtime insists on being loaded first, which a preloaded library prevents.
        const char* asan_options = std::getenv("ASAN_OPTIONS");
        const std::string options =
            std::string(asan_options != nullptr ? asan_options : "") + ":verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        std::vector<char*> argv;
        for (std::string& word : command) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wait_status = 0;
    if (pid < 0 || waitpid(pid, &wait_status, 0) != pid) return {};
    run_result result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    result.out = read_all(out.get());
    result.err = read_all(err.get());
    return result;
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

TEST(program, prints_the_whole_table_and_exits_0) {
    const run_result result = run({TIMED_TEST1A_PATH});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expect_table(result.out);
}

TEST(program, runs_clean_under_memcheck) {
    const std::string valgrind = VALGRIND_PATH;
    if (valgrind.empty()) GTEST_SKIP() << "no valgrind, or a sanitizer build";
    const run_result result = run({valgrind, "--quiet", "--error-exitcode=1", "--leak-check=full",
                                   "--errors-for-leak-kinds=definite,indirect", TIMED_TEST1A_PATH});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    expect_table(result.out);
}

struct argument_case {
    const char* name;
    std::vector<std::string> arguments;
    bool accepted;  // prints the usage on stdout and exits 0; otherwise an error on stderr, exit 2
};

class program_arguments : public ::testing::TestWithParam<argument_case> {};

TEST_P(program_arguments, give_the_usage_without_measuring) {
    const argument_case& c = GetParam();
    std::vector<std::string> command{TIMED_TEST1A_PATH};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const run_result result = run(command);
    const std::string usage = run({TIMED_TEST1A_PATH, "--help"}).out;
    EXPECT_NE(usage.find("seven minutes"), std::string::npos) << usage;
    if (c.accepted) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, usage);
        EXPECT_EQ(result.err, "");
    } else {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        const std::size_t end_of_error = result.err.find('\n');
        ASSERT_NE(end_of_error, std::string::npos) << result.err;
        EXPECT_NE(result.err.find("unexpected argument"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.substr(end_of_error + 1), usage);
    }
}

INSTANTIATE_TEST_SUITE_P(
    , program_arguments,
    ::testing::Values(argument_case{"short_help", {"-h"}, true},
                      argument_case{"long_help", {"--help"}, true},
                      argument_case{"help_twice", {"-h", "--help"}, true},
                      argument_case{"unknown_option", {"-v"}, false},
                      argument_case{"word", {"run"}, false}, argument_case{"empty", {""}, false},
                      argument_case{"help_then_other", {"--help", "10"}, false}),
    [](const ::testing::TestParamInfo<argument_case>& info) { return info.param.name; });

}  // namespace
