// What the router leaves behind when an allocation fails, under allocation functions that count
// live blocks and can be told to fail.

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <new>
#include <vector>

#include "counted_allocation.hpp"
#include "named_case.hpp"
#include "ovel/router.hpp"
#include "ovel/static_router.hpp"
#include "recorder.hpp"

namespace {

/// Makes the allocation after the next `count` ones throw std::bad_alloc, once.
void fail_after(long count) {
    counted_allocation::failing_after = count;
}

}  // namespace

namespace {

using offers = std::vector<std::pair<int, int>>;

/// Counts the items it is offered into a shared count, and claims none.
class counting_destination : public ovel::destination<int> {
public:
    explicit counting_destination(int& count) : count(&count) {}
    bool distribute(const int&) override {
        ++*count;
        return false;
    }

private:
    int* count;
};

/// Runs `operation` with the first, second, ... allocation failing in turn, and `check` after each
/// failure, until it succeeds; returns how many allocations could fail.
template <class Operation, class Check>
int fail_each_allocation(Operation operation, Check check) {
    for (int failing = 0;; ++failing) {
        fail_after(failing);
        try {
            operation();
        } catch (const std::bad_alloc&) {
            fail_after(-1);
            check(failing);
            continue;
        }
        fail_after(-1);
        return failing;
    }
}

// A change that fails at each of its allocations in turn, made to a router holding recorder 1 and
// default 0 (whose array holds one handle and must grow for two), given recorder 2 as prototype.
struct change_case : named_case {
    void (*change)(ovel::router<int>&, const recorder& prototype);
    int allocations;              // that can fail
    long blocks_lost;             // by the router after a failure
    std::vector<int> alive;       // after a failure, by id
    offers routed_after_failure;  // item 7
    offers routed_after_success;  // item 8
};

class router_under_allocation_failure_of : public ::testing::TestWithParam<change_case> {};

TEST_P(router_under_allocation_failure_of, leaves_the_router_as_promised) {
    const auto& c = GetParam();
    journal log(3);
    const long blocks_before = counted_allocation::live_blocks;
    {
        ovel::router<int> r;
        r.add_destination(recorder(log, 1));
        r.set_default(recorder(log, 0));
        const long blocks_of_router = counted_allocation::live_blocks;
        const recorder prototype(log, 2);

        const int failures = fail_each_allocation(
            [&] { c.change(r, prototype); },
            [&](int failing) {
                EXPECT_EQ(counted_allocation::live_blocks, blocks_of_router - c.blocks_lost)
                    << "allocation " << failing;
                EXPECT_EQ(log.alive, c.alive) << "allocation " << failing;
                log.offers.clear();
                const int item = 7;
                r.distribute(&item);
                EXPECT_EQ(log.offers, c.routed_after_failure) << "allocation " << failing;
            });
        EXPECT_EQ(failures, c.allocations);
        log.offers.clear();
        const int item = 8;
        r.distribute(&item);
        EXPECT_EQ(log.offers, c.routed_after_success);
    }
    EXPECT_EQ(counted_allocation::live_blocks, blocks_before);
    EXPECT_EQ(log.alive, (std::vector<int>{0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    , router_under_allocation_failure_of,
    ::testing::Values(
        // The copy of the prototype, its counter and the larger array; nothing changes.
        change_case{"add_destination",
                    [](ovel::router<int>& r, const recorder& d) { r.add_destination(d); },
                    3,
                    0,
                    {1, 1, 1},
                    {{1, 7}, {0, 7}},
                    {{1, 8}, {2, 8}, {0, 8}}},
        // The copy and its counter; the previous default is deleted all the same, leaving none.
        change_case{"set_default",
                    [](ovel::router<int>& r, const recorder& d) { r.set_default(d); },
                    2,
                    2,
                    {0, 1, 1},
                    {{1, 7}},
                    {{1, 8}, {2, 8}}}),
    case_name);

// A default that owns recorders through memory of its own, outside its own bytes.
struct holder : ovel::destination<int> {
    std::vector<recorder> parts;

    bool distribute(const int& item) override {
        for (auto& part : parts) part.distribute(item);
        return true;
    }
};

TEST(router_under_allocation_failure,
     failed_set_default_of_what_the_default_owns_leaves_no_default) {
    journal log(2);
    const long blocks_before = counted_allocation::live_blocks;
    {
        ovel::router<int> r;
        r.add_destination(recorder(log, 1));
        const long blocks_without_default = counted_allocation::live_blocks;
        const auto check = [&](int failing) {
            EXPECT_FALSE(r.has_default()) << "allocation " << failing;
            EXPECT_EQ(counted_allocation::live_blocks, blocks_without_default)
                << "allocation " << failing;
            EXPECT_EQ(log.alive, (std::vector<int>{0, 1})) << "allocation " << failing;
        };

        // The default itself: each default needs its copy and its counter.
        EXPECT_EQ(fail_each_allocation(
                      [&] {
                          const recorder& current = r.set_default(recorder(log, 0));
                          r.set_default(current);
                      },
                      check),
                  4);
        r.clear_default();
        // An element of a vector it owns: the prototype's vector; the holder's copy, its vector,
        // and counter; the recorder's copy and its counter.
        EXPECT_EQ(fail_each_allocation(
                      [&] {
                          holder prototype;
                          prototype.parts.emplace_back(log, 0);
                          const holder& current = r.set_default(prototype);
                          r.set_default(current.parts[0]);
                      },
                      check),
                  6);
        EXPECT_EQ(log.alive, (std::vector<int>{1, 1}));
    }
    EXPECT_EQ(counted_allocation::live_blocks, blocks_before);
}

TEST(router_under_allocation_failure, a_callable_fails_as_a_destination_class_does) {
    int calls = 0;
    const auto counting = [&calls](const int&) {
        ++calls;
        return false;
    };
    ovel::router<int> r;
    r.add_destination(counting);
    const long blocks_of_router = counted_allocation::live_blocks;
    EXPECT_EQ(fail_each_allocation([&] { r.add_destination(counting); },
                                   [&](int failing) {
                                       EXPECT_EQ(counted_allocation::live_blocks, blocks_of_router)
                                           << failing;
                                       EXPECT_EQ(r.size(), 1u) << failing;
                                   }),
              3);
    EXPECT_EQ(fail_each_allocation([&] { r.set_default(counting); },
                                   [&](int failing) { EXPECT_FALSE(r.has_default()) << failing; }),
              2);
    const int item = 1;
    r.distribute(&item);
    EXPECT_EQ(calls, 3);
}

TEST(router_under_allocation_failure, removal_and_clearing_allocate_nothing) {
    journal log(4);
    ovel::router<int> r;
    r.add_destination(recorder(log, 1));
    const recorder& middle = r.add_destination(recorder(log, 2));
    r.add_destination(recorder(log, 3));
    r.set_default(recorder(log, 0));
    const long blocks = counted_allocation::live_blocks;

    fail_after(0);  // an allocation from here on would throw, and the noexcept calls terminate
    EXPECT_TRUE(r.remove_destination(middle));
    EXPECT_EQ(counted_allocation::live_blocks, blocks - 2);  // the destination and its counter
    EXPECT_TRUE(r.clear_default());
    EXPECT_EQ(counted_allocation::live_blocks,
              blocks - 4);  // and the default's destination and counter
    fail_after(-1);
    EXPECT_EQ(log.alive, (std::vector<int>{0, 1, 0, 1}));
}

TEST(router_under_allocation_failure, routing_a_range_allocates_nothing) {
    int offered = 0;
    int defaulted = 0;
    ovel::router<int> r;
    r.add_destination([&offered](const int& item) {
        ++offered;
        return item % 3 == 0;
    });
    r.add_destination(counting_destination(offered));
    r.set_default([&defaulted](const int&) { ++defaulted; });
    std::vector<int> items(1000);  // several chunks, the last one part full
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    const std::deque<int> forward(items.begin(), items.end());
    const long blocks = counted_allocation::live_blocks;

    fail_after(0);  // an allocation from here on would throw
    r.distribute(items.data(), items.data() + items.size());
    r.distribute(items.begin(), items.end());
    r.distribute(forward.begin(), forward.end());
    fail_after(-1);
    EXPECT_EQ(counted_allocation::live_blocks, blocks);
    // Per pass: 1000 offers to the first, 666 declined to the second, which declines them all.
    EXPECT_EQ(offered, 3 * (1000 + 666));
    EXPECT_EQ(defaulted, 3 * 666);
}

TEST(static_router_under_allocation_failure, allocates_nothing_to_be_made_copied_moved_or_walked) {
    int offered = 0;
    int rest = 0;
    std::vector<int> items(1000);
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = static_cast<int>(i);
    const std::deque<int> forward(items.begin(), items.end());
    auto thirds = [&offered](const int& item) {
        ++offered;
        return item % 3 == 0;
    };
    auto last = [&rest](const int&) {
        ++rest;
        return true;
    };
    const long blocks = counted_allocation::live_blocks;

    fail_after(0);  // an allocation from here on would throw
    {
        ovel::static_router<int, decltype(thirds), counting_destination, decltype(last)> fixed(
            thirds, counting_destination(offered), last);
        auto copy = fixed;
        auto moved = std::move(copy);
        moved.distribute(items.data(), items.data() + items.size());
        moved.distribute(items.begin(), items.end());
        fixed.distribute(forward.begin(), forward.end());
        fixed.distribute(items.begin() + 1);
    }
    fail_after(-1);
    EXPECT_EQ(counted_allocation::live_blocks, blocks);
    EXPECT_EQ(offered, 3 * (1000 + 666) + 2);
    EXPECT_EQ(rest, 3 * 666 + 1);
}

}  // namespace
