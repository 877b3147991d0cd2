// summarize_runs RUN.json... [--json OUT] [--markdown]: the summary of kept runs of timed_test1a,
// which tools/summarize-runs runs.
#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    return test1a::summarize_runs(arguments, {std::cout, std::cerr});
}
