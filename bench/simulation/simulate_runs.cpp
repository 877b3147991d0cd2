// simulate_runs [--runs R] [--seed S] [--tilt SD] [--wild SHARE]: interleaved runs of test 1a
// simulated under a clock model of known truth, each round in a fresh process as the program
// measures it, each run stopped by the program's own rule, to measure what stopping on a random
// quantity does to the answer: how often the stopped runs' 95% intervals hold the true exponent,
// the bias of the stopped exponent, and how many rounds and minutes the runs take; beside it, the
// same runs measured for a fixed 19 rounds.
//
// With --per-process K [--least-processes P] [--most-processes M], the rounds are measured K to a
// fresh process instead, and each run is stopped three times, once by each of three intervals of
// the exponent reaching the settled width, from P processes (5 by default) to M (as many as the
// program's most rounds allow): the program's own over the rounds, a t interval over the
// processes' own estimates, and a bootstrap that draws processes and then rounds within them.
// This is how the program's one round to a process was chosen.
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
// interval made from its own rounds can see, as real runs in two processes have shown. With
// --wild, that share of the rounds is tilted by 0.03 to 0.04 more, as single rounds of the kept
// quiet runs were (1.035 to 1.043 among rounds near 1.005).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis.hpp"
#include "statistics.hpp"
#include "test1a_shape.hpp"
#include "thresholds.hpp"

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
        const bool loaded = unit() < 1.0 / 3.0;
        noise_scale = loaded ? 3.0 : 1.0;
        slow_share = loaded ? 1.0 / 3.0 : 0.01;
        start(tilt_spread);
    }

    double unit() { return std::uniform_real_distribution<double>(0.0, 1.0)(random); }

    // A fresh process on the same machine: its own biased size and tilt; the load and the
    // machine's speed carry on.
    void start(double tilt_spread) {
        biased = 5 + static_cast<std::size_t>(unit() * 16);  // 32 to 1048576
        bias = 1.0 + 0.05 * (2.0 * unit() - 1.0);
        if (tilt_spread > 0.0) tilt = std::normal_distribution<double>(0.0, tilt_spread)(random);
    }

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

    // Appends round `k` (from 0) to `log`, in the order the schedule measures it; a share
    // `wild_share` of the rounds is tilted by 0.03 to 0.04 more, as single rounds of real runs are.
    void measure_round(run_log& log, int k, double wild_share = 0.0) {
        next_second();  // the tick the round waits for
        const double round_tilt =
            tilt + (wild_share > 0.0 && unit() < wild_share ? 0.03 + 0.01 * unit() : 0.0);
        const std::size_t n = log.sizes.size();
        const auto baseline = [&] { log.spells.push_back({0, {count(baseline_ms, 0.02)}}); };
        const auto pass = [&](std::size_t i) {
            // Tilted about the middle size, so that the cost per item there stays as it is.
            const double per_item = ms_per_item * std::pow(log.sizes[i] / 1024.0, round_tilt);
            const double ms = (baseline_ms + per_item * log.sizes[i]) * (i == biased ? bias : 1.0);
            log.spells.push_back({log.sizes[i], {count(ms, quiet_spread[i])}});
        };
        in_round_order(k, n, baseline, pass);
    }
};

struct options {
    int runs = 200;
    std::uint64_t seed = 1;
    double tilt_spread = 0.0;
    double wild_share = 0.0;  // of the rounds, tilted by 0.03 to 0.04 more
    int per_process = 0;      // rounds per fresh process; 0: every round in one process
    int least_processes = 5;
    int most_processes = 0;  // 0: as many as the program's most rounds allow
};

// What a round costs in the program (its spells and the tick it waits for), and what a fresh
// process adds at most: its setup (0.12 s measured) can push its first spell to the next tick.
constexpr double round_seconds = 23.0;
constexpr double start_seconds = 1.0;

