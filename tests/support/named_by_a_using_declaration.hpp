#pragma once

#include "ovel/destination.hpp"

// Destination classes whose `distribute`, found by name, is not the override a virtual call
// reaches: a using-declaration names a base's function (that of the class their base overrides,
// or the pure one of destination<int>), while the virtual call reaches claims_all's, which claims
// every item.

class claims_none : public ovel::destination<int> {
public:
    bool distribute(const int&) override { return false; }
};

class claims_all : public claims_none {
public:
    bool distribute(const int&) override { return true; }
};

class naming_the_overridden : public claims_all {
public:
    using claims_none::distribute;
};

class naming_the_pure : public claims_all {
public:
    using ovel::destination<int>::distribute;
};
