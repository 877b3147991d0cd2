// Preloaded into the benchmark by the steadiness tests: replaces the C library's time() with a
// clock that counts its calls and begins a new second every 8 calls, so that each per-second count
// of the timer is exact whatever else the machine does. With COUNTING_CLOCK_SLOW=FIRST-LAST in the
// environment, the seconds FIRST to LAST last 4 calls each: there the machine seems to run at half
// speed. The process's CPU clock and the monotonic clock read the same counted time, so the
// process always seems to have had all of its CPU.
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::int64_t calls_per_second = 8;

struct slow_window {
    std::int64_t first = -1;
    std::int64_t last = -1;
};

slow_window read_window() noexcept {
    slow_window window;
    const char* text = std::getenv("COUNTING_CLOCK_SLOW");
    long long first = 0;
    long long last = 0;
    if (text != nullptr && std::sscanf(text, "%lld-%lld", &first, &last) == 2) {
        window = {first, last};
    }
    return window;
}

std::int64_t second = 0;
std::int64_t calls_in_second = 0;

std::int64_t calls_in(std::int64_t s) noexcept {
    static const slow_window window = read_window();
    return s >= window.first && s <= window.last ? calls_per_second / 2 : calls_per_second;
}

}  // namespace

/// Seconds of the counting clock: each call counts, and the clock moves on once a second is full.
extern "C" time_t time(time_t* result) noexcept {
    if (++calls_in_second > calls_in(second)) {
        ++second;
        calls_in_second = 1;
    }
    if (result != nullptr) *result = static_cast<time_t>(second);
    return static_cast<time_t>(second);
}

/// The counted time for the process's CPU clock and the monotonic clock; the real time otherwise.
extern "C" int clock_gettime(clockid_t id, timespec* now) noexcept {
    if (id != CLOCK_PROCESS_CPUTIME_ID && id != CLOCK_MONOTONIC) {
        return static_cast<int>(syscall(SYS_clock_gettime, id, now));
    }
    now->tv_sec = static_cast<time_t>(second);
    // Within the second, in proportion to the calls made; always below a whole second.
    now->tv_nsec = static_cast<long>(calls_in_second * 1'000'000'000 / (calls_in(second) + 1));
    return 0;
}
