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

/// `err` without its steadiness notes, for the tests that require the rest of stderr exactly.
inline std::string without_steadiness_notes(const std::string& err) {
    std::string kept;
    for (std::size_t start = 0; start < err.size();) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        const bool whole = line.back() == '\n';
        if (!is_steadiness_note(whole ? line.substr(0, line.size() - 1) : line)) kept += line;
        start = end;
    }
    return kept;
}
