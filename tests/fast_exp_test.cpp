// The module's own exp against the C library's, which is correctly rounded
// or within 1 ulp on glibc: a bound of 2 ulp on our side leaves room for the
// reference's own error.
#include "atmosphere/fast_exp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Distance in units in the last place between two non-negative finite
// values: the difference of their bit patterns.
std::int64_t ulp_distance(float a, float b) {
    return std::abs(std::int64_t{std::bit_cast<std::int32_t>(a)} -
                    std::int64_t{std::bit_cast<std::int32_t>(b)});
}
std::int64_t ulp_distance(double a, double b) {
    const std::int64_t d = std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b);
    return d < 0 ? -d : d;
}

bool zero_or_normal(float v) { return v == 0.0f || std::isnormal(v); }
bool zero_or_normal(double v) { return v == 0.0 || std::isnormal(v); }

// A float's place in the order of all floats (negative floats' bit
// patterns grow towards -inf), and back.
std::int64_t float_order(float x) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    return bits & 0x80000000u ? -std::int64_t{bits & 0x7fffffffu} : std::int64_t{bits};
}
float float_at(std::int64_t order) {
    return order < 0 ? std::bit_cast<float>(std::uint32_t(-order) | 0x80000000u)
                     : std::bit_cast<float>(std::uint32_t(order));
}

// Every `stride`-th float from `from` up to `to`.
template <class Fn>
void sweep_floats(float from, float to, std::uint32_t stride, Fn fn) {
    for (std::int64_t i = float_order(from); i <= float_order(to); i += stride) fn(float_at(i));
}

// The same floats as sweep_floats, shared among the processor's cores: each
// thread sweeps a slice with a `Worst` of its own, and the worst of the
// slices' is returned. Worst has `see(float)` and `worse_than(Worst)`.
template <class Worst>
Worst sweep_floats_on_every_core(float from, float to, std::uint32_t stride) {
    const std::int64_t first = float_order(from);
    const std::int64_t steps = (float_order(to) - first) / stride + 1;
    const std::int64_t slices = std::max(1u, std::thread::hardware_concurrency());
    std::vector<Worst> worst(static_cast<std::size_t>(slices));
    std::vector<std::thread> threads;
    for (std::int64_t k = 0; k < slices; ++k) {
        threads.emplace_back([&, k] {
            const std::int64_t end = first + steps * (k + 1) / slices * stride;
            for (std::int64_t i = first + steps * k / slices * stride; i < end; i += stride)
                worst[std::size_t(k)].see(float_at(i));
        });
    }
    for (auto& t : threads) t.join();
    Worst all = worst[0];
    for (const Worst& w : worst)
        if (w.worse_than(all)) all = w;
    return all;
}

}  // namespace

TEST(FastExp, FloatWithinTwoUlpOverTheWholeNormalRange) {
    // About 1.5e8 arguments, every 7th float from the flush point to the
    // overflow point; the integrators only use the negative half.
    struct worst_error {
        std::int64_t ulp = 0;
        float x = 0.0f;
        void see(float at) {
            const std::int64_t d = ulp_distance(fast_expf(at), std::exp(at));
            if (d > ulp) {
                ulp = d;
                x = at;
            }
        }
        bool worse_than(const worst_error& other) const { return ulp > other.ulp; }
    };
    const worst_error worst =
        sweep_floats_on_every_core<worst_error>(fast_exp_detail::f_zero_below, 88.37f, 7);
    EXPECT_LE(worst.ulp, 2) << "at x = " << worst.x;
}

TEST(FastExp, DoubleWithinTwoUlpOverTheWholeNormalRange) {
    std::int64_t worst = 0;
    double worst_x = 0.0;
    auto check = [&](double x) {
        const std::int64_t d = ulp_distance(fast_exp(x), std::exp(x));
        if (d > worst) {
            worst = d;
            worst_x = x;
        }
    };
    // Evenly over [-708.396, 709.43] and densely near 0, where the
    // transmittances of thin paths live.
    constexpr int count = 20'000'000;
    const double lo = fast_exp_detail::d_zero_below;
    for (int i = 0; i <= count; ++i) check(lo + (709.43 - lo) * double(i) / double(count));
    for (int i = 0; i <= 2'000'000; ++i) check(-1.0 + double(i) * 1e-6);
    EXPECT_LE(worst, 2) << "at x = " << worst_x;
}

TEST(FastExp, ZeroGivesExactlyOne) {
    EXPECT_EQ(fast_expf(0.0f), 1.0f);
    EXPECT_EQ(fast_expf(-0.0f), 1.0f);
    EXPECT_EQ(fast_exp(0.0), 1.0);
    EXPECT_EQ(fast_exp(-0.0), 1.0);
}

