// Times one routing pass of Test 1a's work (empty four collector arrays, then route 0..N-1 to
// three bounded collectors that decline and a default that claims) through the router, one item
// at a time and as one range, and through the ways a user could do the same job without it. Every
// variant first proves that it did the same work; a variant that does not makes the run fail.

#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "as_callable.hpp"
#include "collectors.hpp"
#include "hand_direct.hpp"
#include "hand_virtual.hpp"
#include "lambda_wiring.hpp"
#include "ovel/destination.hpp"
#include "ovel/router.hpp"
#include "static_wiring.hpp"
#include "test1a_workload.hpp"

#ifdef OVEL_PEERS_SIGNALS2
#include <boost/signals2/dummy_mutex.hpp>
#include <boost/signals2/signal.hpp>
#include <boost/signals2/signal_type.hpp>
#endif

#ifdef OVEL_PEERS_SIGCXX
#include <sigc++/sigc++.h>
#endif

namespace {

/// Set when a variant fails to fill its collectors; main then exits non-zero.
bool validation_failed = false;

/// Test 1a's input 0..N-1 and its four collector arrays, with room for a whole pass.
class pass_arrays {
public:
    explicit pass_arrays(std::size_t size) {
        fill_input(input, static_cast<std::uint32_t>(size));
        for (std::vector<int>* c : all()) c->reserve(size);
    }

    /// Where the bounded collectors 0, 1 and 2 append.
    int_appender below(std::size_t i) { return std::back_inserter(*all()[i]); }

    /// Where the default appends.
    int_appender rest() { return std::back_inserter(collectors.fallback); }

    /// Empties the collectors and keeps their storage, as the program does before each pass.
    void clear() { collectors.clear(); }

    /// True when every collector holds exactly the input, in order.
    bool all_collected() {
        for (const std::vector<int>* c : all()) {
            if (*c != input) return false;
        }
        return true;
    }

    std::vector<int> input;
    collector_arrays collectors;

private:
    std::array<std::vector<int>*, 4> all() {
        return {&collectors.below_a, &collectors.below_b, &collectors.below_c,
                &collectors.fallback};
    }
};

/// One pass: empty the collectors, then route every item. Kept out of line so that each variant's
/// pass is one function whose instructions can be counted (callgrind) and read (objdump).
template <class Route>
[[gnu::noinline]] void one_pass(pass_arrays& arrays, Route& route_all) {
    arrays.clear();
    route_all();
}

/// Runs one checked pass, then times passes; one item is one routed value. `pass` is a whole pass
/// (emptying the collectors included).
template <class Pass>
void time_whole_passes(benchmark::State& state, pass_arrays& arrays, Pass pass) {
    pass();
    if (!arrays.all_collected()) {
        validation_failed = true;
        state.SkipWithError("a collector does not hold 0..N-1 after one pass");
    }
    for (auto _ : state) {
        pass();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arrays.input.size()));
}

/// Times passes that empty the collectors, then run `route_all`.
template <class Route>
void time_passes(benchmark::State& state, pass_arrays& arrays, Route route_all) {
    time_whole_passes(state, arrays, [&] { one_pass(arrays, route_all); });
}

/// The router as Test 1a runs it: wired by its `wire_router`, on the heap, each pass the program's
/// own `route_pass` (an out-of-line function, so this times the program's very machine code).
void time_router(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    const auto router = std::make_unique<ovel::router<int>>();
    wire_router(*router, arrays.collectors);
    time_whole_passes(state, arrays, [&] { route_pass(*router, arrays.input, arrays.collectors); });
}

