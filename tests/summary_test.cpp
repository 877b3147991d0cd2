// The summary of several runs: which pass each time and ratio comes from, the sizes named, the
// growth over the runs, what is refused, and summarize-runs run whole on records written to files.
#include "summary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_file.hpp"
#include "program.hpp"
#include "record.hpp"
#include "refusing_buffer.hpp"
#include "scratch_directory.hpp"
#include "statistics.hpp"

namespace {

using namespace test1a;
using nlohmann::json;

constexpr bool SOUND = true;
constexpr bool UNSOUND = false;
constexpr bool STEADY = false;
constexpr bool UNSTEADY = true;
const std::optional<double> CHANGED;  // the speed changed around the pass: unknown

json context_of(const std::string& date) {
    return {{"compiler", "g++ 12.2.0"},
            {"build_type", "Release"},
            {"host", "vm"},
            {"cpu_model", "AMD EPYC"},
            {"cpu_count", 2},
            {"ovel_version", "0.1.0"},
            {"date", date}};
}

// A default run's size: its time, whether its ratio is sound, whether its counts spread, its
// pass's speed (of its own run's fastest) and the process's share of the CPU.
struct row {
    std::uint32_t size;
    double ms;
    bool sound;
    bool unsteady;
    std::optional<double> pass_speed;
    double cpu = 1.0;
};

// A default run as the analysis judges it; each ratio is its times' own, and a pass with less than
// the threshold's CPU is disturbed.
summarized_run judged_run(const std::string& path, const std::vector<row>& rows,
                          double fastest = 100.0, const std::string& date = "2026-12-14T20:00") {
    summarized_run r{path, context_of(date), date, {}};
    r.run.schedule = schedule::default_;
    r.run.steadiness = run_steadiness{};
    r.run.steadiness->fastest_baseline = fastest;
    std::map<std::uint32_t, double> ms;
    for (const row& w : rows) ms[w.size] = w.ms;
    for (const row& w : rows) {
        size_result s;
        s.size = w.size;
        s.ms = w.ms;
        s.baseline_ms = 0.001;
        s.cpu_share = w.cpu;
        s.disturbed = w.cpu < limits.cpu_share;
        s.samples_ms = {w.ms};
        s.steadiness = size_steadiness{};
        s.steadiness->pass_speed = w.pass_speed;
        s.steadiness->pass_unsteady = w.unsteady;
        if (ms.count(w.size / 2) && w.size > 1) {
            s.ratio = w.ms / ms[w.size / 2];
            s.ratio_verdict = verdict{w.sound, w.sound ? "" : "a reason"};
        }
        r.run.sizes.push_back(s);
    }
    return r;
}

// An interleaved size: its time, its ratio over the rounds and whether that is sound.
struct round_row {
    std::uint32_t size;
    double ms;
    std::optional<double> ratio;
    bool sound = true;
};

summarized_run interleaved_run(const std::string& path, const std::vector<round_row>& rows,
                               const std::string& date = "2026-12-14T21:00") {
    summarized_run r{path, context_of(date), date, {}};
    r.run.schedule = schedule::interleaved;
    for (const round_row& w : rows) {
        size_result s;
        s.size = w.size;
        s.ms = w.ms;
        s.baseline_ms = 0.001;
        s.samples_ms = {w.ms, w.ms, w.ms};
        s.ratio = w.ratio;
        if (w.ratio) s.ratio_verdict = verdict{w.sound, w.sound ? "" : "its rounds disagree"};
        s.rounds = round_ratios{};
        s.trend = trend_point{w.size, std::nullopt, std::nullopt, false};
        r.run.sizes.push_back(s);
    }
    return r;
}

std::string text_of(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const std::string no_growth =
    "no growth: no run fitted one of its own, or no size from 32 up is left to fit";

TEST(summary, takes_the_median_of_the_sound_ratios_and_the_lowest_steady_time) {
    const std::vector<summarized_run> runs{
        judged_run("a.json",
                   {{1, 1.0, SOUND, STEADY, 1.0},
                    {2, 2.0, SOUND, STEADY, 1.0},  // 2.0
                    {4, 3.0, UNSOUND, STEADY, CHANGED},
                    {8, 8.0, UNSOUND, STEADY, 1.0}},
                   100.0, "a"),
        judged_run("b.json",
                   {{1, 0.9, SOUND, STEADY, 1.0},
                    {2, 2.1, SOUND, STEADY, 1.0},          // 2.33
                    {4, 4.2, SOUND, STEADY, 1.0},          // 2.0
                    {8, 7.0, UNSOUND, STEADY, 1.0, 0.5}},  // disturbed
                   100.0, "b"),
        judged_run("c.json",
                   {{1, 1.1, SOUND, UNSTEADY, 1.0},
                    {2, 2.0, SOUND, STEADY, 1.0},     // 1.82
                    {4, 4.4, SOUND, STEADY, 1.0},     // 2.2
                    {8, 8.1, UNSOUND, STEADY, 1.0}},  // 1.84
                   100.0, "c")};
    const summary s = summarize(runs);
    // At 8 only c measured both passes at full speed and undisturbed: its unsound ratio is taken,
    // not one made of a's time and b's.
    EXPECT_EQ(text_of(s.notes),
              "no run that measured both passes at the fastest speed holds these ratios sound, so "
              "theirs are taken: 8\n" +
                  no_growth + "\n");
    ASSERT_EQ(s.sizes.size(), 4u);
    const std::vector<std::size_t> time_runs{1, 0, 1, 0};
    const std::vector<double> ms{0.9, 2.0, 4.2, 8.0};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(s.sizes[i].run, time_runs[i]) << s.sizes[i].size;
        EXPECT_EQ(runs[s.sizes[i].run].run.sizes[i].ms, ms[i]);
        EXPECT_FALSE(s.sizes[i].disturbed);
    }
    EXPECT_FALSE(s.sizes[0].ratio);
    EXPECT_DOUBLE_EQ(*s.sizes[1].ratio, 2.0);
    EXPECT_DOUBLE_EQ(*s.sizes[1].ratio_low, 2.0 / 1.1);
    EXPECT_DOUBLE_EQ(*s.sizes[1].ratio_high, 2.1 / 0.9);
    EXPECT_DOUBLE_EQ(*s.sizes[2].ratio, 2.1);
    EXPECT_DOUBLE_EQ(*s.sizes[3].ratio, 8.1 / 4.4);
    EXPECT_EQ(s.sizes[3].ratio_runs, std::vector<std::size_t>{2});
    EXPECT_EQ(s.sizes[1].ratio_sound, true);
    EXPECT_EQ(s.sizes[3].ratio_sound, false);
    const std::vector<int> sound_ratios{0, 3, 2, 0};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.sizes[i].sound_ratios, sound_ratios[i]);

