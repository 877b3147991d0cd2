#include "progress_line.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>

namespace test1a {

namespace {

// Back to the start of the line, then clear it to its end.
constexpr const char* carriage_return = "\r";
// Clearing after the text removes the tail of a longer previous one.
constexpr const char* clear_to_end = "\033[K";

// "about 3 min 30 s left", "about 10 s left".
std::string about_left(int seconds) {
    // 418 gives "about 6 min 58 s left", 120 gives "about 2 min left", and 0 still prints "0 s".
    std::string text = "about ";
    if (seconds >= 60) text += std::to_string(seconds / 60) + " min ";
    if (seconds < 60 || seconds % 60 != 0) text += std::to_string(seconds % 60) + " s ";
    return text + "left";
}

// The columns of the terminal that `out` writes to, or 0 when that is unknown: `out` is not a
// standard stream, or its descriptor is not a terminal that knows its width.
unsigned columns_of(const std::ostream& out) {
    const int descriptor = &out == &std::cerr || &out == &std::clog ? STDERR_FILENO
                           : &out == &std::cout                     ? STDOUT_FILENO
                                                                    : -1;
    winsize size{};
    if (descriptor < 0 || ioctl(descriptor, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

std::string progress_text(std::uint32_t size, measurement_kind kind, int number, int total,
                          int seconds_each) {
    return "timed_test1a: size " + std::to_string(size) +
           (kind == measurement_kind::baseline ? " baseline" : " pass") + " (" +
           std::to_string(number) + " of " + std::to_string(total) + "), " +
           about_left((total - number + 1) * seconds_each);
}

std::string round_progress_text(int round, int least, int most, int seconds_each) {
    std::string text = "timed_test1a: round " + std::to_string(round) + " of " +
                       (least == most ? "" : std::to_string(least) + " to ") +
                       std::to_string(most) + ", ";
    if (least == most) return text + about_left((most - round + 1) * seconds_each);
    if (round <= least) text += about_left((least - round + 1) * seconds_each) + " at least, ";
    return text + "at most " + about_left((most - round + 1) * seconds_each).substr(6);
}

void progress_line::next(std::uint32_t size, measurement_kind kind) {
    show(progress_text(size, kind, ++number, total, seconds_each));
}

void progress_line::show(const std::string& text) {
    if (!shown) return;
    // A line that wraps leaves rows that "\033[K" does not clear; the last column is left free,
    // where some terminals wrap already.
    const unsigned columns = columns_of(*out);
    *out << carriage_return << (columns > 0 ? text.substr(0, columns - 1) : text) << clear_to_end
         << std::flush;
    showing = true;
}

void progress_line::erase() {
    // Writes no control codes unless a text is on display, so a second call does nothing.
    if (!showing) return;
    *out << carriage_return << clear_to_end << std::flush;
    showing = false;
}

}  // namespace test1a
