// The program's judgement of its own figures, run under clocks that script the machine's speed:
// - steadiness: which ratios a run warns of, and records as unsound, when the machine seems to
//   run at one speed, or at half speed for a stretch (a clock that counts calls, exact whatever
//   the load);
// - ratios_under_a_changing_speed: a speed that keeps changing (a clock read from the CPU time)
//   spoils exactly the default run's ratios whose passes straddle a change, and no interleaved
//   ratio;
// - replay_run: a kept run judged again as the program judges it now, and what it refuses;
// - progress_on_a_terminal: what a terminal sees during either sweep.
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
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "json_file.hpp"
#include "named_case.hpp"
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

// The sizes whose ratios a record judges unsound.
std::vector<std::uint32_t> unsound_in(const nlohmann::json& run) {
    std::vector<std::uint32_t> unsound;
    for (const nlohmann::json& m : run.at("measurements")) {
        if (m.at("ratio_sound") == false) unsound.push_back(m.at("size").get<std::uint32_t>());
    }
    return unsound;
}

// Under the counting clock a pass counts as many iterations a second as the baseline, whatever its
// size: every time is zero once the baseline is subtracted, so no growth can be fitted, and the
// line that ends a run says so.
const std::string no_growth =
    "timed_test1a: the growth of the time per pass cannot be fitted: fewer than two sizes from 32 "
    "up took longer than the baseline\n";

const std::string slowed_warnings =
    "timed_test1a: warning: the ratio at size 32 is unsound: the pass at 32 is unsteady: its "
    "per-second counts spread by 100.0% (interquartile range over median); the machine's speed "
    "changed around the pass at 32 (100% just before it, 50% just after)\n"
    "timed_test1a: warning: the ratio at size 64 is unsound: the pass at 32 is unsteady: its "
    "per-second counts spread by 100.0% (interquartile range over median); the machine's speed "
    "changed around the pass at 32 (100% just before it, 50% just after)\n"
    "timed_test1a: warning: the ratio at size 512 is unsound: it divides a pass at 100% speed by "
    "one at 50%\n"
    "timed_test1a: note: the times of sizes 64, 128, 256 were measured at 50% of the run's "
    "fastest speed: they compare with the run's other times and ratios, not with other runs\n"
    "timed_test1a: 3 of 20 ratios are unsound: their two passes were not measured steadily at "
    "one speed (the baseline loop ran at 50% to 100% of its fastest speed)\n"
    "timed_test1a: timed_test1a --interleave measures neighbouring sizes moments apart, at one "
    "speed; or run several times and keep the sound ratios with tools/summarize-runs\n";

TEST(steadiness, a_steady_run_warns_of_nothing_and_records_every_ratio_sound) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const child_result result = run_counted({"--json", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, no_growth);
    EXPECT_EQ(line_count(result.out), 4u + 2 * 21);

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    for (const nlohmann::json& m : run.at("measurements")) {
        SCOPED_TRACE(m.dump());
        EXPECT_EQ(m.at("flags"), nlohmann::json::array());
        EXPECT_EQ(m.at("speed"), 1.0);
        EXPECT_EQ(m.at("pass_speed"), 1.0);
        EXPECT_EQ(m.at("spread"), 0.0);
        EXPECT_EQ(m.at("baseline_spread"), 0.0);
        EXPECT_EQ(m.at("ratio_sound"), m.at("size") == 1 ? nlohmann::json() : nlohmann::json(true));
        EXPECT_EQ(m.at("ratio_reason"), nlohmann::json());
    }
    const nlohmann::json& context = run.at("context");
    EXPECT_EQ(context.at("mode"), "default");
    EXPECT_EQ(context.at("disturbed"), 0);
    EXPECT_EQ(context.at("ratios"), 20);
    EXPECT_EQ(context.at("unsound_ratios"), 0);
    EXPECT_EQ(context.at("slow_sizes"), nlohmann::json::array());
    EXPECT_EQ(context.at("fastest_baseline_count"), 8.0);  // the clock's calls per second
    EXPECT_EQ(context.at("slowest_speed"), 1.0);
    EXPECT_EQ(context.at("spread_threshold"), 0.1);
    EXPECT_EQ(context.at("speed_difference_threshold"), 0.15);
    EXPECT_EQ(context.at("slow_speed_threshold"), 0.85);
    EXPECT_EQ(run.at("growth"), nlohmann::json());
}

