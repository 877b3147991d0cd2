#pragma once

#include <cstdint>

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
