#include "processes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "named_case.hpp"
#include "scratch_directory.hpp"

namespace {

using test1a::in_fresh_processes;
using test1a::round_failure;
using test1a::spell_line;
using test1a::spell_of_line;

TEST(spell_line, carries_every_field_of_a_round_s_spell_exactly) {
    spell s;
    s.size = 1048576;
    s.counts = {123456789};
    s.first_second = 1700000000;
    s.last_second = 1700000001;
    s.cpu_share = 0.1 + 0.2;  // not a short decimal
    s.cpu_first = 3;
    s.cpu_last = 14;
    const std::string line = spell_line(s);
    ASSERT_EQ(line.back(), '\n');
    const std::optional<spell> back = spell_of_line(line.substr(0, line.size() - 1));
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(back->size, s.size);
    EXPECT_EQ(back->counts, s.counts);
    EXPECT_EQ(back->first_second, s.first_second);
    EXPECT_EQ(back->last_second, s.last_second);
    EXPECT_EQ(back->cpu_share, s.cpu_share);
    EXPECT_EQ(back->cpu_first, s.cpu_first);
    EXPECT_EQ(back->cpu_last, s.cpu_last);
    EXPECT_EQ(back->process, -1);  // the run says which process, not the line
}

TEST(spell_of_line, refuses_what_a_round_s_process_does_not_write) {
    for (const char* line :
         {"", "spell", "spel 1 2 3 4 1 0 0", "spell 1 2 3 4 1 0 0 5", "spell -1 2 3 4 1 0 0",
          "spell 4294967296 2 3 4 1 0 0", "spell 1 0 3 4 1 0 0", "spell 1 2 3 4 -0.5 0 0",
          "spell 1 2 3 4 nan 0 0", "spell 1 2 3 4 1 -2 0", "spell 1 2.5 3 4 1 0 0"}) {
        EXPECT_FALSE(spell_of_line(line)) << "'" << line << "'";
    }
    EXPECT_TRUE(spell_of_line("spell 0 7 -3 -2 0.75 -1 -1"));
}

/// `body` as an executable shell script in `dir`; $2 is the round's number.
std::string script(const scratch_directory& dir, const std::string& body) {
    const std::string path = dir.path + "/round";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// Each case: a round's process, and what the run says of it (from "round 3's process ").
struct failure_case : named_case {
    std::string body;
    std::string says;
    // How long the run waits for a line: long, so that a loaded machine slows no case into
    // silence, but for the one whose process stays silent.
    std::chrono::milliseconds silence = test1a::longest_silence;
};

class failed_round : public ::testing::TestWithParam<failure_case> {};

TEST_P(failed_round, is_named_with_what_happened) {
    const failure_case& c = GetParam();
    const scratch_directory dir;
    const test1a::round_measure round = in_fresh_processes(script(dir, c.body), 2, c.silence);
    try {
        round(2);
        ADD_FAILURE() << "no failure";
    } catch (const round_failure& e) {
        EXPECT_EQ(e.what(), "round 3's process " + c.says);
    }
}

const std::string good = "echo 'spell 0 5 0 1 1 0 0'";

INSTANTIATE_TEST_SUITE_P(
    , failed_round,
    ::testing::Values(
        failure_case{"crashed", good + "; kill -SEGV $$",
                     "was ended by signal 11 (Segmentation fault)"},
        failure_case{"failed", good + "; exit 70", "ended with status 70"},
        failure_case{"not_spells", good + "; echo 'Segmentation fault'",
                     "wrote something that is not one of its 2 spells: 'Segmentation fault'"},
        failure_case{"too_many", good + "; " + good + "; " + good,
                     "wrote something that is not one of its 2 spells: 'spell 0 5 0 1 1 0 0'"},
        failure_case{"too_few", good, "ended after 1 of its 2 spells"},
        failure_case{"unfinished", good + "; printf 'spell 0 5'",
                     "wrote an unfinished line: 'spell 0 5'"},
        failure_case{"silent", good + "; exec sleep 600",
                     "gave no sign of life for 1 s and was killed", std::chrono::seconds(1)}),
    case_name);

TEST(in_fresh_processes, reads_each_round_s_spells_from_its_own_process) {
    const scratch_directory dir;
    // Each spell's count is the round's number, and its size what the process was asked.
    const test1a::round_measure round = in_fresh_processes(
        script(dir,
               "[ \"$1\" = --round ] && s=1 || s=0\n"
               "echo \"spell $s $2 0 1 0.5 2 3\"; echo \"spell 0 $2 1 2 1 3 3\""),
        2);
    std::vector<std::int64_t> ids;
    for (const int k : {0, 1}) {
        const std::vector<spell> spells = round(k);
        ASSERT_EQ(spells.size(), 2u);
        EXPECT_EQ(spells[0].size, 1u);
        EXPECT_EQ(spells[0].counts, std::vector<std::int64_t>{k + 1});
        EXPECT_EQ(spells[0].cpu_first, 2);
        for (const spell& s : spells) {
            EXPECT_EQ(s.process, k);
            EXPECT_GT(s.process_id, 0);
            EXPECT_EQ(s.process_id, spells[0].process_id);
        }
        ids.push_back(spells[0].process_id);
    }
    EXPECT_NE(ids[0], ids[1]);  // a fresh process each round
}

TEST(in_fresh_processes, says_when_the_program_cannot_be_started) {
    const scratch_directory dir;
    try {
        in_fresh_processes(dir.path + "/no such program", 1)(0);
        ADD_FAILURE() << "no failure";
    } catch (const round_failure& e) {
        EXPECT_EQ(std::string(e.what()), "round 1's process ended with status 127");
    }
}

bool gone(pid_t id) {
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const std::size_t state = line.rfind(')') + 2;
    return state < line.size() && line[state] == 'Z';  // ended, not yet reaped
}

// The run is a process of its own here, measuring a round whose process sleeps; a signal that
// ends the run ends the round's process too.
class ended_run : public ::testing::TestWithParam<int> {};

TEST_P(ended_run, ends_its_round_s_process) {
    const scratch_directory dir;
    const std::string pid_file = dir.path + "/pid";
    const std::string program = script(dir, "echo $$ > " + pid_file + ".part; mv " + pid_file +
                                                ".part " + pid_file + "; exec sleep 600");
    const pid_t run = fork();
    ASSERT_GE(run, 0);
    if (run == 0) {
        try {
            in_fresh_processes(program, 1)(0);
        } catch (...) {
        }
        _exit(0);
    }
    pid_t round_process = 0;
    for (int tries = 0; tries < 6000 && round_process == 0; ++tries) {  // a hang guard: 60 s
        std::ifstream(pid_file) >> round_process;
        if (round_process == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(round_process, 0) << "the round's process never started";
    EXPECT_FALSE(gone(round_process));
    kill(run, GetParam());
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == GetParam()) << status;
    bool ended = false;
    for (int tries = 0; tries < 6000 && !ended; ++tries) {
        ended = gone(round_process);
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << "round process " << round_process << " outlived the run";
    if (!ended) kill(round_process, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(, ended_run, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGKILL),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(sigabbrev_np(info.param));
                         });

}  // namespace
