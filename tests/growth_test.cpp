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
    // Index i holds 2^i, 21 sizes in all; the tests rely on this when they read points[8] as size
    // 256.
    std::vector<std::uint32_t> sizes;
    for (std::uint32_t n = 1; n <= (1u << 20); n *= 2) sizes.push_back(n);
    return sizes;
}

// 19 rounds of a linear workload, 1 us per item, each time scaled by `factor(size)` and by
// uniform noise of +-`noise`, from a fixed seed.
std::vector<std::vector<double>> rounds_of(const std::function<double(std::uint32_t)>& factor,
                                           double noise = 0.03, std::size_t count = 19) {
    // The generator starts afresh in each call and is drawn from once per size whatever the
    // factor, so two calls with equal noise and count carry identical jitter and differ only
    // through their factors.
    std::mt19937 random(7);
    std::vector<std::vector<double>> rounds(count);
    for (std::vector<double>& round : rounds) {
        for (const std::uint32_t n : sweep_sizes()) {
            // random() yields 0 to 4294967295, so the bracket spans -1 to 1. Starting the product
            // with 2.0 makes it a double, which cannot wrap as a 32-bit product would. A noise of
            // 0.03 gives a jitter of 0.97 to 1.03.
            const double jitter = 1.0 + noise * (2.0 * random() / 4294967295.0 - 1.0);
            round.push_back(1e-3 * n * factor(n) * jitter);
        }
    }
    return rounds;
}

double unchanged(std::uint32_t) {
    return 1.0;
}

// The sizes `t` puts off the trend.
std::vector<std::uint32_t> named(const trend& t) {
    std::vector<std::uint32_t> sizes;
    for (const trend_point& p : t.points) {
        if (p.off_trend) sizes.push_back(p.size);
    }
    return sizes;
}

// The sizes at which `t` has a step.
std::vector<std::uint32_t> stepped(const trend& t) {
    std::vector<std::uint32_t> sizes;
    for (const step& s : t.steps) sizes.push_back(s.size);
    return sizes;
}

TEST(median_interval, is_the_closest_pair_of_order_statistics_with_binomial_coverage) {
    const std::vector<double> nineteen{19, 1, 18, 2, 17, 3, 16, 4, 15, 5,
                                       14, 6, 13, 7, 12, 8, 11, 9, 10};
    const std::optional<interval> values = median_interval(nineteen);
    ASSERT_TRUE(values);
    EXPECT_EQ(values->low, 5);
    EXPECT_EQ(values->high, 15);
    // The 5th and 15th of 19 cover the median 1 - 2 P(B <= 4) = 1 - 2 * 5036/2^19; asked for a
    // hair more, the interval widens to the 4th and 16th.
    const double coverage = 1.0 - 2.0 * 5036.0 / 524288.0;
    const std::optional<interval> held = median_interval(nineteen, coverage - 1e-12);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->low, 5);
    const std::optional<interval> wider = median_interval(nineteen, coverage + 1e-12);
    ASSERT_TRUE(wider);
    EXPECT_EQ(wider->low, 4);
    EXPECT_EQ(wider->high, 16);

    const std::optional<interval> six = median_interval({6, 1, 5, 2, 4, 3});  // 1 - 2/64 = 0.969
    ASSERT_TRUE(six);
    EXPECT_EQ(six->low, 1);
    EXPECT_EQ(six->high, 6);
    EXPECT_FALSE(
        median_interval({1, 2, 3, 4, 5}));  // 1 - 2/32 = 0.9375: even the extremes fall short
    EXPECT_FALSE(median_interval({}));
}

// Each case: a workload's times scaled by `factor` of the size, with uniform noise of +-`noise`
// in every round; the sizes it must name off the trend and the steps it must name.
struct trend_case {
    const char* name;
    std::function<double(std::uint32_t)> factor;
    double noise;
    std::vector<std::uint32_t> off;
    std::vector<std::uint32_t> steps;
};

constexpr std::uint32_t top = 1u << 20;

