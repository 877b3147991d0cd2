// A consumer of the public headers, compiled by strict_headers_test.sh under every compiler,
// standard library, language standard and flag set that the headers promise to build cleanly with.

#include "ovel/destination.hpp"
#include "ovel/router.hpp"
#if __has_include("ovel/version.hpp")
#include "ovel/version.hpp"
#endif

#include <array>
#include <cstdio>
#include <utility>

namespace {

/// Claims the items divisible by `divisor` and counts what it claimed into `claimed`.
class claimer : public ovel::destination<int> {
public:
    claimer(int& count, int by) : claimed(&count), divisor(by) {}
    bool distribute(const int& item) override {
        if (item % divisor != 0) return false;
        ++*claimed;
        return true;
    }

private:
    int* claimed;
    int divisor;
};

}  // namespace

int main() {
    int even = 0;
    int rest = 0;
    ovel::router<int> wired;
    wired.add_destination(claimer(even, 2));
    wired.set_default(claimer(rest, 1));
    ovel::router<int> router(std::move(wired));
    const std::array<int, 5> items{1, 2, 3, 4, 5};
    for (auto it = items.begin(); it != items.end(); ++it) router.distribute(it);
    if (even != 2 || rest != 3) {
        std::fprintf(stderr, "consumer: routed %d even and %d other items, not 2 and 3\n", even,
                     rest);
        return 1;
    }
    return 0;
}
