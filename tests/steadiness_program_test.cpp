// Runs the built benchmark under a clock that counts calls instead of time, so that its per-second
// counts are exact whatever the load of the machine: a steady run, and a run in which the machine
// seems to run at half speed for a stretch. Also replay_run on the same record, and the progress
// line on a terminal.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "scratch_directory.hpp"

namespace {

const std::string program = TIMED_TEST1A_PATH;

// Each measurement lasts ten seconds of the counting clock, the first starting at second 0: the
// baseline of the size 2^k spans seconds 20k to 20k + 10, its pass the ten after. This window
// begins halfway through the pass of 32 and ends halfway through the baseline of 512.
const std::string half_speed_window = "115-184";

// Sets an environment variable, which a child inherits, for the life of the object.
class scoped_environment {
public:
    scoped_environment(const char* name, const std::string& value) : name(name) {
        setenv(name, value.c_str(), 1);
    }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;
    ~scoped_environment() { unsetenv(name); }

private:
    const char* name;
};

child_result run_counted(std::vector<std::string> arguments) {
    child_options options;
    options.preload = COUNTING_CLOCK_PATH;
    arguments.insert(arguments.begin(), program);
    return run_child(std::move(arguments), options);
}

nlohmann::json read_json(const std::string& path) {
    std::ifstream file(path);
    return nlohmann::json::parse(file, nullptr, /*allow_exceptions=*/false);
}

std::size_t line_count(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The flags of each measurement in a record, by size.
std::map<std::uint32_t, std::vector<std::string>> flags_of(const nlohmann::json& run) {
    std::map<std::uint32_t, std::vector<std::string>> flags;
    for (const nlohmann::json& m : run.at("measurements")) {
        flags[m.at("size").get<std::uint32_t>()] = m.at("flags").get<std::vector<std::string>>();
    }
    return flags;
}

const std::string slowed_warnings =
    "timed_test1a: warning: size 32 pass unsteady: its per-second counts spread by 100.0% "
    "(interquartile range over median)\n"
    "timed_test1a: warning: size 32 pass measured at another speed: the baseline loop ran at 100% "
    "of its fastest speed before it and 50% after it\n"
    "timed_test1a: warning: size 64 pass measured at another speed: the baseline loop ran at 50% "
    "of its fastest speed before it and 50% after it\n"
    "timed_test1a: warning: size 128 pass measured at another speed: the baseline loop ran at 50% "
    "of its fastest speed before it and 50% after it\n"
    "timed_test1a: warning: size 256 pass measured at another speed: the baseline loop ran at 50% "
    "of its fastest speed before it and 100% after it\n"
    "timed_test1a: warning: size 512 baseline unsteady: its per-second counts spread by 50.0% "
    "(interquartile range over median)\n"
    "timed_test1a: the machine's speed changed (the baseline loop ran at 50% to 100% of its "
    "fastest speed); 5 of 21 sizes were measured unsteadily or at another speed: their times, and "
    "the ratios that use them, are not comparable with the others\n"
    "timed_test1a: run again on a quieter machine, or run several times and keep the steady "
    "figures with tools/summarize-runs\n";

TEST(steadiness, a_steady_run_warns_of_nothing_and_records_no_flag) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const child_result result = run_counted({"--json", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(line_count(result.out), 4u + 2 * 21);

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    for (const nlohmann::json& m : run.at("measurements")) {
        SCOPED_TRACE(m.dump());
        EXPECT_EQ(m.at("flags"), nlohmann::json::array());
        EXPECT_EQ(m.at("speed"), 1.0);
        EXPECT_EQ(m.at("spread"), 0.0);
        EXPECT_EQ(m.at("baseline_spread"), 0.0);
    }
    const nlohmann::json& context = run.at("context");
    EXPECT_EQ(context.at("disturbed"), 0);
    EXPECT_EQ(context.at("unsteady"), 0);
    EXPECT_EQ(context.at("other_speed"), 0);
    EXPECT_EQ(context.at("flagged_sizes"), 0);
    EXPECT_EQ(context.at("fastest_baseline_count"), 8.0);  // the clock's calls per second
    EXPECT_EQ(context.at("slowest_speed"), 1.0);
    EXPECT_EQ(context.at("spread_threshold"), 0.05);
    EXPECT_EQ(context.at("speed_change_threshold"), 0.1);
    EXPECT_EQ(context.at("slow_speed_threshold"), 0.85);
}

TEST(steadiness, a_run_slowed_for_a_stretch_warns_of_the_sizes_in_and_at_the_edges_of_it) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const scoped_environment slow("COUNTING_CLOCK_SLOW", half_speed_window);
    const child_result result = run_counted({"--json", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, slowed_warnings);
    EXPECT_EQ(line_count(result.out), 4u + 2 * 21);

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    std::map<std::uint32_t, std::vector<std::string>> expected;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) expected[size] = {};
    expected[32] = {"pass unsteady", "other speed"};
    expected[64] = expected[128] = expected[256] = {"other speed"};
    expected[512] = {"baseline unsteady"};
    EXPECT_EQ(flags_of(run), expected);
    const nlohmann::json& context = run.at("context");
    EXPECT_EQ(context.at("disturbed"), 0);
    EXPECT_EQ(context.at("unsteady"), 2);
    EXPECT_EQ(context.at("other_speed"), 4);
    EXPECT_EQ(context.at("flagged_sizes"), 5);
    EXPECT_EQ(context.at("slowest_speed"), 0.5);
}

TEST(replay_run, judges_a_kept_run_as_the_program_did) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const std::string replayed = dir.path + "/replayed.json";
    {
        const scoped_environment slow("COUNTING_CLOCK_SLOW", half_speed_window);
        ASSERT_EQ(run_counted({"--json", file}).status, 0);
    }
    const nlohmann::json judged = read_json(file);
    ASSERT_TRUE(judged.is_object()) << "not JSON";
    // Without the judgement, as an older program kept its runs.
    nlohmann::json kept = judged;
    for (nlohmann::json& m : kept.at("measurements")) {
        for (const char* key : {"flags", "speed", "spread", "baseline_spread"}) m.erase(key);
    }
    std::ofstream(file) << kept.dump();

    const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, slowed_warnings + "replay_run: " + file +
                              ": 5 of 21 sizes flagged: 32, 64, 128, 256, 512\n");
    EXPECT_EQ(read_json(replayed), judged);
}

