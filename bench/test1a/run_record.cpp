#include "run_record.hpp"

#include <time.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "ovel/version.hpp"

namespace {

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

}  // namespace

bool disturbed(const timer::measurement& m) noexcept {
    return m.cpu_share < cpu_share_threshold;
}

int disturbed_in(const std::vector<size_record>& sizes) noexcept {
    int count = 0;
    for (const size_record& r : sizes) count += disturbed(r.baseline) + disturbed(r.pass);
    return count;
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

nlohmann::json measurements_json(const std::vector<size_record>& sizes) {
    nlohmann::json measurements = nlohmann::json::array();
    for (const size_record& r : sizes) {
        measurements.push_back({
            {"size", r.pass.size},
            {"ms", r.pass.ms},
            {"baseline_ms", r.baseline.ms},
            {"ratio", r.pass.ratio ? nlohmann::json(*r.pass.ratio) : nlohmann::json()},
            {"counts", r.pass.counts},
            {"baseline_counts", r.baseline.counts},
            {"cpu_share", r.pass.cpu_share},
            {"baseline_cpu_share", r.baseline.cpu_share},
            {"clock_seconds", {r.pass.first_second, r.pass.last_second}},
            {"baseline_clock_seconds", {r.baseline.first_second, r.baseline.last_second}},
        });
    }
    return measurements;
}

nlohmann::json run_json(const std::string& date, std::string_view build_type,
                        const std::vector<std::string_view>& arguments,
                        const std::vector<size_record>& sizes) {
    nlohmann::json context = run_context_json(date, build_type, arguments);
    context["mode"] = "default";
    context["disturbed"] = disturbed_in(sizes);
    context["cpu_share_threshold"] = cpu_share_threshold;
    return {{"context", std::move(context)}, {"measurements", measurements_json(sizes)}};
}
