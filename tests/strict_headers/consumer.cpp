// A consumer of the public headers, compiled by strict_headers_test.sh under every compiler,
// standard library, language standard and flag set that the headers promise to build cleanly with.

#include "ovel/callable_destination.hpp"
#include "ovel/destination.hpp"
#include "ovel/router.hpp"
#include "ovel/static_router.hpp"
#if __has_include("ovel/version.hpp")
#include "ovel/version.hpp"
#endif

#include <array>
#include <cstdio>
#include <utility>

namespace {

/// Claims the items divisible by `divisor` and counts what it claimed into `claimed`. Its
/// override is protected: only the routers' calls through destination<int> reach it.
class claimer : public ovel::destination<int> {
public:
    claimer(int& count, int by) : claimed(&count), divisor(by) {}

protected:
    bool distribute(const int& item) override {
        if (item % divisor != 0) return false;
        ++*claimed;
        return true;
    }

private:
    int* claimed;
    int divisor;
};

/// Counts the items it is offered and claims none.
struct counter {
    int offered = 0;
    bool operator()(const int&) {
        ++offered;
        return false;
    }
};

}  // namespace

int main() {
    int even = 0;
    int rest = 0;
    int thirds = 0;
    ovel::router<int> wired;
    auto& counted = wired.add_destination(counter());
    wired.add_destination(claimer(even, 2));
    auto& by_three = wired.add_destination([&thirds](const int& item) {
        if (item % 3 != 0) return false;
        ++thirds;
        return true;
    });
    wired.set_default([&rest](const int&) { ++rest; });
    ovel::router<int> router(std::move(wired));
    const std::array<int, 5> items{1, 2, 3, 4, 5};
    for (auto it = items.begin(); it != items.end(); ++it) router.distribute(it);
    router.distribute(items.begin(), items.end());  // the same again, as one range
    const bool removed = router.remove_destination(by_three) && router.clear_default();
    router.distribute(items.data() + 2);  // 3: now only counted
    if (even != 4 || thirds != 2 || rest != 4 || counted.callable().offered != 11 || !removed ||
        router.size() != 2 || router.has_default()) {
        std::fprintf(stderr,
                     "consumer: routed %d even, %d thirds and %d other items of %d, not 4, 2 and "
                     "4 of 11; removal %d, %zu destinations left\n",
                     even, thirds, rest, counted.callable().offered, removed ? 1 : 0,
                     router.size());
        return 1;
    }

    // The same destinations fixed at compile time; the last one claims what is left.
    int fixed_even = 0;
    int fixed_rest = 0;
    auto rest_of = [&fixed_rest](const int&) noexcept {
        ++fixed_rest;
        return true;
    };
    ovel::static_router<int, counter, claimer, decltype(rest_of)> fixed(
        counter(), claimer(fixed_even, 2), rest_of);
    fixed.distribute(items.begin());
    fixed.distribute(items.begin() + 1, items.end());
    auto copy = fixed;
    copy.distribute(items.data(), items.data() + items.size());
    if (fixed_even != 4 || fixed_rest != 6 || fixed.get<0>().offered != 5 ||
        copy.get<0>().offered != 10) {
        std::fprintf(stderr,
                     "consumer: the static router routed %d even and %d other items, offered "
                     "%d and %d, not 4, 6, 5 and 10\n",
                     fixed_even, fixed_rest, fixed.get<0>().offered, copy.get<0>().offered);
        return 1;
    }
    return 0;
}
