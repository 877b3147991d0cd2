// Fresh places each round: the arrays move, keeping what they hold, and the stack depth changes.
#include "placement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <set>
#include <vector>

namespace {

TEST(placement, moves_each_array_to_fresh_storage_keeping_its_contents_and_capacity) {
    placement place(1);
    std::vector<int> small(10);
    std::vector<int> large;
    large.reserve(100'000);  // above the size that gets a spacer of its own size
    large.resize(50'000);
    std::iota(small.begin(), small.end(), 0);
    std::iota(large.begin(), large.end(), 7);
    const std::vector<int> small_before = small;
    const std::vector<int> large_before = large;
    std::set<std::uintptr_t> small_offsets;
    std::set<std::uintptr_t> large_offsets;
    for (int round = 0; round < 40; ++round) {
        const int* small_at = small.data();
        const int* large_at = large.data();
        place.move_arrays({&small, &large});
        EXPECT_NE(small.data(), small_at) << round;
        EXPECT_NE(large.data(), large_at) << round;
        EXPECT_EQ(small, small_before);
        EXPECT_EQ(large, large_before);
        EXPECT_EQ(large.capacity(), 100'000u);
        // Where each lies within a page: a random spacer shifts it by a multiple of 64 bytes.
        small_offsets.insert(reinterpret_cast<std::uintptr_t>(small.data()) % 4096);
        large_offsets.insert(reinterpret_cast<std::uintptr_t>(large.data()) % 4096);
    }
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's allocator, not the C library's, places the arrays: each within a page
    // where its own rules put it.
    GTEST_SKIP() << "the C library's allocator places the arrays only without AddressSanitizer";
#endif
    EXPECT_GE(small_offsets.size(), 10u);
    EXPECT_GE(large_offsets.size(), 10u);
}

TEST(placement, draws_a_spacer_of_random_size_before_each_array_and_chunks_of_a_small_ones_size) {
    placement place(3);
    // A random multiple of a cache line, from one line to `reach`.
    const auto is_spacer = [](std::size_t bytes) {
        return bytes % placement::line == 0 && bytes >= placement::line &&
               bytes <= placement::reach;
    };
    for (const std::size_t small : {std::size_t{40}, placement::large}) {
        SCOPED_TRACE(small);
        std::set<std::size_t> chunk_counts;
        std::set<std::size_t> spacers;
        for (int draw = 0; draw < 200; ++draw) {
            std::vector<std::size_t> sizes;
            place.draw_spacers(small, [&](std::size_t bytes) { sizes.push_back(bytes); });
            ASSERT_FALSE(sizes.empty());
            EXPECT_TRUE(is_spacer(sizes.back())) << sizes.back();
            spacers.insert(sizes.back());
            sizes.pop_back();
            EXPECT_EQ(sizes, std::vector<std::size_t>(sizes.size(), small));
            chunk_counts.insert(sizes.size());
        }
        EXPECT_EQ(chunk_counts, (std::set<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        EXPECT_GE(spacers.size(), 32u);  // of the 64 sizes a spacer can take
    }
    const std::size_t large = placement::large + sizeof(int);
    std::set<std::size_t> extras;
    for (int draw = 0; draw < 200; ++draw) {
        std::vector<std::size_t> sizes;
        place.draw_spacers(large, [&](std::size_t bytes) { sizes.push_back(bytes); });
        ASSERT_EQ(sizes.size(), 1u);
        ASSERT_GT(sizes[0], large);
        EXPECT_TRUE(is_spacer(sizes[0] - large)) << sizes[0];
        extras.insert(sizes[0] - large);
    }
    EXPECT_GE(extras.size(), 32u);
}

// Out of line, so that its frame lies below the caller's.
[[gnu::noinline]] std::uintptr_t frame_address() {
    volatile char local = 0;
    return reinterpret_cast<std::uintptr_t>(&local);
}

TEST(placement, runs_the_body_at_a_fresh_stack_depth_each_time) {
    placement place(2);
    std::set<std::uintptr_t> depths;
    for (int call = 0; call < 40; ++call) {
        place.at_fresh_depth([&] { depths.insert(frame_address()); });
    }
    EXPECT_GE(depths.size(), 10u);
}

}  // namespace
