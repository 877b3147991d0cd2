#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "collectors.hpp"
#include "ovel/router.hpp"
#include "test1a_shape.hpp"

/// The four arrays the test 1a router fills, one per destination.
struct collector_arrays {
    std::vector<int> below_a;
    std::vector<int> below_b;
    std::vector<int> below_c;
    std::vector<int> fallback;

    /// Empties all four but keeps their storage, so that later passes append without reallocating.
    void clear() noexcept {
        below_a.clear();
        below_b.clear();
        below_c.clear();
        fallback.clear();
    }
};

/// Adds to `router` bounded collectors writing to below_a, below_b and below_c, in that order, and
/// makes a collector writing to fallback its default. The router's copies write to `arrays`, which
/// must outlive every pass.
inline void wire_router(ovel::router<int>& router, collector_arrays& arrays) {
    router.add_destination(bounded_collector(std::back_inserter(arrays.below_a), collector_bound));
    router.add_destination(bounded_collector(std::back_inserter(arrays.below_b), collector_bound));
    router.add_destination(bounded_collector(std::back_inserter(arrays.below_c), collector_bound));
    router.set_default(fallback_collector(std::back_inserter(arrays.fallback)));
}

/// Makes `input` hold 0, 1, ..., size - 1, reusing its storage.
inline void fill_input(std::vector<int>& input, std::uint32_t size) {
    input.clear();
    input.reserve(size);
    for (std::uint32_t item = 0; item < size; ++item) input.push_back(static_cast<int>(item));
}

/// One measured pass: empties the collector arrays, then routes every item of `input` once.
/// Out of line, so that the program and the peer comparison run the very same machine code, and
/// callgrind can count one pass exactly.
[[gnu::noinline]] inline void route_pass(ovel::router<int>& router, const std::vector<int>& input,
                                         collector_arrays& arrays) {
    arrays.clear();
    for (auto position = input.begin(); position != input.end(); ++position) {
        router.distribute(position);
    }
}

/// The same pass as `route_pass`, the whole input routed by one `distribute(first, last)`.
[[gnu::noinline]] inline void route_range_pass(ovel::router<int>& router,
                                               const std::vector<int>& input,
                                               collector_arrays& arrays) {
    arrays.clear();
    router.distribute(input.begin(), input.end());
}

/// How much room the collector arrays get before the first pass.
enum class array_room {
    as_needed,    // none: each grows in the first pass of a size larger than any before
    for_largest,  // the largest pass's, so that no measurement grows them
};

/// Test 1a's router on the heap, wired to its four arrays. The router's copies write to `arrays`,
/// so a rig stays where it was made.
struct test1a_rig {
    std::unique_ptr<ovel::router<int>> router = std::make_unique<ovel::router<int>>();
    collector_arrays arrays;

    explicit test1a_rig(array_room room) {
        wire_router(*router, arrays);
        if (room == array_room::for_largest) {
            for (auto* array :
                 {&arrays.below_a, &arrays.below_b, &arrays.below_c, &arrays.fallback}) {
                array->reserve(largest_size);
            }
        }
    }
    test1a_rig(const test1a_rig&) = delete;
    test1a_rig& operator=(const test1a_rig&) = delete;
};
