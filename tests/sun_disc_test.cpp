// The caller's sun disc at every sun size a host can ask for: pinned results
// for ordinary sizes, and bounded work with an exact disc for sizes whose
// disc spans much of the sky.
#include "precompute/sun_disc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "atmosphere/sky_model.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// A model with a unit sun direction and simple irradiances, over an empty
// map of the given size.
struct disc_map {
    std::uint32_t w, h;
    std::vector<float> map;
    sky_model model{};
    sky_generator random;
    disc_map(std::uint32_t width, std::uint32_t height, const double s[3], float k)
        : w(width), h(height), map(std::size_t(width) * height * 3, 0.0f) {
        const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        for (int c = 0; c < 3; ++c) model.sundir[c] = float(s[c] / n);
        model._sun_irrad_rgb[0] = 1.0f;
        model._sun_irrad_rgb[1] = 2.0f;
        model._sun_irrad_rgb[2] = 3.0f;
        model.scale = 0.5f;
        model.sun_scale = k;
    }
    float red(std::uint32_t x, std::uint32_t y) const { return map[3 * (std::size_t(y) * w + x)]; }
    // Angle between the centre of pixel (x, y) and the sun.
    double angle_to_sun(std::uint32_t x, std::uint32_t y) const {
        const double t = pi * (y + 0.5) / h, p = pi * (2.0 * x + 1.0) / w;
        const double d[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        double dot = 0.0;
        for (int c = 0; c < 3; ++c) dot += d[c] * double(model.sundir[c]);
        return std::acos(std::clamp(dot, -1.0, 1.0));
    }
};

// FNV-1a over the map's bytes and the generator's end state.
std::uint64_t fingerprint(const disc_map& m) {
    std::uint64_t hash = 14695981039346656037ull;
    const auto mix = [&hash](const void* data, std::size_t n) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            hash ^= bytes[i];
            hash *= 1099511628211ull;
        }
    };
    mix(m.map.data(), m.map.size() * sizeof(float));
    mix(m.random.state, sizeof m.random.state);
    return hash;
}

constexpr double day_sun[3] = {-0.55, -0.35, 0.75};
constexpr double low_sun[3] = {0.8, 0.3, 0.05};

// The discs of ordinary sun sizes, bit for bit as they have always been
// drawn (the fingerprints were taken before the wide-disc walk existed).
TEST(SunDiscPinned, OrdinarySizesDrawTheSameDisc) {
    struct size_case {
        std::uint32_t w, h;
        float k;
        const double* sun;
        std::uint64_t want;
    };
    const size_case cases[] = {
        {200, 100, 1.0f, day_sun, 6264416665399832640ull},
        {64, 32, 1.0f, day_sun, 8079511359278536968ull},
        {200, 100, 2.0f, day_sun, 1704676166311564511ull},
        {200, 100, 0.2f, low_sun, 16632140450573195133ull},
        {1024, 512, 1.5f, day_sun, 7649130557840904083ull},
        {512, 256, 5.0f, low_sun, 1729194610868611099ull},
        {100, 50, 7.3f, day_sun, 10943850179655920494ull},
        {256, 128, 20.0f, day_sun, 9395666853344095959ull},
        {256, 128, 20.0f, low_sun, 157230529762371418ull},
    };
    for (const size_case& c : cases) {
        disc_map m(c.w, c.h, c.sun, c.k);
        draw_sun_caller_map(m.model, m.random, c.w, c.h, m.map.data());
        EXPECT_EQ(fingerprint(m), c.want) << c.w << "x" << c.h << " k " << c.k;
    }
}

