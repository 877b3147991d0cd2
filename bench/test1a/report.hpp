#pragma once

// How a run's analysis is shown: the table of an interleaved run, and the lines on standard error
// that close every run, each begun with the name of the program that shows them.

#include <iosfwd>
#include <string_view>

#include "analysis.hpp"

namespace test1a {

/// The table's lines, a "Baseline time: " line and a timing line per size, in the formats and with
/// the stream state of the timer's report.
void write_table(std::ostream& out, const analysis& run);

/// Writes the closing lines of `run` to `err`: the disturbed measurements or rounds, the ratios
/// not to trust, the sizes off the trend and, last, how the time per pass grows.
void report(std::ostream& err, std::string_view program, const analysis& run);

}  // namespace test1a
