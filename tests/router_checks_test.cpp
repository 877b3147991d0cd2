// Built with OVEL_CHECKS=1 whatever the build type: each change a destination may not make to the
// router walking it stops the program with one line naming the call.

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "named_case.hpp"
#include "ovel/router.hpp"
#include "ovel/static_router.hpp"
#include "recorder.hpp"

#if !OVEL_CHECKS
#error "router_checks_test must be built with OVEL_CHECKS=1"
#endif

namespace {

using router = ovel::router<int>;
using owner = std::unique_ptr<router>;

/// A destination that, when offered an item, does `action` to the router that owns it.
class meddler : public ovel::destination<int> {
public:
    // Keeps the address of the owning pointer and not of the router, so that an action can destroy
    // the router through reset(). The owner has to stay in place for as long as the router can
    // offer this destination an item.
    meddler(owner& own, std::function<void(owner&)> action)
        : own(&own), action(std::move(action)) {}
    bool distribute(const int&) override {
        action(*own);
        return false;
    }

private:
    owner* own;
    std::function<void(owner&)> action;
};

struct forbidden_case {
    const char* call;  // what the message must name
    bool meddler_is_default;
    std::function<void(owner&)> action;
};

// GoogleTest prints the parameter with this, and the suffix tells apart rows that name the same
// call, such as the two for set_default.
std::ostream& operator<<(std::ostream& os, const forbidden_case& c) {
    return os << c.call << (c.meddler_is_default ? " by the default" : " by a destination");
}

// Move assignment needs a router that already exists. The move happens in the child process of a
// death test, so this object stays empty in the parent.
router moved_away;  // where one case moves the walked router to

/// `text` as a regular expression that matches it literally.
std::string escaped(const std::string& text) {
    // Puts a backslash before each listed character and copies the rest unchanged: "operator=
    // (assigning to it)" becomes "operator= \(assigning to it\)". Unescaped parentheses would form
    // a group and not match those in the message.
    std::string pattern;
    for (const char c : text) {
        if (std::string("()[]{}.*+?^$|\\").find(c) != std::string::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

/// The walks a meddler may be offered an item in: one position, and ranges of every kind the
/// router tells apart (an array, a forward range that is not one, input iterators).
struct walk {
    const char* name;
    void (*run)(router&);
};

const walk walks[] = {
    {"one item",
     [](router& r) {
         const int item = 1;
         r.distribute(&item);
     }},
    {"an array",
     [](router& r) {
         const std::vector<int> items{1, 2};
         r.distribute(items.begin(), items.end());
     }},
    {"a forward range",
     [](router& r) {
         const std::deque<int> items{1, 2};
         r.distribute(items.begin(), items.end());
     }},
    {"input iterators",
     [](router& r) {
         // The iterators read the numbers from the stream as they advance, so this range can be
         // passed over only once. A default-constructed iterator marks its end.
         std::istringstream items("1 2");
         r.distribute(std::istream_iterator<int>(items), std::istream_iterator<int>());
     }},
};

class forbidden_during_walk : public ::testing::TestWithParam<forbidden_case> {};

TEST_P(forbidden_during_walk, stops_the_program_naming_the_call) {
    const auto& c = GetParam();
    for (const walk& w : walks) {
        // EXPECT_DEATH runs the block in a child process, so the parent sees none of its changes,
        // and matches the pattern against the child's stderr. The ^ requires the message to come
        // first there. The block is a macro argument, so a comma in it has to sit inside
        // parentheses; braces do not protect one.
        EXPECT_DEATH(
            {
                journal log(1);
                auto r = std::make_unique<router>();
                r->add_destination(recorder(log, 0));
                if (c.meddler_is_default) {
                    r->set_default(meddler(r, c.action));
                } else {
                    r->add_destination(meddler(r, c.action));
                }
                w.run(*r);
            },
            "^ovel::router: " + escaped(c.call) + " called while the router is distributing")
            << "during a walk of " << w.name;
    }
}

// The prefix is empty and no name generator is given, so tests are numbered by position, and a row
// inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    , forbidden_during_walk,
    ::testing::Values(forbidden_case{"add_destination", false,
                                     [](owner& r) {
                                         journal log(1);
                                         r->add_destination(recorder(log, 0));
                                     }},
                      forbidden_case{"set_default", false,
                                     [](owner& r) {
                                         journal log(1);
                                         r->set_default(recorder(log, 0));
                                     }},
                      forbidden_case{"set_default", true,  // the default replacing itself
                                     [](owner& r) {
                                         journal log(1);
                                         r->set_default(recorder(log, 0));
                                     }},
                      forbidden_case{"remove_destination", false,
                                     [](owner& r) {
                                         journal log(1);
                                         r->remove_destination(recorder(log, 0));
                                     }},
                      forbidden_case{"clear_default", true,  // the default removing itself
                                     [](owner& r) { r->clear_default(); }},
                      forbidden_case{"operator= (assigning to it)", false,
                                     [](owner& r) { *r = router(); }},
                      forbidden_case{"operator= (moving from it)", true,
                                     [](owner& r) { moved_away = std::move(*r); }},
                      forbidden_case{"router(router&&) (moving from it)", false,
                                     [](owner& r) { router taken(std::move(*r)); }},
                      forbidden_case{"~router", false, [](owner& r) { r.reset(); }},
                      forbidden_case{"~router", true, [](owner& r) { r.reset(); }}));

/// A destination whose destructor, once `armed` is set, does `action` to the router that owns it.
class dying_meddler : public ovel::destination<int> {
public:
    // Holds the address of the flag and not its value, so setting the flag later arms the copies
    // made before then. The flag must outlive them, as the destructor reads it.
    dying_meddler(router& own, std::function<void(router&)> action, const bool& armed)
        : own(&own), action(std::move(action)), armed(&armed) {}
    // Declaring this and the destructor leaves the class without a move constructor, so a request
    // to move makes a copy and the source keeps a usable action. The source's destructor runs too,
    // and does nothing while the flag is false.
    dying_meddler(const dying_meddler&) = default;
    dying_meddler& operator=(const dying_meddler&) = delete;
    ~dying_meddler() override {
        if (*armed) action(*own);
    }
    bool distribute(const int&) override { return false; }

private:
    router* own;
    std::function<void(router&)> action;
    const bool* armed;
};

struct destruction_case {
    const char* call;  // what the message must name
    bool meddler_is_default;
    std::function<void(router&)> action;
};

std::ostream& operator<<(std::ostream& os, const destruction_case& c) {
    return os << c.call << (c.meddler_is_default ? " by the default" : " by a destination");
}

class forbidden_during_destruction : public ::testing::TestWithParam<destruction_case> {};

TEST_P(forbidden_during_destruction, stops_the_program_naming_the_call) {
    const auto& c = GetParam();
    // The temporary dying_meddler is gone before armed is set, so its destructor does nothing; the
    // stored one dies during delete and acts then. As an ordinary destination it stands between
    // two recorders, so it is neither the first nor the last of the three whether they are
    // destroyed forwards or backwards.
    EXPECT_DEATH(
        {
            journal log(2);
            bool armed = false;  // the prototype's destructor does nothing
            auto* r = new router();
            r->add_destination(recorder(log, 0));
            if (c.meddler_is_default) {
                r->set_default(dying_meddler(*r, c.action, armed));
            } else {
                r->add_destination(dying_meddler(*r, c.action, armed));
            }
            r->add_destination(recorder(log, 1));
            armed = true;
            delete r;
        },
        "^ovel::router: " + escaped(c.call) + " called while the router is being destroyed");
}

// distribute is listed here although a nested walk is allowed in a living router: once destruction
// has begun, walking is refused as well, for one item and for a range.
INSTANTIATE_TEST_SUITE_P(, forbidden_during_destruction,
                         ::testing::Values(destruction_case{"add_destination", false,
                                                            [](router& r) {
                                                                journal log(1);
                                                                r.add_destination(recorder(log, 0));
                                                            }},
                                           destruction_case{"set_default", true,
                                                            [](router& r) {
                                                                journal log(1);
                                                                r.set_default(recorder(log, 0));
                                                            }},
                                           destruction_case{"remove_destination", false,
                                                            [](router& r) {
                                                                journal log(1);
                                                                r.remove_destination(
                                                                    recorder(log, 0));
                                                            }},
                                           destruction_case{"clear_default", false,
                                                            [](router& r) { r.clear_default(); }},
                                           destruction_case{"distribute", false,
                                                            [](router& r) {
                                                                const int item = 1;
                                                                r.distribute(&item);
                                                            }},
                                           destruction_case{"distribute", true,
                                                            [](router& r) {
                                                                const int item = 1;
                                                                r.distribute(&item);
                                                            }},
                                           destruction_case{"distribute", false, [](router& r) {
                                                                const int items[] = {1, 2};
                                                                r.distribute(items, items + 2);
                                                            }}));

TEST(router_checks, stop_a_set_default_from_the_destructor_of_the_default_it_replaces) {
    // The second set_default on r destroys the old default, whose destructor calls set_default
    // again before the outer call has finished. Setting armed between the two calls matters: if it
    // were true earlier, the temporary passed to the first call would already act when it died.
    EXPECT_DEATH(
        {
            journal log(2);
            bool armed = false;
            router r;
            r.set_default(dying_meddler(
                r, [&log](router& own) { own.set_default(recorder(log, 1)); }, armed));
            armed = true;
            r.set_default(recorder(log, 0));
        },
        "^ovel::router: set_default called while the router is replacing its default");
}

// Pins what the checks must let through. No death test surrounds these calls, so a check that
// wrongly stopped one would end the whole test program.
TEST(router_checks, allow_nested_walks_changes_to_other_routers_and_changes_after_a_throw) {
    journal log(3);
    auto r = std::make_unique<router>();
    router other;
    int depth = 0;
    r->add_destination(meddler(r, [&](owner& self) {
        other.add_destination(recorder(log, 1));  // another router may change
        // Only the first offer starts inner walks. Items 2, 3 and 4 come back to this same
        // meddler, and without the counter each would start further walks without end.
        if (depth++ == 0) {
            const int inner = 2;
            self->distribute(&inner);  // walking the same router again is allowed
            const int more[] = {3, 4};
            self->distribute(more, more + 2);  // as a range too
        }
    }));
    r->set_default(recorder(log, 0));
    const int items[] = {1, 5};
    r->distribute(items, items + 2);
    // Each pair is a recorder's number and an item. The inner walks finish while the meddler is
    // still handling 1, and 1 reaches the default only after the meddler refuses it, so the order
    // is 2, 3, 4, 1, 5.
    EXPECT_EQ(log.offers,
              (std::vector<std::pair<int, int>>{{0, 2}, {0, 3}, {0, 4}, {0, 1}, {0, 5}}));
    EXPECT_EQ(log.alive[1], 5);  // one per item the meddler was offered

    // A walk left by an exception no longer counts.
    r->add_destination(meddler(r, [](owner&) { throw 7; }));
    // The exception comes at item 1, so 5 is not offered again. By now depth is past zero, and the
    // first meddler starts no inner walk.
    EXPECT_THROW(r->distribute(items, items + 2), int);
    // This call and the reset below are both forbidden during a walk, so they get through only if
    // the router stopped counting the walk when the exception left it.
    r->set_default(recorder(log, 2));
    r.reset();
    // Recorder 0 was the default until it was replaced above, so no copy of it may be left alive.
    EXPECT_EQ(log.alive[0], 0);
}

// A random-access range whose `last` comes before `first` would walk far past its items.
struct reversed_case : named_case {
    const char* who;  // the router type that must say so
    void (*run)(const std::vector<int>&);
};

class reversed_range : public ::testing::TestWithParam<reversed_case> {};

TEST_P(reversed_range, stops_the_program_before_offering_an_item) {
    const auto& c = GetParam();
    EXPECT_DEATH(
        {
            const std::vector<int> items(10, 1);
            c.run(items);
            std::fprintf(stderr, "the walk ended\n");
        },
        "^" + std::string(c.who) +
            ": distribute\\(first, last\\) called with last before first\n$");
}

/// Offers the items to a router whose default records them; only a stop ends the walk silently.
template <class Range>
void through_router(const std::vector<int>& items) {
    journal log(1);
    router r;
    r.set_default(recorder(log, 0));
    Range::walk(r, items);
}

template <class Range>
void through_static_router(const std::vector<int>& items) {
    journal log(1);
    ovel::static_router<int, recorder> r(recorder(log, 0, 1));
    Range::walk(r, items);
}

struct reversed_pointers {
    template <class R>
    static void walk(R& r, const std::vector<int>& items) {
        r.distribute(items.data() + 8, items.data());
    }
};
struct reversed_vector_iterators {
    template <class R>
    static void walk(R& r, const std::vector<int>& items) {
        r.distribute(items.end(), items.begin());
    }
};
struct reversed_deque_iterators {
    template <class R>
    static void walk(R& r, const std::vector<int>& items) {
        const std::deque<int> copy(items.begin(), items.end());
        r.distribute(copy.begin() + 1, copy.begin());
    }
};

INSTANTIATE_TEST_SUITE_P(
    , reversed_range,
    ::testing::Values(
        reversed_case{{"pointers"}, "ovel::router", through_router<reversed_pointers>},
        reversed_case{
            {"vector_iterators"}, "ovel::router", through_router<reversed_vector_iterators>},
        reversed_case{
            {"deque_iterators"}, "ovel::router", through_router<reversed_deque_iterators>},
        reversed_case{{"static_router_pointers"},
                      "ovel::static_router",
                      through_static_router<reversed_pointers>},
        reversed_case{{"static_router_deque_iterators"},
                      "ovel::static_router",
                      through_static_router<reversed_deque_iterators>}),
    case_name);

// A destination of a range walk that writes an item of the range: in chunks, the destinations
// before it have read the old value, one position at a time they would read the new one. Every
// item of the range is watched, in the chunk being walked (of 256 items) or another.
struct change_case : named_case {
    std::size_t size;
    std::ptrdiff_t at;       // the item being offered when the destination writes
    std::ptrdiff_t written;  // the item it writes
};

class range_changed : public ::testing::TestWithParam<change_case> {};

TEST_P(range_changed, stops_the_program_once_the_range_is_walked) {
    const auto& c = GetParam();
    EXPECT_DEATH(
        {
            std::vector<int> items(c.size, 1);
            router r;
            int* const data = items.data();
            r.add_destination([data, c](const int& item) {
                if (&item == data + c.at) data[c.written] = 99;
                return false;
            });
            r.distribute(items.begin(), items.end());
        },
        "^ovel::router: a destination changed the range that distribute\\(first, last\\) was "
        "walking\n$");
}

INSTANTIATE_TEST_SUITE_P(, range_changed,
                         ::testing::Values(change_case{{"in_the_chunk_walked"}, 10, 0, 5},
                                           change_case{{"in_a_later_chunk"}, 600, 0, 300},
                                           change_case{{"in_an_earlier_chunk"}, 600, 300, 0},
                                           change_case{
                                               {"in_the_last_of_an_odd_count"}, 601, 0, 600}),
                         case_name);

// What lies outside [first, last) is not the range: a destination may change it, and a later
// walk of it sees the change, as one position at a time.
TEST(router_checks, allow_a_destination_to_change_what_lies_outside_the_range) {
    std::vector<int> items(600, 1);
    std::vector<int> seen;
    router r;
    int* const data = items.data();
    r.add_destination([data, &seen](const int& item) {
        seen.push_back(item);
        const auto at = &item - data;
        if (at < 300) data[at + 300] = 2;  // past the end of the first walk
        return false;
    });
    r.distribute(items.begin(), items.begin() + 300);
    r.distribute(items.data() + 300, items.data() + items.size());
    std::vector<int> expected(300, 1);
    expected.resize(600, 2);
    EXPECT_EQ(seen, expected);
}

}  // namespace
