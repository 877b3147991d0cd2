#include "ovel/router.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "recorder.hpp"

namespace {

using offers = std::vector<std::pair<int, int>>;

static_assert(!std::is_copy_constructible_v<ovel::router<int>>);
static_assert(!std::is_copy_assignable_v<ovel::router<int>>);
static_assert(std::is_nothrow_move_constructible_v<ovel::router<int>>);

/// Routes each of `items` through `r`, one position at a time.
void route(ovel::router<int>& r, const std::vector<int>& items) {
    for (auto it = items.begin(); it != items.end(); ++it) r.distribute(it);
}

/// A router offering items to recorders 1, 2 and 3, which claim by the given rules, then to
/// recorder 0 as its default.
ovel::router<int> wired(journal& log, const std::array<int, 3>& claim_every = {0, 0, 0}) {
    ovel::router<int> r;
    for (int id = 1; id <= 3; ++id) r.add_destination(recorder(log, id, claim_every[id - 1]));
    r.set_default(recorder(log, 0));
    return r;
}

TEST(router, without_destinations_drops_items_or_gives_them_all_to_the_default) {
    journal log(1);
    ovel::router<int> r;
    route(r, {1, 2});
    EXPECT_TRUE(log.offers.empty());

    r.set_default(recorder(log, 0, 1));
    route(r, {3, 4});
    EXPECT_EQ(log.offers, (offers{{0, 3}, {0, 4}}));
}

TEST(router, offers_unclaimed_items_to_every_destination_in_order_then_to_the_default) {
    journal log(4);
    auto r = wired(log);
    route(r, {5, 6});
    EXPECT_EQ(log.offers, (offers{{1, 5}, {2, 5}, {3, 5}, {0, 5}, {1, 6}, {2, 6}, {3, 6}, {0, 6}}));
}

TEST(router, stops_the_walk_at_the_first_claim) {
    journal log(4);
    auto r = wired(log, {3, 2, 0});  // 1 claims multiples of 3, 2 even numbers, 3 nothing
    route(r, {3, 4, 5});
    EXPECT_EQ(log.offers, (offers{{1, 3}, {1, 4}, {2, 4}, {1, 5}, {2, 5}, {3, 5}, {0, 5}}));
}

// Records the address of what it is offered.
class address_recorder : public ovel::destination<int> {
public:
    explicit address_recorder(std::vector<const int*>& seen) : seen(&seen) {}
    bool distribute(const int& item) override {
        seen->push_back(&item);
        return false;
    }

private:
    std::vector<const int*>* seen;
};

TEST(router, offers_every_destination_the_callers_own_item) {
    std::vector<const int*> seen;
    ovel::router<int> r;
    r.add_destination(address_recorder(seen));
    r.add_destination(address_recorder(seen));
    r.set_default(address_recorder(seen));
    const std::array<int, 2> items{7, 8};
    r.distribute(items.data() + 1);  // any iterator, a plain pointer included
    EXPECT_EQ(seen, (std::vector<const int*>(3, items.data() + 1)));
}

TEST(router, owns_copies_so_the_prototypes_can_go) {
    journal log(2);
    ovel::router<int> r;
    {
        const recorder prototype(log, 1);
        r.add_destination(prototype);
        EXPECT_EQ(log.alive[1], 2);
    }
    r.set_default(recorder(log, 0));
    EXPECT_EQ(log.alive, (std::vector<int>{1, 1}));
    route(r, {1});
    EXPECT_EQ(log.offers, (offers{{1, 1}, {0, 1}}));
}

TEST(router, set_default_deletes_the_previous_default_at_once) {
    journal log(3);
    ovel::router<int> r;
    r.set_default(recorder(log, 1));
    route(r, {1});
    r.set_default(recorder(log, 2));
    EXPECT_EQ(log.alive[1], 0);
    route(r, {2});
    EXPECT_EQ(log.offers, (offers{{1, 1}, {2, 2}}));
}

TEST(router, destruction_deletes_the_default_then_each_destination_once_in_order) {
    journal log(4);
    {
        const auto r = wired(log);
        log.deleted.clear();  // forget the prototypes
    }
    EXPECT_EQ(log.deleted, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(log.alive, (std::vector<int>{0, 0, 0, 0}));
}

// Throws on the item it is told to, and records the others.
class thrower : public ovel::destination<int> {
public:
    thrower(journal& log, int bad) : log(&log), bad(bad) {}
    bool distribute(const int& item) override {
        if (item == bad) throw std::runtime_error("refused");
        log->offers.emplace_back(-1, item);
        return false;
    }

private:
    journal* log;
    int bad;
};

TEST(router, exception_from_a_destination_leaves_distribute_and_the_router_as_it_was) {
    journal log(4);
    auto r = wired(log);
    r.add_destination(thrower(log, 13));
    EXPECT_THROW(route(r, {13}), std::runtime_error);
    EXPECT_EQ(log.offers, (offers{{1, 13}, {2, 13}, {3, 13}}));  // the walk stopped there

    // The router walks and changes as before, with checks on as with them off.
    log.offers.clear();
    route(r, {5});
    EXPECT_EQ(log.offers, (offers{{1, 5}, {2, 5}, {3, 5}, {-1, 5}, {0, 5}}));
    r.add_destination(recorder(log, 1));
    r.set_default(recorder(log, 2));
    EXPECT_EQ(log.alive, (std::vector<int>{0, 2, 2, 1}));
}

// A derived recorder that claims everything; the router keeps only what the static type copies.
class greedy_recorder : public recorder {
public:
    using recorder::recorder;
    bool distribute(const int& item) override {
        recorder::distribute(item);
        return true;
    }
};

TEST(router, copies_the_static_type_so_a_derived_destination_through_a_base_reference_is_sliced) {
    journal log(3);
    ovel::router<int> r;
    const greedy_recorder derived(log, 1);
    const recorder& as_base = derived;
    r.add_destination(as_base);  // copied as a plain recorder, which claims nothing
    r.add_destination(derived);  // copied whole
    r.add_destination(recorder(log, 2));
    route(r, {4});
    EXPECT_EQ(log.offers, (offers{{1, 4}, {1, 4}}));
}

TEST(router, moves_its_destinations_to_another_router) {
    journal log(4);
    ovel::router<int> source;
    source.add_destination(recorder(log, 1));
    source.set_default(recorder(log, 0));

    ovel::router<int> target(std::move(source));
    route(source, {1});  // the moved-from router is empty but usable
    route(target, {2});
    EXPECT_EQ(log.offers, (offers{{1, 2}, {0, 2}}));

    ovel::router<int> other;
    other.add_destination(recorder(log, 2));
    other.set_default(recorder(log, 3));
    other = std::move(target);  // the destinations `other` had are deleted
    EXPECT_EQ(log.alive, (std::vector<int>{1, 1, 0, 0}));
    route(other, {3});
    EXPECT_EQ(log.offers, (offers{{1, 2}, {0, 2}, {1, 3}, {0, 3}}));
}

// A plain model of the router: which destination sees which item, and which are alive.
struct model {
    std::vector<std::pair<int, int>> destinations;  // (id, claim_every), in the order added
    int default_id = -1;

    void route(int item, offers& expected) const {
        for (const auto& [id, claim_every] : destinations) {
            expected.emplace_back(id, item);
            if (claim_every != 0 && item % claim_every == 0) return;
        }
        if (default_id >= 0) expected.emplace_back(default_id, item);
    }

    std::vector<int> alive(std::size_t ids) const {
        std::vector<int> result(ids);
        for (const auto& d : destinations) result[d.first] = 1;
        if (default_id >= 0) result[default_id] = 1;
        return result;
    }
};

class router_model : public ::testing::TestWithParam<unsigned> {};

TEST_P(router_model, random_operations_match_a_plain_model) {
    constexpr int operations = 1500;
    journal log(operations);
    std::mt19937 random(GetParam());
    const std::array<int, 6> claim_rules{0, 0, 2, 3, 5, 7};

    auto r = std::make_unique<ovel::router<int>>();
    model m;
    offers expected;
    int next_id = 0;
    for (int step = 0; step < operations; ++step) {
        const auto choice = random() % 100;
        if (choice < 10) {
            const int claim_every = claim_rules[random() % claim_rules.size()];
            r->add_destination(recorder(log, next_id, claim_every));
            m.destinations.emplace_back(next_id++, claim_every);
        } else if (choice < 14) {
            r->set_default(recorder(log, next_id, 0));
            m.default_id = next_id++;
        } else if (choice < 15) {
            r = std::make_unique<ovel::router<int>>();
            m = model{};
        } else {
            const std::vector<int> item{static_cast<int>(random() % 1000) - 500};
            route(*r, item);
            m.route(item[0], expected);
        }
        ASSERT_EQ(log.alive, m.alive(log.alive.size())) << "after step " << step;
    }
    r.reset();
    EXPECT_EQ(log.offers, expected);
    EXPECT_EQ(log.alive, std::vector<int>(log.alive.size()));
}

INSTANTIATE_TEST_SUITE_P(, router_model, ::testing::Values(1u, 2u, 3u, 20261214u));

}  // namespace