// A sun enlarged until its disc spans most of the sky: the disc is the cap
// of angular radius atan(r) around the sun, r the enlarged tangent-plane
// radius, cut at the horizon. The work no longer grows as the square of the
// size (10^4 used to take 24 GB for a 64 x 32 map); every pixel well inside
// the cap and above the horizon is fully covered, none well outside is
// touched, and no random number is drawn.
TEST(SunDiscWide, HugeSunsCoverTheirCapAndNothingElse) {
    struct wide_case {
        std::uint32_t w, h;
        float k;
        const double* sun;
    };
    const wide_case cases[] = {{64, 32, 1e4f, day_sun},     {64, 32, 1e3f, low_sun},
                               {200, 100, 300.0f, day_sun}, {48, 24, 50.0f, low_sun},
                               {2048, 1024, 1e6f, day_sun}, {64, 32, 3e38f, day_sun}};
    for (const wide_case& c : cases) {
        disc_map m(c.w, c.h, c.sun, c.k);
        const sun_caller_plan plan = plan_sun_caller_map(m.model, c.w, c.h);
        ASSERT_EQ(plan.coverage, sun_coverage::cap_walk) << c.k;
        const sky_generator before = m.random;
        draw_sun_caller_map(m.random, plan, m.map.data());
        EXPECT_EQ(std::memcmp(before.state, m.random.state, sizeof before.state), 0);

        const double cap = std::atan(double(sun_angular_radius_rad) * double(c.k));
        const double margin = 1.5 * pi / c.h;  // a pixel's diagonal, generously
        const std::uint32_t S = plan.grid.S;
        float full = 0.0f;  // S^2 additions of the per-cell amount
        for (std::uint32_t i = 0; i < S * S; ++i) full += plan.amount[0];
        std::size_t lit = 0;
        for (std::uint32_t y = 0; y < c.h; ++y)
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const float v = m.red(x, y);
                ASSERT_TRUE(std::isfinite(v));
                lit += v > 0.0f;
                const double a = m.angle_to_sun(x, y);
                const bool below = (y + 1.0) / c.h > 0.5;  // touches the horizon or lower
                if (below && y >= c.h / 2) {
                    EXPECT_EQ(v, 0.0f) << "below the horizon at " << x << "," << y;
                } else if (a > cap + margin) {
                    EXPECT_EQ(v, 0.0f) << "outside the cap at " << x << "," << y;
                } else if (a < cap - margin && !below) {
                    EXPECT_EQ(v, full) << "not fully covered at " << x << "," << y;
                }
            }
        if (full > 0.0f) {
            EXPECT_GT(lit, 0u) << c.k;
        }
    }
}

// Where both ways apply, the walk finds every cell the samples hit (they
// only hit cells that reach into the disc) and at most the rim's partly
// covered cells besides.
TEST(SunDiscWide, CapWalkCoversWhatTheSamplesFind) {
    struct both_case {
        std::uint32_t w, h;
        float k;
    };
    for (const double* sun : {day_sun, low_sun}) {
        for (const both_case c :
             {both_case{128, 64, 15.0f}, both_case{256, 128, 20.0f}, both_case{512, 256, 5.0f}}) {
            disc_map sampled(c.w, c.h, sun, c.k), walked(c.w, c.h, sun, c.k);
            sun_caller_plan plan = plan_sun_caller_map(sampled.model, c.w, c.h);
            ASSERT_EQ(plan.coverage, sun_coverage::stratified_samples);
            draw_sun_caller_map(sampled.random, plan, sampled.map.data());
            plan.coverage = sun_coverage::cap_walk;
            draw_sun_caller_map(walked.random, plan, walked.map.data());

            const double cap = std::atan(double(sun_angular_radius_rad) * double(c.k));
            std::size_t differ = 0, lit = 0;
            for (std::uint32_t y = 0; y < c.h; ++y)
                for (std::uint32_t x = 0; x < c.w; ++x) {
                    const float a = sampled.red(x, y), b = walked.red(x, y);
                    EXPECT_GE(b, a) << x << "," << y;
                    lit += b > 0.0f;
                    if (a == b) continue;
                    ++differ;
                    // a partly covered pixel at the rim or on the horizon
                    const bool rim = std::fabs(sampled.angle_to_sun(x, y) - cap) < 1.5 * pi / c.h;
                    EXPECT_TRUE(rim || y + 1 == c.h / 2) << x << "," << y;
                }
            EXPECT_GT(lit, 5u);
            // The samples miss at most a few rim cells.
            EXPECT_LE(differ, std::max<std::size_t>(2, lit / 4))
                << c.w << "x" << c.h << " k " << c.k;
        }
    }
}

// Sizes and directions a host can hand over that describe no disc: nothing
// is drawn, nothing becomes not-a-number, no random number is drawn.
TEST(SunDiscWide, NoDiscForUnusableSizesOrDirections) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct bad_case {
        float k;
        double sun[3];
    };
    const bad_case cases[] = {{0.0f, {0.0, 0.0, 1.0}}, {-2.0f, {0.0, 0.0, 1.0}},
                              {nan, {0.0, 0.0, 1.0}},  {inf, {0.0, 0.0, 1.0}},
                              {1.0f, {0.0, 0.0, 0.0}}, {1.0f, {double(nan), 0.0, 1.0}}};
    for (const bad_case& c : cases) {
        disc_map m(64, 32, day_sun, c.k);
        for (int i = 0; i < 3; ++i) m.model.sundir[i] = float(c.sun[i]);
        const sky_generator before = m.random;
        draw_sun_caller_map(m.model, m.random, 64, 32, m.map.data());
        EXPECT_EQ(std::memcmp(before.state, m.random.state, sizeof before.state), 0);
        for (const float v : m.map) ASSERT_EQ(v, 0.0f) << "k " << c.k;
    }
}

