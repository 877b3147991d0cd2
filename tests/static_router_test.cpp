#include "ovel/static_router.hpp"

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <iterator>
#include <list>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <tuple>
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

class protected_override : public ovel::destination<int> {
protected:
    bool distribute(const int& item) override { return item == 0; }
};

/// Not a destination<int>: writes to `log` what it is offered, as `id` when called and as
/// `id + 10` through `distribute`, and claims the multiples of `every` either way.
struct two_faced {
    journal* log;
    int id;
    int every;

    bool offered(int as, int item) {
        log->offers.emplace_back(as, item);
        return item % every == 0;
    }
    bool distribute(const int& item) { return offered(id + 10, item); }
    bool operator()(const int& item) { return offered(id, item); }
};

/// A `distribute` that claims nothing beside a call that does.
struct void_distribute : two_faced {
    void distribute(const int& item) { offered(id + 10, item); }
};

/// A destination class that is callable too.
struct callable_recorder : ovel::destination<int> {
    two_faced inner;

    explicit callable_recorder(two_faced with) : inner(with) {}
    bool distribute(const int& item) override { return inner.distribute(item); }
    bool operator()(const int& item) { return inner(item); }
};

// Both routers offer items to a destination class through `distribute` and to any other type by
// calling it, whatever other members it has.
TEST(static_router, offers_each_destination_through_the_member_the_router_calls) {
    journal by_router(1);
    journal by_static(1);
    const auto wire = [](journal& log) {
        return std::make_tuple(two_faced{&log, 1, 2}, void_distribute{{&log, 2, 3}},
                               callable_recorder(two_faced{&log, 3, 5}), recorder(log, 0, 1));
    };
    ovel::router<int> r;
    std::apply([&r](const auto&... each) { (r.add_destination(each), ...); }, wire(by_router));
    auto fixed = std::make_from_tuple<
        ovel::static_router<int, two_faced, void_distribute, callable_recorder, recorder>>(
        wire(by_static));
    const std::vector<int> items{1, 2, 3, 4, 5, 6};
    for (auto it = items.begin(); it != items.end(); ++it) {
        r.distribute(it);
        fixed.distribute(it);
    }
    const offers expected{{1, 1}, {2, 1}, {13, 1}, {0, 1}, {1, 2},  {1, 3},
                          {2, 3}, {1, 4}, {1, 5},  {2, 5}, {13, 5}, {1, 6}};
    EXPECT_EQ(by_router.offers, expected);
    EXPECT_EQ(by_static.offers, expected);
}

bool takes_two(const int& item) {
    return item == 2;
}

TEST(static_router, offers_items_to_classes_by_their_distribute_and_to_callables_by_a_call) {
    journal log(1);
    std::vector<int> rest;
    ovel::static_router<int, protected_override, private_override, bool (*)(const int&), two_faced,
                        claims_none, naming_the_overridden, claims_none>
        fixed(protected_override(), private_override(), &takes_two, two_faced{&log, 1, 2},
              claims_none(), naming_the_overridden(), claims_none());
    std::vector<int> items{0, 1, 2, 3, 4, 5};
    fixed.distribute(items.begin(), items.end());
    EXPECT_EQ(log.offers, (offers{{1, 3}, {1, 4}, {1, 5}}));  // 0, 1 and 2 are claimed before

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

/// A class whose noexcept override a derived class inherits: reached through destination<int>,
/// as a virtual call, which may throw.
struct nothrow_override : ovel::destination<int> {
    bool distribute(const int&) noexcept override { return false; }
};
struct inherited_override : nothrow_override {};
static_assert(noexcept(std::declval<ovel::static_router<int, nothrow_override>&>().distribute(
    std::declval<const int*>())));
static_assert(!noexcept(std::declval<ovel::static_router<int, inherited_override>&>().distribute(
    std::declval<const int*>())));

/// A position whose `*` may throw (only named, never called).
struct throwing_read {
    const int& operator*() const;
};
static_assert(!noexcept(std::declval<counted&>().distribute(std::declval<throwing_read>())));

/// A callable whose copy may throw and whose move may not: a static_router moves its arguments.
struct throwing_copy {
    throwing_copy() = default;
    throwing_copy(const throwing_copy&) noexcept(false) {}
    throwing_copy(throwing_copy&&) noexcept = default;
    bool operator()(const int&) noexcept { return false; }
};
static_assert(
    std::is_nothrow_constructible_v<ovel::static_router<int, throwing_copy>, throwing_copy>);

/// An item made from an int, implicitly, that refuses a negative one.
struct checked_int {
    checked_int(int from) : value(from) {  // implicit: an int converts to an item
        if (from < 0) throw std::invalid_argument("negative");
    }
    int value;
};

/// Keeps the value of every item it is offered, claiming it; never throws itself.
class keeper : public ovel::destination<checked_int> {
public:
    explicit keeper(std::vector<int>& kept) : kept(&kept) {}
    bool distribute(const checked_int& item) noexcept override {
        kept->push_back(item.value);
        return true;
    }

private:
    std::vector<int>* kept;
};

using converting = ovel::static_router<checked_int, keeper>;
static_assert(noexcept(std::declval<converting&>().distribute(std::declval<const checked_int*>())));
static_assert(!noexcept(std::declval<converting&>().distribute(std::declval<const int*>())));

// Each `*position` becomes a const checked_int& before any destination sees it, and making one
// may throw: the exception reaches the caller after the items before it, as a router's does.
TEST(static_router, lets_an_exception_from_converting_an_item_reach_the_caller) {
    std::vector<int> kept;
    converting fixed{keeper(kept)};
    const std::vector<int> items{1, 2, -3, 4};
    EXPECT_THROW(fixed.distribute(items.begin(), items.end()), std::invalid_argument);
    EXPECT_THROW(fixed.distribute(items.begin() + 2), std::invalid_argument);
    EXPECT_EQ(kept, (std::vector<int>{1, 2}));
}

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
