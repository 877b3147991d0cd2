#include "record.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>

#include "ovel/version.hpp"

namespace test1a {

namespace {

using nlohmann::json;

std::string host_name() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "unknown";
    return name;
}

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

// A record nests four levels deep; deeper input is refused while it is read, so that walking it
// cannot exhaust the stack.
constexpr int deepest_nesting = 64;

const char* schedule_name(schedule s) {
    return s == schedule::interleaved ? "interleaved" : "default";
}

json analysis_json(const analysis& run) {
    json sizes = json::array();
    for (const size_result& s : run.sizes) sizes.push_back(measurement_json(s));
    json disturbed = json::array();
    for (const disturbance& d : run.disturbed) {
        disturbed.push_back({{"what", d.what}, {"cpu_share", d.cpu_share}});
    }
    json steps = json::array();
    for (const step& st : run.steps) {
        steps.push_back({{"size", st.size},
                         {"change", st.change},
                         {"agreeing_rounds", st.agreeing_rounds},
                         {"rounds", st.rounds}});
    }
    json a = {
        {"schedule", schedule_name(run.schedule)},
        {"rounds", run.rounds},
        {"measurements", std::move(sizes)},
        {"disturbed", std::move(disturbed)},
        {"ratios", run.ratio_count()},
        {"unsound_ratios", run.unsound_ratios()},
        {"thresholds", thresholds_json()},
        {"growth", growth_json(run.growth)},
        {"stopped", !run.stopped                           ? json()
                    : *run.stopped == stop_reason::asked   ? json("the rounds asked for")
                    : *run.stopped == stop_reason::settled ? json("settled")
                                                           : json("not settled")},
        {"waiting_for", run.waiting_for.empty() ? json() : json(run.waiting_for)},
        {"steps", std::move(steps)},
    };
    if (const auto& st = run.steadiness) {
        a["slow_sizes"] = st->slow_sizes();
        a["fastest_baseline_count"] = st->fastest_baseline;
        a["slowest_speed"] = st->slowest_speed;
    }
    return a;
}

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

const json& field(const json& object, const char* key, const std::string& where) {
    if (!object.is_object()) refuse(where + " is not an object");
    const auto found = object.find(key);
    if (found == object.end()) refuse(where + " has no \"" + key + "\"");
    return *found;
}

template <class T = std::int64_t>
T whole_number(const json& value, std::int64_t lowest, std::int64_t highest,
               const std::string& what) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(highest) &&
            static_cast<std::int64_t>(number) >= lowest) {
            return static_cast<T>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= lowest && number <= highest) return static_cast<T>(number);
    }
    refuse(what + " " + value.dump() + " is not a whole number from " + std::to_string(lowest) +
           " to " + std::to_string(highest));
}

const json::array_t& array(const json& value, const std::string& what) {
    if (!value.is_array()) refuse(what + " is not a list");
    return value.get_ref<const json::array_t&>();
}

spell spell_of(const json& value, const std::string& where) {
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    spell s;
    s.size =
        whole_number<std::uint32_t>(field(value, "size", where), 0,
                                    std::numeric_limits<std::uint32_t>::max(), where + "'s size");
    for (const json& c : array(field(value, "counts", where), where + "'s counts")) {
        s.counts.push_back(whole_number(c, 1, most, where + "'s count"));
    }
    const json& share = field(value, "cpu_share", where);
    if (!share.is_number()) refuse(where + "'s cpu_share " + share.dump() + " is not a number");
    s.cpu_share = share.get<double>();
    const json::array_t& seconds = array(field(value, "seconds", where), where + "'s seconds");
    if (seconds.size() != 2) refuse(where + "'s seconds are not a first and a last");
    s.first_second = whole_number(seconds[0], least, most, where + "'s first second");
    s.last_second = whole_number(seconds[1], least, most, where + "'s last second");
    if (value.contains("cpu")) {
        const json::array_t& cpu = array(value["cpu"], where + "'s cpu");
        if (cpu.size() != 2) refuse(where + "'s cpu is not a first and a last");
        s.cpu_first = whole_number<int>(cpu[0], 0, 1 << 20, where + "'s first cpu");
        s.cpu_last = whole_number<int>(cpu[1], 0, 1 << 20, where + "'s last cpu");
    }
    if (value.contains("process")) {
        const json& process = value["process"];
        const std::string what = where + "'s process";
        s.process = whole_number<int>(field(process, "index", what), 0, 1 << 20, what + " index");
        s.process_id = whole_number(field(process, "id", what), 1, most, what + " id");
    }
    return s;
}

