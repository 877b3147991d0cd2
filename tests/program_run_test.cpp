// timed_test1a and replay_run run whole, in-process, under the counted clock: the table and the
// closing lines of both schedules as the program has always written them, the record, the replay
// of a record, the options and what each refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "counted_clock.hpp"
#include "json_file.hpp"
#include "named_case.hpp"
#include "processes.hpp"
#include "program.hpp"
#include "record.hpp"
#include "refusing_buffer.hpp"
#include "scratch_directory.hpp"
#include "test1a_shape.hpp"

namespace {

// The keys that kept records and the tools read, each holding its threshold.
TEST(record_thresholds, hold_each_of_the_limits_under_its_key) {
    const test1a::thresholds& l = test1a::limits;
    EXPECT_EQ(test1a::thresholds_json(),
              nlohmann::json({{"cpu_share", l.cpu_share},
                              {"spread", l.spread},
                              {"speed_difference", l.speed_difference},
                              {"slow_speed", l.slow_speed},
                              {"ratio_spread", l.ratio_spread},
                              {"trend_deviation", l.trend_deviation},
                              {"trend_rounds_share", l.trend_rounds_share},
                              {"trend_compensation", l.trend_compensation},
                              {"linear_low", l.linear_low},
                              {"linear_high", l.linear_high},
                              {"ratio_interval_level", l.ratio_interval_level},
                              {"settled_width", l.settled_width},
                              {"settled_rounds", l.settled_rounds},
                              {"odd_round", l.odd_round}}));
}

std::string fixture(const std::string& name) {
    std::ifstream file(std::string(FIXTURES_PATH) + "/counting_clock/" + name);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct ran {
    int status;
    std::string out;
    std::string err;
};

ran run_program(const std::vector<std::string_view>& arguments, std::int64_t slow_first = -1,
                std::int64_t slow_last = -1) {
    restart_counted_clock(slow_first, slow_last);
    std::ostringstream out;
    std::ostringstream err;
    const int status =
        test1a::timed_test1a(arguments, {out, err}, {&counted_clock, &counted_usage}, {"Release"});
    return {status, out.str(), err.str()};
}

ran replay(const std::vector<std::string_view>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = test1a::replay_run(arguments, {out, err});
    return {status, out.str(), err.str()};
}

// Each case: a run's arguments, the seconds it runs at half speed, and the files that hold what
// it wrote before its measuring and its judging were taken apart.
struct kept_output_case : named_case {
    std::vector<std::string_view> arguments;
    std::int64_t slow_first;
    std::int64_t slow_last;
    const char* kept;
};

class kept_output : public ::testing::TestWithParam<kept_output_case> {};

TEST_P(kept_output, is_written_byte_for_byte) {
    const kept_output_case& c = GetParam();
    const ran r = run_program(c.arguments, c.slow_first, c.slow_last);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, fixture(std::string(c.kept) + ".out"));
    EXPECT_EQ(r.err, fixture(std::string(c.kept) + ".err"));
}

// The baseline of size 2^k spans counted seconds 20k to 20k + 10, its pass the ten after: this
// window begins halfway through the pass of 32 and ends halfway through the baseline of 512.
INSTANTIATE_TEST_SUITE_P(
    , kept_output,
    ::testing::Values(kept_output_case{"default", {}, -1, -1, "default"},
                      kept_output_case{
                          "interleaved", {"--interleave", "--rounds", "19"}, -1, -1, "interleaved"},
                      kept_output_case{"half_speed_for_a_stretch", {}, 115, 184, "slowed"}),
    case_name);

// Replays the record at `path` of the run `r`: the table as the run printed it (without its
// header), the same closing lines under replay_run's own name, and a record with the same log and
// analysis.
void expect_replayed_as_run(const ran& r, const std::string& path) {
    const std::string again = path + ".again";
    const ran rr = replay({path, "--json", again});
    ASSERT_EQ(rr.status, 0) << rr.err;
    EXPECT_EQ(rr.out, r.out.substr(r.out.find("Baseline time")));
    std::string err = r.err;
    for (std::size_t at = 0; (at = err.find("timed_test1a: ", at)) != std::string::npos;) {
        err.replace(at, 14, "replay_run: ");
        at += 12;
    }
    EXPECT_EQ(rr.err, err);
    const nlohmann::json record = read_json(path);
    const nlohmann::json replayed = read_json(again);
    EXPECT_EQ(replayed.at("log"), record.at("log"));
    EXPECT_EQ(replayed.at("analysis"), record.at("analysis"));
}

TEST(record, keeps_the_log_and_the_analysis_and_replays_to_the_same_lines) {
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    const ran r = run_program({"--json", path}, 115, 184);
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json record = read_json(path);
    ASSERT_TRUE(record.is_object());
    EXPECT_EQ(record.at("context").at("build_type"), "Release");
    EXPECT_EQ(record.at("context").at("arguments"), nlohmann::json({"--json", path}));
    const nlohmann::json& log = record.at("log");
    EXPECT_EQ(log.at("schedule"), "default");
    EXPECT_EQ(log.at("sizes").size(), 21u);
    ASSERT_EQ(log.at("spells").size(), 42u);
    EXPECT_EQ(log.at("spells")[0].at("size"), 0);
    EXPECT_EQ(log.at("spells")[1].at("size"), 1);
    EXPECT_EQ(log.at("spells")[1].at("counts").size(), 10u);
    const nlohmann::json& analysis = record.at("analysis");
    EXPECT_EQ(analysis.at("unsound_ratios"), 3);
    EXPECT_EQ(analysis.at("slow_sizes"), nlohmann::json({64, 128, 256}));
    const nlohmann::json& m32 = analysis.at("measurements")[5];
    EXPECT_EQ(m32.at("size"), 32);
    EXPECT_EQ(m32.at("ratio_sound"), false);
    EXPECT_EQ(m32.at("flags"), nlohmann::json({"pass unsteady", "speed changed"}));
    EXPECT_EQ(m32.at("samples_ms").size(), 9u);  // the full seconds the judgement rests on

    expect_replayed_as_run(r, path);
}

TEST(record, of_an_interleaved_run_keeps_its_rounds_and_how_many_and_replays_to_the_same_lines) {
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    const ran r = run_program({"--interleave", "--rounds", "3", "--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json record = read_json(path);
    EXPECT_EQ(record.at("log").at("schedule"), "interleaved");
    EXPECT_EQ(record.at("log").at("spells").size(), 3u * 22);
    EXPECT_EQ(record.at("analysis").at("rounds"), 3);
    EXPECT_EQ(record.at("context").at("placement"), "fresh places in one process each round");
    expect_replayed_as_run(r, path);
}

// `--json -` puts the record on stdout in place of the table, for either program, and makes no
// file of that name.
TEST(record, to_json_dash_is_written_on_stdout_instead_of_the_table) {
    for (const std::vector<std::string_view>& schedule :
         {std::vector<std::string_view>{}, {"--interleave", "--rounds", "3"}}) {
        scratch_directory dir;
        const std::string path = dir.path + "/run.json";
        std::vector<std::string_view> to_file = schedule;
        to_file.insert(to_file.end(), {"--json", path});
        std::vector<std::string_view> to_stdout = schedule;
        to_stdout.insert(to_stdout.end(), {"--json", "-"});
        const ran kept = run_program(to_file);
        const ran piped = run_program(to_stdout);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, kept.err);
        nlohmann::json record = nlohmann::json::parse(piped.out);  // no table before it
        nlohmann::json expected = read_json(path);
        for (nlohmann::json* log : {&record.at("log"), &expected.at("log")}) {
            for (nlohmann::json& spell : log->at("spells")) spell.erase("cpu");  // the machine's
        }
        EXPECT_EQ(record.at("log"), expected.at("log"));
        EXPECT_EQ(record.at("analysis"), expected.at("analysis"));
        EXPECT_EQ(record.at("context").at("arguments").back(), "-");

        const std::string again = dir.path + "/again.json";
        ASSERT_EQ(replay({path, "--json", again}).status, 0);
        const ran replayed = replay({path, "--json", "-"});
        EXPECT_EQ(replayed.status, 0) << replayed.err;
        std::ifstream file(again);
        EXPECT_EQ(replayed.out, std::string(std::istreambuf_iterator<char>(file), {}));
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"again.json", "run.json"}));
    }
}