    const json record = summary_record(runs, s);
    const json& a = record["analysis"];
    EXPECT_EQ(a["schedule"], "summary");
    EXPECT_EQ(a["sizes_without_a_sound_ratio"], json({8}));
    EXPECT_EQ(a["sizes_without_a_one_speed_ratio"], json::array());
    EXPECT_EQ(a["unsteadily_measured_sizes"], json::array());
    EXPECT_EQ(a["measurements"][2]["run"], "b.json");
    EXPECT_EQ(a["measurements"][2]["ratio_runs"], json({"b.json", "c.json"}));
    EXPECT_EQ(a["measurements"][0]["ratio"], nullptr);
    EXPECT_EQ(record["context"]["summary_of"], json({"a.json", "b.json", "c.json"}));
    EXPECT_EQ(record["context"]["date"], "c");

    // The table prints the summary's ratios, not those of the times taken.
    const std::vector<std::string> lines = lines_of(summary_table(runs, s));
    EXPECT_EQ(words_of(lines[0]),
              (std::vector<std::string>{"N", "ms", "per", "pass", "baseline", "ms", "ratio",
                                        "ratio", "range", "time", "from", "at", "speed", "ratio",
                                        "from", "notes"}));
    EXPECT_EQ(words_of(lines[3]),
              (std::vector<std::string>{"4", "4.2000", "0.0010", "2.1000", "2.0000–2.2000",
                                        "b.json", "100%", "b.json,c.json"}));
    EXPECT_EQ(words_of(lines[4])[3], "1.8409");
    EXPECT_EQ(words_of(lines[4])[4], "*");
    // Every column lines up: the en dash takes three bytes and one column.
    EXPECT_EQ(lines[3].find("b.json") - 2, lines[0].find("time from"));
}

TEST(summary, no_ratio_lies_outside_the_runs_ratios_at_its_size) {
    // Three copies of one run, each with a different third of its sizes at half speed: every pair
    // of passes ran at full speed in some copy, so each ratio is the run's own.
    std::map<std::uint32_t, double> ms;
    for (int e = 0; e < 12; ++e) {
        const std::uint32_t n = 1u << e;
        ms[n] = 0.001 * n * (n == 4 || n == 256 ? 1.3 : 1.0);
    }
    std::vector<summarized_run> copies;
    for (int k = 0; k < 3; ++k) {
        std::vector<row> rows;
        for (int e = 0; e < 12; ++e) {
            const bool slow = e % 3 == k;
            rows.push_back(
                {1u << e, ms[1u << e] * (slow ? 2 : 1), SOUND, STEADY, slow ? 0.5 : 1.0});
        }
        copies.push_back(judged_run("copy" + std::to_string(k), rows, 100.0, std::to_string(k)));
    }
    const summary s = summarize(copies);
    for (std::size_t i = 1; i < s.sizes.size(); ++i) {
        const summary_size& m = s.sizes[i];
        EXPECT_NEAR(*m.ratio, ms[m.size] / ms[m.size / 2], 1e-12) << m.size;
        EXPECT_NEAR(copies[m.run].run.sizes[i].ms, ms[m.size], 1e-15) << m.size;
        EXPECT_LE(*m.ratio_low, *m.ratio);
        EXPECT_LE(*m.ratio, *m.ratio_high);
    }
    EXPECT_EQ(text_of(s.notes).find("below the fastest speed"), std::string::npos);
}

// A default run in which the baseline and the pass of each size in `slow` ran at half speed,
// taking twice its time of `ms`: a pass's speed is known when its baseline's and the next size's
// are one speed (their mean), and a ratio is sound when both its passes' speeds are known and one.
summarized_run run_at_speeds(const std::string& path, const std::map<std::uint32_t, double>& ms,
                             const std::set<std::uint32_t>& slow, const std::string& date) {
    std::vector<std::uint32_t> sizes;
    for (const auto& [n, t] : ms) sizes.push_back(n);
    const auto speed = [&](std::uint32_t n) { return slow.count(n) ? 0.5 : 1.0; };
    const auto one = [](double a, double b) {
        return std::abs(a - b) <= limits.speed_difference * std::max(a, b);
    };
    std::map<std::uint32_t, std::optional<double>> known;
    std::vector<row> rows;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::uint32_t n = sizes[i];
        known[n] = speed(n);
        if (i + 1 < sizes.size()) {
            const double after = speed(sizes[i + 1]);
            known[n] =
                one(speed(n), after) ? std::optional<double>((speed(n) + after) / 2) : std::nullopt;
        }
        const bool sound =
            i > 0 && known[n] && known[sizes[i - 1]] && one(*known[n], *known[sizes[i - 1]]);
        rows.push_back({n, ms.at(n) / speed(n), sound, STEADY, known[n]});
    }
    return judged_run(path, rows, 100.0, date);
}