TEST(trend, names_spikes_and_bumps_off_the_trend_and_steps_as_the_growth) {
    const trend_case cases[] = {
        {"linear", unchanged, 0.03, {}, {}},
        {"noise", unchanged, 0.25, {}, {}},
        {"a steady spike below the threshold",
         [](std::uint32_t n) { return n == 256 ? 1.06 : 1.0; },
         0.005,
         {},
         {}},
        {"a spike", [](std::uint32_t n) { return n == 256 ? 1.22 : 1.0; }, 0.03, {256}, {}},
        {"a dip next to the largest",
         [](std::uint32_t n) { return n == top / 2 ? 0.8 : 1.0; },
         0.03,
         {top / 2},
         {}},
        {"the smallest fitted size",
         [](std::uint32_t n) { return n == 32 ? 1.3 : 1.0; },
         0.03,
         {32},
         {}},
        {"two neighbours slower by the same share",
         [](std::uint32_t n) { return n == 256 || n == 512 ? 1.33 : 1.0; },
         0.03,
         {256, 512},
         {}},
        {"three neighbours",
         [](std::uint32_t n) { return n >= 4096 && n <= 16384 ? 1.3 : 1.0; },
         0.03,
         {4096, 8192, 16384},
         {}},
        {"two spikes two apart",
         [](std::uint32_t n) { return n == 256    ? 1.3
                                      : n == 1024 ? 1.2
                                                  : 1.0; },
         0.03,
         {256, 1024},
         {}},
        {"every other size",
         [](std::uint32_t n) {
             return n >= 32 && (std::lround(std::log2(n)) - 5) % 2 == 0 ? 1.3 : 1.0;
         },
         0.03,
         {32, 128, 512, 2048, 8192, 32768, 131072, 524288},
         {}},
        {"a step up", [](std::uint32_t n) { return n >= 4096 ? 1.4 : 1.0; }, 0.03, {}, {4096}},
        {"a step down", [](std::uint32_t n) { return n >= 32768 ? 0.7 : 1.0; }, 0.03, {}, {32768}},
        {"a step near the top",
         [](std::uint32_t n) { return n >= top / 2 ? 1.4 : 1.0; },
         0.03,
         {},
         {top / 2}},
        {"the largest size slower",
         [](std::uint32_t n) { return n == top ? 1.4 : 1.0; },
         0.03,
         {},
         {top}},
        {"a spike beside a step",
         [](std::uint32_t n) { return (n >= 4096 ? 1.4 : 1.0) * (n == 16384 ? 1.25 : 1.0); },
         0.03,
         {16384},
         {4096}},
        {"a step up, then a smaller step down",
         [](std::uint32_t n) { return (n >= 4096 ? 1.4 : 1.0) * (n >= 65536 ? 0.88 : 1.0); },
         0.03,
         {},
         {4096, 65536}},
        {"a step beside a spike",
         [](std::uint32_t n) { return (n >= 16384 ? 1.4 : 1.0) * (n == 4096 ? 1.25 : 1.0); },
         0.03,
         {4096},
         {16384}},
    };
    for (const trend_case& c : cases) {
        const trend t = trend_of(sweep_sizes(), rounds_of(c.factor, c.noise));
        EXPECT_EQ(named(t), c.off) << c.name;
        EXPECT_EQ(stepped(t), c.steps) << c.name;
    }
}

TEST(trend, gives_each_departure_its_rounds_and_each_size_off_it_its_deviation) {
    const trend spike =
        trend_of(sweep_sizes(), rounds_of([](std::uint32_t n) { return n == 256 ? 1.22 : 1.0; }));
    const trend_point& p = spike.points[8];
    ASSERT_EQ(p.size, 256u);
    ASSERT_TRUE(p.ratio && p.deviation);
    EXPECT_NEAR(*p.deviation, 0.22, 0.03);
    EXPECT_EQ(p.ratio->rounds, 19u);
    EXPECT_GE(p.ratio->agreeing_rounds, 18u);
    EXPECT_FALSE(spike.points[4].ratio);  // 16: below the sizes judged
    EXPECT_TRUE(spike.points[5].ratio);   // 32: its ratio to 16 is judged

    const trend step =
        trend_of(sweep_sizes(), rounds_of([](std::uint32_t n) { return n >= 4096 ? 1.4 : 1.0; }));
    ASSERT_EQ(step.steps.size(), 1u);
    EXPECT_NEAR(step.steps[0].change, 0.4, 0.05);
    EXPECT_EQ(step.steps[0].rounds, 19u);
}

