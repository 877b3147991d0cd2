#pragma once

// The JSON record of a run: {"context": what it ran on, "log": what it measured, "analysis": what
// that says}. timed_test1a writes it; replay_run reads the context and the log back and analyses
// the log again.

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.hpp"
#include "log.hpp"

namespace test1a {

/// The local date and time, ISO 8601 with the offset, read from the real-time clock.
std::string local_date();

/// The machine, the build and the program's `arguments`: `date`, `host`, `cpu_model`,
/// `cpu_count`, `compiler`, `build_type`, `ovel_version`, `arguments`.
nlohmann::json run_context(const std::string& date, std::string_view build_type,
                           const std::vector<std::string_view>& arguments);

/// `value`, or null for none.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

/// One size of a run as its record's analysis holds it.
nlohmann::json measurement_json(const size_result& s);

/// A growth as a record holds it; null for none.
nlohmann::json growth_json(const std::optional<growth_fit>& growth);

/// The thresholds of the analysis, as a record names them.
nlohmann::json thresholds_json();

/// The record of a run.
nlohmann::json record(const nlohmann::json& context, const run_log& log, const analysis& run);

/// What a record keeps of a run before it is analysed.
struct kept_run {
    nlohmann::json context;
    run_log log;
};

/// The context and the log of `record`; throws std::invalid_argument, naming the field, for
/// anything the program would not have written there (a missing field, a fraction or a negative
/// number where a count goes, an unknown schedule, rounds outside the log's own bounds).
kept_run read_record(const nlohmann::json& record);

/// Parses JSON text from `in`; throws std::invalid_argument for text nested deeper than 64 levels
/// or an object that gives a key twice, and nlohmann's parse_error for text that is not JSON.
nlohmann::json parse_json(std::istream& in);

/// `text` of a record, as written to a file: two-space indents, bytes that are not UTF-8 (a file
/// or host name) as U+FFFD rather than an error.
std::string record_text(const nlohmann::json& record);

}  // namespace test1a
