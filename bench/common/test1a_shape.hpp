#pragma once

// What test 1a measures, whichever way it is swept: the header it prints, its sizes and the bound
// of its collectors.

#include <cstdint>
#include <string_view>
#include <vector>

/// The lines written before the table; the last ends the header, and the stream is then flushed.
constexpr std::string_view test1a_header =
    "Test 1a\nTesting N\nTiming distribute on integers.\nDistribute to all destinations.\n";

/// The sizes run 1, 2, 4, ... up to this one.
constexpr std::uint32_t largest_size = 1048576;

/// Every item routed in test 1a lies below this bound, so each bounded collector copies every item.
constexpr std::int32_t collector_bound = 1048576;
static_assert(largest_size <= static_cast<std::uint32_t>(collector_bound),
              "items run from 0 to the largest size less one, all below the bound");

/// 1, 2, 4, ..., largest_size: 21 sizes.
inline std::vector<std::uint32_t> test1a_sizes() {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t size = 1; size <= largest_size; size *= 2) sizes.push_back(size);
    return sizes;
}
