#pragma once

// The JSON record of a run, written by timed_test1a and read again by replay_run: the context (the
// machine, the build, the arguments), each size's figures and counts, the judgement of their
// steadiness, and an interleaved run's rounds.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "size_figures.hpp"
#include "steadiness.hpp"
#include "sweep.hpp"

/// The local date and time, ISO 8601 with the offset, read from the real-time clock.
std::string local_date();

/// The context every record carries: `date`, the host, its CPU, the compiler, `build_type`, the
/// library's version and the program's `arguments`. A sweep adds its own fields to it.
nlohmann::json run_context_json(const std::string& date, std::string_view build_type,
                                const std::vector<std::string_view>& arguments);

/// The record of `run`: {"context": {...}, "measurements": [one per size]}, the context with the
/// mode, the count of disturbed measurements or rounds and the thresholds. Per size its time,
/// baseline, ratio, counts and CPU shares; a default run adds the clock's readings and its
/// judgement (`record_steadiness`); an interleaved run each round's ratios and their spread, and
/// each round's order, counts and CPU share under "rounds".
nlohmann::json run_json(const sweep_result& run, const std::string& date,
                        std::string_view build_type,
                        const std::vector<std::string_view>& arguments);

/// Adds to `record` ({"context": {...}, "measurements": [one per size, in order]}) each
/// measurement's spreads, the speeds around its pass, its flags and its ratio's verdict with the
/// reason, and to its context the count of unsound ratios, the fastest baseline and the
/// thresholds; replaces any it had, and drops the fields of the judgement older programs made.
void record_steadiness(nlohmann::json& record, const run_steadiness& run);

/// `value` as a whole number from `lowest` to `highest`; throws std::out_of_range, naming it as
/// `what`, for anything else (a fraction, a number past the bounds, a string), which a plain
/// conversion would wrap or truncate.
std::int64_t whole_number(const nlohmann::json& value, std::int64_t lowest, std::int64_t highest,
                          const std::string& what);

/// The size and the per-second counts of each size in a default run's record, in the record's
/// order. Sizes are from 1 to 2^32 - 1 and counts from 0 to 2^63 - 1; anything else throws
/// std::out_of_range, and an interleaved run std::runtime_error.
std::vector<size_figures> counts_of_record(const nlohmann::json& record);
