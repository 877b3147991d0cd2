// Test 1a: how the time to route integers through an ovel::router grows with their number.
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "program.hpp"
#include "schedules.hpp"

/// The default run of test 1a: the header, then for each size a baseline loop that only empties the
/// collector arrays and a loop of passes that empty them and route every item once, each timed
/// for ten seconds; the timer prints a line for each on standard output.
void test() {
    test1a::default_schedule({std::cout, std::cerr});
}

/// Runs test 1a; see `test1a::timed_test1a` for the options and the exit statuses.
int main(int argc, char** argv) {
    // argv[0] is the program's name, when there is one at all.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    test1a::build made{OVEL_BUILD_TYPE};
    // The file this process runs, even once another has taken its name (a build during the run).
    made.self = "/proc/self/exe";
#ifndef __OPTIMIZE__
    made.optimised = false;
#endif
#ifndef NDEBUG
    made.assertions = true;
#endif
    return test1a::timed_test1a(arguments, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1}, {},
                                made);
}