struct estimate {
    double exponent = 0.0;
    double low = 0.0;
    double high = 0.0;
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

double mean(const std::vector<double>& v) {
    double sum = 0.0;
    for (const double x : v) sum += x;
    return sum / static_cast<double>(v.size());
}

double quantile_of(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

// The program's own runs: each round in a fresh process, stopped by its rule, and beside them the
// same runs measured for a fixed 19 rounds; one line per run, then the summary.
void program_runs(const options& o) {
    std::vector<double> stopped_exponents, fixed_exponents, rounds_taken, widths, minutes, quiet;
    int stopped_covered = 0, fixed_covered = 0, settled = 0;
    std::cout << "run rounds settled exponent low high | fixed-19 exponent\n";
    for (int r = 0; r < o.runs; ++r) {
        process p(o.seed * 1000003 + static_cast<std::uint64_t>(r), o.tilt_spread);
        run_log log{schedule::interleaved, test1a_sizes(), {}, least_rounds, most_rounds};
        int k = 0;
        bool done = false;
        analysis stopped;
        outcome fixed;
        while (k < most_rounds && (!done || k < fixed_rounds)) {
            if (k > 0) p.start(o.tilt_spread);
            p.measure_round(log, k++, o.wild_share);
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
        minutes.push_back(rounds * (round_seconds + start_seconds) / 60.0);
        if (p.noise_scale == 1.0) quiet.push_back(minutes.back());
        widths.push_back(o.width);
        stopped_covered += o.covered;
        fixed_covered += fixed.covered;
        settled += is_settled;
        std::cout << std::fixed << std::setprecision(4) << r + 1 << ' ' << rounds << ' '
                  << (is_settled ? "yes" : "no") << ' ' << o.exponent << ' '
                  << stopped.growth->low.value_or(0) << ' ' << stopped.growth->high.value_or(0)
                  << " | " << fixed.exponent << (fixed.covered ? "" : " (missed)") << '\n';
    }
    std::cout << std::setprecision(4) << "runs: " << o.runs << "; settled: " << settled
              << "\nstopped: coverage " << 100.0 * stopped_covered / o.runs << "%, bias "
              << mean(stopped_exponents) - 1.0 << ", median width " << quantile_of(widths, 0.5)
              << "\nrounds: min " << quantile_of(rounds_taken, 0) << ", quartiles "
              << quantile_of(rounds_taken, 0.25) << " " << quantile_of(rounds_taken, 0.5) << " "
              << quantile_of(rounds_taken, 0.75) << ", max " << quantile_of(rounds_taken, 1)
              << ", mean " << mean(rounds_taken) << std::setprecision(1) << "\nminutes: quartiles "
              << quantile_of(minutes, 0.25) << " " << quantile_of(minutes, 0.5) << " "
              << quantile_of(minutes, 0.75) << ", max " << quantile_of(minutes, 1) << ", mean "
              << mean(minutes) << "; quiet machines (" << quiet.size() << "): median "
              << (quiet.empty() ? 0.0 : quantile_of(quiet, 0.5)) << ", max "
              << (quiet.empty() ? 0.0 : quantile_of(quiet, 1)) << std::setprecision(4)
              << "\nfixed 19 rounds: coverage "
              << 100.0 * fixed_covered / o.runs << "%, bias " << mean(fixed_exponents) - 1.0
              << '\n';
}

// The program's interval, over the rounds as if each were independent of its process's others.
estimate todays(const analysis& a) {
    return {a.growth->exponent, a.growth->low.value_or(0.0), a.growth->high.value_or(1e9)};
}

// A t interval over the processes' own estimates (the median of each one's rounds' slopes),
// centred on their mean, with processes - 1 degrees of freedom.
estimate t_over_processes(const std::vector<std::vector<double>>& slopes) {
    std::vector<double> own;
    for (const std::vector<double>& rounds : slopes) own.push_back(median(rounds));
    const double centre = mean(own);
    double squares = 0.0;
    for (const double e : own) squares += (e - centre) * (e - centre);
    const double n = static_cast<double>(own.size());
    const double half = t_quantile_975(own.size() - 1) * std::sqrt(squares / (n - 1) / n);
    return {centre, centre - half, centre + half};
}

// The median of all the rounds' slopes, plus or minus Student's t for the processes times the
// standard deviation of the medians of resamples that draw processes, then rounds within them.
estimate bootstrap_over_processes(const std::vector<std::vector<double>>& slopes,
                                  std::mt19937_64& random) {
    std::vector<double> all;
    for (const std::vector<double>& rounds : slopes) {
        all.insert(all.end(), rounds.begin(), rounds.end());
    }
    const double centre = median(all);
    std::vector<double> medians;
    for (int b = 0; b < 1000; ++b) {
        all.clear();
        for (std::size_t p = 0; p < slopes.size(); ++p) {
            const std::vector<double>& rounds = slopes[random() % slopes.size()];
            for (std::size_t j = 0; j < rounds.size(); ++j) {
                all.push_back(rounds[random() % rounds.size()]);
            }
        }
        medians.push_back(median(all));
    }
    const double middle = mean(medians);
    double squares = 0.0;
    for (const double m : medians) squares += (m - middle) * (m - middle);
    const double half = t_quantile_975(slopes.size() - 1) *
                        std::sqrt(squares / static_cast<double>(medians.size() - 1));
    return {centre, centre - half, centre + half};
}

// Runs whose rounds are measured `per_process` to a process, each process fresh (its own tilt and
// biased size) on the same machine, stopped by each interval's own width (at most the settled
// width, from `least_processes` processes to `most_processes`); per interval, its coverage of the
// true exponent, bias, and the processes, rounds and minutes the runs took.
void fresh_processes(const options& o) {
    const char* names[] = {"today's (rounds)", "t over processes", "bootstrap of processes"};
    struct stopped {
        std::vector<double> exponents, processes, rounds, minutes, quiet_minutes;
        int covered = 0, settled = 0;
    } results[3];
    for (int r = 0; r < o.runs; ++r) {
        process machine(o.seed * 1000003 + static_cast<std::uint64_t>(r), o.tilt_spread);
        std::mt19937_64 resampling(o.seed * 7919 + static_cast<std::uint64_t>(r));
        const int most_rounds_here = o.most_processes * o.per_process;
        run_log log{schedule::interleaved, test1a_sizes(), {}, most_rounds_here, most_rounds_here};
        std::vector<int> owner;  // each round's process
        bool done[3] = {false, false, false};
        int k = 0;
        for (int p = 0; p < o.most_processes && !(done[0] && done[1] && done[2]); ++p) {
            if (p > 0) machine.start(o.tilt_spread);
            for (int j = 0; j < o.per_process; ++j, ++k) {
                machine.measure_round(log, k, o.wild_share);
                owner.push_back(p);
            }
            const int processes = p + 1;
            if (processes < o.least_processes) continue;
            const analysis a = analyse(log);
            std::vector<std::vector<double>> slopes(static_cast<std::size_t>(processes));
            const std::vector<std::uint32_t> off = a.off_trend();
            for (std::size_t round = 0; round < a.rounds; ++round) {
                std::vector<double> ms;
                for (const size_result& s : a.sizes) ms.push_back(s.samples_ms[round]);
                if (const auto fit = fit_growth(log.sizes, ms, off)) {
                    slopes[static_cast<std::size_t>(owner[round])].push_back(fit->exponent);
                }
            }
            // With a few rounds the trend rule can leave too few sizes to fit: measure on.
            if (!a.growth || std::any_of(slopes.begin(), slopes.end(),
                                         [](const std::vector<double>& v) { return v.empty(); })) {
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                if (done[c]) continue;
                const estimate e = c == 0   ? todays(a)
                                   : c == 1 ? t_over_processes(slopes)
                                            : bootstrap_over_processes(slopes, resampling);
                const bool narrow = e.high - e.low <= limits.settled_width;
                if (!narrow && processes < o.most_processes) continue;
                done[c] = true;
                stopped& s = results[c];
                s.exponents.push_back(e.exponent);
                s.covered += e.low <= 1.0 && 1.0 <= e.high;
                s.settled += narrow;
                s.processes.push_back(processes);
                s.rounds.push_back(k);
                s.minutes.push_back((k * round_seconds + processes * start_seconds) / 60.0);
                if (machine.noise_scale == 1.0) s.quiet_minutes.push_back(s.minutes.back());
            }
        }
    }
    std::cout << std::fixed << std::setprecision(4) << "model: tilt SD " << o.tilt_spread
              << ", wild rounds " << std::setprecision(0) << 100.0 * o.wild_share << "%, "
              << o.per_process << " rounds per process, " << o.least_processes << " to "
              << o.most_processes << " processes; " << o.runs << " runs, seed " << o.seed
              << "\ninterval: coverage, bias, settled; processes, rounds, minutes (quartiles, "
                 "max; mean); minutes on the quiet machines\n";
    const auto distribution = [](const std::vector<double>& v, int digits) {
        if (v.empty()) return std::string("none");
        std::ostringstream text;
        text << std::fixed << std::setprecision(digits) << quantile_of(v, 0.25) << ' '
             << quantile_of(v, 0.5) << ' ' << quantile_of(v, 0.75) << ' ' << quantile_of(v, 1)
             << " (" << std::setprecision(1) << mean(v) << ')';
        return text.str();
    };
    for (int c = 0; c < 3; ++c) {
        const stopped& s = results[c];
        std::cout << names[c] << ": " << std::setprecision(1) << 100.0 * s.covered / o.runs << "%, "
                  << std::showpos << std::setprecision(4) << mean(s.exponents) - 1.0
                  << std::noshowpos << ", " << s.settled << "; " << distribution(s.processes, 0)
                  << ", " << distribution(s.rounds, 0) << ", " << distribution(s.minutes, 1)
                  << "; quiet " << distribution(s.quiet_minutes, 1) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage =
        "usage: simulate_runs [--runs R] [--seed S] [--tilt SD] [--wild SHARE]\n"
        "                     [--per-process K [--least-processes P] [--most-processes M]]\n";
    options o;
    bool fresh = false;
    bool counted = false;  // processes counted, which only fresh ones have
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--runs") {
            o.runs = std::atoi(value);
        } else if (option == "--seed") {
            o.seed = std::strtoull(value, nullptr, 10);
        } else if (option == "--tilt") {
            o.tilt_spread = std::atof(value);
        } else if (option == "--wild") {
            o.wild_share = std::atof(value);
        } else if (option == "--per-process") {
            o.per_process = std::atoi(value);
            fresh = true;
        } else if (option == "--least-processes") {
            o.least_processes = std::atoi(value);
            counted = true;
        } else if (option == "--most-processes") {
            o.most_processes = std::atoi(value);
            counted = true;
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    if (fresh && o.per_process > 0 && o.most_processes == 0) {
        o.most_processes = (most_rounds + o.per_process - 1) / o.per_process;
    }
    if (o.runs < 1 || o.tilt_spread < 0.0 || o.wild_share < 0.0 || o.wild_share > 1.0 ||
        argc % 2 == 0 || (counted && !fresh) ||
        (fresh &&
         (o.per_process < 1 || o.least_processes < 2 || o.most_processes < o.least_processes))) {
        std::cerr << usage;
        return 2;
    }
    if (fresh) {
        fresh_processes(o);
    } else {
        program_runs(o);
    }
    return 0;
}