TEST(steadiness, a_run_slowed_for_a_stretch_warns_of_the_ratios_across_its_edges) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const scoped_environment slow("COUNTING_CLOCK_SLOW", half_speed_window);
    const child_result result = run_counted({"--json", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, slowed_warnings + no_growth);
    EXPECT_EQ(line_count(result.out), 4u + 2 * 21);

    const nlohmann::json run = read_json(file);
    ASSERT_TRUE(run.is_object()) << "not JSON";
    std::map<std::uint32_t, std::vector<std::string>> expected;
    for (std::uint32_t size = 1; size <= 1048576; size *= 2) expected[size] = {};
    expected[32] = {"pass unsteady", "speed changed"};
    expected[64] = expected[128] = expected[256] = {"slow"};
    EXPECT_EQ(flags_of(run), expected);
    EXPECT_EQ(unsound_in(run), (std::vector<std::uint32_t>{32, 64, 512}));
    EXPECT_EQ(run.at("measurements").at(9).at("ratio_reason"),
              "it divides a pass at 100% speed by one at 50%");
    const nlohmann::json& context = run.at("context");
    EXPECT_EQ(context.at("disturbed"), 0);
    EXPECT_EQ(context.at("unsound_ratios"), 3);
    EXPECT_EQ(context.at("slow_sizes"), (std::vector<std::uint32_t>{64, 128, 256}));
    EXPECT_EQ(context.at("slowest_speed"), 0.5);
}

// The seconds at which the phase clock's log says the speed changed.
std::vector<std::int64_t> changes_in_log(const std::string& path) {
    std::vector<std::int64_t> changes;
    std::ifstream log(path);
    std::string word;
    std::int64_t second = 0;
    std::string speed;
    while (log >> word >> second >> word >> speed) {
        if (second > 0) changes.push_back(second);
    }
    return changes;
}

// Under the phase clock the speed halves and recovers every `phase` seconds. A pass lies between
// the last full second of its own size's baseline and the first full second of the next size's:
// the ratio at N straddles a change when the speed changes anywhere from the first of those
// seconds around the pass at N/2 to the last of those around the pass at N (for the last size,
// to its pass's last full second).
TEST(ratios_under_a_changing_speed,
     of_a_default_run_are_unsound_exactly_where_their_passes_straddle_a_change) {
    for (const char* phase : {"45", "67"}) {
        SCOPED_TRACE(std::string("phases of ") + phase + " seconds");
        const scratch_directory dir;
        const std::string file = dir.path + "/run.json";
        const std::string log = dir.path + "/phases.log";
        const scoped_environment phases("PHASE_CLOCK_PHASE", phase);
        const scoped_environment logged("PHASE_CLOCK_LOG", log);
        child_options options;
        options.preload = PHASE_CLOCK_PATH;
        const child_result result = run_child({program, "--json", file}, options);
        ASSERT_EQ(result.status, 0) << result.err;

        const nlohmann::json run = read_json(file);
        ASSERT_TRUE(run.is_object()) << "not JSON";
        const nlohmann::json& m = run.at("measurements");
        const std::vector<std::int64_t> changes = changes_in_log(log);
        ASSERT_GE(changes.size(), 5u) << "the clock logged too few changes of speed";
        const auto seconds = [&](std::size_t i, const char* which, int end) {
            return m.at(i).at(which).at(end).get<std::int64_t>();
        };
        std::vector<std::uint32_t> straddling;
        std::string warnings;
        for (std::size_t i = 1; i < m.size(); ++i) {
            const std::int64_t from = seconds(i - 1, "baseline_clock_seconds", 1) - 1;
            const std::int64_t to = i + 1 < m.size()
                                        ? seconds(i + 1, "baseline_clock_seconds", 0) + 1
                                        : seconds(i, "clock_seconds", 1) - 1;
            // A change at S lies between the seconds S - 1 and S.
            const bool straddles = std::any_of(changes.begin(), changes.end(),
                                               [&](std::int64_t s) { return from < s && s <= to; });
            if (!straddles) continue;
            const std::uint32_t size = m.at(i).at("size").get<std::uint32_t>();
            straddling.push_back(size);
            warnings += "timed_test1a: warning: the ratio at size " + std::to_string(size) + " ";
        }
        EXPECT_EQ(unsound_in(run), straddling);
        EXPECT_GT(straddling.size(), 0u);
        EXPECT_LT(straddling.size(), 20u);

        // One warning for each, in order, and the count in the summary.
        std::string named;
        for (std::size_t start = 0; start < result.err.size();) {
            const std::size_t end = result.err.find('\n', start);
            const std::string line = result.err.substr(start, end - start);
            if (line.rfind("timed_test1a: warning: ", 0) == 0) {
                named += line.substr(0, line.find(" is unsound: ")) + " ";
                EXPECT_NE(line.find(" is unsound: "), std::string::npos) << line;
            }
            start = end == std::string::npos ? result.err.size() : end + 1;
        }
        EXPECT_EQ(named, warnings);
        EXPECT_NE(result.err.find("timed_test1a: " + std::to_string(straddling.size()) +
                                  " of 20 ratios are unsound: "),
                  std::string::npos)
            << result.err;
    }
}

