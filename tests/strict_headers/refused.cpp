// Must not compile: the router refuses, with a readable message, a destination type it cannot
// copy. strict_headers_test.sh compiles it with REFUSE_ABSTRACT or REFUSE_NON_COPYABLE defined.

#include "ovel/router.hpp"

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

}  // namespace

int main() {
    ovel::router<int> router;
#if defined(REFUSE_ABSTRACT)
    const concrete derived;
    const ovel::destination<int>& base = derived;
    router.add_destination(base);
#elif defined(REFUSE_NON_COPYABLE)
    router.set_default(non_copyable());
#endif
    return 0;
}
