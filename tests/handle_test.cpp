#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <type_traits>
#include <utility>
#include <vector>

#include "ovel/router.hpp"
#include "recorder.hpp"

// These tests read a shared counter right after another copy released its share; g++ 12 cannot
// see that the count stays above zero there and warns of a use after free that cannot happen.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wuse-after-free"
#endif

namespace {

using handle = ovel::router<int>::destination_handle;
using ovel::destination;

// The router's array grows and its heap reorders by moves, which must not touch the counters.
static_assert(std::is_nothrow_move_constructible_v<handle>);
static_assert(std::is_nothrow_move_assignable_v<handle>);

TEST(destination_handle, starts_with_one_share_of_its_target) {
    journal log(1);
    auto* target = new recorder(log, 0);
    const handle h(target, 7);
    EXPECT_EQ(h.target, target);
    ASSERT_NE(h.use_count, nullptr);
    EXPECT_EQ(*h.use_count, 1);
    EXPECT_EQ(h.priority, 7u);
}

TEST(destination_handle, last_copy_released_deletes_the_target) {
    journal log(1);
    handle a(new recorder(log, 0), 1);
    {
        const handle b(a);
        EXPECT_EQ(b.target, a.target);
        EXPECT_EQ(b.use_count, a.use_count);
        EXPECT_EQ(*a.use_count, 2);
    }
    EXPECT_EQ(*a.use_count, 1);
    EXPECT_EQ(log.alive[0], 1);

    a.destroy();
    EXPECT_EQ(log.alive[0], 0);
}

// Assignment onto a handle that holds the last share of another target, by copy and by move.
enum class assignment { copy, move };

std::ostream& operator<<(std::ostream& os, assignment a) {
    return os << (a == assignment::copy ? "copy" : "move");
}

class destination_handle_assignment : public ::testing::TestWithParam<assignment> {};

TEST_P(destination_handle_assignment, deletes_the_old_target_at_once_and_takes_the_source) {
    journal log(2);
    handle a(new recorder(log, 0), 1);
    handle b(new recorder(log, 1), 2);
    destination<int>* const source = b.target;
    std::int32_t* const source_count = b.use_count;
    if (GetParam() == assignment::copy) {
        a = b;
    } else {
        a = std::move(b);
    }
    EXPECT_EQ(log.deleted, std::vector<int>{0});
    EXPECT_EQ(log.alive, (std::vector<int>{0, 1}));
    EXPECT_EQ(a.target, source);
    EXPECT_EQ(a.use_count, source_count);
    EXPECT_EQ(a.priority, 2u);
    EXPECT_EQ(*source_count, GetParam() == assignment::copy ? 2 : 1);
    if (GetParam() == assignment::move) {
        EXPECT_EQ(b.use_count, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(, destination_handle_assignment,
                         ::testing::Values(assignment::copy, assignment::move));

TEST(destination_handle, assignment_between_shares_of_one_target_keeps_it_alive) {
    journal log(1);
    handle a(new recorder(log, 0), 1);
    handle b(a);
    const auto& same = a;  // through a reference, so that the compiler does not flag it
    a = same;
    EXPECT_EQ(*a.use_count, 2);
    b = a;
    EXPECT_EQ(*a.use_count, 2);
    EXPECT_EQ(log.alive[0], 1);
}

TEST(destination_handle, sole_owner_assigned_to_itself_keeps_its_target_and_count) {
    journal log(1);
    handle a(new recorder(log, 0), 1);
    const auto& same = a;  // through a reference, so that the compiler does not flag it
    a = same;
    EXPECT_EQ(log.alive[0], 1);
    ASSERT_NE(a.use_count, nullptr);
    EXPECT_EQ(*a.use_count, 1);
    EXPECT_FALSE(a.target->distribute(0));  // still a live recorder
    EXPECT_EQ(log.offers, (std::vector<std::pair<int, int>>{{0, 0}}));
}

TEST(destination_handle, released_or_moved_from_copy_is_empty_and_releases_nothing_more) {
    journal log(1);
    handle a(new recorder(log, 0), 1);
    handle b(a);
    b.destroy();
    EXPECT_EQ(b.target, nullptr);
    EXPECT_EQ(b.use_count, nullptr);
    b.destroy();  // a second release of an empty handle changes nothing
    EXPECT_EQ(*a.use_count, 1);

    handle c(std::move(a));
    EXPECT_EQ(a.use_count, nullptr);
    EXPECT_EQ(*c.use_count, 1);
    auto& same = c;  // through a reference, so that the compiler does not flag self-move
    c = std::move(same);
    EXPECT_EQ(*c.use_count, 1);
    b = a;  // copying an empty handle gives an empty handle
    EXPECT_EQ(b.use_count, nullptr);
    EXPECT_EQ(log.alive[0], 1);
}

TEST(destination_handle, null_target_is_released_without_deleting_anything) {
    handle h(nullptr, 1);
    const handle copy(h);
    EXPECT_EQ(*h.use_count, 2);
    h.destroy();
    EXPECT_EQ(*copy.use_count, 1);
    // The last release frees the counter; the sanitizer build reports it if it leaks.
}

struct order_case {
    std::uint32_t left;
    std::uint32_t right;
    bool less;
};

std::ostream& operator<<(std::ostream& os, const order_case& c) {
    return os << c.left << (c.less ? " < " : " !< ") << c.right;
}

class destination_handle_order : public ::testing::TestWithParam<order_case> {};

TEST_P(destination_handle_order, compares_priorities_as_unsigned_and_nothing_else) {
    const auto c = GetParam();
    const handle left(nullptr, c.left);
    const handle right(nullptr, c.right);
    EXPECT_EQ(left < right, c.less);
}

INSTANTIATE_TEST_SUITE_P(
    , destination_handle_order,
    ::testing::Values(order_case{1, 1, false}, order_case{1, 2, true}, order_case{2, 1, false},
                      order_case{std::numeric_limits<std::uint32_t>::max(), 1, false},
                      order_case{1, std::numeric_limits<std::uint32_t>::max(), true}));

}  // namespace
