// Preloaded into the benchmark by the program tests: replaces the C library's time() with a clock
// whose seconds last a few milliseconds, so that a run of several minutes takes a few seconds.
// Built a second time with FAST_CLOCK_SLEEPS, it also sleeps through about half of the process's
// wall time, as a process that shares its core with other work would lose it.
#include <time.h>

#include <cstdint>

namespace {

constexpr std::int64_t nanoseconds_per_second = 2'000'000;

std::int64_t monotonic_nanoseconds() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

#ifdef FAST_CLOCK_SLEEPS
// Once the process has run this long since it last slept, it sleeps as long as it ran.
constexpr std::int64_t longest_run = 200'000;

std::int64_t awake_since = monotonic_nanoseconds();

void sleep_as_long_as_awake() noexcept {
    const std::int64_t awake = monotonic_nanoseconds() - awake_since;
    if (awake < longest_run) return;
    const timespec pause{static_cast<time_t>(awake / 1'000'000'000),
                         static_cast<long>(awake % 1'000'000'000)};
    nanosleep(&pause, nullptr);
    awake_since = monotonic_nanoseconds();
}
#endif

}  // namespace

/// Seconds of the fast clock; they only ever advance, like the monotonic clock they are taken from.
extern "C" time_t time(time_t* result) noexcept {
#ifdef FAST_CLOCK_SLEEPS
    sleep_as_long_as_awake();
#endif
    const auto seconds = static_cast<time_t>(monotonic_nanoseconds() / nanoseconds_per_second);
    if (result != nullptr) *result = seconds;
    return seconds;
}
