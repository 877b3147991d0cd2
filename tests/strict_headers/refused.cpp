// Must not compile: the routers refuse, with a readable message, what it cannot store or a value
// of OVEL_CHECKS it does not know. strict_headers_test.sh compiles it with one REFUSE_ macro
// defined, or with a bad OVEL_CHECKS.

#include <memory>

#include "ovel/router.hpp"
#include "ovel/static_router.hpp"

namespace {

class non_copyable : public ovel::destination<int> {
public:
    non_copyable() = default;
    non_copyable(const non_copyable&) = delete;
    non_copyable& operator=(const non_copyable&) = delete;
    bool distribute(const int&) override { return false; }
};

class concrete : public ovel::destination<int> {
public:
    bool distribute(const int&) override { return false; }
};

/// Neither moved nor copied.
struct locked {
    locked() = default;
    locked(const locked&) = delete;
    bool operator()(const int&) { return true; }
};

/// Not a destination class, not callable: its `distribute` makes it neither.
struct void_distribute {
    void distribute(const int&) {}
};

}  // namespace

int main() {
    ovel::router<int> router;
#if defined(REFUSE_ABSTRACT)
    const concrete derived;
    const ovel::destination<int>& base = derived;
    router.add_destination(base);
#elif defined(REFUSE_NON_COPYABLE)
    router.set_default(non_copyable());
#elif defined(REFUSE_NEITHER)
    router.add_destination(42);
#elif defined(REFUSE_RESULT)
    router.add_destination([](const int&) {});  // fine as a default, not as a destination
#elif defined(REFUSE_NON_COPYABLE_CALLABLE)
    router.set_default([owned = std::make_unique<int>(1)](const int&) { return *owned; });
#elif defined(REFUSE_ITEM)
    router.distribute(7);  // an item where a position belongs
#elif defined(REFUSE_STATIC_ITEM)
    ovel::static_router<int, concrete> fixed{concrete()};
    fixed.distribute(7);
#elif defined(REFUSE_STATIC_NEITHER)
    ovel::static_router<int, int> fixed(1);
#elif defined(REFUSE_STATIC_VOID_DISTRIBUTE)
    ovel::static_router<int, void_distribute> fixed{void_distribute()};
#elif defined(REFUSE_STATIC_NON_MOVABLE)
    ovel::static_router<int, locked> fixed{locked()};
#elif defined(REFUSE_STATIC_RESULT)
    auto keep = [](const int&) {};
    ovel::static_router<int, decltype(keep)> fixed(keep);
#elif defined(REFUSE_STATIC_REFERENCE)
    concrete held;
    ovel::static_router<int, concrete&> fixed(held);
#elif defined(REFUSE_STATIC_ABSTRACT)
    using fixed = ovel::static_router<int, ovel::destination<int> >;
    static_cast<void>(sizeof(fixed));
#elif defined(REFUSE_STATIC_GET)
    ovel::static_router<int, concrete> fixed{concrete()};
    fixed.get<1>();
#endif
    static_cast<void>(router);
    return 0;
}