// The cells the caller's disc finds are exactly those of the plain loop it
// stands for, every stratum's two numbers drawn and its sample placed by
// sun_disc_cell, and the generator ends where that loop leaves it: with
// the disc in one band and split into bands, for suns high and low, half
// sunk, on the azimuth seam, near the zenith, and for small and large sun
// sizes (which move the inner disc whose strata draw no sample).
TEST(SunDiscCells, SameCellsAsEverySampleDrawnInTurn) {
    struct cells_case {
        std::uint32_t w, h;
        float k;
        double sun[3];
    };
    const cells_case cases[] = {
        {512, 256, 1.0f, {-0.55, -0.35, 0.75}}, {512, 256, 1.0f, {0.8, 0.3, 0.05}},
        {512, 256, 1.0f, {0.8, 1e-7, 0.6}},     {512, 256, 1.0f, {0.999, 0.0, 0.004}},
        {512, 256, 1.0f, {0.02, 0.03, 1.0}},    {200, 100, 1.0f, {0.3, -0.2, 0.1}},
        {1024, 512, 1.0f, {-0.1, 0.9, 0.4}},    {300, 150, 0.2f, {0.5, 0.5, 0.7}},
        {256, 128, 3.0f, {0.6, -0.64, 0.48}},   {256, 128, 20.0f, {-0.2, 0.4, 0.9}},
        {64, 32, 1.0f, {0.4, 0.1, 0.2}},        {2048, 1024, 1.0f, {0.2, -0.7, 0.3}},
        {4096, 2048, 1.0f, {0.5, 0.4, 0.6}},    {32, 16, 1.0f, {0.3, 0.5, 0.6}},
    };
    for (const cells_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " k " << c.k << " sun " << c.sun[0]
                                        << "," << c.sun[1] << "," << c.sun[2]);
        disc_map m(c.w, c.h, c.sun, c.k);
        const sun_caller_plan plan = plan_sun_caller_map(m.model, c.w, c.h);
        ASSERT_EQ(plan.coverage, sun_coverage::stratified_samples);

        std::vector<std::uint64_t> want;
        sky_generator loop;
        const double n = double(plan.N);
        for (std::uint64_t i = 0; i < plan.N; ++i)
            for (std::uint64_t j = 0; j < plan.N; ++j) {
                const float xi1 = sky_model_uniform(loop);
                const float xi2 = sky_model_uniform(loop);
                const double X = 2.0 * (double(j) + double(xi1)) / n - 1.0;
                const double Y = 2.0 * (double(i) + double(xi2)) / n - 1.0;
                std::uint64_t cell = 0;
                if (X * X + Y * Y <= 1.0 &&
                    sun_disc_cell(plan.frame, plan.r, X, Y, plan.grid, cell))
                    want.push_back(cell);
            }
        std::sort(want.begin(), want.end());
        want.erase(std::unique(want.begin(), want.end()), want.end());
        ASSERT_GT(want.size(), 0u);

        for (const std::size_t bands : {std::size_t(1), std::size_t(7), std::size_t(48)}) {
            sky_generator random;
            std::vector<sun_cells_task> tasks;
            split_sun_caller_map(random, plan, bands, tasks);
            EXPECT_EQ(std::memcmp(random.state, loop.state, sizeof loop.state), 0);
            std::vector<std::uint64_t> got;
            for (sun_cells_task& t : tasks) {
                t.run();
                got.insert(got.end(), t.cells.begin(), t.cells.end());
            }
            std::sort(got.begin(), got.end());
            got.erase(std::unique(got.begin(), got.end()), got.end());
            EXPECT_EQ(got, want) << bands << " bands";
        }
        // The one-band path on the calling thread ends where the loop does.
        draw_sun_caller_map(m.random, plan, m.map.data());
        EXPECT_EQ(std::memcmp(m.random.state, loop.state, sizeof loop.state), 0);
    }
}

