#include "growth.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace {

using namespace test1a;

// The sweep's sizes: 1, 2, 4 ... 1048576.
std::vector<std::uint32_t> sweep_sizes() {
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t n = 1; n <= (1u << 20); n *= 2) sizes.push_back(n);
    return sizes;
}

// 19 rounds of a linear workload, 1 us per item, each time scaled by `factor(size)` and by
// uniform noise of +-`noise`, from a fixed seed.
std::vector<std::vector<double>> rounds_of(const std::function<double(std::uint32_t)>& factor,
                                           double noise = 0.03, std::size_t count = 19) {
    std::mt19937 random(7);
    std::vector<std::vector<double>> rounds(count);
    for (std::vector<double>& round : rounds) {
        for (const std::uint32_t n : sweep_sizes()) {
            const double jitter = 1.0 + noise * (2.0 * random() / 4294967295.0 - 1.0);
            round.push_back(1e-3 * n * factor(n) * jitter);
        }
    }
    return rounds;
}

double unchanged(std::uint32_t) {
    return 1.0;
}

std::vector<std::uint32_t> named(const std::vector<trend_point>& points) {
    std::vector<std::uint32_t> sizes;
    for (const trend_point& p : points) {
        if (p.off_trend) sizes.push_back(p.size);
    }
    return sizes;
}

TEST(median_interval, ranks_are_the_closest_pair_with_95_percent_binomial_coverage) {
    const std::optional<median_ranks> nineteen = median_interval_ranks(19);
    ASSERT_TRUE(nineteen);
    EXPECT_EQ(nineteen->low, 5u);
    EXPECT_EQ(nineteen->high, 15u);
    EXPECT_NEAR(nineteen->coverage, 1.0 - 2.0 * 5036.0 / 524288.0, 1e-12);  // P(B <= 4) = 5036/2^19

    const std::optional<median_ranks> six = median_interval_ranks(6);  // 1 - 2/64 = 0.969
    ASSERT_TRUE(six);
    EXPECT_EQ(six->low, 1u);
    EXPECT_EQ(six->high, 6u);
    EXPECT_FALSE(median_interval_ranks(5));  // 1 - 2/32 = 0.9375: even the extremes fall short
    EXPECT_FALSE(median_interval_ranks(0));

    EXPECT_FALSE(median_interval({1, 2, 3, 4, 5}));
    const std::optional<interval> values =
        median_interval({19, 1, 18, 2, 17, 3, 16, 4, 15, 5, 14, 6, 13, 7, 12, 8, 11, 9, 10});
    ASSERT_TRUE(values);
    EXPECT_EQ(values->low, 5);
    EXPECT_EQ(values->high, 15);
}

TEST(trend, names_a_spike_and_not_the_neighbours_it_displaces) {
    const auto points = trend_deviations(
        sweep_sizes(), rounds_of([](std::uint32_t n) { return n == 256 ? 1.22 : 1.0; }));
    EXPECT_EQ(named(points), std::vector<std::uint32_t>{256});
    const trend_point& spike = points[8];
    ASSERT_EQ(spike.size, 256u);
    EXPECT_NEAR(*spike.deviation, 0.22, 0.03);
    EXPECT_EQ(spike.rounds, 19u);
    EXPECT_GE(spike.agreeing_rounds, 18u);
    EXPECT_FALSE(points.front().deviation);
    EXPECT_FALSE(points.back().deviation);

    // A size off the trend next to the largest: only its one defined neighbour is asked.
    const auto top = trend_deviations(
        sweep_sizes(), rounds_of([](std::uint32_t n) { return n == (1u << 19) ? 0.8 : 1.0; }));
    EXPECT_EQ(named(top), std::vector<std::uint32_t>{1u << 19});

    // Two slow sizes two apart: the size between them lies below both their trends, by more than
    // the smaller of them; only the slower of the two passes the threshold.
    const auto two = trend_deviations(sweep_sizes(), rounds_of([](std::uint32_t n) {
                                          return n == 256 ? 1.3 : n == 1024 ? 1.1 : 1.0;
                                      }));
    EXPECT_EQ(named(two), std::vector<std::uint32_t>{256});
}

TEST(trend, names_neither_a_step_nor_a_linear_workload_nor_noise) {
    struct fixture {
        const char* name;
        std::function<double(std::uint32_t)> factor;
        double noise;
    };
    const fixture cases[] = {
        {"step up from 4096", [](std::uint32_t n) { return n >= 4096 ? 1.4 : 1.0; }, 0.03},
        {"step down from 32768", [](std::uint32_t n) { return n >= 32768 ? 0.7 : 1.0; }, 0.03},
        {"step at the largest size", [](std::uint32_t n) { return n == (1u << 20) ? 1.4 : 1.0; },
         0.03},
        {"linear", unchanged, 0.03},
        {"noise", unchanged, 0.25},
        {"steady spike below the threshold", [](std::uint32_t n) { return n == 256 ? 1.06 : 1.0; },
         0.005},
        {"the same bend at every size",
         [](std::uint32_t n) { return std::exp(0.12 * std::log2(n) * std::log2(n)); }, 0.03},
        {"overhead that flattens the small sizes", [](std::uint32_t n) { return 1.0 + 64.0 / n; },
         0.03},
    };
    for (const fixture& c : cases) {
        EXPECT_EQ(named(trend_deviations(sweep_sizes(), rounds_of(c.factor, c.noise))),
                  std::vector<std::uint32_t>{})
            << c.name;
    }
}