TEST(replay_run, refuses_a_file_that_is_not_a_run) {
    const scratch_directory dir;
    const std::string file = dir.path + "/not-a-run.json";
    std::ofstream(file) << R"({"measurements": [{"size": 1}]})";
    const child_result result = run_child({REPLAY_RUN_PATH, file});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("replay_run: cannot read '" + file + "' as a run: ", 0), 0u)
        << result.err;
}

// One size of an interleaved run: its ratio, its time, the baseline's, and its fewest passes in
// a round.
struct interleaved_size {
    double ratio = 0.0;
    double ms = 0.0;
    double baseline_ms = 0.0;
    std::int64_t fewest = 0;
};

// An interleaved run under the phase clock, its seconds made of the process's CPU time, 10 ms at
// full speed, so that each size keeps its real cost; the speed changes every `phase` seconds
// ("none": never). Also the lowest and the highest baseline count of its rounds.
struct interleaved_under_phases {
    std::map<std::uint32_t, interleaved_size> sizes;
    std::int64_t slowest_baseline = 0;
    std::int64_t fastest_baseline = 0;
};

interleaved_under_phases run_interleaved_under_phases(const std::string& phase) {
    interleaved_under_phases run;
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const scoped_environment cpu_seconds("PHASE_CLOCK_SECOND_US", "10000");
    const scoped_environment phases("PHASE_CLOCK_PHASE", phase);
    child_options options;
    options.preload = PHASE_CLOCK_PATH;
    const child_result result = run_child({program, "--interleave", "--json", file}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    const nlohmann::json record = read_json(file);
    if (!record.is_object()) return run;
    for (const nlohmann::json& m : record.at("measurements")) {
        if (!m.at("ratio").is_number()) continue;
        const std::vector<std::int64_t> counts = m.at("counts");
        run.sizes[m.at("size")] = {m.at("ratio"), m.at("ms"), m.at("baseline_ms"),
                                   *std::min_element(counts.begin(), counts.end())};
    }
    const std::vector<std::int64_t> baselines = record.at("measurements")[0].at("baseline_counts");
    run.slowest_baseline = *std::min_element(baselines.begin(), baselines.end());
    run.fastest_baseline = *std::max_element(baselines.begin(), baselines.end());
    return run;
}

TEST(interleaved, ratios_hold_while_the_machine_keeps_changing_speed) {
    const interleaved_under_phases steady = run_interleaved_under_phases("none");
    // Every 7 seconds, so that each round of 22 sees three changes, each between other sizes.
    const interleaved_under_phases changing = run_interleaved_under_phases("7");
    EXPECT_GT(changing.fastest_baseline, 1.6 * changing.slowest_baseline) << "no change of speed";
    // Compared where the baseline weighs on a pass as little as it does in a real run from 32
    // items up (6 ns against 250 ns or more), here a sixteenth or less, since the clock's own reads
    // make the baseline about 1.3 us; and where a pass counts 20 times a second or more. That is
    // 2048 items to 32768 in a Release build, 512 to 4096 under the sanitizers. There the two
    // runs' medians came within 2% of each other in trials; a ratio that divides a pass at full
    // speed by one at half is off by a factor of two.
    int compared = 0;
    for (const auto& [size, s] : steady.sizes) {
        if (s.ms < 16 * s.baseline_ms || s.fewest < 20) continue;
        ++compared;
        ASSERT_EQ(changing.sizes.count(size), 1u) << size;
        const double ratio = changing.sizes.at(size).ratio;
        EXPECT_NEAR(ratio / s.ratio, 1.0, 0.1)
            << "size " << size << ": " << ratio << " under changes of speed, " << s.ratio
            << " without";
    }
    EXPECT_GE(compared, 3);
}

// What a child wrote to a terminal that was both its standard output and its error.
struct terminal_result {
    int status = -1;
    std::string written;
};

// Runs the program under the counting clock with a pseudo-terminal as stdout and stderr, in raw
// mode, so that the bytes read are the bytes written.
terminal_result run_on_a_terminal(std::vector<std::string> arguments = {}) {
    terminal_result result;
    int terminal = -1;
    int child_side = -1;
    if (openpty(&terminal, &child_side, nullptr, nullptr, nullptr) != 0) return result;
    termios mode{};
    tcgetattr(child_side, &mode);
    cfmakeraw(&mode);
    tcsetattr(child_side, TCSANOW, &mode);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        close(terminal);
        child_options options;
        options.preload = COUNTING_CLOCK_PATH;
        arguments.insert(arguments.begin(), program);
        child_process_detail::exec_child(arguments, options, child_side, child_side);
    }
    close(child_side);
    // Read to the end: once the child has exited and its output is read, reads fail with EIO.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
    pollfd end{terminal, POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&end, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;
        result.written.append(buffer, static_cast<std::size_t>(n));
    }
    close(terminal);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}

