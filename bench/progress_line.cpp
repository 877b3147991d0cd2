/*
 * Composes the one-line status of a timed run and keeps it on a single terminal line. Each text
 * starts by returning to the line's start and ends by clearing what a longer predecessor left.
 */
#include "progress_line.hpp"

#include <ostream>

namespace {

// Back to the start of the line, then clear it to its end.
constexpr const char* carriage_return = "\r";
constexpr const char* clear_to_end = "\033[K";

}  // namespace

std::string progress_text(std::uint32_t size, bool baseline, int number, int total,
                          int seconds_each) {
    // The measurement in hand counts whole: number 1 of 42 at 10 s each gives 420 s, shown as "7
    // min left", and 125 s gives "2 min 5 s left".
    const int left = (total - number + 1) * seconds_each;
    std::string text = "timed_test1a: size " + std::to_string(size) +
                       (baseline ? " baseline" : " pass") + " (" + std::to_string(number) + " of " +
                       std::to_string(total) + "), about ";
    if (left >= 60) text += std::to_string(left / 60) + " min ";
    if (left < 60 || left % 60 != 0) text += std::to_string(left % 60) + " s ";
    return text + "left";
}

progress_line::progress_line(std::ostream& out, bool shown, int total, int seconds_each) noexcept
    : out(&out), shown(shown), total(total), seconds_each(seconds_each) {}

void progress_line::next(std::uint32_t size, bool baseline) {
    // Counts even when nothing is shown.
    ++number;
    if (!shown) return;
    *out << carriage_return << progress_text(size, baseline, number, total, seconds_each)
         << clear_to_end << std::flush;
    showing = true;
}

void progress_line::erase() {
    if (!showing) return;
    *out << carriage_return << clear_to_end << std::flush;
    showing = false;
}
