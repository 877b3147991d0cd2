/*
 * Builds the JSON record of a sweep and reads the counts of a kept one back. run_json makes one
 * object per size, joins them with the context and, for a default run, passes the record to
 * record_steadiness, which writes the judgement into it in place. counts_of_record goes the other
 * way and takes just sizes and counts, so that a kept run can be judged again. Sizes and
 * measurements are matched by position alone, so their order must stay the same throughout.
 */
#include "run_record.hpp"

#include <time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "disturbed.hpp"
#include "interleaved_sweep.hpp"
#include "ovel/version.hpp"

namespace {

std::string host_name() {
    // The buffer starts zeroed and gethostname is given one byte less than its size, so even a
    // name cut short ends in a zero byte.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

// Takes the first "model name" line with a value that is not blank. If the file cannot be opened,
// the loop body never runs and the result is "unknown".
std::string cpu_model() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::size_t model = line.find_first_not_of(" \t", colon + 1);
        if (model != std::string::npos) return line.substr(model);  // a blank one is no name
    }
    return "unknown";
}

// Clang defines __GNUC__ as well, so __clang__ has to be tested first, or clang builds would be
// recorded as g++.
std::string compiler() {
#if defined(__clang__)
    return "clang++ " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) +
           "." + std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    return "g++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
           std::to_string(__GNUC_PATCHLEVEL__);
#else
    return "unknown";
#endif
}

// Writes a missing figure as null, so that its key stays in the record.
nlohmann::json number_or_null(const std::optional<double>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

nlohmann::json growth_json(const std::optional<growth_fit>& growth, sweep_mode mode) {
    // A run without a fit records null. Past this point the fit must hold at least one size,
    // because front() and back() are taken of its sizes.
    if (!growth) return nullptr;
    return {
        {"exponent", growth->exponent},
        {"low", number_or_null(growth->low)},
        {"high", number_or_null(growth->high)},
        {"from", growth->sizes.front()},
        {"to", growth->sizes.back()},
        {"sizes", growth->sizes},
        {"excluded", growth->excluded},
        {"interval", mode == sweep_mode::interleaved ? "bootstrap over the rounds"
                                                     : "t interval of the fitted slope"},
    };
}

nlohmann::json measurement_json(const size_figures& f, sweep_mode mode) {
    nlohmann::json m = {
        {"size", f.size},
        {"ms", f.ms},
        {"baseline_ms", f.baseline_ms},
        {"ratio", number_or_null(f.ratio)},
        {"counts", f.counts},
        {"baseline_counts", f.baseline_counts},
        {"cpu_share", f.cpu_share},
        {"baseline_cpu_share", f.baseline_cpu_share},
    };
    // The two modes leave different members of size_figures unfilled, so each writes just its own
    // keys and a reader has to expect either set.
    if (mode == sweep_mode::interleaved) {
        m["ratio_spread"] = number_or_null(f.ratio_spread);
        m["ratio_low"] = number_or_null(f.ratio_low);
        m["ratio_high"] = number_or_null(f.ratio_high);
        m["ratios"] = f.ratios;
    } else {
        // A braced list of two numbers becomes a JSON array, here [first, last].
        m["clock_seconds"] = {f.pass_seconds.first, f.pass_seconds.last};
        m["baseline_clock_seconds"] = {f.baseline_seconds.first, f.baseline_seconds.last};
    }
    return m;
}

// Each round's counts keep the order of r.passes, whichever order the round ran in.
nlohmann::json rounds_json(const std::vector<round_record>& rounds) {
    nlohmann::json json = nlohmann::json::array();
    for (const round_record& r : rounds) {
        nlohmann::json counts = nlohmann::json::array();
        for (const spell& s : r.passes) counts.push_back(s.count);
        json.push_back({
            {"order", r.order == round_order::ascending ? "ascending" : "descending"},
            {"baseline_count", r.baseline.count},
            {"counts", std::move(counts)},
            {"cpu_share", cpu_share_of(r)},
        });
    }
    return json;
}

}  // namespace

// Read with clock_gettime, which the fast test clocks leave alone.
std::string local_date() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    // strftime returns 0 when the text does not fit. Leaving here also keeps the insertion below
    // away from an empty string, where size() - 2 would wrap round to a huge position.
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    std::string date = text;
    date.insert(date.size() - 2, ":");  // +0100 -> +01:00
    return date;
}