// Splits what a terminal got into the progress lines, each "\r" text "\033[K", their erasures,
// "\r\033[K", and everything else, which must never be written over a progress line. Unless
// `rewritten`, each line shown is erased before the next.
void split_progress(const std::string& s, std::vector<std::string>* shown, std::string* rest,
                    bool rewritten = false) {
    bool showing = false;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '\r') {
            ASSERT_FALSE(showing) << "written over the progress line: " << s.substr(i, 60);
            *rest += s[i++];
            continue;
        }
        const std::size_t end = s.find("\033[K", i);
        ASSERT_NE(end, std::string::npos) << s.substr(i, 60);
        const std::string text = s.substr(i + 1, end - i - 1);
        ASSERT_TRUE(text.empty() ? showing : !showing || rewritten)
            << "erased none, or shown twice, at byte " << i << ": "
            << testing::PrintToString(s.substr(i > 40 ? i - 40 : 0, 120));
        if (!text.empty()) shown->push_back(text);
        showing = !text.empty();
        i = end + 3;
    }
    EXPECT_FALSE(showing) << "the last progress line was left standing";
}

TEST(progress_line, on_a_terminal_names_each_measurement_and_is_erased_before_each_table_line) {
    const std::string table = run_counted({}).out;
    const terminal_result result = run_on_a_terminal();
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(result.written, &shown, &rest));
    EXPECT_EQ(rest, table);

    ASSERT_EQ(shown.size(), 42u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::string measured = std::to_string(1u << (i / 2)) +
                                     (i % 2 == 0 ? " baseline" : " pass") + " (" +
                                     std::to_string(i + 1) + " of 42), about ";
        EXPECT_EQ(shown[i].rfind("timed_test1a: size " + measured, 0), 0u) << shown[i];
    }
    EXPECT_EQ(shown.front(), "timed_test1a: size 1 baseline (1 of 42), about 7 min left");
    EXPECT_EQ(shown.back(), "timed_test1a: size 1048576 pass (42 of 42), about 10 s left");
}

TEST(progress_line, on_a_terminal_names_each_round_of_an_interleaved_run_and_is_erased_at_the_end) {
    const std::string table = run_counted({"--interleave"}).out;
    const terminal_result result = run_on_a_terminal({"--interleave"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(result.written, &shown, &rest, /*rewritten=*/true));
    EXPECT_EQ(rest, table);
    ASSERT_EQ(shown.size(), 19u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(
            shown[i].rfind("timed_test1a: round " + std::to_string(i + 1) + " of 19, about ", 0),
            0u)
            << shown[i];
    }
    EXPECT_EQ(shown.back(), "timed_test1a: round 19 of 19, about 22 s left");
}

}  // namespace
