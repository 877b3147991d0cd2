#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

/// True when `line` (without its newline) is the line that ends every run of the program: the
/// growth of the time per pass over the full sweep, with three decimals and, when it has one, its
/// interval; an interleaved run's then says how many rounds it measured and why.
inline bool is_growth_line(const std::string& line) {
    static const std::regex form(
        R"(timed_test1a: the time per pass grows as N\^-?[0-9]+\.[0-9]{3})"
        R"(( \(95% CI -?[0-9]+\.[0-9]{3}--?[0-9]+\.[0-9]{3}\))? from 32 to 1048576 items)"
        R"((; [0-9]+ rounds measured, as asked|; settled in [0-9]+ rounds|)"
        R"(; [0-9]+ rounds did not settle it: it waited for .*)?)");
    return std::regex_match(line, form);
}

/// `err` less its last line, which must be the growth line (a test failure otherwise).
inline std::string before_growth_line(const std::string& err) {
    const std::size_t start =
        err.size() < 2 ? 0 : err.rfind('\n', err.size() - 2) + 1;  // npos + 1 is 0
    const std::string last = err.substr(start);
    EXPECT_TRUE(!last.empty() && last.back() == '\n' &&
                is_growth_line(last.substr(0, last.size() - 1)))
        << "the last line of stderr is not the growth line: " << err;
    return err.substr(0, start);
}
