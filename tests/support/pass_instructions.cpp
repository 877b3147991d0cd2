// Runs one routing pass of Test 1a's work at N = 65536, as the argument says: through the router
// of the collector classes (`router`) or of lambdas doing the same work (`lambdas`), both by
// `route_pass`; through either router with one range call (`router_range`, `lambdas_range`, by
// `route_range_pass`); or through the hand-written virtual loop (`hand`, `hand_virtual_pass`).
// Under callgrind started with --collect-atstart=no, only the second pass is counted: the first
// warms the collectors' storage so that neither counted pass allocates.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "hand_virtual.hpp"
#include "lambda_wiring.hpp"
#include "ovel/router.hpp"
#include "test1a_workload.hpp"

namespace {

constexpr std::uint32_t items = 65536;

/// Runs `pass` twice, counting the second, and reports whether the collectors got every item.
template <class Pass>
bool warm_then_count(collector_arrays& arrays, const std::vector<int>& input, Pass pass) {
    pass();
    CALLGRIND_TOGGLE_COLLECT;
    pass();
    CALLGRIND_TOGGLE_COLLECT;
    return arrays.below_a == input && arrays.below_b == input && arrays.below_c == input &&
           arrays.fallback == input;
}

}  // namespace

int main(int argc, char** argv) {
    const auto chosen = [&](const char* variant) { return std::strcmp(argv[1], variant) == 0; };
    const bool range = argc == 2 && (chosen("router_range") || chosen("lambdas_range"));
    if (argc != 2 || !(range || chosen("router") || chosen("lambdas") || chosen("hand"))) {
        std::fputs("usage: pass_instructions router|lambdas|router_range|lambdas_range|hand\n",
                   stderr);
        return 2;
    }
    std::vector<int> input;
    fill_input(input, items);
    collector_arrays arrays;
    bool collected = false;
    if (!chosen("hand")) {
        ovel::router<int> router;
        if (chosen("router") || chosen("router_range")) {
            wire_router(router, arrays);
        } else {
            wire_router_with_lambdas(router, arrays);
        }
        collected = warm_then_count(arrays, input, [&] {
            if (range) {
                route_range_pass(router, input, arrays);
            } else {
                route_pass(router, input, arrays);
            }
        });
    } else {
        const hand_virtual_destinations wired = wire_hand_virtual(arrays);
        collected =
            warm_then_count(arrays, input, [&] { hand_virtual_pass(wired, input, arrays); });
    }
    if (!collected) {
        std::fputs("pass_instructions: a collector does not hold 0..N-1 after the pass\n", stderr);
        return 1;
    }
    std::printf("%u\n", items);
    return 0;
}