// Each case: arguments the program refuses before it measures, and the line that says why.
struct refusal_case : named_case {
    std::vector<std::string_view> arguments;
    const char* says;
};

class refused_arguments : public ::testing::TestWithParam<refusal_case> {};

TEST_P(refused_arguments, end_with_the_reason_the_usage_and_status_2) {
    const refusal_case& c = GetParam();
    const ran r = run_program(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), std::string("timed_test1a: ") + c.says + "\n");
    EXPECT_NE(r.err.find("Usage: timed_test1a"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    , refused_arguments,
    ::testing::Values(
        refusal_case{"rounds_without_interleave",
                     {"--rounds", "3"},
                     "option '--rounds' counts the rounds of '--interleave'"},
        refusal_case{"no_rounds",
                     {"--interleave", "--rounds", "0"},
                     "option '--rounds' needs a count from 1 to 999, not '0'"},
        refusal_case{"too_many_rounds",
                     {"--interleave", "--rounds", "1000"},
                     "option '--rounds' needs a count from 1 to 999, not '1000'"},
        refusal_case{"rounds_not_a_count",
                     {"--interleave", "--rounds", "3x"},
                     "option '--rounds' needs a count from 1 to 999, not '3x'"},
        refusal_case{"rounds_forgotten",
                     {"--rounds", "--interleave"},
                     "option '--rounds' needs a count, not '--interleave' (a count that begins "
                     "with '--' is written after '--rounds --')"},
        refusal_case{
            "no_round", {"--round", "0"}, "option '--round' needs a count from 1 to 999, not '0'"},
        refusal_case{"round_with_another_option",
                     {"--round", "1", "--interleave"},
                     "unexpected argument '--round'"},
        refusal_case{"dry_run_twice", {"--dry-run", "--dry-run"}, "option '--dry-run' given twice"},
        refusal_case{"unknown", {"--bogus"}, "unexpected argument '--bogus'"}),
    case_name);

// A round's process writes its round's spells, one line each, in the order the round measures
// them, and nothing else: round 2 from the largest size down to the baseline.
TEST(round, writes_the_spells_of_its_round_one_line_each) {
    const ran r = run_program({"--round", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream lines(r.out);
    std::vector<std::uint32_t> sizes;
    for (std::string line; std::getline(lines, line);) {
        const std::optional<spell> s = test1a::spell_of_line(line);
        ASSERT_TRUE(s) << line;
        EXPECT_GE(s->counts.at(0), 1);
        sizes.push_back(s->size);
    }
    std::vector<std::uint32_t> order = test1a_sizes();
    std::reverse(order.begin(), order.end());
    order.push_back(0);
    EXPECT_EQ(sizes, order);
}

TEST(dry_run, checks_the_arguments_and_file_and_measures_nothing) {
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    const ran r = run_program({"--dry-run", "--interleave", "--json", path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(dir.files().empty());
    EXPECT_EQ(run_program({"--dry-run", "--json", dir.path + "/no/such/dir/run.json"}).status, 3);
}

TEST(lost_output, ends_the_run_at_its_first_line_with_status_1) {
    refusing_buffer full;
    std::ostream out(&full);
    std::ostringstream err;
    restart_counted_clock();
    const int status = test1a::timed_test1a({}, {out, err}, {&counted_clock, &counted_usage}, {});
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "timed_test1a: write error: standard output failed\n");
    EXPECT_LT(counted.second, 20);  // within the first measurement
}

TEST(lost_output, of_the_record_on_stdout_gives_status_1_after_the_whole_run) {
    refusing_buffer full;
    std::ostream out(&full);
    std::ostringstream err;
    restart_counted_clock();
    const int status = test1a::timed_test1a({"--interleave", "--rounds", "1", "--json", "-"},
                                            {out, err}, {&counted_clock, &counted_usage}, {});
    EXPECT_EQ(status, 1);
    const std::string said = err.str();
    EXPECT_NE(said.find("; 1 round measured, as asked\n"), std::string::npos) << said;
    EXPECT_EQ(said.substr(said.rfind('\n', said.size() - 2) + 1),
              "timed_test1a: write error: standard output failed\n");
}

// Each case: a file replay_run is given, and what it says of it.
struct replay_case : named_case {
    std::string text;
    int status;
    const char* says;
};

class replay_of : public ::testing::TestWithParam<replay_case> {};

TEST_P(replay_of, refuses_what_is_not_a_run) {
    const replay_case& c = GetParam();
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    std::ofstream(path) << c.text;
    const std::string out_path = dir.path + "/out.json";
    const ran r = replay({path, "--json", out_path});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "replay_run: cannot read '" + path + "' as a run: " + c.says + "\n");
    EXPECT_EQ(dir.files(), std::vector<std::string>{"run.json"});
}

TEST(replay_run, says_why_it_cannot_read_a_missing_file_with_status_3) {
    const ran r = replay({"no-such-run.json"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "replay_run: cannot read 'no-such-run.json' as a run: No such file or directory\n");
}

const std::string spells_of_one_size =
    R"("spells": [{"size": 0, "counts": [5, 6], "cpu_share": 1, "seconds": [0, 2]},
                  {"size": 1, "counts": [3, 4], "cpu_share": 1, "seconds": [2, 4]}])";

const std::string one_size =
    R"({"context": {}, "log": {"schedule": "default", "sizes": [1], )" + spells_of_one_size + "}}";

// An interleaved record of size 1: `rounds` rounds, kept as measured by a run of `least` to
// `most` rounds.
std::string interleaved(int rounds, int least, int most) {
    const std::string baseline = R"({"size": 0, "counts": [5], "cpu_share": 1, "seconds": [0, 1]})";
    const std::string pass = R"({"size": 1, "counts": [3], "cpu_share": 1, "seconds": [1, 2]})";
    std::string spells;
    for (int k = 0; k < rounds; ++k) {
        spells +=
            (k == 0 ? "" : ", ") + (k % 2 == 0 ? baseline + ", " + pass : pass + ", " + baseline);
    }
    return R"({"context": {}, "log": {"schedule": "interleaved", "sizes": [1], "least_rounds": )" +
           std::to_string(least) + R"(, "most_rounds": )" + std::to_string(most) +
           R"(, "spells": [)" + spells + "]}}";
}

// An interleaved record of two rounds whose first spell also has `field`.
std::string marked(const std::string& field) {
    std::string text = interleaved(2, 0, 0);
    const std::string first = R"("seconds": [0, 1])";
    return text.replace(text.find(first), first.size(), first + ", " + field);
}

// JSON text of `levels` lists, one inside the other.
std::string nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

INSTANTIATE_TEST_SUITE_P(
    , replay_of,
    ::testing::Values(
        replay_case{"a_run_of_nothing",
                    R"({"context": {}, "log": {"schedule": "default", "sizes": [], "spells": []}})",
                    3, "it measured no size"},
        replay_case{"a_size_twice",
                    R"({"context": {}, "log": {"schedule": "default", "sizes": [1, 1], )"
                    R"("spells": []}})",
                    3, "its sizes are not listed once each, smallest first (1 after 1)"},
        replay_case{"a_key_twice", R"({"context": {}, "context": {}, "log": {}})", 3,
                    "it gives the key \"context\" twice"},
        replay_case{
            "a_spell_missing",
            R"({"context": {}, "log": {"schedule": "default", "sizes": [1, 2], )"
            R"("spells": [{"size": 0, "counts": [5], "cpu_share": 1, "seconds": [0, 1]}]}})",
            3, "it holds 1 spells, not a baseline and a pass for each of its 2 sizes"},
        replay_case{
            "a_count_of_zero",
            R"({"context": {}, "log": {"schedule": "default", "sizes": [1], )"
            R"("spells": [{"size": 0, "counts": [0], "cpu_share": 1, "seconds": [0, 1]}]}})",
            3, "spell 1's count 0 is not a whole number from 1 to 9223372036854775807"},
        replay_case{"an_unknown_schedule",
                    R"({"context": {}, "log": {"schedule": "fast", "sizes": [1], "spells": []}})",
                    3, "its log's schedule \"fast\" is neither \"default\" nor \"interleaved\""},
        replay_case{"no_log", R"({"context": {}})", 3, "the record has no \"log\""},
        replay_case{"nested_65_levels", nested(65), 3, "it nests deeper than 64 levels"},
        // As deep as a record may nest: refused for what it holds, not for its depth.
        replay_case{"nested_64_levels", nested(64), 3, "the record is not an object"},
        replay_case{"a_key_twice_after_a_list",
                    R"({"context": {}, "log": {"schedule": "default", "sizes": [1], )"
                    R"("sizes": [1], "spells": []}})",
                    3, "it gives the key \"sizes\" twice"},
        replay_case{"a_count_past_the_largest",
                    R"({"context": {}, "log": {"schedule": "default", "sizes": [1], "spells": [)"
                    R"({"size": 0, "counts": [9223372036854775808], "cpu_share": 1, )"
                    R"("seconds": [0, 1]}]}})",
                    3,
                    "spell 1's count 9223372036854775808 is not a whole number from 1 to "
                    "9223372036854775807"},
        replay_case{"a_second_past_the_largest",
                    R"({"context": {}, "log": {"schedule": "default", "sizes": [1], "spells": [)"
                    R"({"size": 0, "counts": [1], "cpu_share": 1, )"
                    R"("seconds": [9223372036854775808, 1]}]}})",
                    3,
                    "spell 1's first second 9223372036854775808 is not a whole number from "
                    "-9223372036854775808 to 9223372036854775807"},
        replay_case{"fewer_rounds_than_the_least", interleaved(4, 7, 41), 3,
                    "its log holds 4 rounds, not 7 to 41"},
        replay_case{"more_rounds_than_the_most", interleaved(42, 7, 41), 3,
                    "its log holds 42 rounds, not 7 to 41"},
        replay_case{"more_rounds_than_asked", interleaved(9, 5, 5), 3,
                    "its log holds 9 rounds, not 5"},
        replay_case{"fewer_rounds_than_asked", interleaved(4, 5, 5), 3,
                    "its log holds 4 rounds, not 5"},
        replay_case{"least_above_most", interleaved(7, 41, 7), 3,
                    "its log's least_rounds 41 is above its most_rounds 7"},
        replay_case{"one_cpu", marked(R"("cpu": [1])"), 3,
                    "spell 1's cpu is not a first and a last"},
        replay_case{"a_process_before_the_first", marked(R"("process": {"index": -1, "id": 5})"), 3,
                    "spell 1's process index -1 is not a whole number from 0 to 1048576"},
        replay_case{"a_process_without_its_id", marked(R"("process": {"index": 0})"), 3,
                    "spell 1's process has no \"id\""}),
    case_name);

// A record that names the process and the CPUs of every spell keeps them when replayed.
TEST(replay_run, keeps_the_process_and_the_cpus_of_each_spell) {
    nlohmann::json record = nlohmann::json::parse(interleaved(2, 0, 0));
    nlohmann::json& spells = record["log"]["spells"];
    for (std::size_t j = 0; j < spells.size(); ++j) {
        spells[j]["process"] = {{"index", j / 2}, {"id", 100 + j / 2}};
        spells[j]["cpu"] = {j, 7};
    }
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    std::ofstream(path) << record.dump();
    const ran r = replay({path, "--json", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out).at("log").at("spells"), spells);
}

class replay_of_rounds : public ::testing::TestWithParam<replay_case> {};

// Each case: an interleaved record whose rounds its bounds allow, and what its last line says.
TEST_P(replay_of_rounds, within_the_bounds_of_the_run_is_shown) {
    const replay_case& c = GetParam();
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    std::ofstream(path) << c.text;
    const ran r = replay({path});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    , replay_of_rounds,
    ::testing::Values(
        replay_case{"the_least", interleaved(7, 7, 41), 0, "; 7 rounds did not settle it"},
        replay_case{"the_most", interleaved(41, 7, 41), 0, "; 41 rounds did not settle it"},
        replay_case{"as_asked", interleaved(5, 5, 5), 0, "; 5 rounds measured, as asked"},
        // Kept before the bounds were: a fixed number of rounds.
        replay_case{"no_bounds", interleaved(4, 0, 0), 0, "; 4 rounds measured, as asked"}),
    case_name);

TEST(replay_run, shows_a_record_of_one_size) {
    scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    std::ofstream(path) << one_size;
    const ran r = replay({path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The upper medians of the counts, 6 and 4: 1000/6 ms, then 1000/4 less that.
    EXPECT_EQ(r.out,
              "Baseline time: 166.667\n"
              "                                  1     83.3333 ms \n");
}

// Each case: replay_run's arguments, the status, and whether the usage is on stdout or stderr.
struct replay_usage_case : named_case {
    std::vector<std::string_view> arguments;
    int status;
};

class replay_run_usage : public ::testing::TestWithParam<replay_usage_case> {};

TEST_P(replay_run_usage, is_asked_for_on_stdout_and_given_on_stderr_for_bad_arguments) {
    const replay_usage_case& c = GetParam();
    const ran r = replay(c.arguments);
    EXPECT_EQ(r.status, c.status);
    const std::string& usage = c.status == 0 ? r.out : r.err;
    EXPECT_EQ(usage.rfind("Usage: replay_run RUN.json [--json OUT]", 0), 0u) << usage;
    EXPECT_NE(usage.find("  -h, --help  print this help and exit\n"), std::string::npos) << usage;
    EXPECT_EQ(c.status == 0 ? r.err : r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    , replay_run_usage,
    ::testing::Values(replay_usage_case{"short_help", {"-h"}, 0},
                      replay_usage_case{"long_help", {"--help"}, 0},
                      replay_usage_case{"help_with_a_file", {"run.json", "--help"}, 2},
                      replay_usage_case{"no_file", {}, 2},
                      replay_usage_case{"json_without_out", {"run.json", "--json"}, 2}),
    case_name);

TEST(replay_run, help_to_a_full_disk_says_so_with_status_1) {
    refusing_buffer full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(test1a::replay_run({"--help"}, {out, err}), 1);
    EXPECT_EQ(err.str(), "replay_run: write error: standard output failed\n");
}

// What a terminal that is both standard output and standard error shows of a run: the program
// in-process with one stream for both, and the progress line on.
std::string on_a_terminal(const std::vector<std::string_view>& arguments) {
    restart_counted_clock();
    std::ostringstream terminal;
    EXPECT_EQ(test1a::timed_test1a(arguments, {terminal, terminal, true},
                                   {&counted_clock, &counted_usage}, {"Release"}),
              0);
    return terminal.str();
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
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(on_a_terminal({}), &shown, &rest));
    EXPECT_EQ(rest, fixture("default.out") + fixture("default.err"));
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
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(split_progress(on_a_terminal({"--interleave", "--rounds", "19"}),
                                           &shown, &rest, /*rewritten=*/true));
    EXPECT_EQ(rest, fixture("interleaved.out") + fixture("interleaved.err"));
    ASSERT_EQ(shown.size(), 19u);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(
            shown[i].rfind("timed_test1a: round " + std::to_string(i + 1) + " of 19, about ", 0),
            0u)
            << shown[i];
    }
    EXPECT_EQ(shown.back(), "timed_test1a: round 19 of 19, about 23 s left");
}

TEST(progress_on_a_terminal,
     of_a_run_that_stops_when_settled_gives_the_range_and_the_answer_so_far) {
    std::vector<std::string> shown;
    std::string rest;
    ASSERT_NO_FATAL_FAILURE(
        split_progress(on_a_terminal({"--interleave"}), &shown, &rest, /*rewritten=*/true));
    // Under the counted clock every time is zero: no exponent, so it never settles.
    ASSERT_EQ(shown.size(), 41u);
    EXPECT_EQ(shown[0],
              "timed_test1a: round 1 of 6 to 41, about 2 min 18 s left at least, at "
              "most 15 min 43 s left");
    EXPECT_EQ(shown[1].rfind("timed_test1a: round 2 of 6 to 41, about 1 min 55 s left at least, "
                             "at most 15 min 20 s left, waiting for an interval of the exponent",
                             0),
              0u)
        << shown[1];
    EXPECT_EQ(shown.back().rfind("timed_test1a: round 41 of 6 to 41, at most 23 s left", 0), 0u)
        << shown.back();
    EXPECT_NE(rest.find("; 41 rounds did not settle it: it waited for an interval of the "
                        "exponent"),
              std::string::npos)
        << rest;
}

}  // namespace
