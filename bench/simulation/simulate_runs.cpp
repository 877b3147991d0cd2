// simulate_runs [--runs R] [--seed S] [--tilt SD]: interleaved runs of test 1a simulated under a
// clock model of known truth, each stopped by the program's own rule, to measure what stopping on
// a random quantity does to the answer: how often the stopped runs' 95% intervals hold the true
// exponent, the bias of the stopped exponent, and how many rounds the runs take; beside it, the
// same runs measured for a fixed 19 rounds.
//
// The model, per simulated process: a pass of N items costs a baseline iteration (4 ns) plus
// 8.2 ns per item, so the true exponent is 1. Each spell counts the iterations of one second,
// its time multiplied by lognormal noise of the size's own spread (as the kept quiet runs show,
// 1% to 6%; three times that on a loaded machine, one process in three), with one spell in 40
// an outlier up to twice as slow, and by the machine's speed, which halves in slow phases (on a
// loaded machine a third of the time, in phases of about 20 s; on a quiet one rarely). One size
// from 32 up is biased in the whole process by up to 5% either way, as a layout may bias it.
// With --tilt, each process's cost per item also grows as N^t, t drawn from a normal of that
// standard deviation around 0: a process whose exponent is off by t all run long, which no
// interval made from its own rounds can see, as real runs in two processes have shown.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.hpp"
#include "test1a_shape.hpp"

namespace {

using namespace test1a;

// The spread of each size's time over the rounds of the kept quiet runs (a robust standard
// deviation of its log), sizes 1 to 1048576.
constexpr double quiet_spread[] = {0.036, 0.032, 0.017, 0.018, 0.022, 0.013, 0.011,
                                   0.016, 0.012, 0.013, 0.012, 0.013, 0.042, 0.030,
                                   0.020, 0.019, 0.018, 0.025, 0.025, 0.025, 0.038};

// The rounds of the run the program measured before it stopped when settled.
constexpr int fixed_rounds = 19;

constexpr double baseline_ms = 4e-6;
constexpr double ms_per_item = 8.2e-6;

struct process {
    std::mt19937_64 random;
    double noise_scale = 1.0;   // 1 quiet, 3 loaded
    double slow_share = 0.0;    // of the seconds spent in slow phases
    double phase_seconds = 20;  // mean length of a slow phase
    std::size_t biased = 0;     // the size index biased in this process
    double bias = 1.0;
    double tilt = 0.0;  // this process's own exponent, less the true one
    bool slow = false;  // the machine's state now

    process(std::uint64_t seed, double tilt_spread) : random(seed) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const bool loaded = unit(random) < 1.0 / 3.0;
        noise_scale = loaded ? 3.0 : 1.0;
        slow_share = loaded ? 1.0 / 3.0 : 0.01;
        biased = 5 + static_cast<std::size_t>(unit(random) * 16);  // 32 to 1048576
        bias = 1.0 + 0.05 * (2.0 * unit(random) - 1.0);
        if (tilt_spread > 0.0) tilt = std::normal_distribution<double>(0.0, tilt_spread)(random);
    }

    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

    // The speed factor of the next second: a two-state chain whose slow phases last
    // `phase_seconds` on average and take `slow_share` of the time.
    double next_second() {
        const double leave_slow = 1.0 / phase_seconds;
        const double enter_slow = leave_slow * slow_share / (1.0 - slow_share);
        slow = slow ? unit() >= leave_slow : unit() < enter_slow;
        return slow ? 2.0 : 1.0;
    }

    // The count of one second of a loop whose iteration takes `ms`, with `spread` noise.
    std::int64_t count(double ms, double spread) {
        double factor =
            std::exp(std::normal_distribution<double>(0.0, spread * noise_scale)(random));
        if (unit() < 1.0 / 40.0) factor *= 1.0 + unit();
        const double iterations = 1000.0 / (ms * factor * next_second());
        const double whole = std::floor(iterations);
        return std::max<std::int64_t>(
            1, static_cast<std::int64_t>(whole) + (unit() < iterations - whole ? 1 : 0));
    }