/// The router again, its destinations lambdas doing the collectors' work
/// (`wire_router_with_lambdas`), which it wraps in callable_destination; each pass empties the
/// arrays, then routes every item. The loop is route_pass's, written again on purpose: a pass
/// function of its own lets callgrind credit its instructions to this variant, not to `router`.
void time_router_of_lambdas(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    const auto router = std::make_unique<ovel::router<int>>();
    wire_router_with_lambdas(*router, arrays.collectors);
    time_passes(state, arrays, [&] {
        ovel::router<int>& routing = *router;  // held in registers, as route_pass holds them
        const std::vector<int>& input = arrays.input;
        for (auto position = input.begin(); position != input.end(); ++position) {
            routing.distribute(position);
        }
    });
}

/// The router of collector classes routing the whole input with one range call
/// (`route_range_pass`): chunk by chunk, each destination's own `distribute` called directly.
void time_router_range(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    const auto router = std::make_unique<ovel::router<int>>();
    wire_router(*router, arrays.collectors);
    time_whole_passes(state, arrays,
                      [&] { route_range_pass(*router, arrays.input, arrays.collectors); });
}

/// The router of lambdas routing the whole input with one range call, in a pass of its own (not
/// route_range_pass) for the same reason as `router_of_lambdas`.
void time_router_of_lambdas_range(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    const auto router = std::make_unique<ovel::router<int>>();
    wire_router_with_lambdas(*router, arrays.collectors);
    time_passes(state, arrays,
                [&] { router->distribute(arrays.input.begin(), arrays.input.end()); });
}

/// The same collectors fixed at compile time in an ovel::static_router, one `distribute` per item
/// (`static_route_pass`).
void time_static_router(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    test1a_static_router router = wire_static_router(arrays.collectors);
    time_whole_passes(state, arrays,
                      [&] { static_route_pass(router, arrays.input, arrays.collectors); });
}

/// The static router routing the whole input with one range call (`static_range_pass`).
void time_static_router_range(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    test1a_static_router router = wire_static_router(arrays.collectors);
    time_whole_passes(state, arrays,
                      [&] { static_range_pass(router, arrays.input, arrays.collectors); });
}

/// The collectors held by value and called by their qualified names in a loop written by hand.
void time_hand_direct(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    hand_direct_destinations wired = wire_hand_direct(arrays.collectors);
    time_whole_passes(state, arrays,
                      [&] { hand_direct_pass(wired, arrays.input, arrays.collectors); });
}

/// The limit of the router's design: owned destinations walked in a plain loop, virtual calls.
void time_hand_virtual(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    const hand_virtual_destinations wired = wire_hand_virtual(arrays.collectors);
    time_whole_passes(state, arrays,
                      [&] { hand_virtual_pass(wired, arrays.input, arrays.collectors); });
}

/// The four appends written inline, no calls: the cost of the memory traffic alone.
void time_floor(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    int_appender a = arrays.below(0);
    int_appender b = arrays.below(1);
    int_appender c = arrays.below(2);
    int_appender d = arrays.rest();
    time_passes(state, arrays, [&] {
        for (const int item : arrays.input) {
            if (item < collector_bound) *a = item;
            if (item < collector_bound) *b = item;
            if (item < collector_bound) *c = item;
            *d = item;
        }
    });
}

/// The same walk over type-erased callables: one indirect call per destination.
void time_std_function(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    std::vector<std::function<bool(const int&)>> destinations;
    for (std::size_t i = 0; i < 3; ++i) {
        destinations.emplace_back(as_callable(bounded_collector(arrays.below(i), collector_bound)));
    }
    std::function<bool(const int&)> last = as_callable(fallback_collector(arrays.rest()));
    time_passes(state, arrays, [&] {
        for (const int& item : arrays.input) {
            bool claimed = false;
            for (const auto& d : destinations) {
                if (d(item)) {
                    claimed = true;
                    break;
                }
            }
            if (!claimed && last) last(item);
        }
    });
}

/// Combines slot results the way the router walks: stops at the first slot that claims.
struct first_claim {
    using result_type = bool;

    template <class It>
    bool operator()(It first, It last) const {
        for (; first != last; ++first) {
            if (*first) return true;
        }
        return false;
    }
};