// An interleaved log measured from least_rounds to most_rounds rounds; both 0 in the records of
// runs that kept no bounds.
void check_rounds(const run_log& log) {
    const int least = log.least_rounds;
    const int most = log.most_rounds;
    if (log.schedule != schedule::interleaved || (least == 0 && most == 0)) return;
    if (least > most) {
        refuse("its log's least_rounds " + std::to_string(least) + " is above its most_rounds " +
               std::to_string(most));
    }
    // Each round measures the baseline once.
    const auto rounds = std::count_if(log.spells.begin(), log.spells.end(),
                                      [](const spell& s) { return s.size == 0; });
    if (rounds < least || rounds > most) {
        refuse("its log holds " + std::to_string(rounds) + " rounds, not " + std::to_string(least) +
               (least == most ? "" : " to " + std::to_string(most)));
    }
}

}  // namespace

json growth_json(const std::optional<growth_fit>& growth) {
    if (!growth) return nullptr;
    return {
        {"exponent", growth->exponent},
        {"low", or_null(growth->low)},
        {"high", or_null(growth->high)},
        {"from", growth->sizes.front()},
        {"to", growth->sizes.back()},
        {"sizes", growth->sizes},
        {"excluded", growth->excluded},
        {"interval", growth->method},
        {"line", growth_line(*growth)},
        {"furthest_round", !growth->furthest ? json()
                                             : json{{"round", growth->furthest->round},
                                                    {"slope", growth->furthest->slope},
                                                    {"deviations", growth->furthest->deviations}}},
    };
}

json measurement_json(const size_result& s) {
    json m = {
        {"size", s.size},
        {"ms", s.ms},
        {"baseline_ms", s.baseline_ms},
        {"ratio", or_null(s.ratio)},
        {"cpu_share", s.cpu_share},
        {"baseline_cpu_share", s.baseline_cpu_share},
        {"disturbed", s.disturbed},
        {"samples_ms", s.samples_ms},
        {"ratio_sound", s.ratio_verdict ? json(s.ratio_verdict->sound) : json()},
        {"ratio_reason",
         s.ratio_verdict && !s.ratio_verdict->sound ? json(s.ratio_verdict->reason) : json()},
        {"unexplained", s.unexplained},
    };
    if (const auto& st = s.steadiness) {
        json flags = json::array();
        if (st->pass_unsteady) flags.push_back("pass unsteady");
        if (!st->pass_speed) flags.push_back("speed changed");
        if (st->slow) flags.push_back("slow");
        m["spread"] = or_null(st->pass.spread);
        m["baseline_spread"] = or_null(st->baseline_spread);
        m["speed"] = st->speed;
        m["speed_before"] = or_null(st->pass.speed_before);
        m["speed_after"] = or_null(st->pass.speed_after);
        m["pass_speed"] = or_null(st->pass_speed);
        m["flags"] = std::move(flags);
    }
    if (const auto& r = s.rounds) {
        m["ratios"] = r->ratios;
        m["ratio_spread"] = or_null(r->spread);
        m["ratio_low"] = or_null(r->low);
        m["ratio_high"] = or_null(r->high);
    }
    if (const auto& t = s.trend) {
        m["ratio_excess"] = t->ratio ? json(std::expm1(t->ratio->log_excess)) : json();
        m["trend_rounds"] = t->ratio ? json(t->ratio->agreeing_rounds) : json();
        m["trend_deviation"] = or_null(t->deviation);
        m["off_trend"] = t->off_trend;
    }
    return m;
}

