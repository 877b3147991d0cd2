#pragma once

#include <cstdint>
#include <iterator>
#include <vector>

#include "ovel/destination.hpp"

/// Copies every value below `n` to `out` and never claims it, so the router goes on.
template <class OutputIterator>
class less_than_n : public ovel::destination<int> {
public:
    less_than_n(OutputIterator out, std::int32_t n) : out(out), n(n) {}
    ~less_than_n() override = default;

    bool distribute(const int& value) override {
        if (value < n) {
            *out = value;
            ++out;
        }
        return false;
    }

private:
    OutputIterator out;
    std::int32_t n;
};

/// Copies every value to `out` and claims it.
template <class OutputIterator>
class my_default : public ovel::destination<int> {
public:
    explicit my_default(OutputIterator out) : out(out) {}
    ~my_default() override = default;

    bool distribute(const int& value) override {
        *out = value;
        ++out;
        return true;
    }

private:
    OutputIterator out;
};

/// Where the benchmark's collectors write: appending to an array of int.
using int_appender = std::back_insert_iterator<std::vector<int>>;

/// The collectors as the benchmark wires them, appending to arrays of int.
using bounded_collector = less_than_n<int_appender>;
using fallback_collector = my_default<int_appender>;
