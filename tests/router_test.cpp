#include "ovel/router.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(router, smoke) {
    ovel::router<int> r;
    std::vector<int> v{1};
    r.distribute(v.begin());
}

}  // namespace