TEST(trend, takes_a_share_of_the_rounds_at_its_value_as_agreeing) {
    // The spike in exactly three of four rounds: 75%, the share the rule asks for, names it.
    std::vector<std::vector<double>> rounds =
        rounds_of([](std::uint32_t n) { return n == 256 ? 1.3 : 1.0; }, 0.0, 4);
    rounds[3] = rounds_of(unchanged, 0.0, 1)[0];
    EXPECT_EQ(named(trend_of(sweep_sizes(), rounds)), std::vector<std::uint32_t>{256});
    rounds[2] = rounds[3];  // in two of four: not named
    EXPECT_EQ(named(trend_of(sweep_sizes(), rounds)), std::vector<std::uint32_t>{});
}

TEST(trend, puts_a_bump_off_by_the_departures_that_bound_it_not_by_the_small_ones_within) {
    // 4096 and 8192 lie 30% above the trend and 16384 35%: the ratio at 16384 departs by 4%,
    // too little to count, so the bump is the 30% its first ratio rose, at each of its sizes.
    const auto factor = [](std::uint32_t n) {
        return n == 16384 ? 1.35 : n >= 4096 && n < 16384 ? 1.3 : 1.0;
    };
    const trend bump = trend_of(sweep_sizes(), rounds_of(factor, 0.0));
    ASSERT_EQ(named(bump), (std::vector<std::uint32_t>{4096, 8192, 16384}));
    ASSERT_FALSE(bump.points[14].ratio->large);  // 16384 over 8192
    for (const std::size_t i : {12, 13, 14}) {
        EXPECT_NEAR(bump.points[i].deviation.value(), 0.3, 1e-9) << bump.points[i].size;
    }
}

TEST(trend, pairs_two_departures_whose_sum_is_exactly_the_compensation_share_of_the_larger) {
    // 4096 and 8192 lie 30% above the trend, and from 16384 up every size lies sqrt(1.3) above
    // it: the ratio at 16384 falls back by half of what the one at 4096 rose, exactly in floating
    // point with the bump one unit in the last place above 1.3.
    const double bump = std::nextafter(1.3, 2.0);
    const double after = std::sqrt(bump);
    const auto factor = [=](std::uint32_t n) {
        return n >= 16384 ? after : n >= 4096 ? bump : 1.0;
    };
    const trend t = trend_of(sweep_sizes(), rounds_of(factor, 0.0));
    const double rise = t.points[12].ratio.value().log_excess;
    const double fall = t.points[14].ratio.value().log_excess;
    ASSERT_EQ(std::abs(rise + fall), limits.trend_compensation * rise) << rise << " " << fall;
    EXPECT_EQ(named(t), (std::vector<std::uint32_t>{4096, 8192}));
    EXPECT_EQ(stepped(t), std::vector<std::uint32_t>{});
}

TEST(trend, takes_the_threshold_on_the_ratio_not_on_its_log) {
    // 10.2% is past the 10% threshold, though its log, 0.097, is short of 0.10; 9% is short.
    const auto spike_of = [](double factor) {
        return named(
            trend_of(sweep_sizes(),
                     rounds_of([=](std::uint32_t n) { return n == 256 ? factor : 1.0; }, 0.0)));
    };
    EXPECT_EQ(spike_of(1.102), std::vector<std::uint32_t>{256});
    EXPECT_EQ(spike_of(1.0 / 1.102), std::vector<std::uint32_t>{256});
    EXPECT_EQ(spike_of(1.09), std::vector<std::uint32_t>{});
}

