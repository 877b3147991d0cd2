// Runs one routing pass of Test 1a's work at N = 65536, as the argument says: through the router
// of the collector classes (`router`) or of lambdas doing the same work (`lambdas`), both by
// `route_pass`; through either router with one range call (`router_range`, `lambdas_range`, by
// `route_range_pass`); through the static router of the same collectors, item by item (`static`)
// or as one range (`static_range`); or through the hand-written loops, virtual (`hand`,
// `hand_virtual_pass`) or calling the collectors by their qualified names (`hand_direct`).
// Under callgrind started with --collect-atstart=no, only the second pass is counted: the first
// warms the collectors' storage so that neither counted pass allocates.

#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hand_direct.hpp"
#include "hand_virtual.hpp"
#include "lambda_wiring.hpp"
#include "ovel/router.hpp"
#include "static_wiring.hpp"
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
    const std::string variant = argc == 2 ? argv[1] : "";
    const bool range = variant == "router_range" || variant == "lambdas_range";
    const bool static_range = variant == "static_range";
    std::vector<int> input;
    fill_input(input, items);
    collector_arrays arrays;
    bool collected = false;
    if (range || variant == "router" || variant == "lambdas") {
        ovel::router<int> router;
        if (variant == "router" || variant == "router_range") {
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
    } else if (static_range || variant == "static") {
        test1a_static_router router = wire_static_router(arrays);
        collected = warm_then_count(arrays, input, [&] {
            if (static_range) {
                static_range_pass(router, input, arrays);
            } else {
                static_route_pass(router, input, arrays);
            }
        });
    } else if (variant == "hand") {
        const hand_virtual_destinations wired = wire_hand_virtual(arrays);
        collected =
            warm_then_count(arrays, input, [&] { hand_virtual_pass(wired, input, arrays); });
    } else if (variant == "hand_direct") {
        hand_direct_destinations wired = wire_hand_direct(arrays);
        collected = warm_then_count(arrays, input, [&] { hand_direct_pass(wired, input, arrays); });
    } else {
        std::fputs(
            "usage: pass_instructions router|lambdas|router_range|lambdas_range|static|"
            "static_range|hand|hand_direct\n",
            stderr);
        return 2;
    }
    if (!collected) {
        std::fputs("pass_instructions: a collector does not hold 0..N-1 after the pass\n", stderr);
        return 1;
    }
    std::printf("%u\n", items);
    return 0;
}
