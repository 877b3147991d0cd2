// Times test 1a's routing pass at a few sizes in rounds of short spells, to see whether one size
// runs slowly in every round of one process, and whether moving the arrays and the stack to fresh
// places before each round turns that into noise between rounds.
//
//   placement_probe [--fresh | --fresh-arrays | --fresh-stack] [--rounds R] [--spell-ms MS |
//   --seconds] [--min N] [--max N]
//                   [--seed S]
//
// Prints, per round, the round's order, the baseline and each size's ns per pass less the
// baseline, the smallest size first; the same by the process's CPU time; then its share of the CPU
// in each of those spells.

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

#include "placement.hpp"
#include "test1a_workload.hpp"

namespace {

using probe_clock = std::chrono::steady_clock;

double process_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

/// A spell's ns per iteration by the wall clock and by the process's CPU time (which a machine
/// shared with other work leaves readable), and the process's share of the CPU during it.
struct spell {
    double ns = 0.0;
    double cpu_ns = 0.0;
    double share = 0.0;
};

/// Runs `body` until `done()`, which is asked after each iteration, as the sweep asks its clock.
template <class Body, class Done>
spell measure_spell(Body&& body, Done&& done) {
    const double cpu_start = process_seconds();
    const probe_clock::time_point start = probe_clock::now();
    std::int64_t iterations = 0;
    do {
        body();
        ++iterations;
    } while (!done());
    const double wall =
        std::chrono::duration<double, std::nano>(probe_clock::now() - start).count();
    const double cpu = (process_seconds() - cpu_start) * 1e9;
    const auto n = static_cast<double>(iterations);
    return {wall / n, cpu / n, cpu / wall};
}

struct options {
    bool fresh_arrays = false;  // --fresh moves both; the other two, one of them to tell them apart
    bool fresh_stack = false;
    int rounds = 15;
    int spell_ms = 30;
    bool seconds = false;  // spells of one clock second on time(), as the sweep's
    std::uint32_t min = 64;
    std::uint32_t max = 4096;
    std::uint64_t seed = std::random_device{}();
};

options parse(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--fresh") == 0) {
            o.fresh_arrays = o.fresh_stack = true;
        } else if (std::strcmp(argv[i], "--fresh-arrays") == 0) {
            o.fresh_arrays = true;
        } else if (std::strcmp(argv[i], "--fresh-stack") == 0) {
            o.fresh_stack = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0) {
            o.seconds = true;
        } else if (has_value && std::strcmp(argv[i], "--rounds") == 0) {
            o.rounds = std::atoi(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--spell-ms") == 0) {
            o.spell_ms = std::atoi(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--min") == 0) {
            o.min = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (has_value && std::strcmp(argv[i], "--max") == 0) {
            o.max = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (has_value && std::strcmp(argv[i], "--seed") == 0) {
            o.seed = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr,
                         "usage: placement_probe [--fresh | --fresh-arrays | --fresh-stack] "
                         "[--rounds R] [--spell-ms MS | --seconds] "
                         "[--min N] [--max N] [--seed S]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const options o = parse(argc, argv);
    // Made before any array, so that with --fresh the large arrays come from the heap throughout.
    std::unique_ptr<placement> place =
        o.fresh_arrays || o.fresh_stack ? std::make_unique<placement>(o.seed) : nullptr;

    const auto router = std::make_unique<ovel::router<int>>();
    collector_arrays arrays;
    wire_router(*router, arrays);
    std::vector<std::uint32_t> sizes;
    std::vector<std::vector<int>> inputs;
    std::vector<std::size_t> measured;  // indexes into sizes and inputs
    for (std::uint32_t size = 1; size <= largest_size; size *= 2) {
        if (size >= o.min && size <= o.max) measured.push_back(sizes.size());
        sizes.push_back(size);
        fill_input(inputs.emplace_back(), size);
    }
    for (auto* array : {&arrays.below_a, &arrays.below_b, &arrays.below_c, &arrays.fallback}) {
        array->reserve(largest_size);
    }
    std::vector<std::vector<int>*> moved = {&arrays.below_a, &arrays.below_b, &arrays.below_c,
                                            &arrays.fallback};
    for (std::size_t i : measured) moved.push_back(&inputs[i]);

    std::printf("# fresh arrays %d stack %d rounds %d spell_ms %d seed %llu\nsizes",
                o.fresh_arrays ? 1 : 0, o.fresh_stack ? 1 : 0, o.rounds, o.spell_ms,
                static_cast<unsigned long long>(o.seed));
    for (std::size_t i : measured) std::printf(" %u", sizes[i]);
    // Where the process's own layout put the collectors' vector objects (on the stack) and the
    // first collector's and the inputs' storage, as offsets in a 4 KiB page, before any move.
    const auto page_offset = [](const void* p) {
        return reinterpret_cast<std::uintptr_t>(p) % 4096;
    };
    std::printf("\n# offsets arrays %zu below_a %zu inputs", page_offset(&arrays),
                page_offset(arrays.below_a.data()));
    for (std::size_t i : measured) std::printf(" %zu", page_offset(inputs[i].data()));
    std::printf("\n");

    const probe_clock::duration length = std::chrono::milliseconds(o.spell_ms);
    // A spell ends when its length has passed or, with --seconds, when time() ticks.
    probe_clock::time_point end;
    std::time_t second = std::time(nullptr);
    while (o.seconds && std::time(nullptr) == second) {
    }
    second = std::time(nullptr);
    const auto timed = [&](auto&& body) {
        end = probe_clock::now() + length;
        return measure_spell(body, [&] {
            if (!o.seconds) return !(probe_clock::now() < end);
            const std::time_t tick = std::time(nullptr);
            if (!(second < tick)) return false;
            second = tick;
            return true;
        });
    };
    std::vector<spell> spells(measured.size());
    for (int k = 0; k < o.rounds; ++k) {
        const bool ascending = k % 2 == 0;
        spell baseline;
        const auto round = [&] {
            const auto measure_baseline = [&] { baseline = timed([&] { arrays.clear(); }); };
            if (ascending) measure_baseline();
            for (std::size_t step = 0; step < measured.size(); ++step) {
                const std::size_t j = ascending ? step : measured.size() - 1 - step;
                const std::size_t i = measured[j];
                spells[j] = timed([&] { route_pass(*router, inputs[i], arrays); });
            }
            if (!ascending) measure_baseline();
        };
        if (o.fresh_arrays) place->move_arrays(moved);
        if (o.fresh_stack) {
            place->at_fresh_depth(round);
        } else {
            round();
        }
        std::printf("round %d %s %.2f", k + 1, ascending ? "up" : "down", baseline.ns);
        for (const spell& s : spells) std::printf(" %.2f", s.ns - baseline.ns);
        std::printf("\ncpu %d %.2f", k + 1, baseline.cpu_ns);
        for (const spell& s : spells) std::printf(" %.2f", s.cpu_ns - baseline.cpu_ns);
        std::printf("\nshare %d %.3f", k + 1, baseline.share);
        for (const spell& s : spells) std::printf(" %.3f", s.share);
        std::printf("\n");
    }
    return 0;
}