TEST(summary, takes_a_ratio_of_two_passes_at_one_speed_and_a_time_at_full_speed) {
    // Three runs of 12 sizes, each with a different third at half speed. A run has a ratio at one
    // speed at N when the baselines of N/2, N and 2N ran at one speed.
    const std::vector<std::set<std::uint32_t>> slow{
        {1, 2, 4, 128}, {8, 64, 512, 1024}, {16, 32, 256, 2048}};
    std::map<std::uint32_t, double> ms;
    for (int e = 0; e < 12; ++e) ms[1u << e] = 0.0189 * (1u << e) / 2048 * (e == 2 ? 1.3 : 1.0);
    std::vector<summarized_run> runs;
    for (int k = 0; k < 3; ++k) {
        std::map<std::uint32_t, double> wobbled;
        int e = 0;
        for (const auto& [n, t] : ms) wobbled[n] = t * (1 + 0.01 * ((k + e++) % 3));
        runs.push_back(run_at_speeds("r" + std::to_string(k) + ".json", wobbled, slow[k],
                                     "2026-12-1" + std::to_string(k)));
    }
    const summary s = summarize(runs);
    const std::string unknown = "no pair at one speed: speeds unknown";
    struct expected {
        std::uint32_t size;
        std::size_t time_run;
        std::vector<std::size_t> ratio_runs;
        std::optional<std::string> fallback;
    };
    const std::vector<expected> table{{1, 1, {}, {}},
                                      {2, 2, {1, 2}, {}},
                                      {4, 2, {2}, {}},
                                      {8, 0, {0, 1, 2}, unknown},
                                      {16, 0, {0}, {}},
                                      {32, 0, {0}, {}},
                                      {64, 2, {0, 1, 2}, unknown},
                                      {128, 1, {0, 1, 2}, unknown},
                                      {256, 0, {0, 1, 2}, unknown},
                                      {512, 0, {0}, {}},
                                      {1024, 0, {0}, {}},
                                      {2048, 1, {0}, {}}};
    ASSERT_EQ(s.sizes.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const summary_size& m = s.sizes[i];
        const expected& want = table[i];
        SCOPED_TRACE(want.size);
        EXPECT_EQ(m.size, want.size);
        EXPECT_EQ(m.run, want.time_run);
        EXPECT_EQ(m.ratio_runs, want.ratio_runs);
        EXPECT_EQ(m.ratio_fallback, want.fallback);
        // The time is a full-speed one, the lowest of the steady ones at full speed.
        EXPECT_LT(runs[m.run].run.sizes[i].ms, 1.03 * ms[m.size]);
        EXPECT_FALSE(m.time_fallback);
        if (m.size == 1) continue;
        std::vector<double> own;
        for (const std::size_t k : want.ratio_runs) own.push_back(*runs[k].run.sizes[i].ratio);
        EXPECT_DOUBLE_EQ(*m.ratio, median(own));
        if (!want.fallback) {  // two passes at one speed: the ratio of the times at full speed
            const double truth = ms[m.size] / ms[m.size / 2];
            EXPECT_NEAR(*m.ratio, truth, 0.03 * truth);
            EXPECT_EQ(m.ratio_speed, 1.0);
        }
    }
    EXPECT_TRUE(has_line(s.notes,
                         "no run measured both passes of these ratios at one speed, so theirs is "
                         "the median of the runs' own: 8 (speeds unknown), 64 (speeds unknown), "
                         "128 (speeds unknown), 256 (speeds unknown)"));
    EXPECT_EQ(summary_record(runs, s)["analysis"]["sizes_without_a_one_speed_ratio"],
              json({8, 64, 128, 256}));
    const std::vector<std::string> lines = lines_of(summary_table(runs, s));
    const std::string at_8 = lines[4].substr(lines[4].find("r0.json"));
    EXPECT_EQ(words_of(at_8), words_of("r0.json 100% r0.json,r1.json,r2.json ratio: " + unknown));
    const std::vector<std::string> at_4 = words_of(lines[3]);
    EXPECT_EQ(std::vector<std::string>(at_4.begin() + 5, at_4.end()),
              (std::vector<std::string>{"r2.json", "100%", "r2.json"}));
}

// Runs of sizes 1, 2 and 4: each (the speed of its pass at 2, at 4, whether its ratio at 4 is
// sound, whether a pass was disturbed), its ratio at 4 2.0 + its index / 10; then the runs whose
// ratio at 4 is taken, its tier and what it fell back to.
struct pairs_case {
    const char* name;
    std::vector<std::tuple<std::optional<double>, std::optional<double>, bool, bool>> made;
    std::vector<std::size_t> taken;
    tier chosen;
    std::optional<std::string> fallback;
};

class pairs : public ::testing::TestWithParam<pairs_case> {};

