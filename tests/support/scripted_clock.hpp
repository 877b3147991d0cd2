#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

/// A run of reads of the scripted clock that all return the same second.
struct clock_run {
    std::time_t second;
    std::int64_t reads;
};

/// The scripted wall clock's state. A timer takes a plain function pointer, so the script is
/// global: successive reads walk through its runs.
struct clock_script {
    std::vector<clock_run> runs;
    std::size_t run_at = 0;
    std::int64_t read_in_run = 0;
    std::int64_t reads = 0;  // in all, since the script was loaded
};

inline clock_script script;

/// The next second of the script; throws once the script is used up.
inline std::time_t scripted_clock() {
    while (script.run_at < script.runs.size() &&
           script.read_in_run == script.runs[script.run_at].reads) {
        ++script.run_at;
        script.read_in_run = 0;
    }
    if (script.run_at == script.runs.size()) {
        throw std::logic_error("the clock was read past its script");
    }
    ++script.read_in_run;
    ++script.reads;
    return script.runs[script.run_at].second;
}

/// Replaces the script and rewinds it.
inline void load(std::vector<clock_run> runs) {
    script = clock_script{std::move(runs)};
}

/// Reads left in the script.
inline std::int64_t unread() {
    std::int64_t left = -script.read_in_run;
    for (std::size_t i = script.run_at; i < script.runs.size(); ++i) left += script.runs[i].reads;
    return left;
}

/// One read for `start`, then for each count that many reads by `check`, the last of them in the
/// next second, so that `check` appends exactly these counts.
inline std::vector<clock_run> seconds_with_counts(const std::vector<std::int64_t>& counts) {
    std::time_t second = 1'700'000'000;
    std::vector<clock_run> runs{{second, 1}};
    for (const std::int64_t count : counts) {
        runs.push_back({second, count - 1});
        runs.push_back({++second, 1});
    }
    return runs;
}