TEST(trend, leaves_out_rounds_without_a_positive_time) {
    std::vector<std::vector<double>> rounds = rounds_of(unchanged);
    rounds[3][10] = 0.0;
    rounds[4][10] = -1.0;
    rounds[5].resize(10);  // sizes from 1024 up missing
    const auto points = trend_deviations(sweep_sizes(), rounds);
    EXPECT_EQ(points[8].rounds, 19u);  // 128, 256 and 512: all there
    EXPECT_EQ(points[9].rounds, 16u);  // needs 1024: three rounds out
    EXPECT_EQ(points[10].rounds, 16u);
    EXPECT_EQ(points[11].rounds, 16u);
    EXPECT_EQ(points[12].rounds, 18u);  // 2048 to 8192: only the short round out
}

TEST(growth, linear_workload_grows_as_n_to_the_one_with_a_narrow_interval) {
    const std::optional<growth_fit> fit = bootstrap_growth(sweep_sizes(), rounds_of(unchanged));
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->exponent, 1.0, 0.005);
    ASSERT_TRUE(fit->low && fit->high);
    EXPECT_LT(*fit->low, fit->exponent);
    EXPECT_GT(*fit->high, fit->exponent);
    EXPECT_LT(*fit->high - *fit->low, 0.01);
    const double above = *fit->high - fit->exponent;
    const double below = fit->exponent - *fit->low;
    EXPECT_GT(above / below, 0.5);  // the 2.5% and 97.5% points of slopes spread about evenly
    EXPECT_LT(above / below, 2.0);
    EXPECT_EQ(fit->sizes.front(), 32u);
    EXPECT_EQ(fit->sizes.back(), 1u << 20);
    EXPECT_EQ(fit->sizes.size(), 16u);

    // The same rounds give the same interval: the draws come from a fixed seed.
    const std::optional<growth_fit> again = bootstrap_growth(sweep_sizes(), rounds_of(unchanged));
    EXPECT_EQ(*again->low, *fit->low);
    EXPECT_EQ(*again->high, *fit->high);
    EXPECT_EQ(growth_line(*fit).substr(0, 30), "the time per pass grows as N^1");
}

TEST(growth, a_spike_named_off_the_trend_does_not_move_the_exponent) {
    const auto clean = bootstrap_growth(sweep_sizes(), rounds_of(unchanged));
    const auto rounds = rounds_of([](std::uint32_t n) { return n == 256 ? 1.5 : 1.0; });
    std::vector<std::uint32_t> off = named(trend_deviations(sweep_sizes(), rounds));
    ASSERT_EQ(off, std::vector<std::uint32_t>{256});

    const auto kept = bootstrap_growth(sweep_sizes(), rounds);  // the spike fitted: -0.008
    const auto left_out = bootstrap_growth(sweep_sizes(), rounds, off);
    ASSERT_TRUE(clean && kept && left_out);
    EXPECT_GT(std::abs(kept->exponent - clean->exponent), 0.005);
    EXPECT_NEAR(left_out->exponent, clean->exponent, 0.002);
    EXPECT_EQ(left_out->excluded, off);
    EXPECT_EQ(left_out->sizes.size(), 15u);
}

TEST(growth, single_run_interval_is_the_slopes_t_interval) {
    const std::vector<std::uint32_t> sizes{16, 32, 64, 128, 256, 512, 1024};
    // The size below 32 and a non-positive time are not fitted; the rest give, by an independent
    // least-squares computation, 1.00183 with 0.97838-1.02527 (t quantile 2.776 at 4 degrees).
    const std::vector<double> ms{5.0, 0.010, 0.021, 0.040, 0.083, 0.160, 0.330};
    const std::optional<growth_fit> fit = fit_growth(sizes, ms);
    ASSERT_TRUE(fit && fit->low && fit->high);
    EXPECT_NEAR(fit->exponent, 1.0018261128, 1e-9);
    EXPECT_NEAR(*fit->low, 0.9783847156, 1e-6);
    EXPECT_NEAR(*fit->high, 1.0252675101, 1e-6);
    EXPECT_EQ(growth_line(*fit),
              "the time per pass grows as N^1.002 (95% CI 0.978-1.025) from 32 to 1024 items");

    const std::optional<growth_fit> two = fit_growth({32, 64, 128}, {0.01, 0.02, 0.0});
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->exponent, 1.0, 1e-12);
    EXPECT_FALSE(two->low);
    EXPECT_EQ(growth_line(*two), "the time per pass grows as N^1.000 from 32 to 64 items");
    EXPECT_FALSE(fit_growth({32, 64}, {0.01, -0.02}));

    // The table and the expansion beyond it, against Student's t.
    EXPECT_NEAR(t_quantile_975(14), 2.1447867, 1e-6);
    EXPECT_NEAR(t_quantile_975(40), 2.0210754, 1e-6);
    EXPECT_NEAR(t_quantile_975(100), 1.9839715, 1e-6);
}

TEST(growth, off_trend_warning_names_the_size_its_deviation_and_both_ratios) {
    trend_point p;
    p.size = 256;
    p.deviation = 0.2249;
    p.agreeing_rounds = 15;
    p.rounds = 19;
    EXPECT_EQ(off_trend_warning(p, 512),
              "the time at size 256 lies 22% above the trend of its neighbours in 15 of 19 "
              "rounds; the ratios at 256 and 512 describe this size, not the growth");
    p.deviation = -0.12;
    EXPECT_EQ(off_trend_warning(p, 512).substr(0, 38), "the time at size 256 lies 12% below th");
}

}  // namespace