nlohmann::json run_context_json(const std::string& date, std::string_view build_type,
                                const std::vector<std::string_view>& arguments) {
    return {
        {"date", date},
        {"host", host_name()},
        {"cpu_model", cpu_model()},
        {"cpu_count", static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN))},
        {"compiler", compiler()},
        {"build_type", build_type},
        {"ovel_version", std::to_string(OVEL_VERSION_MAJOR) + "." +
                             std::to_string(OVEL_VERSION_MINOR) + "." +
                             std::to_string(OVEL_VERSION_PATCH)},
        {"arguments", std::vector<std::string>(arguments.begin(), arguments.end())},
    };
}

nlohmann::json run_json(const sweep_result& run, const std::string& date,
                        std::string_view build_type,
                        const std::vector<std::string_view>& arguments) {
    nlohmann::json measurements = nlohmann::json::array();
    // The measurements are appended in the order of run.sizes, which record_steadiness relies on
    // when it pairs them by index.
    for (std::size_t i = 0; i < run.sizes.size(); ++i) {
        nlohmann::json m = measurement_json(run.sizes[i], run.mode);
        // The trend may have fewer points than there are sizes; a size past its end gets no trend
        // fields.
        if (run.mode == sweep_mode::interleaved && i < run.trend.size()) {
            const trend_point& p = run.trend[i];
            m["trend_deviation"] = number_or_null(p.deviation);
            m["trend_rounds"] = p.deviation ? nlohmann::json(p.agreeing_rounds) : nlohmann::json();
            m["off_trend"] = p.off_trend;
        }
        measurements.push_back(std::move(m));
    }
    nlohmann::json context = run_context_json(date, build_type, arguments);
    context["disturbed"] = run.disturbed_count();
    context["cpu_share_threshold"] = cpu_share_threshold;
    // An interleaved record is complete here and returns without record_steadiness, so it carries
    // none of the fields written there. counts_of_record recognises such a record by the mode set
    // below.
    if (run.mode == sweep_mode::interleaved) {
        context["mode"] = "interleaved";
        context["rounds"] = run.rounds.size();
        context["spell_seconds"] = 1;
        context["ratio_spread_threshold"] = ratio_spread_threshold;
        context["trend_threshold"] = trend_thresholds{}.deviation;
        context["trend_rounds_share"] = trend_thresholds{}.rounds_share;
        context["ratio_interval_level"] = ratio_interval_level;
        context["placement"] = interleaved_placement;
        return {{"context", std::move(context)},
                {"measurements", std::move(measurements)},
                {"rounds", rounds_json(run.rounds)},
                {"growth", growth_json(run.growth, run.mode)}};
    }
    context["mode"] = "default";
    nlohmann::json record = {{"context", std::move(context)},
                             {"measurements", std::move(measurements)},
                             {"growth", growth_json(run.growth, run.mode)}};
    // This has to follow the construction of the record, since record_steadiness looks up
    // "context" and "measurements" with at(), which throws when a key is absent.
    record_steadiness(record, run.steadiness);
    return record;
}

