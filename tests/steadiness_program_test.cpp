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

// The sizes whose ratios a record judges unsound.
std::vector<std::uint32_t> unsound_in(const nlohmann::json& run) {
    std::vector<std::uint32_t> unsound;
    for (const nlohmann::json& m : run.at("analysis").at("measurements")) {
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
        const nlohmann::json& m = run.at("analysis").at("measurements");
        const nlohmann::json& spells = run.at("log").at("spells");
        const std::vector<std::int64_t> changes = changes_in_log(log);
        ASSERT_GE(changes.size(), 5u) << "the clock logged too few changes of speed";
        // The first or last clock second of size i's baseline (spell 2i) or pass (2i + 1).
        const auto seconds = [&](std::size_t i, const char* which, int end) {
            const std::size_t spell = 2 * i + (std::string_view(which) == "clock_seconds");
            return spells.at(spell).at("seconds").at(end).get<std::int64_t>();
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
            // A ratio far from 2 that is sound is another warning, of another rule.
            if (line.rfind("timed_test1a: warning: ", 0) == 0 &&
                line.find(" and no size off the trend or step explains it") == std::string::npos) {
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

// An interleaved run under the phase clock, its seconds made of the process's CPU time, 10 ms at
// full speed, so that each size keeps its real cost; the speed changes every `phase` seconds seen.
nlohmann::json run_under_phase_clock(const std::string& phase) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const scoped_environment cpu_seconds("PHASE_CLOCK_SECOND_US", "10000");
    const scoped_environment phases("PHASE_CLOCK_PHASE", phase);
    // The machine's phases go on from one round's process to the next.
    const scoped_environment carried("PHASE_CLOCK_CARRY", dir.path + "/seen");
    child_options options;
    options.preload = PHASE_CLOCK_PATH;
    const child_result result =
        run_child({program, "--interleave", "--rounds", "19", "--json", file}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    return read_json(file);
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
    // Every 7 seconds seen. A round is 23 or 24 of them (its 22 spells and the wait for the tick
    // that begins it, which may see one more), whatever the machine's speed, so its three changes
    // fall between other sizes each round, and no pair of sizes straddles one in more than 7 of the
    // 19 rounds.
    const nlohmann::json run = run_under_phase_clock("7");
    ASSERT_TRUE(run.is_object()) << "not JSON";
    const nlohmann::json& m = run.at("analysis").at("measurements");
    // Each round's count of the size at `i`, or of the baseline when `i` is 21, in round order.
    const nlohmann::json& spells = run.at("log").at("spells");
    const auto counts_of = [&](std::size_t i) {
        std::vector<std::int64_t> counts;
        for (std::size_t k = 0; k < 19; ++k) {
            const std::size_t at = i == 21 ? (k % 2 == 0 ? 0 : 21) : (k % 2 == 0 ? 1 + i : 20 - i);
            counts.push_back(spells.at(k * 22 + at).at("counts").at(0).get<std::int64_t>());
        }
        return counts;
    };
    const std::vector<bool> baseline_full = at_full_speed(counts_of(21));
    EXPECT_NE(std::count(baseline_full.begin(), baseline_full.end(), false), 0)
        << "no change of speed";
    // Compared where the baseline weighs on a pass as little as it does in a real run from 32
    // items up, a sixteenth or less, and where a pass counts 20 times a second or more.
    int compared = 0;
    int spoiled = 0;  // rounds whose two passes ran at different speeds, with a ratio far off
    for (std::size_t i = 1; i < m.size(); ++i) {
        const std::vector<std::int64_t> counts = counts_of(i);
        const std::vector<double> ratios = m.at(i).at("ratios");
        if (m.at(i).at("ms") < 16 * m.at(i).at("baseline_ms").get<double>() ||
            *std::min_element(counts.begin(), counts.end()) < 20 || ratios.size() != 19) {
            continue;
        }
        ++compared;
        const std::uint32_t size = m.at(i).at("size");
        const std::vector<bool> full = at_full_speed(counts);
        const std::vector<bool> half_full = at_full_speed(counts_of(i - 1));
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

// A kept run of one size, as small as replay_run takes.
std::string small_run() {
    return R"({"context": {}, "log": {"schedule": "default", "sizes": [1], "spells": [)"
           R"({"size": 0, "counts": [5, 6], "cpu_share": 1, "seconds": [0, 2]},)"
           R"({"size": 1, "counts": [3, 4], "cpu_share": 1, "seconds": [2, 4]}]}})";
}

// from the ones slowed are not judged.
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
        EXPECT_EQ(result.err.substr(0, result.err.find('\n') + 1),
                  std::string("replay_run: write error: ") + error + "\n");
        EXPECT_EQ(read_json(replayed).at("analysis").at("unsound_ratios"), 0);
    }
}

// of the 64 levels it may nest.

TEST(replay_run, says_why_it_cannot_write_out_and_exits_3) {
    const scratch_directory dir;
    const std::string file = dir.path + "/run.json";
    const std::string replayed = dir.path + "/missing/replayed.json";
    std::ofstream(file) << small_run();
    const child_result result = run_child({REPLAY_RUN_PATH, file, "--json", replayed});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err,
              "replay_run: the growth of the time per pass cannot be fitted: fewer "
              "than two sizes from 32 up took longer than the baseline\n"
              "replay_run: cannot write '" +
                  replayed + "': No such file or directory\n");
}

}  // namespace
