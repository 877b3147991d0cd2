// Preloaded beside the fast clock by the program tests: replaces the process's CPU clock with one
// that follows the monotonic clock at a set pace, so that which measurements count as disturbed
// does not depend on the machine's load. The timer reads the CPU clock, then the monotonic clock,
// at the start and at the report of each measurement, a baseline and then a pass for each size.
// The monotonic reading right after a CPU reading is the instant the CPU reading was taken at, so
// each share is exactly the pace. Built with BUSY_BASELINES, the baselines get half of the wall
// time; with BUSY_ALWAYS, every measurement does, and at exit it says on stderr how many
// measurements the program began; else every measurement gets all of the wall time.
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

using clock_gettime_function = int (*)(clockid_t, timespec*);

std::int64_t nanoseconds_of(const timespec& t) noexcept {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

timespec timespec_of(std::int64_t nanoseconds) noexcept {
    return {static_cast<time_t>(nanoseconds / 1'000'000'000),
            static_cast<long>(nanoseconds % 1'000'000'000)};
}

// True when the interval that ends with CPU reading `read` (0, 1, ...) belongs to a busy
// measurement: reads 4k and 4k + 1 open and close size k's baseline, 4k + 2 and 4k + 3 its pass.
bool busy(std::int64_t read) noexcept {
#if defined(BUSY_ALWAYS)
    return read % 2 == 1;
#elif defined(BUSY_BASELINES)
    return read % 4 == 1;
#else
    return read < 0;
#endif
}

std::int64_t cpu_nanoseconds = 0;
std::int64_t last_read = -1;  // the monotonic instant of the last CPU reading
std::int64_t cpu_reads = 0;
bool monotonic_pending = false;  // the next monotonic reading repeats `last_read`

#if defined(BUSY_ALWAYS)
// Each measurement begins with an even-numbered CPU reading.
struct report_at_exit {
    ~report_at_exit() {
        char line[80];
        const int length =
            std::snprintf(line, sizeof line, "usage clock: %lld measurements begun\n",
                          static_cast<long long>((cpu_reads + 1) / 2));
        if (write(STDERR_FILENO, line, static_cast<std::size_t>(length)) < 0) return;
    }
} reporter;
#endif

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* result) noexcept {
    static const auto next =
        reinterpret_cast<clock_gettime_function>(dlsym(RTLD_NEXT, "clock_gettime"));
    if (id == CLOCK_MONOTONIC && monotonic_pending) {
        monotonic_pending = false;
        *result = timespec_of(last_read);
        return 0;
    }
    if (id != CLOCK_PROCESS_CPUTIME_ID) return next(id, result);
    timespec now{};
    next(CLOCK_MONOTONIC, &now);
    const std::int64_t instant = nanoseconds_of(now);
    if (last_read >= 0) {
        const std::int64_t wall = instant - last_read;
        cpu_nanoseconds += busy(cpu_reads) ? wall / 2 : wall;
    }
    last_read = instant;
    ++cpu_reads;
    monotonic_pending = true;
    *result = timespec_of(cpu_nanoseconds);
    return 0;
}
