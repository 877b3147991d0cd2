/*
 * Checks that a pass through the wired router leaves all four arrays equal to the input 0, 1, ...,
 * size - 1, whether the arrays are fresh or reused.
 */
#include "test1a_workload.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// A count of 3 gives {0, 1, 2}; 0 gives an empty vector.
std::vector<int> first_items(std::uint32_t count) {
    std::vector<int> items(count);
    std::iota(items.begin(), items.end(), 0);
    return items;
}

void expect_every_array_holds_first_items(const collector_arrays& arrays, std::uint32_t count) {
    const std::vector<int> expected = first_items(count);
    EXPECT_EQ(arrays.below_a, expected);
    EXPECT_EQ(arrays.below_b, expected);
    EXPECT_EQ(arrays.below_c, expected);
    EXPECT_EQ(arrays.fallback, expected);
}

TEST(test1a, a_pass_copies_every_item_in_order_to_all_four_arrays) {
    for (const std::uint32_t size : {0u, 1u, 2u, 3u, 64u, 1000u}) {
        SCOPED_TRACE(size);
        ovel::router<int> router;
        collector_arrays arrays;
        wire_router(router, arrays);
        std::vector<int> input;
        fill_input(input, size);
        route_pass(router, input, arrays);
        expect_every_array_holds_first_items(arrays, size);
    }
}

TEST(test1a, each_pass_replaces_what_the_previous_one_left_and_keeps_the_storage) {
    ovel::router<int> router;
    collector_arrays arrays;
    wire_router(router, arrays);
    std::vector<int> input;
    // The repeated 8 would expose items appended to the previous pass's, and 5 after 16 a stale
    // tail.
    for (const std::uint32_t size : {8u, 8u, 16u, 5u}) {
        SCOPED_TRACE(size);
        fill_input(input, size);
        route_pass(router, input, arrays);
        expect_every_array_holds_first_items(arrays, size);
    }
    // The last pass holds only 5 items, so room for 16 shows that the storage of the third pass
    // was kept.
    EXPECT_GE(arrays.fallback.capacity(), 16u);
    EXPECT_GE(input.capacity(), 16u);
}

}  // namespace
