#include "ovel/static_router.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

#include "named_by_a_using_declaration.hpp"
#include "named_case.hpp"
#include "ovel/router.hpp"
#include "recorder.hpp"

namespace {

using offers = std::vector<std::pair<int, int>>;

/// Recorders 1, 2 and 3 with their claim rules, then recorder 0, which claims every item.
using four = ovel::static_router<int, recorder, recorder, recorder, recorder>;

four wired(journal& log, const std::array<int, 3>& claim_every) {
    return four(recorder(log, 1, claim_every[0]), recorder(log, 2, claim_every[1]),
                recorder(log, 3, claim_every[2]), recorder(log, 0, 1));
}

/// The ways to hand the items to a router: one position at a time, and as ranges of each kind.
template <class Router>
void route_each_way(Router& r, const std::vector<int>& items) {
    for (auto it = items.begin(); it != items.end(); ++it) r.distribute(it);
    r.distribute(items.data(), items.data() + items.size());
    r.distribute(items.begin(), items.end());
    const std::deque<int> spread(items.begin(), items.end());
    r.distribute(spread.begin(), spread.end());
    std::stringstream text;
    for (const int item : items) text << item << ' ';
    r.distribute(std::istream_iterator<int>(text), std::istream_iterator<int>());
}

struct claims_case : named_case {
    std::array<int, 3> claim_every;  // the rules of recorders 1, 2 and 3
};

class static_router_walk : public ::testing::TestWithParam<claims_case> {};

// Whatever the range, each item goes through the destinations in order until one claims it,
// position by position, exactly as the router routes it one position at a time.
TEST_P(static_router_walk, offers_each_item_in_order_until_a_claim_as_the_router_does) {
    const auto& c = GetParam();
    std::vector<int> items;
    for (int item = -3; item < 300; ++item) items.push_back(item);
    journal log(4);
    four fixed = wired(log, c.claim_every);
    route_each_way(fixed, items);

    journal expected(4);
    ovel::router<int> r;
    for (int id = 1; id <= 3; ++id)
        r.add_destination(recorder(expected, id, c.claim_every[id - 1]));
    r.set_default(recorder(expected, 0));
    for (int way = 0; way < 5; ++way) {
        for (auto it = items.begin(); it != items.end(); ++it) r.distribute(it);
    }
    EXPECT_EQ(log.offers, expected.offers);
}

INSTANTIATE_TEST_SUITE_P(, static_router_walk,
                         ::testing::Values(claims_case{"nobody_claims_before_the_last", {0, 0, 0}},
                                           claims_case{"the_first_claim_stops_the_walk", {3, 2, 0}},
                                           claims_case{"each_claims_some", {5, 3, 2}}),
                         case_name);

class private_override : public ovel::destination<int> {
private:
    bool distribute(const int& item) override { return item == 1; }
};

/// Not a destination<int>: a class with a `distribute` of its own, and a callable one too,
/// which is offered items through `distribute`, as a destination class.
struct odd_taker {
    std::vector<int>* taken;
    bool distribute(const int& item) {
        if (item % 2 == 0) return false;
        taken->push_back(item);
        return true;
    }
    bool operator()(const int&) const { return true; }
};

bool takes_two(const int& item) {
    return item == 2;
}

TEST(static_router, offers_items_to_classes_by_their_distribute_and_to_callables_by_a_call) {
    std::vector<int> odd;
    std::vector<int> rest;
    ovel::static_router<int, private_override, bool (*)(const int&), odd_taker, claims_none,
                        naming_the_overridden, claims_none>
        fixed(private_override(), &takes_two, odd_taker{&odd}, claims_none(),
              naming_the_overridden(), claims_none());
    std::vector<int> items{0, 1, 2, 3, 4, 5};
    fixed.distribute(items.begin(), items.end());
    EXPECT_EQ(odd, (std::vector<int>{3, 5}));  // 1 is claimed before it

    // A lambda as the last destination collects what nobody claims.
    auto last = [&rest](const int& item) {
        rest.push_back(item);
        return true;
    };
    ovel::static_router<int, bool (*)(const int&), decltype(last)> two(&takes_two, last);
    two.distribute(items.data(), items.data() + items.size());
    EXPECT_EQ(rest, (std::vector<int>{0, 1, 3, 4, 5}));

    // Past naming_the_overridden, nothing reaches the last destination: it claims every item.
    ovel::static_router<int, naming_the_overridden, decltype(last)> named(naming_the_overridden(),
                                                                          last);
    rest.clear();
    named.distribute(items.begin(), items.end());
    named.distribute(items.begin() + 2);
    EXPECT_TRUE(rest.empty());
}

/// Counts what it is offered; claims nothing.
struct counting {
    int offered = 0;
    bool operator()(const int&) noexcept {
        ++offered;
        return false;
    }
};

using counted = ovel::static_router<int, counting, counting>;
static_assert(std::is_copy_constructible_v<counted> &&
              std::is_nothrow_move_constructible_v<counted>);
static_assert(noexcept(std::declval<counted&>().distribute(std::declval<const int*>())));
static_assert(noexcept(std::declval<counted&>().distribute(std::declval<const int*>(),
                                                           std::declval<const int*>())));
static_assert(!noexcept(std::declval<four&>().distribute(std::declval<const int*>())));

TEST(static_router, get_returns_its_own_copy_which_a_copy_of_the_router_copies) {
    counted fixed{counting(), counting()};
    const std::array<int, 3> items{1, 2, 3};
    fixed.distribute(items.begin(), items.end());
    EXPECT_EQ(fixed.get<0>().offered, 3);
    EXPECT_EQ(fixed.get<1>().offered, 3);
    counted copy = fixed;
    copy.distribute(items.begin());
    EXPECT_EQ(copy.get<1>().offered, 4);
    EXPECT_EQ(std::as_const(fixed).get<1>().offered, 3);  // the original's copy is its own
    fixed.get<1>().offered = 10;                          // and can be changed through get
    fixed.distribute(items.begin());
    EXPECT_EQ(fixed.get<1>().offered, 11);

    auto owner = [owned = std::make_unique<int>(7)](const int& item) { return item == *owned; };
    using moving = ovel::static_router<int, decltype(owner)>;
    static_assert(!std::is_copy_constructible_v<moving> && std::is_move_constructible_v<moving>);
    moving once(std::move(owner));
    moving moved(std::move(once));
    moved.distribute(items.begin());
}

// Position by position, a destination may change the range it walks: the positions after it see
// the change, as one `distribute` after another would.
TEST(static_router, sees_a_later_item_changed_or_erased_by_a_destination_as_position_by_position) {
    std::vector<int> items{1, 2, 3, 4};
    std::list<int> nodes{1, 2, 3, 4};
    std::vector<int> seen;
    auto rewrite = [&items](const int& item) {
        if (&item == items.data()) items[2] = 30;
        return false;
    };
    auto erase = [&nodes](const int& item) {
        if (&item == &nodes.front()) nodes.erase(std::next(nodes.begin(), 2));
        return false;
    };
    auto record = [&seen](const int& item) {
        seen.push_back(item);
        return true;
    };
    ovel::static_router<int, decltype(rewrite), decltype(erase), decltype(record)> fixed(
        rewrite, erase, record);
    fixed.distribute(items.begin(), items.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 30, 4}));
    seen.clear();
    fixed.distribute(nodes.begin(), nodes.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 4}));
}

}  // namespace
