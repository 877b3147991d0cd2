// Preloaded into the benchmark by the ratio tests: a clock under which the machine keeps changing
// speed. time() counts seconds of the process's own CPU time, so that no other load on the machine
// can move them: a second lasts PHASE_CLOCK_SECOND_US microseconds of CPU (default 4000) at full
// speed. With PHASE_CLOCK_PHASE=Q in the environment, the speed alternates every Q seconds between
// full and half, beginning at full: in a half-speed phase a second lasts half as much CPU, so each
// per-second count halves. Phases change only at whole seconds, so no second is split between two
// speeds. With PHASE_CLOCK_PHASE unset or "none" the speed never changes. With
// PHASE_CLOCK_LOG=FILE, the clock appends "second S speed F" to FILE when the first second of each
// phase is read. The process's CPU clock and the monotonic clock both read the process's CPU time,
// so the process always seems to have had all of its CPU.
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct settings {
    std::int64_t second_ns = 4'000'000;  // CPU per second at full speed
    std::int64_t phase = 0;              // seconds per phase; 0 for no phases
    const char* log = nullptr;
};

settings read_settings() noexcept {
    settings s;
    if (const char* text = std::getenv("PHASE_CLOCK_SECOND_US")) {
        const long long us = std::atoll(text);
        if (us > 0) s.second_ns = us * 1000;
    }
    if (const char* text = std::getenv("PHASE_CLOCK_PHASE")) {
        if (std::strcmp(text, "none") != 0) s.phase = std::max(0LL, std::atoll(text));
    }
    s.log = std::getenv("PHASE_CLOCK_LOG");
    return s;
}

const settings& configured() noexcept {
    static const settings s = read_settings();
    return s;
}

std::int64_t cpu_nanoseconds() noexcept {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// The seconds of the clock that `cpu` nanoseconds of CPU make, phases included.
std::int64_t seconds_at(std::int64_t cpu, const settings& s) noexcept {
    if (s.phase == 0) return cpu / s.second_ns;
    const std::int64_t fast = s.phase * s.second_ns;  // CPU of a full-speed phase
    const std::int64_t slow = fast / 2;               // and of a half-speed one
    const std::int64_t pairs = cpu / (fast + slow);
    const std::int64_t rest = cpu - pairs * (fast + slow);
    const std::int64_t before = pairs * 2 * s.phase;
    if (rest < fast) return before + rest / s.second_ns;
    return before + s.phase + (rest - fast) / (s.second_ns / 2);
}

void log_phase(std::int64_t second, const settings& s) noexcept {
    static std::int64_t logged = -1;
    const std::int64_t phase = second / s.phase;
    if (s.log == nullptr || phase == logged) return;
    logged = phase;
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "second %lld speed %s\n",
                      static_cast<long long>(phase * s.phase), phase % 2 == 0 ? "1" : "0.5");
    const int file = open(s.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    if (write(file, line, static_cast<std::size_t>(length)) != length) std::abort();
    close(file);
}

}  // namespace

/// Seconds of the phase clock, read from the process's CPU time.
extern "C" time_t time(time_t* result) noexcept {
    const settings& s = configured();
    const std::int64_t second = seconds_at(cpu_nanoseconds(), s);
    if (s.phase > 0) log_phase(second, s);
    if (result != nullptr) *result = static_cast<time_t>(second);
    return static_cast<time_t>(second);
}

/// The process's CPU time for its CPU clock and the monotonic clock; the real time otherwise.
extern "C" int clock_gettime(clockid_t id, timespec* now) noexcept {
    if (id == CLOCK_MONOTONIC) id = CLOCK_PROCESS_CPUTIME_ID;
    return static_cast<int>(syscall(SYS_clock_gettime, id, now));
}
