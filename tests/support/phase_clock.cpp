// Preloaded into the benchmark by the ratio tests: a clock under which the machine keeps changing
// speed, in phases that no other load on the machine can move. With PHASE_CLOCK_PHASE=Q in the
// environment, the speed alternates between full and half every Q seconds that the program has
// seen (readings of time() that return a later second than the reading before), beginning at
// full; unset or "none", it never changes. Counting the seconds seen, not the seconds passed,
// keeps the phases where the program's own steps put them: a step that takes longer than a
// second (a large pass on a slow machine) is one second seen, however many it spans, so a busy
// machine cannot move a change of speed to another pair of sizes. Phases change only at whole
// seconds, so no second is split between two speeds. The seconds are of one of two kinds:
// - by default, counted calls, as in the counting clock: a second lasts PHASE_CLOCK_CALLS calls of
//   time() at full speed (default 8) and half as many at half speed, so that every per-second
//   count is exact, 8 or 4, whatever the load; every second is seen;
// - with PHASE_CLOCK_SECOND_US=U, the process's own CPU time: a second lasts U microseconds of CPU
//   at full speed and half as many at half speed, so that the counts keep the real cost of each
//   size (and the noise of a shared machine) while every per-second count halves in a slow phase.
//   The first second, second 0, begins at the first reading of the clock.
// With PHASE_CLOCK_LOG=FILE, the clock appends "second S speed F" to FILE when the first second of
// each phase is read. With PHASE_CLOCK_CARRY=FILE, the seconds seen carry over from one process to
// the next, as the phases of one machine would: a process starts from the count in FILE, when
// there is one, and writes its own there as it exits (the processes of a run follow one another).
// The process's CPU clock and the monotonic clock read one time (the counted time, or the CPU
// time), so the process always seems to have had all of its CPU.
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
    std::int64_t phase = 0;      // seconds seen per phase; 0 for no phases
    const char* log = nullptr;
};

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
    return s;
}

const settings& configured() noexcept {
    static const settings s = read_settings();
    return s;
}

// The seconds the program has seen, less the first: the phase is counted in these.
std::int64_t seen = 0;

// Takes `seen` from PHASE_CLOCK_CARRY's file as the process starts, and leaves it there at exit.
struct carried_seconds {
    const char* file = std::getenv("PHASE_CLOCK_CARRY");
    carried_seconds() noexcept {
        if (file == nullptr) return;
        if (std::FILE* in = std::fopen(file, "r")) {
            long long count = 0;
            if (std::fscanf(in, "%lld", &count) == 1) seen = count;
            std::fclose(in);
        }
    }
    ~carried_seconds() {
        if (file == nullptr) return;
        std::FILE* out = std::fopen(file, "w");
        if (out == nullptr || std::fprintf(out, "%lld\n", static_cast<long long>(seen)) < 0 ||
            std::fclose(out) != 0) {
            std::abort();
        }
    }
} carried;

bool slow(const settings& s) noexcept {
    return s.phase > 0 && seen / s.phase % 2 == 1;
}

std::int64_t cpu_nanoseconds() noexcept {
    timespec now{};
    syscall(SYS_clock_gettime, CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

/// The CPU that a second lasts in the present phase: half in a slow one.
std::int64_t cpu_second_length(const settings& s) noexcept {
    return std::max<std::int64_t>(1, slow(s) ? s.second_ns / 2 : s.second_ns);
}

// The CPU clock: the current second and the process's CPU time at which it ends.
std::int64_t cpu_second = 0;
std::int64_t cpu_second_end = -1;

/// The second that `cpu` nanoseconds of CPU have reached, counted from the first reading. A
/// reading past the end of the second is one more second seen, however many it passes.
std::int64_t cpu_seconds_at(std::int64_t cpu, const settings& s) noexcept {
    if (cpu_second_end < 0) cpu_second_end = cpu + cpu_second_length(s);
    if (cpu < cpu_second_end) return cpu_second;
    ++seen;
    while (cpu >= cpu_second_end) {
        ++cpu_second;
        cpu_second_end += cpu_second_length(s);
    }
    return cpu_second;
}

// The counted clock: the calls made in the current second so far. Each second is seen, so the
// current second is `seen`.
std::int64_t calls_in_second = 0;

std::int64_t calls_in_a_second(const settings& s) noexcept {
    return slow(s) ? s.calls / 2 : s.calls;
}

std::int64_t counted_seconds_after_a_call(const settings& s) noexcept {
    if (++calls_in_second > calls_in_a_second(s)) {
        ++seen;
        calls_in_second = 1;
    }
    return seen;
}

void log_phase(std::int64_t second, const settings& s) noexcept {
    static std::int64_t logged = -1;
    const std::int64_t phase = seen / s.phase;
    if (s.log == nullptr || phase == logged) return;
    logged = phase;
    char line[64];
    const int length = std::snprintf(line, sizeof line, "second %lld speed %s\n",
                                     static_cast<long long>(second), slow(s) ? "0.5" : "1");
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
    now->tv_sec = static_cast<time_t>(seen);
    // Within the second, in proportion to the calls made; always below a whole second.
    now->tv_nsec = static_cast<long>(calls_in_second * 1'000'000'000 / (calls_in_a_second(s) + 1));
    return 0;
}