TEST(FastExp, RangeEndsFlushToZeroOrOverflowCleanly) {
    constexpr float finf = std::numeric_limits<float>::infinity();
    constexpr double dinf = std::numeric_limits<double>::infinity();
    const float f_cut = fast_exp_detail::f_zero_below;
    const double d_cut = fast_exp_detail::d_zero_below;
    struct float_case {
        float x;
        float expected;
    };
    const float_case float_cases[] = {
        {-finf, 0.0f},
        {-1e30f, 0.0f},
        {-100.0f, 0.0f},
        {-88.0f, 0.0f},
        {std::nextafter(f_cut, -finf), 0.0f},
        {88.5f, finf},
        {1e30f, finf},
        {finf, finf},
    };
    for (const float_case& c : float_cases) {
        SCOPED_TRACE(c.x);
        const float v = fast_expf(c.x);
        EXPECT_EQ(v, c.expected);
        EXPECT_FALSE(std::signbit(v));
    }
    struct double_case {
        double x;
        double expected;
    };
    const double_case double_cases[] = {
        {-dinf, 0.0},  {-1e300, 0.0}, {-709.0, 0.0}, {std::nextafter(d_cut, -dinf), 0.0},
        {710.0, dinf}, {dinf, dinf},
    };
    for (const double_case& c : double_cases) {
        SCOPED_TRACE(c.x);
        const double v = fast_exp(c.x);
        EXPECT_EQ(v, c.expected);
        EXPECT_FALSE(std::signbit(v));
    }
    // At the flush point itself the result is the smallest normal number's
    // neighbourhood, never a denormal; every argument around it gives 0 or
    // a normal number.
    EXPECT_TRUE(std::isnormal(fast_expf(f_cut)));
    EXPECT_TRUE(std::isnormal(fast_exp(d_cut)));
    sweep_floats(-88.5f, -87.0f, 1,
                 [](float x) { ASSERT_TRUE(zero_or_normal(fast_expf(x))) << x; });
    for (int i = 0; i <= 100000; ++i) {
        const double x = -709.5 + 2.0 * double(i) / 100000.0;
        ASSERT_TRUE(zero_or_normal(fast_exp(x))) << x;
    }
    EXPECT_TRUE(std::isnan(fast_expf(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_TRUE(std::isnan(fast_exp(std::numeric_limits<double>::quiet_NaN())));
    // Towards the overflow end every result is either accurate or +inf, and
    // once +inf stays +inf: overflow comes from the exponent bits of 2^n,
    // not from a separate test.
    bool float_overflowed = false;
    sweep_floats(88.0f, 89.0f, 1, [&](float x) {
        const float v = fast_expf(x);
        if (v == finf) {
            float_overflowed = true;
        } else {
            ASSERT_FALSE(float_overflowed) << x;
            ASSERT_LE(ulp_distance(v, std::exp(x)), 2) << x;
        }
    });
    EXPECT_TRUE(float_overflowed);
    bool double_overflowed = false;
    for (int i = 0; i <= 100000; ++i) {
        const double x = 709.0 + double(i) / 100000.0;
        const double v = fast_exp(x);
        if (v == dinf) {
            double_overflowed = true;
        } else {
            ASSERT_FALSE(double_overflowed) << x;
            ASSERT_LE(ulp_distance(v, std::exp(x)), 2) << x;
        }
    }
    EXPECT_TRUE(double_overflowed);
}

TEST(FastExp, ArrayFormsMatchTheScalarFormBitForBit) {
    // Arguments across the range, including both ends and the flush point.
    std::vector<float> xf;
    for (int i = 0; i <= 4000; ++i) xf.push_back(-90.0f + 0.0225f * float(i));
    xf.push_back(0.0f);
    xf.push_back(fast_exp_detail::f_zero_below);
    xf.push_back(-std::numeric_limits<float>::infinity());
    while (xf.size() % 8 != 0) xf.push_back(-1.5f);
    for (std::size_t i = 0; i < xf.size(); i += 8) {
        float out8[8];
        float out4[8];
        fast_expf8(&xf[i], out8);
        fast_expf4(&xf[i], out4);
        fast_expf4(&xf[i + 4], out4 + 4);
        for (std::size_t k = 0; k < 8; ++k) {
            const float want = fast_expf(xf[i + k]);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out8[k]), std::bit_cast<std::uint32_t>(want))
                << xf[i + k];
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out4[k]), std::bit_cast<std::uint32_t>(want))
                << xf[i + k];
        }
    }
    std::vector<double> xd;
    for (int i = 0; i <= 4000; ++i) xd.push_back(-710.0 + 0.1775 * double(i));
    while (xd.size() % 4 != 0) xd.push_back(-0.25);
    for (std::size_t i = 0; i < xd.size(); i += 4) {
        double out[4];
        fast_exp4(&xd[i], out);
        for (std::size_t k = 0; k < 4; ++k) {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(out[k]),
                      std::bit_cast<std::uint64_t>(fast_exp(xd[i + k])))
                << xd[i + k];
        }
    }
}

TEST(FastExp, AnyCountFormsHandleTailsAndWorkInPlace) {
    // Counts around the block sizes, the 40 bands, and in place: only the
    // first `count` outputs are written.
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 41u}) {
        SCOPED_TRACE(count);
        std::vector<float> f(count + 1, 7.0f);
        std::vector<double> d(count + 1, 7.0);
        for (std::size_t i = 0; i < count; ++i) {
            f[i] = -0.37f * float(i);
            d[i] = -3.7 * double(i);
        }
        const std::vector<float> f_in = f;
        const std::vector<double> d_in = d;
        fast_expf_n(f.data(), f.data(), count);
        fast_exp_n(d.data(), d.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(f[i], fast_expf(f_in[i]));
            EXPECT_EQ(d[i], fast_exp(d_in[i]));
        }
        EXPECT_EQ(f[count], 7.0f);
        EXPECT_EQ(d[count], 7.0);
    }
}