TEST_P(pairs, the_ratio_is_taken_of_the_fastest_pairs_at_one_speed) {
    const pairs_case& c = GetParam();
    std::vector<summarized_run> runs;
    for (std::size_t i = 0; i < c.made.size(); ++i) {
        const auto& [at_2, at_4, sound, disturbed] = c.made[i];
        runs.push_back(judged_run(
            "case" + std::to_string(i),
            {{1, 0.5, SOUND, STEADY, 1.0},
             {2, 1.0, SOUND, STEADY, at_2},
             {4, 2.0 + static_cast<double>(i) / 10, sound, STEADY, at_4, disturbed ? 0.5 : 1.0}},
            100.0, std::to_string(i)));
    }
    const summary s = summarize(runs);
    const summary_size& m = s.sizes[2];
    EXPECT_EQ(m.ratio_runs, c.taken);
    EXPECT_EQ(m.ratio_tier, c.chosen);
    EXPECT_EQ(m.ratio_fallback, c.fallback);
    std::vector<double> ratios;
    bool all_sound = true;
    for (const std::size_t i : c.taken) {
        ratios.push_back(2.0 + static_cast<double>(i) / 10);
        all_sound = all_sound && std::get<2>(c.made[i]);
    }
    EXPECT_NEAR(*m.ratio, median(ratios), 1e-12);
    EXPECT_EQ(m.ratio_sound, all_sound);
}