// Assigns by key, so judging a record a second time overwrites the earlier values instead of
// adding to them. Both a record fresh from run_json and one parsed from a file by replay_run come
// through here.
void record_steadiness(nlohmann::json& record, const run_steadiness& run) {
    nlohmann::json& measurements = record.at("measurements");
    // Stops at the shorter of the two lists, so neither is indexed past its end.
    for (std::size_t i = 0; i < run.sizes.size() && i < measurements.size(); ++i) {
        const size_steadiness& s = run.sizes[i];
        nlohmann::json flags = nlohmann::json::array();
        if (s.pass_unsteady) flags.push_back("pass unsteady");
        if (!s.pass_speed) flags.push_back("speed changed");
        if (s.slow) flags.push_back("slow");
        nlohmann::json& m = measurements[i];
        m["spread"] = number_or_null(s.pass.spread);
        m["baseline_spread"] = number_or_null(s.baseline_spread);
        m["speed"] = s.speed;
        m["speed_before"] = number_or_null(s.pass.speed_before);
        m["speed_after"] = number_or_null(s.pass.speed_after);
        m["pass_speed"] = number_or_null(s.pass_speed);
        m["flags"] = std::move(flags);
        // Null marks a size without a ratio, such as the first, and so keeps "not judged" apart
        // from false, "judged unsound". The reason is null in both the unjudged and the sound
        // case.
        m["ratio_sound"] = s.ratio ? nlohmann::json(s.ratio->sound) : nlohmann::json();
        m["ratio_reason"] =
            s.ratio && !s.ratio->sound ? nlohmann::json(s.ratio->reason) : nlohmann::json();
    }
    nlohmann::json& context = record.at("context");
    for (const char* older :
         {"unsteady", "other_speed", "flagged_sizes", "speed_change_threshold"}) {
        // Erasing a key that is absent does nothing, so a fresh record passes through this loop
        // unchanged.
        context.erase(older);
    }
    context["ratios"] = run.ratio_count();
    context["unsound_ratios"] = run.unsound_ratios();
    context["slow_sizes"] = run.slow_sizes();
    context["fastest_baseline_count"] = run.fastest_baseline;
    context["slowest_speed"] = run.slowest_speed;
    context["spread_threshold"] = run.thresholds.ratios.spread;
    context["speed_difference_threshold"] = run.thresholds.ratios.speed_difference;
    context["slow_speed_threshold"] = run.thresholds.slow_speed;
}

// The bounds are checked in the type the number is stored in, before any conversion. A float is
// rejected even when its value is whole, such as 3.0. `highest` must not be negative, because it
// is converted to unsigned for the comparison.
std::int64_t whole_number(const nlohmann::json& value, std::int64_t lowest, std::int64_t highest,
                          const std::string& what) {
    // is_number_integer() is also true for unsigned values, so this test has to come first. The
    // parser stores numbers without a minus sign as unsigned.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // The upper bound is compared as unsigned before the cast. With `highest` at 2^63 - 1, a
        // value of 2^63 fails here; cast first, it would turn negative.
        if (number <= static_cast<std::uint64_t>(highest) &&
            static_cast<std::int64_t>(number) >= lowest) {
            return static_cast<std::int64_t>(number);
        }
    } else if (value.is_number_integer()) {
        // Reached by signed values, such as a parsed -1, which fails against a lowest of 0.
        const auto number = value.get<std::int64_t>();
        if (number >= lowest && number <= highest) return number;
    }
    throw std::out_of_range(what + " " + value.dump() + " is not a whole number from " +
                            std::to_string(lowest) + " to " + std::to_string(highest));
}

std::vector<size_figures> counts_of_record(const nlohmann::json& record) {
    // An interleaved run's counts are spells of rounds, not measurements in the order above.
    const auto context = record.find("context");
    // value() throws on anything but an object, hence the check before it. A record with no
    // context, or with no mode in it, is read as a default run.
    if (context != record.end() && context->is_object() &&
        context->value("mode", "") == "interleaved") {
        throw std::runtime_error(
            "it is an interleaved run, whose ratios were judged over its "
            "rounds when it was made");
    }
    std::vector<size_figures> sizes;
    const auto counts = [](const nlohmann::json& m, const char* key, const std::string& where) {
        std::vector<std::int64_t> numbers;
        // get_ref throws when the value is not an array. Iterating over the JSON value directly
        // would accept a lone number as a list of one.
        for (const nlohmann::json& count : m.at(key).get_ref<const nlohmann::json::array_t&>()) {
            numbers.push_back(whole_number(count, 0, std::numeric_limits<std::int64_t>::max(),
                                           where + "'s " + key));
        }
        return numbers;
    };
    for (const nlohmann::json& m : record.at("measurements")) {
        // One entry is added to sizes per measurement, so this numbers them from 1 for the error
        // text, as in "measurement 2's size 0 is not a whole number from 1 to 4294967295".
        const std::string where = "measurement " + std::to_string(sizes.size() + 1);
        const auto size = whole_number(m.at("size"), 1, std::numeric_limits<std::uint32_t>::max(),
                                       where + "'s size");
        // The other figures keep their defaults, which is enough for judge: it reads just the size
        // and the two lists of counts.
        size_figures& f = sizes.emplace_back();
        f.size = static_cast<std::uint32_t>(size);
        f.baseline_counts = counts(m, "baseline_counts", where);
        f.counts = counts(m, "counts", where);
    }
    return sizes;
}