json thresholds_json() {
    return {{"cpu_share", limits.cpu_share},
            {"spread", limits.spread},
            {"speed_difference", limits.speed_difference},
            {"slow_speed", limits.slow_speed},
            {"ratio_spread", limits.ratio_spread},
            {"trend_deviation", limits.trend_deviation},
            {"trend_rounds_share", limits.trend_rounds_share},
            {"trend_compensation", limits.trend_compensation},
            {"linear_low", limits.linear_low},
            {"linear_high", limits.linear_high},
            {"ratio_interval_level", limits.ratio_interval_level},
            {"settled_width", limits.settled_width},
            {"settled_rounds", limits.settled_rounds},
            {"odd_round", limits.odd_round}};
}

// Read with clock_gettime, which the fast test clocks leave alone.
std::string local_date() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[40];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return "";
    std::string date = text;
    date.insert(date.size() - 2, ":");  // +0100 -> +01:00
    return date;
}

json run_context(const std::string& date, std::string_view build_type,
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

json record(const json& context, const run_log& log, const analysis& run) {
    json spells = json::array();
    for (const spell& s : log.spells) {
        json one = {{"size", s.size},
                    {"counts", s.counts},
                    {"cpu_share", s.cpu_share},
                    {"seconds", {s.first_second, s.last_second}}};
        if (s.cpu_first >= 0 && s.cpu_last >= 0) one["cpu"] = {s.cpu_first, s.cpu_last};
        if (s.process >= 0) one["process"] = {{"index", s.process}, {"id", s.process_id}};
        spells.push_back(std::move(one));
    }
    return {{"context", context},
            {"log",
             {{"schedule", schedule_name(log.schedule)},
              {"sizes", log.sizes},
              {"least_rounds", log.least_rounds},
              {"most_rounds", log.most_rounds},
              {"spells", std::move(spells)}}},
            {"analysis", analysis_json(run)}};
}

kept_run read_record(const json& record) {
    kept_run run;
    run.context = field(record, "context", "the record");
    if (!run.context.is_object()) refuse("its context is not an object");
    const json& log = field(record, "log", "the record");
    const json& name = field(log, "schedule", "its log");
    if (name != "default" && name != "interleaved") {
        refuse("its log's schedule " + name.dump() + " is neither \"default\" nor \"interleaved\"");
    }
    run.log.schedule = name == "interleaved" ? schedule::interleaved : schedule::default_;
    for (const json& size : array(field(log, "sizes", "its log"), "its log's sizes")) {
        run.log.sizes.push_back(whole_number<std::uint32_t>(
            size, 1, std::numeric_limits<std::uint32_t>::max(), "a size"));
    }
    // Absent from the logs of runs that measured a fixed number of rounds.
    for (const auto& [key, rounds] : {std::pair{"least_rounds", &run.log.least_rounds},
                                      std::pair{"most_rounds", &run.log.most_rounds}}) {
        if (log.contains(key)) {
            *rounds = whole_number<int>(log.at(key), 0, 999, std::string("its ") + key);
        }
    }
    for (const json& s : array(field(log, "spells", "its log"), "its log's spells")) {
        run.log.spells.push_back(spell_of(s, "spell " + std::to_string(run.log.spells.size() + 1)));
    }
    check_rounds(run.log);
    return run;
}

json parse_json(std::istream& in) {
    // The keys seen in each object now open, innermost last.
    std::vector<std::set<std::string>> keys;
    return json::parse(in, [&](int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                // `depth` counts the objects and arrays around the one that starts.
                if (depth >= deepest_nesting) {
                    refuse("it nests deeper than " + std::to_string(deepest_nesting) + " levels");
                }
                if (event == json::parse_event_t::object_start) keys.emplace_back();
                break;
            case json::parse_event_t::object_end:
                keys.pop_back();
                break;
            case json::parse_event_t::key:
                if (!keys.back().insert(parsed.get<std::string>()).second) {
                    refuse("it gives the key \"" + parsed.get<std::string>() + "\" twice");
                }
                break;
            default:
                break;
        }
        return true;
    });
}

std::string record_text(const json& record) {
    return record.dump(2, ' ', false, json::error_handler_t::replace) + '\n';
}

}  // namespace test1a
