// Two translation units in one file: with DEFINE_WIRE, the one that wires a router; with
// CALL_WIRE, the one that calls it. strict_headers_test.sh builds them with different OVEL_CHECKS,
// which must fail to link, and with the same, which must link.

#include "ovel/router.hpp"

void wire(ovel::router<int>& router);

#ifdef DEFINE_WIRE
void wire(ovel::router<int>& router) {
    router.add_destination([](const int& item) { return item > 0; });
}
#elif defined(CALL_WIRE)
int main() {
    ovel::router<int> router;
    wire(router);
    return router.size() == 1 ? 0 : 1;
}
#endif