TEST(trend, leaves_out_rounds_without_a_positive_time) {
    std::vector<std::vector<double>> rounds = rounds_of(unchanged);
    rounds[3][10] = 0.0;
    rounds[4][10] = -1.0;
    rounds[5].resize(10);  // sizes from 1024 up missing
    const trend t = trend_of(sweep_sizes(), rounds);
    EXPECT_EQ(t.points[9].ratio->rounds, 19u);   // 512 over 256: all there
    EXPECT_EQ(t.points[10].ratio->rounds, 16u);  // 1024 over 512: three rounds out
    EXPECT_EQ(t.points[11].ratio->rounds, 16u);  // 2048 over 1024: the same three
    EXPECT_EQ(t.points[12].ratio->rounds, 18u);  // 4096 over 2048: only the short round
}

TEST(growth, linear_workload_grows_as_n_to_the_one_with_a_narrow_interval) {
    const std::optional<growth_fit> fit = bootstrap_growth(sweep_sizes(), rounds_of(unchanged));
    ASSERT_TRUE(fit);
    EXPECT_NEAR(fit->exponent, 1.0, 0.005);
    ASSERT_TRUE(fit->low && fit->high);
    EXPECT_LT(*fit->low, fit->exponent);
    EXPECT_GT(*fit->high, fit->exponent);
    EXPECT_LT(*fit->high - *fit->low, 0.01);
    EXPECT_NEAR(*fit->high - fit->exponent, fit->exponent - *fit->low, 1e-12);  // centred on it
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
    std::vector<std::uint32_t> off = named(trend_of(sweep_sizes(), rounds));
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
    // Six sizes remain, and a line takes two parameters, hence 4 degrees of freedom. The 5.0 ms at
    // size 16 is far off the line and would upset the exponent if it were fitted.
    const std::optional<growth_fit> fit = fit_growth(sizes, ms);
    ASSERT_TRUE(fit && fit->low && fit->high);
    EXPECT_NEAR(fit->exponent, 1.0018261128, 1e-9);
    EXPECT_NEAR(*fit->low, 0.9783847156, 1e-6);
    EXPECT_NEAR(*fit->high, 1.0252675101, 1e-6);
    EXPECT_EQ(growth_line(*fit),
              "the time per pass grows as N^1.002 (95% CI 0.978-1.025) from 32 to 1024 items");

    // With 128 dropped for its zero time, two points fix the line exactly: log2(0.02 / 0.01) /
    // log2(64 / 32) = 1. No degree of freedom is left for an interval, so the text omits it.
    const std::optional<growth_fit> two = fit_growth({32, 64, 128}, {0.01, 0.02, 0.0});
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->exponent, 1.0, 1e-12);
    EXPECT_FALSE(two->low);
    EXPECT_EQ(growth_line(*two), "the time per pass grows as N^1.000 from 32 to 64 items");
    // One usable time gives no slope, so there is no fit at all.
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
    p.ratio = departure{0.2, 15, 19, true};
    EXPECT_EQ(off_trend_warning(p, 512),
              "the time at size 256 lies 22% above the trend of the sizes around it in 15 of 19 "
              "rounds; the ratios at 256 and 512 describe this size, not the growth");
    EXPECT_EQ(step_note({4096, 0.4, 19, 19}),
              "from 2048 to 4096 items the cost per item rises by 40% in 19 of 19 rounds and stays "
              "so: a step in the growth, which the fit keeps");
    p.deviation = -0.12;
    EXPECT_EQ(off_trend_warning(p, 512).substr(0, 38), "the time at size 256 lies 12% below th");
}

TEST(growth, bootstrap_leaves_the_sizes_off_the_trend_out_of_every_resample) {
    // A spike whose size changes wildly from round to round: refitted with it, the slopes would
    // scatter; without it they agree.
    std::vector<std::vector<double>> rounds = rounds_of(unchanged, 0.002);
    for (std::size_t k = 0; k < rounds.size(); ++k)
        rounds[k][8] *= 1.5 + static_cast<double>(k % 5);
    const auto fit = bootstrap_growth(sweep_sizes(), rounds, {256});
    ASSERT_TRUE(fit && fit->low && fit->high);
    EXPECT_LT(*fit->high - *fit->low, 0.002);
}

