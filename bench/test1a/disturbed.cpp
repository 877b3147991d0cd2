/*
 * Words the warnings and the summary for measurements or rounds that had too little of the CPU.
 * Nothing is judged here: callers decide with disturbed() and pass in the share.
 */
#include "disturbed.hpp"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace {

// The share is a fraction, so 0.45 prints as "45.0%". Rounding to one decimal means that 0.8996,
// below a threshold of 0.9, prints as "90.0%".
std::string disturbed_line(const std::string& what, double cpu_share) {
    std::ostringstream line;
    line << "timed_test1a: warning: " << what << " disturbed: the process had " << std::fixed
         << std::setprecision(1) << cpu_share * 100.0 << "% of the CPU\n";
    return line.str();
}

}  // namespace

std::string disturbed_measurement_line(std::uint32_t size, const char* what, double cpu_share) {
    return disturbed_line("size " + std::to_string(size) + " " + what, cpu_share);
}

std::string disturbed_round_line(std::size_t round, double cpu_share) {
    return disturbed_line("round " + std::to_string(round), cpu_share);
}

std::string disturbed_summary(int disturbed_count, std::size_t total, const char* what,
                              double threshold, const char* consequence) {
    return "timed_test1a: " + std::to_string(disturbed_count) + " of " + std::to_string(total) +
           " " + what + " were disturbed (the process had less than " +
           std::to_string(std::lround(threshold * 100)) + "% of the CPU); " + consequence + "\n";
}
