#pragma once

#include <cmath>
#include <iomanip>
#include <ios>
#include <sstream>
#include <string>

namespace test1a {

/// A string stream for building a text that lets a failure through: an ostringstream that runs
/// out of memory keeps what it has and says nothing, which would cut a line short and still end
/// the program with status 0.
class text_stream : public std::ostringstream {
public:
    text_stream() { exceptions(std::ios_base::badbit); }
};

/// `value` with `places` decimals: decimals(0.01, 3) is "0.010".
inline std::string decimals(double value, int places) {
    text_stream text;
    text << std::fixed << std::setprecision(places) << value;
    return text.str();
}

/// `share` as a whole percentage: "53%".
inline std::string percent(double share) {
    return std::to_string(std::lround(share * 100.0)) + "%";
}

/// `share` as a percentage with one decimal: "53.2%".
inline std::string percent_to_tenths(double share) {
    return decimals(share * 100.0, 1) + "%";
}

}  // namespace test1a