// The tabulated cell finder against the acos and atan2 of sun_disc_cell,
// on samples spread over the disc and on samples aimed at the edges of rows
// and columns themselves (and a hair to either side), for suns high, low,
// on the azimuth seam, next to the zenith, and on grids of millions of
// columns.
TEST(SunCellFinder, FindsTheCellsOfTheExactAngles) {
    struct finder_case {
        double sun[3];
        double r;
        std::uint32_t w, h, S;
        bool tabulated;
    };
    const double r1 = double(sun_angular_radius_rad);
    const finder_case cases[] = {
        {{-0.55, -0.35, 0.75}, r1, 512, 256, 24, true},
        {{0.8, 0.3, 0.05}, r1, 1024, 512, 12, true},
        {{0.8, 1e-7, 0.6}, r1, 512, 256, 24, true},  // azimuth seam
        {{0.8, -1e-7, 0.6}, 2.0 * r1, 2048, 1024, 7, true},
        {{0.999, 0.0, 0.004}, r1, 4096, 2048, 12, true},  // half sunk
        {{-0.3, 0.8, 0.2}, 20.0 * r1, 256, 128, 4, true},
        {{1e-3, 2e-3, 1.0}, r1, 512, 256, 24, false},                // next to the zenith
        {{0.6, -0.64, 0.48}, r1 / 40.0, 1000000, 500000, 12, true},  // cells of 0.5 urad
        {{0.6, -0.64, 0.48}, r1, 89478485, 44739242, 12, false},     // too many to tabulate
    };
    for (const finder_case& c : cases) {
        const double n = std::sqrt(c.sun[0] * c.sun[0] + c.sun[1] * c.sun[1] + c.sun[2] * c.sun[2]);
        const double s[3] = {c.sun[0] / n, c.sun[1] / n, c.sun[2] / n};
        const sun_disc_frame frame = make_sun_disc_frame(s);
        const sun_cell_grid grid{c.w, c.h, c.S};
        sun_cell_finder finder(frame, c.r, grid);
        ASSERT_EQ(finder.tabulated(), c.tabulated) << c.w << "x" << c.h;

        std::size_t compared = 0, mismatched = 0;
        const auto compare = [&](double X, double Y) {
            std::uint64_t want = 0, got = 0;
            const bool want_ok = sun_disc_cell(frame, c.r, X, Y, grid, want);
            const bool got_ok = finder.cell(X, Y, got);
            ++compared;
            if (want_ok != got_ok || (want_ok && want != got)) {
                if (++mismatched < 5) {
                    ADD_FAILURE() << c.w << "x" << c.h << " at " << X << ", " << Y << ": " << want
                                  << " against " << got;
                }
            }
        };
        // A jittered grid over the disc, as the stratified samples fall.
        std::uint32_t state = 2463534242u;
        const auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return double(state) * 2.3283064365386963e-10;
        };
        constexpr int strata = 300;
        for (int i = 0; i < strata; ++i)
            for (int j = 0; j < strata; ++j)
                compare(2.0 * (j + next()) / strata - 1.0, 2.0 * (i + next()) / strata - 1.0);

        // Disc points whose directions lie on a row or column edge: the
        // tangent-plane point of a direction t is t / (t . s) - s.
        const auto aim = [&](double theta, double phi) {
            const double t[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            const double ts = t[0] * s[0] + t[1] * s[1] + t[2] * s[2];
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = t[k] / ts - s[k];
            const double X = (p[0] * frame.b1[0] + p[1] * frame.b1[1] + p[2] * frame.b1[2]) / c.r;
            const double Y = (p[0] * frame.b2[0] + p[1] * frame.b2[1] + p[2] * frame.b2[2]) / c.r;
            for (const double e : {0.0, 1e-15, -1e-15, 1e-12, -1e-12, 1e-9, -1e-9})
                if ((X + e) * (X + e) + Y * Y <= 1.0) compare(X + e, Y);
        };
        const double rows = double(c.S) * c.h, columns = double(c.S) * c.w;
        const double polar = std::acos(s[2]);
        double azimuth = std::atan2(s[1], s[0]);
        const double reach = 1.2 * std::atan(c.r);
        // (At most a few thousand edges of each kind around the sun.)
        const double first_row = std::max(std::floor((polar - reach) * rows / pi),
                                          std::floor(polar * rows / pi) - 1024.0);
        for (double k = first_row;
             k <= std::min(std::ceil((polar + reach) * rows / pi), first_row + 2048.0); k += 1.0) {
            for (int q = -8; q <= 8; ++q) aim(pi * k / rows, azimuth + q * c.r / 8.0);
        }
        if (azimuth < 0.0) azimuth += 2.0 * pi;
        const double spread = polar > 0.05 ? reach / std::sin(polar) : pi;
        const double first = std::max(std::floor((azimuth - spread) * columns / (2.0 * pi)),
                                      std::floor(azimuth * columns / (2.0 * pi)) - 1024.0);
        for (double k = first;
             k <= first + std::min(2.0 * spread * columns / (2.0 * pi) + 2.0, 2048.0); k += 1.0) {
            for (int q = -8; q <= 8; ++q) aim(polar + q * c.r / 8.0, 2.0 * pi * k / columns);
        }
        EXPECT_EQ(mismatched, 0u) << c.w << "x" << c.h << " of " << compared;
    }
}

}  // namespace