INSTANTIATE_TEST_SUITE_P(
    , pairs,
    ::testing::Values(
        pairs_case{"a_pair_at_half_speed_unsound_before_quotients_of_unknown_speeds",
                   {{0.5, 0.5, UNSOUND, false},
                    {CHANGED, 1.0, UNSOUND, false},
                    {1.0, CHANGED, UNSOUND, false}},
                   {0},
                   slow_unsteady,
                   "one speed only at 50%, unsound"},
        pairs_case{"the_fastest_pair_at_one_speed_only_whatever_is_sound_below_it",
                   {{0.7, 0.7, SOUND, false}, {0.5, 0.5, SOUND, false}, {1.0, 0.5, SOUND, false}},
                   {0},
                   slow_steady,
                   "one speed only at 70%"},
        pairs_case{"speeds_within_the_one_speed_threshold_of_the_fastest_are_one_level",
                   {{1.0, 1.0, SOUND, false}, {0.9, 0.88, SOUND, false}, {0.8, 0.8, SOUND, false}},
                   {0, 1},
                   fast_steady,
                   {}},
        pairs_case{"at_the_fastest_speed_sound_ones_first",
                   {{1.0, 1.0, UNSOUND, false}, {1.0, 0.95, SOUND, false}},
                   {1},
                   fast_steady,
                   {}},
        pairs_case{"a_pairs_speed_is_the_lower_of_its_two",
                   {{0.9, 0.8, SOUND, false}},
                   {0},
                   slow_steady,
                   "one speed only at 80%"},
        pairs_case{"one_speed_is_judged_against_the_higher_speed_of_the_two",
                   {{1.0, 0.86, SOUND, false}, {0.5, 0.5, SOUND, false}},
                   {0},
                   fast_steady,
                   {}},
        pairs_case{"at_the_fastest_speed_unsteady_before_a_sound_pair_at_half_speed",
                   {{1.0, 1.0, UNSOUND, false}, {0.5, 0.5, SOUND, false}},
                   {0},
                   fast_unsteady,
                   "unsound at the fastest speed"},
        pairs_case{"a_pair_known_at_two_speeds_even_held_sound_is_not_one_speed",
                   {{1.0, 0.5, SOUND, false}, {0.5, 0.5, UNSOUND, false}},
                   {1},
                   slow_unsteady,
                   "one speed only at 50%, unsound"},
        pairs_case{
            "no_pair_at_one_speed_speeds_unknown_before_two_speeds",
            {{1.0, 0.5, UNSOUND, false}, {CHANGED, 1.0, UNSOUND, false}, {1.0, 1.0, SOUND, true}},
            {1, 2},
            any_pass,
            "no pair at one speed: speeds unknown"},
        pairs_case{"no_pair_at_one_speed_but_two_speeds",
                   {{1.0, 0.5, UNSOUND, false}, {0.5, 1.0, UNSOUND, false}},
                   {0, 1},
                   any_pass,
                   "no pair at one speed: two speeds"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(summary, an_interleaved_ratio_is_at_the_fastest_speed) {
    const std::vector<summarized_run> runs{
        judged_run("slowed.json", {{2, 1.0, SOUND, STEADY, 0.5}, {4, 2.2, SOUND, STEADY, 0.5}}),
        interleaved_run("rounds.json", {{2, 1.0, {}}, {4, 2.0, 2.0, UNSOUND}})};
    const summary s = summarize(runs);
    const summary_size& m = s.sizes[1];
    EXPECT_EQ(m.ratio, 2.0);
    EXPECT_EQ(m.ratio_runs, std::vector<std::size_t>{1});
    EXPECT_EQ(m.ratio_fallback, "unsound at the fastest speed");
}

TEST(summary, one_speed_before_steadiness) {
    // The first run's fastest baseline counted half as much as the second's: its passes ran at
    // half the speed of the second's fastest.
    const std::vector<summarized_run> runs{judged_run("slowed.json",
                                                      {{1, 1.0, SOUND, STEADY, 1.0},
                                                       {2, 1.9, SOUND, STEADY, 1.0},
                                                       {4, 4.0, SOUND, UNSTEADY, 1.0},
                                                       {8, 8.0, SOUND, STEADY, 1.0}},
                                                      50.0, "s"),
                                           judged_run("fast.json",
                                                      {{1, 1.1, SOUND, UNSTEADY, 1.0},
                                                       {2, 2.0, SOUND, STEADY, 0.9},
                                                       {4, 3.9, UNSOUND, STEADY, CHANGED}},
                                                      100.0, "f")};
    const summary s = summarize(runs);
    EXPECT_EQ(std::vector<std::string>(s.notes.begin(), s.notes.begin() + 4),
              (std::vector<std::string>{
                  "these times come from a pass at the fastest speed whose counts spread beyond "
                  "the threshold (no steady pass ran at that speed): 1",
                  "these times were measured below the fastest speed of the runs: 8 at 50%",
                  "no run measured these sizes steadily, so their lowest times are taken: 4",
                  "no run measured both passes of these ratios at the fastest speed; theirs come "
                  "from two passes at one lower speed: 4 at 50%, 8 at 50%"}));
    EXPECT_EQ(s.sizes[2].time_fallback, "no steady pass");
    EXPECT_EQ(s.sizes[3].time_fallback, "steady only at 50%");
    const std::vector<std::string> lines = lines_of(ratio_columns(runs, s));
    // The unsteady 1.1 at full speed before the steady 1.0 at half; the ratio at 2 of the run
    // whose two passes ran at full speed, 2.0 / 1.1.
    EXPECT_TRUE(has_line(
        lines, "| 1 |  |  |  |  | fast.json | 100% |  | time: unsteady at the fastest speed |"));
    EXPECT_TRUE(
        has_line(lines, "| 2 | 1.90 | 1.82 | 1.82 | 1.82–1.82 | fast.json | 90% | fast.json |  |"));
    // The counts begin at 32: fast.json's unsound ratio at 4 is not one of them.
    EXPECT_EQ(lines.back(), "| unsound from 32 up | 0 | 0 | 0 |  |  |  |  |  |");
}

TEST(summary, a_speed_of_exactly_the_slow_threshold_is_the_fastest_speed) {
    // A pass at exactly 85% of the fastest (fastest baselines of 100 and 85) is at the fastest
    // speed: its steady time beats the other run's unsteady one.
    for (const auto& [fastest, taken, named] :
         {std::tuple{85.0, std::size_t{1}, false}, std::tuple{84.0, std::size_t{0}, true}}) {
        SCOPED_TRACE(fastest);
        const summary s =
            summarize({judged_run("full.json", {{1, 1.0, SOUND, UNSTEADY, 1.0}}, 100.0, "u"),
                       judged_run("edge.json", {{1, 0.9, SOUND, STEADY, 1.0}}, fastest, "e")});
        EXPECT_EQ(s.sizes[0].run, taken);
        EXPECT_EQ(
            text_of(s.notes).find("at the fastest speed whose counts spread") != std::string::npos,
            named);
    }
}

TEST(summary, a_ratio_is_as_sound_as_its_run_judged_it_whatever_its_spread) {
    // The spreads would make the ratios at 2 and 8 unsound and at 4 sound against the threshold;
    // the run's verdict is the other way round, and it is taken.
    summarized_run r = interleaved_run(
        "spread.json",
        {{1, 1.0, {}}, {2, 2.0, 2.0, SOUND}, {4, 4.0, 2.0, UNSOUND}, {8, 8.0, 2.0, SOUND}});
    const std::vector<double> spreads{0.0, 0.9, 0.01, 0.9};
    for (std::size_t i = 0; i < spreads.size(); ++i) r.run.sizes[i].rounds->spread = spreads[i];
    const summary s = summarize({r});
    EXPECT_FALSE(s.sizes[0].ratio_sound);
    EXPECT_EQ(s.sizes[1].ratio_sound, true);
    EXPECT_EQ(s.sizes[2].ratio_sound, false);
    EXPECT_EQ(s.sizes[3].ratio_sound, true);
}

TEST(summary, an_interleaved_time_from_disturbed_rounds_is_not_steady) {
    const summarized_run default_run = judged_run("default.json", {{32, 3.0, SOUND, STEADY, 1.0}});
    summarized_run rounds = interleaved_run("rounds.json", {{32, 2.0, {}}});
    rounds.run.disturbed.push_back({"round 2", 0.5});
    EXPECT_EQ(summarize({default_run, rounds}).sizes[0].run, 0u);
    const std::vector<summarized_run> alone{rounds};
    const summary s = summarize(alone);  // alone, it is named
    EXPECT_TRUE(s.sizes[0].disturbed);
    EXPECT_EQ(summary_record(alone, s)["analysis"]["unsteadily_measured_sizes"], json({32}));
    EXPECT_TRUE(has_line(
        s.notes, "no run measured these sizes steadily, so their lowest times are taken: 32"));
}

TEST(summary, counts_an_interleaved_ratio_as_sound_unless_its_rounds_disagree) {
    const std::vector<summarized_run> runs{
        judged_run("default.json", {{16, 1.0, SOUND, STEADY, 1.0},
                                    {32, 3.0, UNSOUND, STEADY, CHANGED},
                                    {64, 6.0, UNSOUND, STEADY, CHANGED}}),
        interleaved_run("agreeing.json",
                        {{16, 1.1, {}}, {32, 2.1, 1.9, SOUND}, {64, 4.4, 2.1, UNSOUND}})};
    const summary s = summarize(runs);
    EXPECT_EQ(text_of(s.notes),
              "no run that measured both passes at the fastest speed holds these ratios sound, so "
              "theirs are taken: 64\n" +
                  no_growth + "\n");
    const std::vector<std::string> lines = lines_of(ratio_columns(runs, s));
    EXPECT_EQ(lines[0],
              "| N | default.json | agreeing.json | summary | range | time from | at "
              "speed | ratio from | notes |");
    EXPECT_EQ(lines[1], "|--:|--:|--:|--:|:-:|:--|--:|:--|:--|");
    EXPECT_TRUE(has_line(lines, "| 16 |  |  |  |  | default.json | 100% |  |  |"));
    EXPECT_TRUE(has_line(
        lines, "| 32 | 3.00 * | 1.90 | 1.90 | 1.90–1.90 | agreeing.json |  | agreeing.json |  |"));
    EXPECT_TRUE(has_line(lines,
                         "| 64 | 2.00 * | 2.10 * | 2.10 * | 2.10–2.10 | agreeing.json |  | "
                         "agreeing.json | ratio: unsound at the fastest speed |"));
    EXPECT_EQ(lines[lines.size() - 2], "| outside 1.7–2.3 from 32 up | 1 | 0 | 0 |  |  |  |  |  |");
    EXPECT_EQ(lines.back(), "| unsound from 32 up | 2 | 1 | 1 |  |  |  |  |  |");
}

TEST(summary, takes_the_largest_figures_without_overflowing) {
    // The median of two ratios at the edge of the doubles, and a speed ten times the fastest's.
    const summarized_run huge = interleaved_run("h1.json", {{1, 1.0, {}}, {2, 2.0, 1.7e308}}, "1");
    const summarized_run later = interleaved_run("h2.json", {{1, 1.0, {}}, {2, 2.0, 1.7e308}}, "2");
    EXPECT_EQ(summarize({huge, later}).sizes[1].ratio, 1.7e308);
    const summarized_run fast = judged_run(
        "fast.json", {{1, 1.0, SOUND, STEADY, 10.0}, {2, 2.0, SOUND, STEADY, 10.0}}, 1e308);
    EXPECT_EQ(summarize({fast}).sizes[1].speed, 10.0);
}

// Three default runs of sizes 32 to 1024 whose time grows as N, each a little off in its own way,
// with the growth exponents the program fitted to each; the sizes of `marked` ({run: (size,
// factor)}) off the trend, their time times the factor.
std::vector<summarized_run> linear_runs(
    const std::map<std::size_t, std::pair<std::uint32_t, double>>& marked = {},
    const std::vector<double>& exponents = {0.99, 1.0, 1.01}) {
    const double wobble[3][6] = {{1.0, 1.03, 0.98, 1.01, 1.0, 0.99},
                                 {1.02, 1.0, 1.01, 0.97, 1.02, 1.0},
                                 {0.99, 1.01, 1.0, 1.02, 0.98, 1.01}};
    std::vector<summarized_run> made;
    for (std::size_t k = 0; k < 3; ++k) {
        std::vector<row> rows;
        for (int e = 0; e < 6; ++e) {
            const std::uint32_t n = 32u << e;
            const auto found = marked.find(k);
            const double factor =
                found != marked.end() && found->second.first == n ? found->second.second : 1.0;
            rows.push_back({n, 0.001 * n * wobble[k][e] * factor, SOUND, STEADY, 1.0});
        }
        summarized_run r = judged_run("run-" + std::to_string(k + 1) + ".json", rows, 100.0,
                                      "2026-12-14T20:0" + std::to_string(k));
        r.run.growth = growth_fit{exponents[k],
                                  exponents[k] - 0.01,
                                  exponents[k] + 0.01,
                                  {32, 64, 128, 256, 512, 1024},
                                  {}};
        for (size_result& s : r.run.sizes) {
            const auto found = marked.find(k);
            s.trend =
                trend_point{s.size, {}, {}, found != marked.end() && found->second.first == s.size};
        }
        made.push_back(r);
    }
    return made;
}

TEST(summary_growth, gives_the_mean_exponent_and_its_t_interval_over_the_runs) {
    const std::vector<summarized_run> runs = linear_runs();
    const summary s = summarize(runs);
    const growth_fit& g = *s.growth;
    // The runs' exponents 0.99, 1.0 and 1.01: mean 1.0, standard deviation 0.01, and the t
    // quantile of 97.5% with 2 degrees of freedom is 4.303.
    const double half = 4.3027 * 0.01 / std::sqrt(3.0);
    EXPECT_NEAR(g.exponent, 1.0, 1e-12);
    EXPECT_NEAR(*g.low, 1.0 - half, 1e-4);
    EXPECT_NEAR(*g.high, 1.0 + half, 1e-4);
    EXPECT_EQ(s.growth_runs, 3u);
    EXPECT_EQ(g.sizes, (std::vector<std::uint32_t>{32, 64, 128, 256, 512, 1024}));
    EXPECT_TRUE(g.excluded.empty());
    EXPECT_EQ(s.notes.back(),
              "the time per pass grows as N^1.000 (95% CI 0.975-1.025) from 32 to 1024 items");
    const json growth = summary_record(runs, s)["analysis"]["growth"];
    EXPECT_EQ(growth["interval"], "t interval over the runs' exponents");
    EXPECT_EQ(growth["from"], 32);
    EXPECT_EQ(growth["to"], 1024);
    EXPECT_EQ(growth["runs"], 3);
}

TEST(summary_growth, is_the_runs_mean_at_the_centre_of_its_interval_not_a_slope_across_runs) {
    // The runs fitted 1.19, 1.2 and 1.21 to their own passes, though the times they recorded grow
    // as N: the summary reports what the runs fitted.
    const summary s = summarize(linear_runs({}, {1.19, 1.2, 1.21}));
    EXPECT_NEAR(s.growth->exponent, 1.2, 1e-12);
    EXPECT_NEAR((*s.growth->low + *s.growth->high) / 2, 1.2, 1e-12);
    EXPECT_NE(s.notes.back().find("grows as N^1.200 (95% CI 1.175-1.225)"), std::string::npos);
}

TEST(summary_growth, needs_two_runs_with_a_growth_for_an_interval) {
    std::vector<summarized_run> two = linear_runs();
    two.pop_back();
    const summary s = summarize(two);  // exponents 0.99 and 1.0: sd 0.00707, n 2, t 12.706
    EXPECT_NEAR(*s.growth->high - *s.growth->low, 2 * 12.706 * 0.005, 1e-3);
    two[1].run.growth.reset();
    const summary one = summarize(two);
    EXPECT_FALSE(one.growth->low);
    EXPECT_FALSE(one.growth->high);
    EXPECT_EQ(one.growth_runs, 1u);
    EXPECT_NE(
        one.notes.back().find("(no 95% CI from fewer than 2 runs with a growth of their own)"),
        std::string::npos);
}

TEST(summary_growth, a_size_off_the_trend_in_one_run_only_is_named_and_moves_nothing) {
    // Run 3 ran 128 faster than the trend, then slower: neither moves the summary.
    const std::vector<summarized_run> faster = linear_runs({{2, {128, 0.8}}});
    const std::vector<summarized_run> slower = linear_runs({{2, {128, 1.25}}});
    const summary s = summarize(faster);
    const summary t = summarize(slower);
    EXPECT_EQ(s.notes[0],
              "the time at 128 lies off the trend of its neighbours in run-3.json "
              "only; that run's time at 128 and its ratios at 128 and 256 are left out");
    EXPECT_EQ(summary_record(faster, s)["analysis"], summary_record(slower, t)["analysis"]);
    EXPECT_EQ(s.sizes[2].ratio_runs, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(s.sizes[3].ratio_runs, (std::vector<std::size_t>{0, 1}));
    EXPECT_NE(s.sizes[2].run, 2u);
    EXPECT_FALSE(s.sizes[2].off_trend);  // kept in the growth, as the other runs measured it
    EXPECT_TRUE(s.growth->excluded.empty());
}

TEST(summary_growth, a_size_off_the_trend_in_every_run_is_left_out_of_the_fit) {
    const summary s = summarize(linear_runs({{0, {128, 1.3}}, {1, {128, 1.3}}, {2, {128, 1.3}}}));
    EXPECT_EQ(s.growth->sizes, (std::vector<std::uint32_t>{32, 64, 256, 512, 1024}));
    EXPECT_EQ(s.growth->excluded, std::vector<std::uint32_t>{128});
    EXPECT_TRUE(s.sizes[2].off_trend);
    EXPECT_TRUE(has_line(s.notes,
                         "these sizes lie off the trend of their neighbours in every run "
                         "that measured them, and are left out of the growth: 128"));
}

TEST(summary, refuses_runs_of_different_builds_or_machines_and_a_run_given_twice) {
    for (const auto& [key, here, there] :
         {std::tuple{"compiler", json("g++ 12.2.0"), json("clang++ 14.0.6")},
          std::tuple{"host", json("vm"), json("other")},
          std::tuple{"cpu_model", json("AMD EPYC"), json("Intel")},
          std::tuple{"cpu_count", json(2), json(4)},
          std::tuple{"ovel_version", json("0.1.0"), json("0.2.0")},
          std::tuple{"build_type", json("Release"), json("Debug")}}) {
        SCOPED_TRACE(key);
        summarized_run a = judged_run("here.json", {{1, 1.0, SOUND, STEADY, 1.0}}, 100.0, "1");
        summarized_run b = interleaved_run("there.json", {{1, 1.0, {}}});
        a.context[key] = here;
        b.context[key] = there;
        const std::string values =
            here.is_string() ? std::min(here.get<std::string>(), there.get<std::string>()) + ", " +
                                   std::max(here.get<std::string>(), there.get<std::string>())
                             : here.dump() + ", " + there.dump();
        try {
            summarize({a, b});
            ADD_FAILURE() << "not refused";
        } catch (const not_summarizable& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("the runs differ in ") + key + ": " + values);
        }
    }
    const summarized_run run = judged_run("run.json", {{1, 1.0, SOUND, STEADY, 1.0}});
    summarized_run copy = run;
    copy.path = "copy.json";
    try {
        summarize({run, copy});
        ADD_FAILURE() << "not refused";
    } catch (const not_summarizable& e) {
        EXPECT_EQ(std::string(e.what()), "copy.json: the same run as run.json, given twice");
    }
    summarized_run later = run;
    later.context["date"] = "later";
    EXPECT_NO_THROW(summarize({run, later}));
    summarized_run other_log = run;
    other_log.log = "another";
    EXPECT_NO_THROW(summarize({run, other_log}));
}

// summarize-runs run whole on records of interleaved runs made by the analysis.

struct ran {
    int status;
    std::string out;
    std::string err;
};

ran summarize_runs_of(const std::vector<std::string>& arguments) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    std::ostringstream out;
    std::ostringstream err;
    const int status = summarize_runs(views, {out, err});
    return {status, out.str(), err.str()};
}

// The record of an interleaved run of sizes 1 to 1024 over five rounds whose passes take N
// microseconds, dated `date`.
json interleaved_record(const std::string& date) {
    run_log log{schedule::interleaved, {}, {}, 5, 5};
    for (std::uint32_t n = 1; n <= 1024; n *= 2) log.sizes.push_back(n);
    for (int k = 0; k < 5; ++k) {
        in_round_order(
            k, log.sizes.size(),
            [&] {
                log.spells.push_back({0, {1'000'000'000}, 1.0});
            },
            [&](std::size_t i) {
                const std::int64_t per_second = 1'000'000 / log.sizes[i] + k;
                log.spells.push_back({log.sizes[i], {per_second}, 1.0});
            });
    }
    return record(context_of(date), log, analyse(log));
}

void write(const std::string& path, const json& value) {
    std::ofstream(path) << value.dump();
}

TEST(summarize_runs, summarizes_records_on_disk_and_writes_the_summary_record) {
    const scratch_directory dir;
    const std::string one = dir.path + "/run-1.json";
    const std::string two = dir.path + "/run-2.json";
    const std::string out = dir.path + "/summary.json";
    write(one, interleaved_record("1"));
    write(two, interleaved_record("2"));
    const ran r = summarize_runs_of({one, two, "--json", out});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(words_of(lines[11])[0], "1024");
    EXPECT_NE(r.err.find("summarize-runs: the time per pass grows as N^1.000 (95% CI "),
              std::string::npos)
        << r.err;
    const json summary = read_json(out);
    EXPECT_EQ(summary["analysis"]["schedule"], "summary");
    EXPECT_EQ(summary["context"]["summary_of"], json({one, two}));
    EXPECT_EQ(summary["analysis"]["measurements"].size(), 11u);
    EXPECT_EQ(summary["analysis"]["growth"]["runs"], 2);

    // A summary given as a run names the runs it was made of.
    const ran again = summarize_runs_of({out});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "summarize-runs: " + out +
                             ": a summary made by summarize-runs, not a "
                             "run of timed_test1a; give the runs it was "
                             "made of: " +
                             one + ", " + two + "\n");
    // The same file twice is one run given twice; --markdown prints the ratio columns.
    const ran twice = summarize_runs_of({one, one});
    EXPECT_EQ(twice.status, 3);
    EXPECT_EQ(twice.err, "summarize-runs: " + one + ": the same run as " + one + ", given twice\n");
    EXPECT_EQ(lines_of(summarize_runs_of({one, "--markdown"}).out)[0],
              "| N | run-1.json | summary | range | time from | at speed | ratio from | notes |");
}

TEST(summarize_runs, refuses_what_it_cannot_read_or_write_with_status_3_and_one_line) {
    const scratch_directory dir;
    const std::string run = dir.path + "/run.json";
    write(run, interleaved_record("1"));
    json no_sizes = interleaved_record("1");
    no_sizes["log"]["sizes"] = json::array();
    no_sizes["log"]["spells"] = json::array();
    write(dir.path + "/empty.json", no_sizes);
    json made = read_json(run);
    made["analysis"]["schedule"] = "summary";
    made["context"]["summary_of"] = json::array({3});
    made.erase("log");
    write(dir.path + "/made.json", made);
    std::ofstream(dir.path + "/broken.json") << "{";
    std::filesystem::create_symlink(run, dir.path + "/link.json");
    struct refusal {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<refusal> refusals{
        {{dir.path + "/missing.json"}, dir.path + "/missing.json: No such file or directory"},
        {{dir.path + "/empty.json"}, dir.path + "/empty.json: its log holds 0 rounds, not 5"},
        {{dir.path + "/made.json"},
         dir.path + "/made.json: a summary made by summarize-runs, not a run of timed_test1a"},
        {{dir.path + "/broken.json"}, dir.path + "/broken.json: [json.exception.parse_error"},
        {{run, "--json", dir.path + "/link.json"},
         "cannot write '" + dir.path + "/link.json': a symbolic link"},
        {{run, "--json", dir.path}, "cannot write '" + dir.path + "': not a regular file"},
        {{run, "--json", run},
         "cannot write '" + run + "': the output would replace an input (" + run + ")"},
        // "-", and anything after "--", is a run's file, not an option.
        {{"-"}, "-: No such file or directory"},
        {{"--", "--markdown"}, "--markdown: No such file or directory"},
    };
    for (const refusal& c : refusals) {
        SCOPED_TRACE(c.message);
        const ran r = summarize_runs_of(c.arguments);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("summarize-runs: " + c.message, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(summarize_runs_of({}).status, 2);
    EXPECT_EQ(summarize_runs_of({run, "--jsn"}).status, 2);
    EXPECT_EQ(summarize_runs_of({run, "--json"}).status, 2);
    EXPECT_EQ(summarize_runs_of({run, "--json", "--markdown"}).status, 2);  // a forgotten OUT
    EXPECT_EQ(summarize_runs_of({run, "--markdown", "--markdown"}).status, 2);
    EXPECT_EQ(summarize_runs_of({"--help"}).status, 0);
}

TEST(summarize_runs, with_json_dash_writes_its_record_on_stdout_in_place_of_the_table) {
    const scratch_directory dir;
    const std::string run = dir.path + "/run.json";
    write(run, interleaved_record("1"));
    const ran r = summarize_runs_of({run, "--json", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["context"]["summary_of"], json({run}));
    EXPECT_NE(r.err.find("summarize-runs: "), std::string::npos);  // its notes stay on stderr
    EXPECT_EQ(dir.files(), std::vector<std::string>{"run.json"});
}

TEST(summarize_runs, help_to_a_full_disk_says_so_with_status_1) {
    refusing_buffer full;
    std::ostream out(&full);
    std::ostringstream err;
    EXPECT_EQ(summarize_runs({"--help"}, {out, err}), 1);
    EXPECT_EQ(err.str().rfind("summarize-runs: cannot write standard output: ", 0), 0u)
        << err.str();
}

}  // namespace
