// replay_run and summarize-runs with each allocation failing in turn: they end with one line and
// status 70, never with a reading of the file at fault or a success.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "counted_allocation.hpp"
#include "program.hpp"
#include "scratch_directory.hpp"

namespace {

/// A stream buffer that never allocates, as standard error writes without allocating: what the
/// program writes, up to 64 KiB.
struct fixed_buffer : std::streambuf {
    char text[1 << 16];
    fixed_buffer() { setp(text, text + sizeof text); }
    std::string str() const { return std::string(pbase(), pptr()); }
};

using program = int (*)(const std::vector<std::string_view>&, const test1a::io&);

// Each case: a program and its name on standard error.
struct failing_case {
    program run;
    std::string name;
};

class allocation_failure : public ::testing::TestWithParam<failing_case> {};

// Each allocation fails in turn, in a child of its own: one that fails while the JSON library
// destroys a value ends the child by std::terminate (its destructors allocate and are noexcept),
// which is no report at all. Any other ends the program with one line and status 70: never a file
// at fault, never a success.
TEST_P(allocation_failure, ends_the_program_with_out_of_memory_and_status_70) {
    const failing_case& c = GetParam();
    const scratch_directory dir;
    const std::string path = dir.path + "/run.json";
    std::ofstream(path)
        << R"({"context": {}, "log": {"schedule": "default", "sizes": [1], "spells": [)"
           R"({"size": 0, "counts": [5, 6], "cpu_share": 1, "seconds": [0, 2]},)"
           R"({"size": 1, "counts": [3, 4], "cpu_share": 1, "seconds": [2, 4]}]}})";
    const std::vector<std::string_view> arguments{path};
    int out_of_memory = 0;
    int terminated = 0;
    for (long failing = 0;; ++failing) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            fixed_buffer out_text;
            fixed_buffer err_text;
            std::ostream out(&out_text);
            std::ostream err(&err_text);
            counted_allocation::failing_after = failing;
            const int status = c.run(arguments, {out, err});
            const bool reached = counted_allocation::failing_after < 0;
            counted_allocation::failing_after = -1;
            const std::string said = err_text.str();
            const bool one_line =
                said.substr(said.rfind('\n', said.size() - 2) + 1) == c.name + ": out of memory\n";
            if (reached && !(status == 70 && one_line))
                std::cerr << "status " << status << ", said: " << said << '\n';
            _exit(!reached ? (status == 0 ? 0 : 1) : status == 70 && one_line ? 70 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        SCOPED_TRACE("allocation " + std::to_string(failing + 1) + " failed");
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
            ++terminated;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << status;
        if (WEXITSTATUS(status) == 0) break;  // no allocation was left to fail
        ASSERT_EQ(WEXITSTATUS(status), 70) << "1: not a success; 2: not one line and status 70";
        ++out_of_memory;
    }
    EXPECT_GT(out_of_memory, 2 * terminated)
        << out_of_memory << " said, " << terminated << " ended by the JSON library";
}

INSTANTIATE_TEST_SUITE_P(, allocation_failure,
                         ::testing::Values(failing_case{&test1a::replay_run, "replay_run"},
                                           failing_case{&test1a::summarize_runs, "summarize-runs"}),
                         [](const ::testing::TestParamInfo<failing_case>& info) {
                             return info.param.name == "replay_run" ? "replay_run"
                                                                    : "summarize_runs";
                         });

}  // namespace
