#pragma once

#include <string>

/// True when `line` is one of the program's end-of-run notes on the steadiness of its
/// measurements: a warning of an unsteady measurement or of a pass measured at another speed, or
/// the summary after them. Under a clock whose seconds last milliseconds the machine's load makes
/// them come and go, so the tests that do not judge them let them pass.
inline bool is_steadiness_note(const std::string& line) {
    const std::string warning = "timed_test1a: warning: size ";
    if (line.rfind(warning, 0) == 0) {
        return line.find(" unsteady: its per-second counts spread by ") != std::string::npos ||
               line.find(" pass measured at another speed: ") != std::string::npos;
    }
    return line.rfind("timed_test1a: the machine's speed ", 0) == 0 ||
           line.rfind("timed_test1a: run again on a quieter machine", 0) == 0;
}