// An interleaved run under the phase clock, its seconds made of the process's CPU time,
// `second_us` at full speed, so that each size keeps its real cost; the speed changes every
// `phase` seconds ("none": never), and the seconds of `short_seconds` (PHASE_CLOCK_SHORT) are
// shorter.
struct phase_clock_run {
    nlohmann::json record;
    std::vector<std::uint32_t> named;  // the sizes stderr names off the trend
};

phase_clock_run run_under_phase_clock(const std::string& phase,
                                      const std::string& short_seconds = "",
                                      const char* second_us = "10000") {
    phase_clock_run run;
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const scoped_environment cpu_seconds("PHASE_CLOCK_SECOND_US", second_us);
    const scoped_environment phases("PHASE_CLOCK_PHASE", phase);
    const scoped_environment slowed("PHASE_CLOCK_SHORT", short_seconds);
    child_options options;
    options.preload = PHASE_CLOCK_PATH;
    const child_result result = run_child({program, "--interleave", "--json", file}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    run.record = read_json(file);
    for (std::size_t start = 0; start < result.err.size();) {
        const std::size_t end = result.err.find('\n', start);
        const std::string line = result.err.substr(start, end - start);
        unsigned size = 0;
        if (std::sscanf(line.c_str(), "timed_test1a: warning: the time at size %u", &size) == 1) {
            EXPECT_NE(line.find(" the trend of its neighbours "), std::string::npos) << line;
            run.named.push_back(size);
        }
        start = end == std::string::npos ? result.err.size() : end + 1;
    }
    return run;
}

// Which spells of one size (or of the baseline) ran at full speed, read from their counts: under
// the phase clock a spell at half speed counts half the iterations of one at full speed, far more
// than a busy machine moves a count of CPU time.
std::vector<bool> at_full_speed(const std::vector<std::int64_t>& counts) {
    const std::int64_t most = *std::max_element(counts.begin(), counts.end());
    std::vector<bool> full;
    for (const std::int64_t count : counts) full.push_back(4 * count > 3 * most);
    return full;
}

// An interleaved run measures the two passes of each ratio a second apart and takes the median
// over its rounds: a round in which the speed changed between them gives an outlying ratio, which
// the median sets aside. So each ratio is that of the rounds whose two passes ran at one speed.
// Both come from the same rounds, so a busy machine moves them together.
TEST(ratios_under_a_changing_speed, hold_in_an_interleaved_run) {
    // Every 7 seconds, so that each round of 22 sees three changes, each between other sizes.
    const nlohmann::json run = run_under_phase_clock("7").record;
    ASSERT_TRUE(run.is_object()) << "not JSON";
    const nlohmann::json& m = run.at("measurements");
    const std::vector<bool> baseline_full = at_full_speed(m.at(0).at("baseline_counts"));
    EXPECT_NE(std::count(baseline_full.begin(), baseline_full.end(), false), 0)
        << "no change of speed";
    // Compared where the baseline weighs on a pass as little as it does in a real run from 32
    // items up, a sixteenth or less, and where a pass counts 20 times a second or more.
    int compared = 0;
    int spoiled = 0;  // rounds whose two passes ran at different speeds, with a ratio far off
    for (std::size_t i = 1; i < m.size(); ++i) {
        const std::vector<std::int64_t> counts = m.at(i).at("counts");
        const std::vector<double> ratios = m.at(i).at("ratios");
        if (m.at(i).at("ms") < 16 * m.at(i).at("baseline_ms").get<double>() ||
            *std::min_element(counts.begin(), counts.end()) < 20 || ratios.size() != 19) {
            continue;
        }
        ++compared;
        const std::uint32_t size = m.at(i).at("size");
        const std::vector<bool> full = at_full_speed(counts);
        const std::vector<bool> half_full = at_full_speed(m.at(i - 1).at("counts"));
        std::vector<double> one_speed;
        std::vector<double> two_speeds;
        for (std::size_t k = 0; k < 19; ++k) {
            (full[k] == half_full[k] ? one_speed : two_speeds).push_back(ratios[k]);
        }
        ASSERT_GE(one_speed.size(), 10u) << "size " << size;
        std::sort(one_speed.begin(), one_speed.end());
        const double expected =
            one_speed.size() % 2 == 1
                ? one_speed[one_speed.size() / 2]
                : (one_speed[one_speed.size() / 2 - 1] + one_speed[one_speed.size() / 2]) / 2;
        const double ratio = m.at(i).at("ratio");
        EXPECT_NEAR(ratio / expected, 1.0, 0.1)
            << "size " << size << ": " << ratio << " over all rounds, " << expected
            << " over the rounds at one speed";
        for (const double r : two_speeds) spoiled += r > 1.5 * expected || r < expected / 1.5;
    }
    EXPECT_GE(compared, 3);
    EXPECT_GT(spoiled, 0) << "no round's ratio was spoiled by a change of speed";
}

// An interleaved run measures one spell a second of the phase clock: in an ascending round the
// baseline, then the 21 sizes from the smallest; in a descending one the sizes from the largest,
// then the baseline. It waits for second 1, moves its arrays, and begins each round at the tick
// after that: so the rounds begin at second 2, 23 seconds apart. The residues, over a pair of
// rounds, of the seconds in which the size at `index` (from 0) is measured.
std::string seconds_of_size(std::size_t index) {
    return std::to_string(3 + index) + "," + std::to_string(45 - index);
}

// The sizes at `first` (an index) and above.
std::string seconds_of_sizes_from(std::size_t first) {
    std::string list;
    for (std::size_t i = first; i < 21; ++i) list += (list.empty() ? "" : ",") + seconds_of_size(i);
    return list;
}

bool names(const phase_clock_run& run, std::uint32_t size) {
    return std::find(run.named.begin(), run.named.end(), size) != run.named.end();
}

// The pass at 256 items (index 8) is made to seem 25% slower in every round: that size alone is
// named and left out of the fit, whose exponent stays that of the run without it. Every size from
// 256 up made 50% slower is a step, and names none. A real workload is timed, so the sizes far
// from the ones slowed are not judged.
TEST(growth_under_slowed_sizes, names_a_size_slowed_in_every_round_but_not_a_step) {
    if (SANITIZED_BUILD) {
        GTEST_SKIP()
            << "under the sanitizers, moving the arrays outlasts a second of the clock, so "
               "the rounds do not begin at the seconds counted here";
    }
    // Seconds of 40 ms, so that moving the arrays before a round (about 10 ms) ends within the
    // second in which it began, and the rounds begin at the seconds counted below.
    const char* second_us = "40000";
    const phase_clock_run plain = run_under_phase_clock("none", "", second_us);
    const phase_clock_run spike =
        run_under_phase_clock("none", "46:" + seconds_of_size(8) + ":0.8", second_us);
    const phase_clock_run step =
        run_under_phase_clock("none", "46:" + seconds_of_sizes_from(8) + ":0.67", second_us);
    ASSERT_TRUE(plain.record.is_object() && spike.record.is_object() && step.record.is_object());

    for (const std::uint32_t size : {128u, 256u, 512u}) {
        EXPECT_FALSE(names(plain, size)) << size << " named without a slowed size";
        EXPECT_FALSE(names(step, size)) << size << " named at a step";
    }
    EXPECT_EQ(std::count(spike.named.begin(), spike.named.end(), 256u), 1);
    EXPECT_FALSE(names(spike, 128));
    EXPECT_FALSE(names(spike, 512));
    const nlohmann::json& at_256 = spike.record.at("measurements").at(8);
    EXPECT_EQ(at_256.at("off_trend"), true);
    // A whole iteration 25% slower is a pass more than 25% slower, the baseline subtracted.
    EXPECT_GT(at_256.at("trend_deviation").get<double>(), 0.2);
    // Most rounds, not all: on a busy machine a round may begin a second late, its spells
    // then falling one second off the slowed ones.
    EXPECT_GE(at_256.at("trend_rounds").get<int>(), 15);
    const nlohmann::json& growth = spike.record.at("growth");
    const std::vector<std::uint32_t> excluded = growth.at("excluded");
    EXPECT_EQ(std::count(excluded.begin(), excluded.end(), 256u), 1) << growth.dump();
    EXPECT_NEAR(growth.at("exponent").get<double>(),
                plain.record.at("growth").at("exponent").get<double>(), 0.03);
}

TEST(replay_run, judges_a_kept_run_as_the_program_does_now) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const std::string replayed = dir.path + "/replayed.json";
    {
        const scoped_environment slow("COUNTING_CLOCK_SLOW", half_speed_window);
        ASSERT_EQ(run_counted({"--json", file}).status, 0);
    }
    const nlohmann::json judged = read_json(file);
    ASSERT_TRUE(judged.is_object()) << "not JSON";
    // As an older program kept its runs: without the ratios' verdicts, judged by its own rule.
    nlohmann::json kept = judged;
    for (nlohmann::json& m : kept.at("measurements")) {
        for (const char* key :
             {"speed_before", "speed_after", "pass_speed", "ratio_sound", "ratio_reason"}) {
            m.erase(key);
        }
        m["flags"] = {"other speed"};
    }
    nlohmann::json& context = kept.at("context");
    for (const char* key :
         {"ratios", "unsound_ratios", "slow_sizes", "speed_difference_threshold"}) {
        context.erase(key);
    }
    context["unsteady"] = 2;
    context["other_speed"] = 4;
    context["flagged_sizes"] = 5;
    context["speed_change_threshold"] = 0.1;
    std::ofstream(file) << kept.dump();

    const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              slowed_warnings + "replay_run: " + file + ": 3 of 20 ratios unsound: 32, 64, 512\n");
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

