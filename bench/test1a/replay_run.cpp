// replay_run RUN.json [--json OUT]: a kept run of timed_test1a, its log analysed again.
#include <algorithm>
#include <iostream>
#include <string_view>
#include <vector>

#include "program.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    return test1a::replay_run(arguments, {std::cout, std::cerr});
}