    // Appends round `k` (from 0) to `log`, in the order the schedule measures it.
    void measure_round(run_log& log, int k) {
        next_second();  // the tick the round waits for
        const std::size_t n = log.sizes.size();
        const auto baseline = [&] { log.spells.push_back({0, {count(baseline_ms, 0.02)}}); };
        const auto pass = [&](std::size_t i) {
            // Tilted about the middle size, so that the cost per item there stays as it is.
            const double per_item = ms_per_item * std::pow(log.sizes[i] / 1024.0, tilt);
            const double ms = (baseline_ms + per_item * log.sizes[i]) * (i == biased ? bias : 1.0);
            log.spells.push_back({log.sizes[i], {count(ms, quiet_spread[i])}});
        };
        in_round_order(k, n, baseline, pass);
    }
};

struct outcome {
    double exponent = 0.0;
    bool covered = false;
    double width = 0.0;
};

outcome outcome_of(const analysis& a) {
    outcome o;
    if (!a.growth || !a.growth->low || !a.growth->high) return o;
    o.exponent = a.growth->exponent;
    o.covered = *a.growth->low <= 1.0 && 1.0 <= *a.growth->high;
    o.width = *a.growth->high - *a.growth->low;
    return o;
}

double quantile_of(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 200;
    std::uint64_t seed = 1;
    double tilt_spread = 0.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--seed") {
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        } else if (option == "--tilt") {
            tilt_spread = std::atof(argv[i + 1]);
        } else {
            std::cerr << "usage: simulate_runs [--runs R] [--seed S] [--tilt SD]\n";
            return 2;
        }
    }
    if (runs < 1 || tilt_spread < 0.0 || argc % 2 == 0) {
        std::cerr << "usage: simulate_runs [--runs R] [--seed S] [--tilt SD]\n";
        return 2;
    }

    std::vector<double> stopped_exponents, fixed_exponents, rounds_taken, widths;
    int stopped_covered = 0, fixed_covered = 0, settled = 0;
    std::cout << "run rounds settled exponent low high | fixed-19 exponent\n";
    for (int r = 0; r < runs; ++r) {
        process p(seed * 1000003 + static_cast<std::uint64_t>(r), tilt_spread);
        run_log log{schedule::interleaved, test1a_sizes(), {}, least_rounds, most_rounds};
        int k = 0;
        bool done = false;
        analysis stopped;
        outcome fixed;
        while (k < most_rounds && (!done || k < fixed_rounds)) {
            p.measure_round(log, k++);
            if (!done && k >= least_rounds && (settle(log).settled || k == most_rounds)) {
                done = true;
                stopped = analyse(log);
            }
            if (k == fixed_rounds) fixed = outcome_of(analyse(log));
        }
        const outcome o = outcome_of(stopped);
        const int rounds = static_cast<int>(stopped.rounds);
        const bool is_settled = stopped.stopped == stop_reason::settled;
        stopped_exponents.push_back(o.exponent);
        fixed_exponents.push_back(fixed.exponent);
        rounds_taken.push_back(rounds);
        widths.push_back(o.width);
        stopped_covered += o.covered;
        fixed_covered += fixed.covered;
        settled += is_settled;
        std::cout << std::fixed << std::setprecision(4) << r + 1 << ' ' << rounds << ' '
                  << (is_settled ? "yes" : "no") << ' ' << o.exponent << ' '
                  << stopped.growth->low.value_or(0) << ' ' << stopped.growth->high.value_or(0)
                  << " | " << fixed.exponent << (fixed.covered ? "" : " (missed)") << '\n';
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0.0;
        for (const double x : v) sum += x;
        return sum / static_cast<double>(v.size());
    };
    std::cout << std::setprecision(4) << "runs: " << runs << "; settled: " << settled
              << "\nstopped: coverage " << 100.0 * stopped_covered / runs << "%, bias "
              << mean(stopped_exponents) - 1.0 << ", median width " << quantile_of(widths, 0.5)
              << "\nrounds: min " << quantile_of(rounds_taken, 0) << ", quartiles "
              << quantile_of(rounds_taken, 0.25) << " " << quantile_of(rounds_taken, 0.5) << " "
              << quantile_of(rounds_taken, 0.75) << ", max " << quantile_of(rounds_taken, 1)
              << ", mean " << mean(rounds_taken) << "\nfixed 19 rounds: coverage "
              << 100.0 * fixed_covered / runs << "%, bias " << mean(fixed_exponents) - 1.0 << '\n';
    return 0;
}