// A kept run of two steady sizes, as small as replay_run takes, with `change` made to it.
std::string small_run(void (*change)(nlohmann::json&) = nullptr) {
    const std::vector<std::int64_t> counts{5, 100, 100, 100, 100, 100, 100, 100, 100, 100};
    nlohmann::json run = {{"context", nlohmann::json::object()},
                          {"measurements", nlohmann::json::array()}};
    for (const int size : {1, 2}) {
        run["measurements"].push_back(
            {{"size", size}, {"counts", counts}, {"baseline_counts", counts}});
    }
    if (change != nullptr) change(run);
    return run.dump();
}

// A summary that cannot be written is said so on stderr, with status 1; OUT is still written.
TEST(replay_run, lost_output_is_reported_with_status_1) {
    const std::pair<child_output, const char*> outputs[] = {
        {child_output::dev_full, "No space left on device"},
        {child_output::closed, "Bad file descriptor"}};
    for (const auto& [output, error] : outputs) {
        SCOPED_TRACE(error);
        const scratch_directory dir;
        const std::string file = dir.path + "/run.json";
        const std::string replayed = dir.path + "/replayed.json";
        std::ofstream(file) << small_run();
        child_options options;
        options.output = output;
        const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string("replay_run: write error: ") + error + "\n");
        EXPECT_EQ(read_json(replayed).at("context").at("unsound_ratios"), 0);
    }
}

