// Preloaded into the benchmark by the ratio tests: a clock under which the machine keeps changing
// speed, in phases that no other load on the machine can move. With PHASE_CLOCK_PHASE=Q in the
// environment, the speed alternates every Q seconds of the clock between full and half, beginning
// at full; unset or "none", it never changes. Phases change only at whole seconds, so no second is
// split between two speeds. The seconds are of one of two kinds:
// - by default, counted calls, as in the counting clock: a second lasts PHASE_CLOCK_CALLS calls of
//   time() at full speed (default 8) and half as many at half speed, so that every per-second
//   count is exact, 8 or 4, whatever the load;
// - with PHASE_CLOCK_SECOND_US=U, the process's own CPU time: a second lasts U microseconds of CPU
//   at full speed and half as many at half speed, so that the counts keep the real cost of each
//   size (and the noise of a shared machine) while every per-second count halves in a slow phase.
//   The first second, second 0, begins at the first reading of the clock. With
//   PHASE_CLOCK_SHORT=P:R1,R2,...:F as well, the seconds S with S mod P among R1, R2, ... last F
//   (a fraction) of their usual CPU: what runs in them seems that much slower. An interleaved run
//   measures one spell a second from second 1 on, so this slows chosen spells of every round.
// With PHASE_CLOCK_LOG=FILE, the clock appends "second S speed F" to FILE when the first second of
// each phase is read. The process's CPU clock and the monotonic clock read one time (the counted
// time, or the CPU time), so the process always seems to have had all of its CPU.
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
    std::int64_t calls = 8;      // calls per counted second at full speed
    std::int64_t second_ns = 0;  // CPU per second at full speed; 0 for counted seconds
    std::int64_t phase = 0;      // seconds per phase; 0 for no phases
    const char* log = nullptr;
    std::int64_t short_period = 0;     // 0 for no short seconds
    std::uint64_t short_residues = 0;  // bit R: the seconds S with S mod short_period == R
    double short_share = 1.0;          // of a second's CPU that a short second lasts
};

// "P:R1,R2,...:F" into `s`; left without short seconds when malformed.
void read_short_seconds(const char* text, settings& s) noexcept {
    char* end = nullptr;
    const long long period = std::strtoll(text, &end, 10);
    if (period <= 0 || period > 64 || *end != ':') return;
    std::uint64_t residues = 0;
    do {
        const long long r = std::strtoll(end + 1, &end, 10);
        if (r < 0 || r >= period) return;
        residues |= std::uint64_t{1} << r;
    } while (*end == ',');
    if (*end != ':') return;
    const double share = std::strtod(end + 1, &end);
    if (*end != '\0' || !(share > 0.0 && share <= 1.0)) return;
    s.short_period = period;
    s.short_residues = residues;
    s.short_share = share;
}

settings read_settings() noexcept {
    settings s;
    if (const char* text = std::getenv("PHASE_CLOCK_CALLS")) {
        s.calls = std::max(2LL, std::atoll(text) / 2 * 2);  // even, so that half is whole
    }
    if (const char* text = std::getenv("PHASE_CLOCK_SECOND_US")) {
        s.second_ns = std::max(0LL, std::atoll(text)) * 1000;
    }
    if (const char* text = std::getenv("PHASE_CLOCK_PHASE")) {
        if (std::strcmp(text, "none") != 0) s.phase = std::max(0LL, std::atoll(text));
    }
    s.log = std::getenv("PHASE_CLOCK_LOG");
    if (const char* text = std::getenv("PHASE_CLOCK_SHORT")) read_short_seconds(text, s);
    return s;
}

const settings& configured() noexcept {
    static const settings s = read_settings();
    return s;
}

bool slow(std::int64_t second, const settings& s) noexcept {
    return s.phase > 0 && second / s.phase % 2 == 1;
}

std::int64_t cpu_nanoseconds() noexcept {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// The CPU that second `second` lasts: half in a slow phase, less when it is short.
std::int64_t cpu_second_length(std::int64_t second, const settings& s) noexcept {
    double length = static_cast<double>(slow(second, s) ? s.second_ns / 2 : s.second_ns);
    if (s.short_period > 0 && (s.short_residues >> (second % s.short_period) & 1) != 0) {
        length *= s.short_share;
    }
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(length));
}

// The CPU clock: the current second and the process's CPU time at which it ends.
std::int64_t cpu_second = 0;
std::int64_t cpu_second_end = -1;

/// The second that `cpu` nanoseconds of CPU have reached, counted from the first reading.
std::int64_t cpu_seconds_at(std::int64_t cpu, const settings& s) noexcept {
    if (cpu_second_end < 0) cpu_second_end = cpu + cpu_second_length(0, s);
    while (cpu >= cpu_second_end) cpu_second_end += cpu_second_length(++cpu_second, s);
    return cpu_second;
}

// The counted clock: the current second and the calls made in it so far.
std::int64_t counted_second = 0;
std::int64_t calls_in_second = 0;

std::int64_t calls_in(std::int64_t second, const settings& s) noexcept {
    return slow(second, s) ? s.calls / 2 : s.calls;
}

std::int64_t counted_seconds_after_a_call(const settings& s) noexcept {
    if (++calls_in_second > calls_in(counted_second, s)) {
        ++counted_second;
        calls_in_second = 1;
    }
    return counted_second;
}

void log_phase(std::int64_t second, const settings& s) noexcept {
    static std::int64_t logged = -1;
    const std::int64_t phase = second / s.phase;
    if (s.log == nullptr || phase == logged) return;
    logged = phase;
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "second %lld speed %s\n",
                      static_cast<long long>(phase * s.phase), slow(second, s) ? "0.5" : "1");
    const int file = open(s.log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    if (write(file, line, static_cast<std::size_t>(length)) != length) std::abort();
    close(file);
}

}  // namespace

/// Seconds of the phase clock.
extern "C" time_t time(time_t* result) noexcept {
    const settings& s = configured();
    const std::int64_t second =
        s.second_ns > 0 ? cpu_seconds_at(cpu_nanoseconds(), s) : counted_seconds_after_a_call(s);
    if (s.phase > 0) log_phase(second, s);
    if (result != nullptr) *result = static_cast<time_t>(second);
    return static_cast<time_t>(second);
}

/// One time for the process's CPU clock and the monotonic clock; the real time otherwise.
extern "C" int clock_gettime(clockid_t id, timespec* now) noexcept {
    if (id != CLOCK_PROCESS_CPUTIME_ID && id != CLOCK_MONOTONIC) {
        return static_cast<int>(syscall(SYS_clock_gettime, id, now));
    }
    const settings& s = configured();
    if (s.second_ns > 0)
        return static_cast<int>(syscall(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, now));
    now->tv_sec = static_cast<time_t>(counted_second);
    // Within the second, in proportion to the calls made; always below a whole second.
    now->tv_nsec =
        static_cast<long>(calls_in_second * 1'000'000'000 / (calls_in(counted_second, s) + 1));
    return 0;
}
