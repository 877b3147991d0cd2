/*
 * Drives two collectors through distribute() and checks both the returned claim and the vector
 * behind their back_insert_iterator: the bounded one appends values below its bound and returns
 * false, the fallback one appends what it is given and returns true.
 */
#include "collectors.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <vector>

namespace {

struct bound_case {
    int bound;
    int value;
    bool appended;
};

std::ostream& operator<<(std::ostream& os, const bound_case& c) {
    return os << c.value << (c.appended ? " < " : " >= ") << c.bound;
}

class less_than_n_bounds : public ::testing::TestWithParam<bound_case> {};

TEST_P(less_than_n_bounds, appends_exactly_the_values_below_the_bound_and_never_claims) {
    const auto c = GetParam();
    std::vector<int> out;
    bounded_collector d(std::back_inserter(out), c.bound);
    EXPECT_FALSE(d.distribute(c.value));
    EXPECT_EQ(out, c.appended ? std::vector<int>{c.value} : std::vector<int>{});
}

// The rows with a negative value need a signed comparison: as unsigned, -7 would exceed 1048576
// and stay out. A value equal to the bound is not appended, as in 0 against 0.
INSTANTIATE_TEST_SUITE_P(, less_than_n_bounds,
                         ::testing::Values(bound_case{1048576, 1048575, true},
                                           bound_case{1048576, 1048576, false},
                                           bound_case{1048576, -7, true}, bound_case{-5, -6, true},
                                           bound_case{-5, -5, false}, bound_case{0, 0, false}));

TEST(my_default, appends_every_value_in_order_and_claims_it) {
    std::vector<int> out;
    fallback_collector d(std::back_inserter(out));
    for (const int value : {3, 3, -1, 0}) EXPECT_TRUE(d.distribute(value));
    EXPECT_EQ(out, (std::vector<int>{3, 3, -1, 0}));
}

TEST(collectors, copies_append_to_the_same_array) {
    std::vector<int> out;
    const bounded_collector below(std::back_inserter(out), 10);
    const fallback_collector all(std::back_inserter(out));
    // A back_insert_iterator holds a pointer to its container, so copying a collector copies that
    // pointer and not the vector.
    auto below_copy = below;
    auto all_copy = all;
    below_copy.distribute(1);
    all_copy.distribute(20);
    EXPECT_EQ(out, (std::vector<int>{1, 20}));
}

}  // namespace
