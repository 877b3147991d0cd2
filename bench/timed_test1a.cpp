#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string_view>
#include <vector>

#include "ovel/router.hpp"
#include "test1a_workload.hpp"
#include "timer.hpp"

namespace {

constexpr std::uint32_t samples = 10;
constexpr std::uint32_t largest_size = 1048576;

constexpr std::string_view usage =
    "Usage: timed_test1a [-h | --help]\n"
    "Times routing 1, 2, 4, ..., 1048576 integers through a router of four destinations and\n"
    "prints, per count, the milliseconds one pass takes and the ratio to the previous count.\n"
    "Takes no arguments; a run takes about seven minutes.\n";

bool is_help(std::string_view argument) {
    return argument == "-h" || argument == "--help";
}

}  // namespace

/// Test 1a: for each size, a baseline that only empties the collector arrays, then passes that
/// empty them and route every item once; the timer prints one line for each.
void test() {
    std::cout << "Test 1a\nTesting N\nTiming distribute on integers.\n"
              << "Distribute to all destinations." << std::endl;

    const auto router = std::make_unique<ovel::router<int>>();
    std::vector<int> input;
    collector_arrays arrays;
    wire_router(*router, arrays);

    timer t;
    for (std::uint32_t size = 1; size <= largest_size; size *= 2) {
        fill_input(input, size);

        t.start_baseline(samples);
        do {
            arrays.clear();
        } while (t.check());
        t.report(false);

        t.start(samples, size);
        do {
            route_pass(*router, input, arrays);
        } while (t.check());
        t.report(false);
    }
}

/// Runs test 1a; with -h or --help prints the usage instead, and refuses any other argument.
int main(int argc, char** argv) {
    // argv[0] is the program's name, when there is one at all.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    for (const std::string_view argument : arguments) {
        if (!is_help(argument)) {
            std::cerr << "timed_test1a: unexpected argument '" << argument << "'\n" << usage;
            return 2;
        }
    }
    if (!arguments.empty()) {
        std::cout << usage;
        return 0;
    }
    test();
    return 0;
}
