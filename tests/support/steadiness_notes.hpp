#pragma once

#include <string>

/// True when `line` is one of the program's end-of-run notes on the steadiness of its
/// measurements: a warning of an unsound ratio, the note of times measured slow, or the summary
/// after them. Under a clock whose seconds last milliseconds the machine's load makes them come
/// and go, so the tests that do not judge them let them pass.
inline bool is_steadiness_note(const std::string& line) {
    for (const char* start :
         {"timed_test1a: warning: the ratio at size ", "timed_test1a: note: the time",
          "timed_test1a: note: from ",
          "timed_test1a: timed_test1a --interleave measures "}) {
        if (line.rfind(start, 0) == 0) return true;
    }
    return line.rfind("timed_test1a: ", 0) == 0 &&
           line.find(" ratios are unsound: ") != std::string::npos;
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