#ifdef OVEL_PEERS_SIGNALS2
/// A signal whose slots are the three bounded collectors, then the default, connected last: the
/// combiner stops at the first claim, so the default sees exactly what nobody claimed.
template <class Signal>
void signals2_variant(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    Signal signal;
    for (std::size_t i = 0; i < 3; ++i)
        signal.connect(as_callable(bounded_collector(arrays.below(i), collector_bound)));
    signal.connect(as_callable(fallback_collector(arrays.rest())));
    time_passes(state, arrays, [&] {
        for (const int& item : arrays.input) signal(item);
    });
}

/// Thread-safe signal (the library's default mutex).
void time_signals2(benchmark::State& state) {
    signals2_variant<boost::signals2::signal<bool(const int&), first_claim>>(state);
}

/// Single-threaded signal: the same without locking.
void time_signals2_dummy_mutex(benchmark::State& state) {
    namespace kw = boost::signals2::keywords;
    signals2_variant<
        typename boost::signals2::signal_type<bool(const int&), kw::combiner_type<first_claim>,
                                              kw::mutex_type<boost::signals2::dummy_mutex>>::type>(
        state);
}
#endif

#ifdef OVEL_PEERS_SIGCXX
/// A signal with an accumulator that stops at the first claim; the default is the last slot.
void time_sigcxx(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    sigc::signal<bool(const int&)>::accumulated<first_claim> signal;
    for (std::size_t i = 0; i < 3; ++i)
        signal.connect(as_callable(bounded_collector(arrays.below(i), collector_bound)));
    signal.connect(as_callable(fallback_collector(arrays.rest())));
    time_passes(state, arrays, [&] {
        for (const int& item : arrays.input) signal(item);
    });
}
#endif

#ifdef OVEL_PEERS_FAILING_VARIANT
/// Built only into the test of peers' exit status: the router without its default, so that the
/// fallback array stays empty and the variant fails its check.
void time_failing(benchmark::State& state) {
    pass_arrays arrays(static_cast<std::size_t>(state.range(0)));
    ovel::router<int> router;
    wire_router(router, arrays.collectors);
    router.clear_default();
    time_whole_passes(state, arrays, [&] { route_pass(router, arrays.input, arrays.collectors); });
}
#endif

/// Registers `run` under `name` at the three sizes every variant is compared at.
void register_peer(const char* name, void (*run)(benchmark::State&)) {
    benchmark::RegisterBenchmark(name, run)->Arg(1024)->Arg(65536)->Arg(1048576);
}

}  // namespace

int main(int argc, char** argv) {
    // The router also runs at every power of two between, to set beside Test 1a's own timings.
    benchmark::RegisterBenchmark("router", time_router)->RangeMultiplier(2)->Range(1024, 1048576);
    register_peer("router_of_lambdas", time_router_of_lambdas);
    register_peer("router_range", time_router_range);
    register_peer("router_of_lambdas_range", time_router_of_lambdas_range);
    register_peer("static_router", time_static_router);
    register_peer("static_router_range", time_static_router_range);
    register_peer("hand_virtual", time_hand_virtual);
    register_peer("hand_direct", time_hand_direct);
    register_peer("floor", time_floor);
    register_peer("std_function", time_std_function);
#ifdef OVEL_PEERS_SIGNALS2
    register_peer("signals2", time_signals2);
    register_peer("signals2_dummy_mutex", time_signals2_dummy_mutex);
#endif
#ifdef OVEL_PEERS_SIGCXX
    register_peer("sigcxx", time_sigcxx);
#endif
#ifdef OVEL_PEERS_FAILING_VARIANT
    register_peer("failing", time_failing);
#endif
    benchmark::Initialize(&argc, argv);
    // The statuses of docs/benchmark.md: 2 for a bad command line, 4 for a variant that failed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return validation_failed ? 4 : 0;
}