// Two rounds of a linear workload without noise, the second's times times N^`extra`: their
// slopes are 1 and 1 + extra.
std::vector<std::vector<double>> two_rounds_of_slopes(double extra) {
    std::vector<std::vector<double>> rounds = rounds_of(unchanged, 0.0, 2);
    for (std::size_t i = 0; i < rounds.back().size(); ++i) {
        rounds.back()[i] *= std::pow(static_cast<double>(sweep_sizes()[i]), extra);
    }
    return rounds;
}

TEST(growth, bootstrap_draws_every_round) {
    // Two rounds of different slopes: only a resample that draws the last differs from the
    // first, so an interval of zero width would mean the last is never drawn.
    const auto fit = bootstrap_growth(sweep_sizes(), two_rounds_of_slopes(0.2));
    ASSERT_TRUE(fit && fit->low && fit->high);
    EXPECT_GT(*fit->high - *fit->low, 1e-4);
}

TEST(growth, bootstrap_gives_no_interval_from_two_fitted_sizes) {
    const std::vector<std::uint32_t> sizes{16, 32, 64};
    const std::vector<std::vector<double>> rounds{
        {1.0, 2.0, 4.1}, {1.0, 2.1, 4.0}, {1.1, 2.0, 4.0}};
    const auto fit = bootstrap_growth(sizes, rounds);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->sizes, (std::vector<std::uint32_t>{32, 64}));
    EXPECT_FALSE(fit->low);
    EXPECT_FALSE(fit->high);
}

TEST(growth, bootstrap_interval_is_students_t_for_the_rounds_times_the_medians_spread) {
    // Two rounds whose slopes differ by d: the medians of resamples of two are the one slope, the
    // other, or their mean, a quarter, a quarter and a half of the time, so their standard
    // deviation is about d / sqrt(8), and the half-width t(1) = 12.71 times that, 4.49 d.
    const auto fit = bootstrap_growth(sweep_sizes(), two_rounds_of_slopes(0.02));
    ASSERT_TRUE(fit && fit->low && fit->high);
    EXPECT_NEAR(fit->exponent, 1.01, 1e-9);  // the median of 1 and 1.02
    EXPECT_NEAR((*fit->high - fit->exponent) / 0.02, 4.49, 0.3);
}

// Rounds whose slopes are 1 plus these, exactly.
std::vector<std::vector<double>> rounds_of_slopes(const std::vector<double>& extras) {
    std::vector<std::vector<double>> rounds = rounds_of(unchanged, 0.0, extras.size());
    for (std::size_t k = 0; k < rounds.size(); ++k) {
        for (std::size_t i = 0; i < rounds[k].size(); ++i) {
            rounds[k][i] *= std::pow(static_cast<double>(sweep_sizes()[i]), extras[k]);
        }
    }
    return rounds;
}

TEST(growth, names_the_round_furthest_from_the_median_in_robust_standard_deviations) {
    // Median 1.000; distances 0.002, 0.001, 0, 0.001, 0.002, 0.040: their median 0.0015.
    const auto fit = bootstrap_growth(
        sweep_sizes(), rounds_of_slopes({-0.002, -0.001, 0.0, 0.001, 0.002, 0.04, 0.0}));
    ASSERT_TRUE(fit && fit->furthest);
    EXPECT_EQ(fit->furthest->round, 6u);
    EXPECT_NEAR(fit->furthest->slope, 1.04, 1e-9);
    EXPECT_NEAR(fit->furthest->deviations, 0.04 / (1.4826 * 0.001), 1e-6);
}

TEST(growth, names_no_round_furthest_out_when_the_slopes_do_not_spread_or_are_too_few) {
    for (const std::vector<double>& extras :
         {std::vector<double>{0.0, 0.0, 0.0, 0.0}, std::vector<double>{0.0, 0.01}}) {
        const auto fit = bootstrap_growth(sweep_sizes(), rounds_of_slopes(extras));
        ASSERT_TRUE(fit);
        EXPECT_FALSE(fit->furthest) << extras.size() << " rounds";
    }
}

}  // namespace