// A kept run with an extra field nested in `levels` arrays, below the record's own object.
std::string nested_run(std::size_t levels) {
    std::string text = small_run();
    text.pop_back();  // its closing brace
    return text + R"(,"extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

struct replay_case : named_case {
    std::string run;
    int status;
    std::string why;  // after "cannot read 'RUN' as a run: "; "" when it is judged
};

class replay_run_of : public ::testing::TestWithParam<replay_case> {};

// OUT is written whole or not at all: a refused run leaves the old OUT as it was.
TEST_P(replay_run_of, judges_only_a_sound_run_and_writes_out_whole_or_not_at_all) {
    const replay_case& c = GetParam();
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const std::string replayed = dir.path + "/replayed.json";
    std::ofstream(file) << c.run;
    std::ofstream(replayed) << "the old record\n";
    const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed});
    EXPECT_EQ(result.status, c.status);
    std::vector<std::string> files = dir.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"replayed.json", "run.json"}));
    if (c.why.empty()) {
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_json(replayed).at("context").at("unsound_ratios"), 0);
    } else {
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "replay_run: cannot read '" + file + "' as a run: " + c.why + "\n");
        std::ifstream old(replayed);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old record\n");
    }
}

// Each case: {name, the run, the status, why it is refused}. The record's own object is the first
// of the 64 levels it may nest.
INSTANTIATE_TEST_SUITE_P(
    , replay_run_of,
    ::testing::Values(
        replay_case{"nested_64_levels", nested_run(63), 0, ""},
        replay_case{"nested_65_levels", nested_run(64), 3, "it nests deeper than 64 levels"},
        replay_case{"nested_200001_levels", nested_run(200000), 3,
                    "it nests deeper than 64 levels"},
        replay_case{"interleaved_run",
                    small_run([](nlohmann::json& run) { run["context"]["mode"] = "interleaved"; }),
                    2,
                    "it is an interleaved run, whose ratios were judged over its rounds when it "
                    "was made"},
        replay_case{"size_of_minus_1",
                    small_run([](nlohmann::json& run) { run["measurements"][0]["size"] = -1; }), 2,
                    "measurement 1's size -1 is not a whole number from 1 to 4294967295"},
        replay_case{"size_of_2_to_the_40", small_run([](nlohmann::json& run) {
                        run["measurements"][1]["size"] = std::uint64_t{1} << 40;
                    }),
                    2,
                    "measurement 2's size 1099511627776 is not a whole number from 1 to "
                    "4294967295"},
        replay_case{
            "count_of_1e30",
            small_run([](nlohmann::json& run) { run["measurements"][1]["counts"][3] = 1e30; }), 2,
            "measurement 2's counts 1e+30 is not a whole number from 0 to "
            "9223372036854775807"},
        replay_case{"baseline_count_of_2_to_the_63", small_run([](nlohmann::json& run) {
                        run["measurements"][0]["baseline_counts"][1] = std::uint64_t{1} << 63;
                    }),
                    2,
                    "measurement 1's baseline_counts 9223372036854775808 is not a whole number "
                    "from 0 to 9223372036854775807"}),
    case_name);

TEST(replay_run, says_why_it_cannot_write_out_and_exits_1) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const std::string replayed = dir.path + "/missing/replayed.json";
    std::ofstream(file) << small_run();
    const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "replay_run: cannot write '" + replayed + "': No such file or directory\n");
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

TEST(progress_on_a_terminal, names_each_measurement_and_is_erased_before_each_table_line) {
    const std::string table = run_counted({}).out;
    const terminal_result result = run_on_a_terminal();
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(result.written, &shown, &rest));
    EXPECT_EQ(rest, table + no_growth);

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

TEST(progress_on_a_terminal, names_each_round_of_an_interleaved_run_and_is_erased_at_the_end) {
    const std::string table = run_counted({"--interleave"}).out;
    const terminal_result result = run_on_a_terminal({"--interleave"});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(result.written, &shown, &rest, /*rewritten=*/true));
    EXPECT_EQ(rest, table + no_growth);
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
