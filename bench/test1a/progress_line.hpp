#pragma once

// A line on the terminal that tells which measurement runs and about how long the run has left.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace test1a {

/// Which of a size's two measurements runs.
enum class measurement_kind { baseline, pass };

/// The line shown during measurement `number` (from 1) of `total`: its size and kind, and the time
/// left when each measurement lasts `seconds_each`, this one included.
std::string progress_text(std::uint32_t size, measurement_kind kind, int number, int total,
                          int seconds_each);

/// The line shown during round `round` (from 1) of an interleaved run of `least` to `most` rounds,
/// when each round lasts `seconds_each`, this one included: the time left until `least` rounds
/// are measured, and until `most` when it may go on.
std::string round_progress_text(int round, int least, int most, int seconds_each);

/// Shows the progress of a run on one line of `out`, rewritten in place, and only when `shown`: a
/// terminal gets it, a log file or a pipe gets nothing. On std::cerr, std::clog or std::cout, a
/// line is cut to one column less than its terminal's width, so that it never wraps.
class progress_line {
public:
    progress_line(std::ostream& out, bool shown, int total, int seconds_each) noexcept
        : out(&out), shown(shown), total(total), seconds_each(seconds_each) {}
    progress_line(const progress_line&) = delete;
    progress_line& operator=(const progress_line&) = delete;
    ~progress_line() { erase(); }  // a run that fails says so on a clean line

    /// Shows the next measurement, of `size`, in place of the line before.
    void next(std::uint32_t size, measurement_kind kind);

    /// Shows `text` in place of the line before.
    void show(const std::string& text);

    /// Clears the line and returns to its start, so that other output begins on a clean line.
    void erase();

private:
    std::ostream* out;
    bool shown;
    int total;
    int seconds_each;
    int number = 0;
    bool showing = false;
};

}  // namespace test1a
