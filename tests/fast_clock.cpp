// Preloaded into the benchmark by the program tests: replaces the C library's time() with a clock
// whose seconds last a few milliseconds, so that a run of several minutes takes a few seconds.
#include <time.h>

#include <cstdint>

namespace {

constexpr std::int64_t nanoseconds_per_second = 2'000'000;

}  // namespace

/// Seconds of the fast clock; they only ever advance, like the monotonic clock they are taken from.
extern "C" time_t time(time_t* result) noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seconds =
        static_cast<time_t>((static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec) /
                            nanoseconds_per_second);
    if (result != nullptr) *result = seconds;
    return seconds;
}
