#include "ovel/router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <forward_list>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <ostream>
#include <random>
// std::regex, under the sanitizers, makes g++ 12 warn of its own std::function members.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "as_callable.hpp"
#include "named_by_a_using_declaration.hpp"
#include "named_case.hpp"
#include "recorder.hpp"

namespace {

using offers = std::vector<std::pair<int, int>>;

static_assert(!std::is_copy_constructible_v<ovel::router<int>>);
static_assert(!std::is_copy_assignable_v<ovel::router<int>>);
static_assert(std::is_nothrow_move_constructible_v<ovel::router<int>>);
static_assert(std::is_nothrow_move_assignable_v<ovel::router<int>>);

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

struct walk_case : named_case {
    std::array<int, 3> claim_every;  // the rules of recorders 1, 2 and 3
    offers expected;                 // for items 3, 4 and 5
};

class router_walk : public ::testing::TestWithParam<walk_case> {};

TEST_P(router_walk, offers_each_item_in_order_until_a_claim_then_to_the_default) {
    const auto& c = GetParam();
    journal log(4);
    auto r = wired(log, c.claim_every);
    route(r, {3, 4, 5});
    EXPECT_EQ(log.offers, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    , router_walk,
    ::testing::Values(walk_case{"nobody_claims",
                                {0, 0, 0},
                                {{1, 3},
                                 {2, 3},
                                 {3, 3},
                                 {0, 3},
                                 {1, 4},
                                 {2, 4},
                                 {3, 4},
                                 {0, 4},
                                 {1, 5},
                                 {2, 5},
                                 {3, 5},
                                 {0, 5}}},
                      // 1 claims multiples of 3, 2 even numbers, 3 nothing
                      walk_case{"the_first_claim_stops_the_walk",
                                {3, 2, 0},
                                {{1, 3}, {1, 4}, {2, 4}, {1, 5}, {2, 5}, {3, 5}, {0, 5}}}),
    case_name);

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

    auto& same = other;       // through a reference, so that the compiler does not flag self-move
    other = std::move(same);  // keeps everything
    EXPECT_EQ(log.alive, (std::vector<int>{1, 1, 0, 0}));
    EXPECT_EQ(other.size(), 1u);
    EXPECT_TRUE(other.has_default());
    route(other, {4});
    EXPECT_EQ(log.offers, (offers{{1, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}));

    // A range reaches the moved default too, in a router that never had one: the default's
    // chunk loop moved with it.
    ovel::router<int> fresh(std::move(other));
    const std::array<int, 2> items{5, 6};
    other.distribute(items.begin(), items.end());
    fresh.distribute(items.begin(), items.end());
    EXPECT_EQ(
        log.offers,
        (offers{{1, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}, {1, 5}, {1, 6}, {0, 5}, {0, 6}}));
}

// Callables as destinations. Each case wires one callable destination and a callable default that
// record into `seen` (destination 1, default 0), then routes 1, 2, 3, 4.
offers* seen_by_function = nullptr;

bool claims_odd_items(const int& item) {
    seen_by_function->emplace_back(1, item);
    return item % 2 != 0;
}

struct callable_case {
    const char* behaviour;
    void (*wire)(ovel::router<int>&, offers& seen);
    offers expected;
};

std::ostream& operator<<(std::ostream& os, const callable_case& c) {
    return os << c.behaviour;
}

class router_of_callables : public ::testing::TestWithParam<callable_case> {};

TEST_P(router_of_callables, routes_as_the_callables_results_say) {
    const auto& c = GetParam();
    offers seen;
    seen_by_function = &seen;
    ovel::router<int> r;
    c.wire(r, seen);
    route(r, {1, 2, 3, 4});
    EXPECT_EQ(seen, c.expected);
}

/// A default that takes every item and returns something that is no claim at all.
void set_recording_default(ovel::router<int>& r, offers& seen) {
    r.set_default([&seen](const int& item) {
        seen.emplace_back(0, item);
        return std::string("ignored");
    });
}

INSTANTIATE_TEST_SUITE_P(
    , router_of_callables,
    ::testing::Values(
        callable_case{"a lambda returning true claims the item",
                      [](ovel::router<int>& r, offers& seen) {
                          r.add_destination([&seen](const int& item) {
                              seen.emplace_back(1, item);
                              return item % 2 == 0;
                          });
                          set_recording_default(r, seen);
                      },
                      offers{{1, 1}, {0, 1}, {1, 2}, {1, 3}, {0, 3}, {1, 4}}},
        callable_case{"a lambda returning false declines, a void default takes the rest",
                      [](ovel::router<int>& r, offers& seen) {
                          r.add_destination([&seen](const int& item) {
                              seen.emplace_back(1, item);
                              return false;
                          });
                          r.set_default([&seen](const int& item) { seen.emplace_back(0, item); });
                      },
                      offers{{1, 1}, {0, 1}, {1, 2}, {0, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}},
        callable_case{"a result that converts to bool claims when it is true",
                      [](ovel::router<int>& r, offers& seen) {
                          r.add_destination([&seen](const int& item) {
                              seen.emplace_back(1, item);
                              return item % 3;  // an int: claims 1, 2 and 4
                          });
                          set_recording_default(r, seen);
                      },
                      offers{{1, 1}, {1, 2}, {1, 3}, {0, 3}, {1, 4}}},
        callable_case{"a mutable lambda keeps its captured state from item to item",
                      [](ovel::router<int>& r, offers& seen) {
                          r.add_destination([&seen, calls = 0](const int& item) mutable {
                              seen.emplace_back(1, item);
                              return ++calls == 2;  // claims the second item only
                          });
                          set_recording_default(r, seen);
                      },
                      offers{{1, 1}, {0, 1}, {1, 2}, {1, 3}, {0, 3}, {1, 4}, {0, 4}}},
        callable_case{"a function, by name or by pointer",
                      [](ovel::router<int>& r, offers& seen) {
                          r.add_destination(claims_odd_items);
                          r.add_destination(&claims_odd_items);
                          set_recording_default(r, seen);
                      },
                      offers{{1, 1}, {1, 2}, {1, 2}, {0, 2}, {1, 3}, {1, 4}, {1, 4}, {0, 4}}},
        callable_case{
            "callables and destination classes in the order added",
            [](ovel::router<int>& r, offers& seen) {
                r.add_destination([&seen](const int& item) {
                    seen.emplace_back(1, item);
                    return item == 1;
                });
                r.add_destination(
                    ovel::callable_destination<int, bool (*)(const int&)>(claims_odd_items));
                set_recording_default(r, seen);
            },
            offers{{1, 1}, {1, 2}, {1, 2}, {0, 2}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {0, 4}}}));

TEST(router, takes_a_pointer_to_a_member_of_the_item_type) {
    ovel::router<std::string> r;
    r.add_destination(&std::string::empty);  // claims the empty strings
    std::vector<std::string> rest;
    r.set_default([&rest](const std::string& item) { rest.push_back(item); });
    const std::array<std::string, 3> items{"a", "", "b"};
    for (auto it = items.begin(); it != items.end(); ++it) r.distribute(it);
    EXPECT_EQ(rest, (std::vector<std::string>{"a", "b"}));
}

// Counts the items it is offered and claims none; its count is read through the router's copy.
struct counting_function {
    int calls = 0;
    bool operator()(const int&) {
        ++calls;
        return false;
    }
};

class counting_destination : public ovel::destination<int> {
public:
    bool distribute(const int&) override {
        ++calls;
        return false;
    }
    int calls = 0;
};

static_assert(std::is_same_v<
              decltype(std::declval<ovel::router<int>&>().add_destination(counting_destination())),
              counting_destination&>);
static_assert(
    std::is_same_v<decltype(std::declval<ovel::router<int>&>().set_default(counting_function())),
                   ovel::callable_destination<int, counting_function>&>);

TEST(router, returns_its_own_copies_which_stay_put_as_it_grows_and_moves) {
    ovel::router<int> r;
    const counting_destination prototype;
    counting_destination& added = r.add_destination(prototype);
    auto& wrapped = r.add_destination(counting_function());
    auto& fallback = r.set_default(counting_function());
    for (int i = 0; i < 100; ++i) r.add_destination(counting_destination());  // the array grows

    ovel::router<int> moved(std::move(r));
    route(moved, {1, 2, 3});
    EXPECT_EQ(added.calls, 3);
    EXPECT_EQ(wrapped.callable().calls, 3);
    EXPECT_EQ(fallback.callable().calls, 3);
    EXPECT_EQ(prototype.calls, 0);

    wrapped.callable().calls = -10;  // state can be changed through the reference too
    route(moved, {4});
    EXPECT_EQ(std::as_const(wrapped).callable().calls, -9);
}

TEST(router, set_default_copies_its_own_current_default_before_deleting_it) {
    journal log(2);
    ovel::router<int> r;
    recorder& first = r.set_default(recorder(log, 1));
    recorder& second = r.set_default(first);  // the default itself
    EXPECT_EQ(log.alive[1], 1);
    auto& wrapped = r.set_default([&log](const int& item) { log.offers.emplace_back(0, item); });
    r.set_default(r.set_default(wrapped.callable()));  // the callable inside it, then the wrapper
    EXPECT_EQ(log.alive[1], 0);
    route(r, {5});
    EXPECT_EQ(log.offers, (offers{{0, 5}}));
    static_cast<void>(second);
}

// A default whose destructor, once, sets another default on its router.
class replacing_recorder : public recorder {
public:
    replacing_recorder(journal& log, ovel::router<int>& r, bool& armed)
        : recorder(log, 0), log(&log), r(&r), armed(&armed) {}
    replacing_recorder(const replacing_recorder&) = default;
    replacing_recorder& operator=(const replacing_recorder&) = delete;
    ~replacing_recorder() override {
        if (*armed) {
            *armed = false;
            r->set_default(recorder(*log, 1));
        }
    }

private:
    journal* log;
    ovel::router<int>* r;
    bool* armed;
};

// Checked builds stop this call (see router_checks_test); unchecked, the call that finishes last
// wins and what it returns is the default.
TEST(router, set_default_from_the_replaced_defaults_destructor_leaves_the_outer_calls_default) {
    if (OVEL_CHECKS) GTEST_SKIP() << "stopped by the checks";
    journal log(3);
    ovel::router<int> r;
    bool armed = false;
    r.set_default(replacing_recorder(log, r, armed));
    armed = true;
    recorder& outer = r.set_default(recorder(log, 2));
    EXPECT_EQ(log.alive, (std::vector<int>{0, 0, 1}));
    outer.distribute(4);
    route(r, {5});
    EXPECT_EQ(log.offers, (offers{{2, 4}, {2, 5}}));
}

// A default whose destructor sets another like it, one id on, while `levels` is above zero; the
// prototype passed to set_default does not, only the router's copy.
class nesting_recorder : public recorder {
public:
    nesting_recorder(journal& log, ovel::router<int>& r, int id, int& levels)
        : recorder(log, id), log(&log), r(&r), id(id), levels(&levels) {}
    nesting_recorder(const nesting_recorder& other)
        : recorder(other),
          log(other.log),
          r(other.r),
          id(other.id),
          levels(other.levels),
          held(true) {}
    nesting_recorder& operator=(const nesting_recorder&) = delete;
    ~nesting_recorder() override {
        if (held && *levels > 0) {
            --*levels;
            r->set_default(nesting_recorder(*log, *r, id + 1, *levels));
        }
    }

private:
    journal* log;
    ovel::router<int>* r;
    int id;
    int* levels;
    bool held = false;
};

class set_default_nesting : public ::testing::TestWithParam<int> {};

// Unchecked, each default set by the destructor of the one before is taken out and deleted in
// turn, however deep, and the outer call's default is what is left.
TEST_P(set_default_nesting, leaves_only_the_outer_calls_default_however_deep) {
    if (OVEL_CHECKS) GTEST_SKIP() << "stopped by the checks";
    const int depth = GetParam();
    journal log(static_cast<std::size_t>(depth) + 2);
    ovel::router<int> r;
    int levels = 0;
    r.set_default(nesting_recorder(log, r, 0, levels));
    levels = depth;
    recorder& outer = r.set_default(recorder(log, depth + 1));
    std::vector<int> alive(static_cast<std::size_t>(depth) + 2);
    alive.back() = 1;
    EXPECT_EQ(log.alive, alive);
    EXPECT_EQ(levels, 0);
    route(r, {5});
    EXPECT_EQ(log.offers, (offers{{depth + 1, 5}}));
    static_cast<void>(outer);
}

INSTANTIATE_TEST_SUITE_P(, set_default_nesting, ::testing::Values(1, 2, 3, 6));

// A callable that records its items under an id and keeps a register of the live ones, so that a
// copy made from one already destroyed is counted without reading its freed memory.
class tracked_part {
public:
    tracked_part(offers& seen, int id) : seen(&seen), id(id) { live().insert(this); }
    tracked_part(const tracked_part& other) {
        if (live().count(&other) == 0) {
            ++copies_of_the_dead;
        } else {
            seen = other.seen;
            id = other.id;
        }
        live().insert(this);
    }
    tracked_part& operator=(const tracked_part&) = delete;
    ~tracked_part() { live().erase(this); }

    void operator()(const int& item) const {
        if (seen != nullptr) seen->emplace_back(id, item);
    }

    static std::set<const tracked_part*>& live() {
        static std::set<const tracked_part*> objects;
        return objects;
    }
    static inline int copies_of_the_dead = 0;

private:
    offers* seen = nullptr;
    int id = -1;
};

using part_function = std::function<void(const int&)>;

// A default that owns the callables it passes each item to through memory of its own, outside
// its own bytes: a vector's elements and an object behind a shared pointer.
struct holder : ovel::destination<int> {
    std::vector<part_function> parts;
    std::shared_ptr<part_function> shared_part;

    bool distribute(const int& item) override {
        for (const auto& part : parts) part(item);
        (*shared_part)(item);
        return true;
    }
};

struct owned_prototype_case {
    const char* where;
    const part_function& (*pick)(const holder&);
    int id;
};

std::ostream& operator<<(std::ostream& os, const owned_prototype_case& c) {
    return os << c.where;
}

class set_default_of_what_the_default_owns : public ::testing::TestWithParam<owned_prototype_case> {
};

TEST_P(set_default_of_what_the_default_owns, copies_it_before_deleting_the_previous_default) {
    const auto& c = GetParam();
    offers seen;
    ovel::router<int> r;
    holder prototype;
    prototype.parts.emplace_back(tracked_part(seen, 1));
    prototype.shared_part = std::make_shared<part_function>(tracked_part(seen, 2));
    const holder& current = r.set_default(prototype);
    prototype.parts.clear();  // the router's copy is now the only owner of both parts
    prototype.shared_part.reset();
    const int dead_before = tracked_part::copies_of_the_dead;

    r.set_default(c.pick(current));
    EXPECT_EQ(tracked_part::copies_of_the_dead, dead_before);
    EXPECT_EQ(tracked_part::live().size(), 1u);  // the previous default went, with its parts
    route(r, {5});
    EXPECT_EQ(seen, (offers{{c.id, 5}}));
}

INSTANTIATE_TEST_SUITE_P(
    , set_default_of_what_the_default_owns,
    ::testing::Values(
        owned_prototype_case{"an element of a vector member",
                             [](const holder& d) -> const part_function& { return d.parts[0]; }, 1},
        owned_prototype_case{"an object behind a shared_ptr member",
                             [](const holder& d) -> const part_function& { return *d.shared_part; },
                             2}));

TEST(router, clear_default_deletes_the_default_and_later_items_are_dropped) {
    journal log(2);
    ovel::router<int> r;
    EXPECT_FALSE(r.clear_default());
    r.add_destination(recorder(log, 1));
    r.set_default(recorder(log, 0));
    EXPECT_TRUE(r.has_default());
    EXPECT_TRUE(r.clear_default());
    EXPECT_FALSE(r.has_default());
    EXPECT_EQ(log.alive, (std::vector<int>{0, 1}));
    EXPECT_FALSE(r.clear_default());
    route(r, {3});
    EXPECT_EQ(log.offers, (offers{{1, 3}}));
    r.set_default(recorder(log, 0));  // a default can be set again
    route(r, {4});
    EXPECT_EQ(log.offers, (offers{{1, 3}, {1, 4}, {0, 4}}));
}

struct removal_case {
    const char* which;
    int removed;  // the id of the recorder removed, 1 to 5; 0 for the default; -1 for one not held
    std::vector<int> walked_after;
};

std::ostream& operator<<(std::ostream& os, const removal_case& c) {
    return os << "removing " << c.which;
}

class router_removal : public ::testing::TestWithParam<removal_case> {};

TEST_P(router_removal, deletes_exactly_that_destination_once_and_keeps_the_others_in_order) {
    const auto& c = GetParam();
    journal log(7);
    {
        ovel::router<int> r;
        std::vector<recorder*> held{&r.set_default(recorder(log, 0))};
        for (int id = 1; id <= 4; ++id) held.push_back(&r.add_destination(recorder(log, id)));
        const recorder stranger(log, 5);  // a copy of it is held, not it
        held.push_back(&r.add_destination(stranger));
        log.deleted.clear();

        const bool held_there = c.removed > 0;
        EXPECT_EQ(r.remove_destination(held_there       ? *held[c.removed]
                                       : c.removed == 0 ? *held[0]
                                                        : stranger),
                  held_there);
        EXPECT_EQ(r.size(), held_there ? 4u : 5u);
        EXPECT_EQ(log.deleted, held_there ? std::vector<int>{c.removed} : std::vector<int>{});
        route(r, {7});
        std::vector<int> walked;
        for (const auto& offer : log.offers) walked.push_back(offer.first);
        EXPECT_EQ(walked, c.walked_after);

        r.add_destination(recorder(log, 6));  // after a removal, an addition still goes last
        log.offers.clear();
        route(r, {8});
        EXPECT_EQ(log.offers.back(), std::make_pair(0, 8));
        EXPECT_EQ(log.offers[log.offers.size() - 2], std::make_pair(6, 8));
    }
    // Every destination is deleted, the removed one exactly once in all; 5 and 6 each had a
    // prototype deleted too.
    for (int id = 0; id <= 6; ++id) {
        const auto deletions = std::count(log.deleted.begin(), log.deleted.end(), id);
        EXPECT_EQ(deletions, id >= 5 ? 2 : 1) << "recorder " << id;
    }
    EXPECT_EQ(log.alive, std::vector<int>(7));
}

INSTANTIATE_TEST_SUITE_P(
    , router_removal,
    ::testing::Values(removal_case{"the first", 1, {2, 3, 4, 5, 0}},
                      removal_case{"one in the middle", 3, {1, 2, 4, 5, 0}},
                      removal_case{"the last", 5, {1, 2, 3, 4, 0}},
                      removal_case{"the default, which is no destination", 0, {1, 2, 3, 4, 5, 0}},
                      removal_case{
                          "an object the router holds a copy of", -1, {1, 2, 3, 4, 5, 0}}));

// Destination classes whose `distribute` a range walk cannot call by its qualified name: a
// private or protected override, and a class that derives from destination<int> virtually.
class private_recorder : public recorder {
public:
    using recorder::recorder;

private:
    bool distribute(const int& item) override { return recorder::distribute(item); }
};

class protected_recorder : public recorder {
public:
    using recorder::recorder;

protected:
    bool distribute(const int& item) override { return recorder::distribute(item); }
};

class virtual_recorder : public virtual ovel::destination<int> {
public:
    virtual_recorder(journal& log, int id, int claim_every) : inner(log, id, claim_every) {}
    bool distribute(const int& item) override { return inner.distribute(item); }

private:
    recorder inner;
};

TEST(router, routes_through_private_and_protected_overrides_virtual_bases_and_inherited_ones) {
    journal log(5);
    ovel::router<int> r;
    r.add_destination(private_recorder(log, 1, 2));
    r.add_destination(protected_recorder(log, 4, 5));
    r.add_destination(virtual_recorder(log, 2, 3));
    r.add_destination(greedy_recorder(log, 3));  // its override of recorder's, claiming the rest
    r.set_default(recorder(log, 0));
    const std::vector<int> items{1, 2, 3, 4, 5, 6, 7};
    route(r, items);
    r.distribute(items.begin(), items.end());
    EXPECT_EQ(log.items_seen_by(1), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(log.items_seen_by(4), (std::vector<int>{1, 3, 5, 7, 1, 3, 5, 7}));
    EXPECT_EQ(log.items_seen_by(2), (std::vector<int>{1, 3, 7, 1, 3, 7}));
    EXPECT_EQ(log.items_seen_by(3), (std::vector<int>{1, 7, 1, 7}));
    EXPECT_TRUE(log.items_seen_by(0).empty());
}

// A class that hides its base's override with a template of its own name: the virtual call, and
// so a range too, reaches the base's override, never the template.
class base_recorder : public recorder {
public:
    using recorder::recorder;
    bool distribute(const int& item) override { return recorder::distribute(item); }
};

class hiding_recorder : public base_recorder {
public:
    hiding_recorder(journal& log, int id, int hidden_id)
        : base_recorder(log, id), hidden(&log, hidden_id) {}
    template <class U>
    bool distribute(const U& item) {
        hidden.first->offers.emplace_back(hidden.second, item);
        return true;
    }

private:
    std::pair<journal*, int> hidden;
};

TEST(router, routes_a_range_to_the_override_that_a_hiding_template_does_not_reach) {
    journal log(2);
    ovel::router<int> r;
    r.add_destination(hiding_recorder(log, 0, 1));
    const std::vector<int> items{1, 2, 3};
    r.distribute(items.begin(), items.end());
    r.distribute(items.data(), items.data() + items.size());
    EXPECT_EQ(log.items_seen_by(0), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_TRUE(log.items_seen_by(1).empty());
}

/// Routes 0..9 through a D and a default, one position at a time and as ranges: a D whose
/// virtual call claims every item leaves the default nothing (see named_by_a_using_declaration).
template <class D>
void expect_every_item_claimed_as_one_at_a_time_would() {
    journal log(1);
    ovel::router<int> r;
    r.add_destination(D());
    r.set_default(recorder(log, 0));
    const std::vector<int> items{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    route(r, items);
    r.distribute(items.begin(), items.end());
    r.distribute(items.data(), items.data() + items.size());
    const std::deque<int> spread(items.begin(), items.end());
    r.distribute(spread.begin(), spread.end());
    EXPECT_TRUE(log.offers.empty()) << log.offers.size() << " items reached the default";
}

TEST(router, routes_a_range_to_the_override_a_virtual_call_reaches_past_a_using_declaration) {
    expect_every_item_claimed_as_one_at_a_time_would<naming_the_overridden>();
    expect_every_item_claimed_as_one_at_a_time_would<naming_the_pure>();
}

// A forward iterator whose item lives inside it, as std::regex_iterator's match does: `++it`
// overwrites what the last `*it` referred to.
TEST(router, routes_a_range_of_regex_matches_each_match_in_turn) {
    const std::string text = "a1 b2 c3 d4";
    const std::regex pair("[a-z][0-9]");
    std::vector<std::string> offered;
    std::vector<std::string> unclaimed;
    ovel::router<std::smatch> r;
    r.add_destination([&offered](const std::smatch& match) {
        offered.push_back(match.str());
        return match.str()[0] == 'b';
    });
    r.set_default([&unclaimed](const std::smatch& match) { unclaimed.push_back(match.str()); });
    r.distribute(std::sregex_iterator(text.begin(), text.end(), pair), std::sregex_iterator());
    EXPECT_EQ(offered, (std::vector<std::string>{"a1", "b2", "c3", "d4"}));
    EXPECT_EQ(unclaimed, (std::vector<std::string>{"a1", "c3", "d4"}));
}

/// A forward iterator over ints in memory. `*it` is the iterator's own copy of the item when
/// `holds` is set, as a std::regex_iterator's match is, so that `++it` overwrites what it referred
/// to; it throws on reaching `failing`, at `*` or at `++` as `on_increment` says.
class test_iterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = const int&;

    struct options {
        bool holds = false;
        const int* failing = nullptr;
        bool on_increment = false;
    };

    test_iterator(const int* at, const int* end, options how) : at(at), end(end), how(how) {
        load();
    }
    const int& operator*() const {
        if (at == how.failing && !how.on_increment) throw std::runtime_error("read");
        return how.holds ? held : *at;
    }
    test_iterator& operator++() {
        if (at == how.failing && how.on_increment) throw std::runtime_error("step");
        ++at;
        load();
        return *this;
    }
    test_iterator operator++(int) {
        test_iterator was = *this;
        ++*this;
        return was;
    }
    bool operator==(const test_iterator& other) const { return at == other.at; }
    bool operator!=(const test_iterator& other) const { return at != other.at; }

private:
    void load() { held = at != end ? *at : -1; }
    const int* at;
    const int* end;
    options how;
    int held = -1;
};

struct failing_iterator_case : named_case {
    bool on_increment;
    std::size_t offered;  // the items offered before the throw, as one position at a time
};

class router_failing_iterator : public ::testing::TestWithParam<failing_iterator_case> {};

TEST_P(router_failing_iterator, leaves_offered_the_items_before_the_throw_as_one_at_a_time_would) {
    const auto& c = GetParam();
    journal log(2);
    ovel::router<int> r;
    r.add_destination(recorder(log, 1, 2));
    r.set_default(recorder(log, 0));
    std::vector<int> items(300);
    for (std::size_t k = 0; k < items.size(); ++k) items[k] = static_cast<int>(k);
    const int* const end = items.data() + items.size();
    const test_iterator::options how{false, items.data() + 270, c.on_increment};  // in chunk 2
    EXPECT_THROW(r.distribute(test_iterator(items.data(), end, how), test_iterator(end, end, how)),
                 std::runtime_error);
    const std::vector<int> before(items.begin(),
                                  items.begin() + static_cast<std::ptrdiff_t>(c.offered));
    EXPECT_EQ(log.items_seen_by(1), before);
    std::vector<int> odd;
    std::copy_if(before.begin(), before.end(), std::back_inserter(odd),
                 [](int i) { return i % 2; });
    EXPECT_EQ(log.items_seen_by(0), odd);
}

INSTANTIATE_TEST_SUITE_P(, router_failing_iterator,
                         ::testing::Values(failing_iterator_case{"throwing_on_read", false, 270},
                                           failing_iterator_case{"throwing_on_step", true, 271}),
                         case_name);

// A range of a class derived from the item type: its items are farther apart than T's, so the
// walk must step from item to item, never through an array of T.
struct base_item {
    int value;
};
struct derived_item : base_item {
    int extra;
};

TEST(router, routes_a_range_of_a_derived_class_item_by_item_never_as_an_array_of_its_base) {
    std::vector<int> seen;
    std::vector<int> unclaimed;
    ovel::router<base_item> r;
    r.add_destination([&seen](const base_item& item) {
        seen.push_back(item.value);
        return item.value == 2;
    });
    r.set_default([&unclaimed](const base_item& item) { unclaimed.push_back(item.value); });
    const std::array<derived_item, 3> items{derived_item{{1}, -1}, derived_item{{2}, -2},
                                            derived_item{{3}, -3}};
    r.distribute(items.data(), items.data() + items.size());
    r.distribute(items.begin(), items.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(unclaimed, (std::vector<int>{1, 3, 1, 3}));
}

// The model test's destinations besides plain recorders: one that throws when offered `poison`,
// having recorded it, and one that routes two more items through its router (as a range, or one
// position at a time) when offered a multiple of 100 below 500, before it answers.
constexpr int poison = 100000;

enum class kind { plain, thrower, echo };

/// The items an echo routes again when it is offered `item`; none unless `item` is a multiple of
/// 100 below 500 (the items routed again never are).
std::vector<int> echoed(int item) {
    if (item % 100 != 0 || item >= 500) return {};
    return {item + 1001, item + 2001};
}

class poisoned_recorder : public recorder {
public:
    using recorder::recorder;
    bool distribute(const int& item) override {
        const bool claimed = recorder::distribute(item);
        if (item == poison) throw std::runtime_error("poison");
        return claimed;
    }
};

class echo_recorder : public recorder {
public:
    echo_recorder(journal& log, int id, int claim_every, ovel::router<int>& again)
        : recorder(log, id, claim_every), again(&again) {}
    bool distribute(const int& item) override {
        const bool claimed = recorder::distribute(item);
        const std::vector<int> more = echoed(item);
        if (item % 200 == 0) {
            again->distribute(more.begin(), more.end());
        } else {
            for (auto it = more.begin(); it != more.end(); ++it) again->distribute(it);
        }
        return claimed;
    }

private:
    ovel::router<int>* again;
};

// Records, when it is destroyed, what the router it is told to watch looks like.
class router_watcher : public ovel::destination<int> {
public:
    explicit router_watcher(std::vector<std::size_t>& sizes) : sizes(&sizes) {}
    router_watcher(const router_watcher&) = default;
    router_watcher& operator=(const router_watcher&) = delete;
    ~router_watcher() override {
        if (watched != nullptr) sizes->push_back(watched->size());
    }

    bool distribute(const int&) override { return false; }

    const ovel::router<int>* watched = nullptr;

private:
    std::vector<std::size_t>* sizes;
};

TEST(router, remove_destination_deletes_it_once_the_router_is_whole_again) {
    std::vector<std::size_t> sizes_seen;
    ovel::router<int> r;
    r.add_destination(router_watcher(sizes_seen));
    router_watcher& removed = r.add_destination(router_watcher(sizes_seen));
    r.add_destination(router_watcher(sizes_seen));
    removed.watched = &r;
    EXPECT_TRUE(r.remove_destination(removed));
    EXPECT_EQ(sizes_seen, (std::vector<std::size_t>{2}));  // its destructor saw two destinations
}

// A plain model of the router: which destination sees which item, and which are alive.
struct model {
    struct held {
        int id;
        int claim_every;
        kind behaviour;
    };
    std::vector<held> destinations;  // in the order added
    int default_id = -1;

    /// Appends to `expected` the offers that routing `item` makes, the echoes' included. Returns
    /// false where a thrower throws; with `throws` false, throwers decline the poison instead.
    bool route(int item, offers& expected, bool throws = true) const {
        for (const auto& d : destinations) {
            expected.emplace_back(d.id, item);
            if (d.behaviour == kind::thrower && item == poison && throws) return false;
            if (d.behaviour == kind::echo) {
                for (const int again : echoed(item)) {
                    if (!route(again, expected, throws)) return false;
                }
            }
            if (d.claim_every != 0 && item % d.claim_every == 0) return true;
        }
        if (default_id >= 0) expected.emplace_back(default_id, item);
        return true;
    }

    bool has(kind behaviour) const {
        return std::any_of(destinations.begin(), destinations.end(),
                           [&](const held& d) { return d.behaviour == behaviour; });
    }

    std::vector<int> alive(std::size_t ids) const {
        std::vector<int> result(ids);
        for (const auto& d : destinations) result[d.id] = 1;
        if (default_id >= 0) result[default_id] = 1;
        return result;
    }
};

/// The items each destination was offered, in order, destination by destination.
offers by_destination(offers routed) {
    std::stable_sort(routed.begin(), routed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return routed;
}

/// True when each destination was offered, in order, the first part of what `complete` offers it.
bool each_a_first_part(const offers& routed, const offers& complete) {
    const offers seen = by_destination(routed);
    const offers whole = by_destination(complete);
    for (auto at = seen.begin(); at != seen.end();) {
        const int id = at->first;
        const auto end = std::find_if(at, seen.end(), [&](const auto& o) { return o.first != id; });
        auto from =
            std::find_if(whole.begin(), whole.end(), [&](const auto& o) { return o.first == id; });
        if (whole.end() - from < end - at || !std::equal(at, end, from)) return false;
        at = end;
    }
    return true;
}

/// How a range is handed to the router: as pointers, as a vector's iterators, as a deque's (not
/// contiguous), as input iterators (read once), and as forward iterators that hand out an item
/// living inside themselves, as std::regex_iterator does.
enum class range_kind {
    pointers,
    vector_iterators,
    deque_iterators,
    input_iterators,
    self_holding_iterators
};
constexpr unsigned range_kinds = 5;

void route_range(ovel::router<int>& r, const std::vector<int>& items, range_kind how) {
    switch (how) {
        case range_kind::pointers:
            r.distribute(items.data(), items.data() + items.size());
            break;
        case range_kind::vector_iterators:
            r.distribute(items.begin(), items.end());
            break;
        case range_kind::deque_iterators: {
            const std::deque<int> copy(items.begin(), items.end());
            r.distribute(copy.begin(), copy.end());
            break;
        }
        case range_kind::input_iterators: {
            std::stringstream text;
            for (const int item : items) text << item << ' ';
            r.distribute(std::istream_iterator<int>(text), std::istream_iterator<int>());
            break;
        }
        case range_kind::self_holding_iterators: {
            const int* const end = items.data() + items.size();
            const test_iterator::options holding{true, nullptr, false};
            r.distribute(test_iterator(items.data(), end, holding),
                         test_iterator(end, end, holding));
            break;
        }
    }
}

// The order in which destinations see a range's items tells how it was walked: in chunks, each
// destination sees every item of a chunk before the next destination sees any; one position at a
// time, each item goes through all of them before the next. Recorder 1 claims nothing, recorder
// 2 the multiples of 6, recorder 0 is the default.
struct order_case : named_case {
    void (*route)(ovel::router<int>&, const std::vector<int>&);
    bool chunked;
    bool backwards;  // the walk meets the items last first
};

class router_range_order : public ::testing::TestWithParam<order_case> {};

TEST_P(router_range_order, is_chunk_by_chunk_for_items_in_lasting_storage_else_item_by_item) {
    const auto& c = GetParam();
    journal log(3);
    ovel::router<int> r;
    r.add_destination(recorder(log, 1));
    r.add_destination(recorder(log, 2, 6));
    r.set_default(recorder(log, 0));
    std::vector<int> items{5, 6, 7};
    c.route(r, items);
    if (c.backwards) std::reverse(items.begin(), items.end());
    offers expected;
    const auto offered = [&](int id, int item) {
        if (id != 0 || item != 6) expected.emplace_back(id, item);
    };
    for (const int id : {1, 2, 0}) {
        for (const int item : items) {
            if (c.chunked) offered(id, item);
        }
    }
    for (const int item : items) {
        for (const int id : {1, 2, 0}) {
            if (!c.chunked) offered(id, item);
        }
    }
    EXPECT_EQ(log.offers, expected);
}

template <class Container>
void route_a_copy_in(ovel::router<int>& r, const std::vector<int>& items) {
    const Container copy(items.begin(), items.end());
    r.distribute(copy.begin(), copy.end());
}

/// An input iterator over ints in memory whose `*it` copies the item into one slot outside the
/// iterator, as a reader filling its buffer does: the next `*` overwrites what the last one gave.
class slot_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = int;
    using difference_type = std::ptrdiff_t;
    using pointer = const int*;
    using reference = const int&;

    slot_iterator(const int* at, int& slot) : at(at), slot(&slot) {}
    const int& operator*() const { return *slot = *at; }
    slot_iterator& operator++() {
        ++at;
        return *this;
    }
    bool operator==(const slot_iterator& other) const { return at == other.at; }
    bool operator!=(const slot_iterator& other) const { return at != other.at; }

private:
    const int* at;
    int* slot;
};

void route_through_a_slot(ovel::router<int>& r, const std::vector<int>& items) {
    int slot = 0;
    const int* const end = items.data() + items.size();
    r.distribute(slot_iterator(items.data(), slot), slot_iterator(end, slot));
}

INSTANTIATE_TEST_SUITE_P(
    , router_range_order,
    ::testing::Values(
        order_case{"pointers",
                   [](ovel::router<int>& r, const std::vector<int>& items) {
                       r.distribute(items.data(), items.data() + items.size());
                   },
                   true, false},
        order_case{"vector_iterators", route_a_copy_in<std::vector<int>>, true, false},
        order_case{"deque_iterators", route_a_copy_in<std::deque<int>>, true, false},
        order_case{"list_iterators", route_a_copy_in<std::list<int>>, true, false},
        order_case{"forward_list_iterators", route_a_copy_in<std::forward_list<int>>, true, false},
        order_case{"multiset_iterators", route_a_copy_in<std::multiset<int>>, true, false},
        order_case{"reverse_iterators",
                   [](ovel::router<int>& r, const std::vector<int>& items) {
                       r.distribute(items.rbegin(), items.rend());
                   },
                   true, true},
        order_case{"input_iterators",
                   [](ovel::router<int>& r, const std::vector<int>& items) {
                       route_range(r, items, range_kind::input_iterators);
                   },
                   false, false},
        order_case{"input_iterators_reading_into_one_slot", route_through_a_slot, false, false},
        order_case{"iterators_holding_their_item",
                   [](ovel::router<int>& r, const std::vector<int>& items) {
                       route_range(r, items, range_kind::self_holding_iterators);
                   },
                   false, false}),
    case_name);

class router_model : public ::testing::TestWithParam<unsigned> {};

// Routing a range gives each destination the items, in order, that routing it one position at a
// time gives; with echoes only the order between the nested walks and the outer one may differ.
TEST_P(router_model, random_operations_match_a_plain_model) {
    constexpr int operations = 1500;
    constexpr auto chunk = static_cast<int>(ovel::detail::chunk_size);
    const std::array<int, 7> lengths{0, 1, chunk - 1, chunk, chunk + 1, 3 * chunk + 77, -1};
    journal log(operations);
    std::mt19937 random(GetParam());
    const std::array<int, 6> claim_rules{0, 0, 2, 3, 5, 7};
    const auto any_item = [&] { return static_cast<int>(random() % 1000) - 500; };

    auto r = std::make_unique<ovel::router<int>>();
    model m;
    std::vector<const ovel::destination<int>*> held;  // the router's copies, as m.destinations
    int next_id = 0;
    // An echo's nested range walk may come between one destination's items, so with an echo
    // the offers are compared as sets.
    const auto compared = [&](offers routed) {
        if (m.has(kind::echo)) std::sort(routed.begin(), routed.end());
        return routed;
    };
    const auto since = [&](std::size_t mark) {
        return compared(
            offers(log.offers.begin() + static_cast<std::ptrdiff_t>(mark), log.offers.end()));
    };
    for (int step = 0; step < operations; ++step) {
        const std::size_t mark = log.offers.size();
        offers expected;
        const auto choice = random() % 100;
        if (choice < 12) {
            const int id = next_id++;
            const int claim_every = claim_rules[random() % claim_rules.size()];
            const auto behaviour = random() % 8 == 0   ? kind::thrower
                                   : random() % 7 == 0 ? kind::echo
                                                       : kind::plain;
            const bool as_class = random() % 2 == 0;
            const auto add = [&](const auto& d) -> const ovel::destination<int>* {
                if (as_class) return &r->add_destination(d);
                return &r->add_destination(as_callable(d));
            };
            if (behaviour == kind::thrower) {
                held.push_back(add(poisoned_recorder(log, id, claim_every)));
            } else if (behaviour == kind::echo) {
                held.push_back(add(echo_recorder(log, id, claim_every, *r)));
            } else {
                held.push_back(add(recorder(log, id, claim_every)));
            }
            m.destinations.push_back({id, claim_every, behaviour});
        } else if (choice < 16) {
            const int id = next_id++;
            if (random() % 2 == 0) {
                r->set_default(recorder(log, id, 0));
            } else {
                r->set_default(as_callable(recorder(log, id, 0)));
            }
            m.default_id = id;
        } else if (choice < 17) {
            r = std::make_unique<ovel::router<int>>();
            m = model{};
            held.clear();
        } else if (choice < 22 && !held.empty()) {
            const auto removed = static_cast<std::ptrdiff_t>(random() % held.size());
            ASSERT_TRUE(r->remove_destination(*held[static_cast<std::size_t>(removed)]));
            held.erase(held.begin() + removed);
            m.destinations.erase(m.destinations.begin() + removed);
        } else if (choice < 23) {
            ASSERT_EQ(r->clear_default(), m.default_id >= 0);
            m.default_id = -1;
        } else if (choice < 33) {
            const int length = lengths[random() % lengths.size()];
            std::vector<int> items(length >= 0 ? static_cast<std::size_t>(length)
                                               : random() % (4 * chunk));
            for (int& item : items) item = any_item();
            if (!items.empty() && !m.has(kind::echo) && random() % 3 == 0) {
                items[random() % items.size()] = poison;
            }
            const auto how = static_cast<range_kind>(random() % range_kinds);
            bool throws = false;
            for (const int item : items) {
                if (!m.route(item, expected)) {
                    throws = true;
                    break;
                }
            }
            if (throws) {
                EXPECT_THROW(route_range(*r, items, how), std::runtime_error) << "step " << step;
                const offers routed(log.offers.begin() + static_cast<std::ptrdiff_t>(mark),
                                    log.offers.end());
                offers complete;
                for (const int item : items) m.route(item, complete, false);
                // The walk stopped at the throw, and no destination saw an item it should not.
                ASSERT_FALSE(routed.empty());
                ASSERT_EQ(routed.back(), expected.back()) << "step " << step;
                ASSERT_TRUE(each_a_first_part(routed, complete)) << "step " << step;
            } else {
                route_range(*r, items, how);
                ASSERT_EQ(by_destination(since(mark)), by_destination(compared(expected)))
                    << "step " << step << ", " << items.size() << " items";
            }
        } else {
            const std::vector<int> item{any_item()};
            route(*r, item);
            m.route(item[0], expected);
            ASSERT_EQ(since(mark), compared(expected)) << "step " << step;
        }
        ASSERT_EQ(log.alive, m.alive(log.alive.size())) << "after step " << step;
        ASSERT_EQ(r->size(), m.destinations.size()) << "after step " << step;
        ASSERT_EQ(r->empty(), m.destinations.empty()) << "after step " << step;
        ASSERT_EQ(r->has_default(), m.default_id >= 0) << "after step " << step;
    }
    r.reset();
    EXPECT_EQ(log.alive, std::vector<int>(log.alive.size()));
}

INSTANTIATE_TEST_SUITE_P(, router_model, ::testing::Values(1u, 2u, 3u, 20261214u));

}  // namespace
