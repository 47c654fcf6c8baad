// The sky precomputation: row bands, block refinement and interpolation,
// scale and fade, the sun's disc, the mirror, and thread independence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/fast_sin_cos.h"
#include "precompute/precompute_driver.h"
#include "precompute/sky_map_file.h"
#include "precompute/sky_task.h"
#include "precompute/sun_disc.h"
#include "records/skylight_params.h"

namespace {

constexpr double pi = 3.14159265358979323846;
const float nanf_ = std::numeric_limits<float>::quiet_NaN();

// A set-up model for a block with the given sun direction and map size.
struct sky_fixture {
    skylight_params block{};
    sky_model model{};
    sky_generator random;
    qorhost::scene scene;

    sky_fixture(std::uint32_t w, std::uint32_t h, const double sundir[3], bool moon = false) {
        std::memset(&block, 0, sizeof block);
        skylight_params_defaults(block);
        block.width = int(w);
        block.height = int(h);
        const double n =
            std::sqrt(sundir[0] * sundir[0] + sundir[1] * sundir[1] + sundir[2] * sundir[2]);
        for (int c = 0; c < 3; ++c) block.sundir[c] = sundir[c] / n;
        block.moondir[0] = 0.0;
        block.moondir[1] = -0.6;
        block.moondir[2] = 0.8;
        block.add_moon = moon ? 1 : 0;
        block.moon_dist = 3e8f;
        block.moon_fraction = 1.0f;
    }
    void setup() { set_up_sky_model(model, random, block); }
    ~sky_fixture() { sky_model_release(model); }
    sky_fixture(const sky_fixture&) = delete;
    sky_fixture& operator=(const sky_fixture&) = delete;
};

constexpr double day_sun[3] = {-0.55, -0.35, 0.75};
constexpr double night_sun[3] = {0.3, 0.0, -0.95};     // far below: no sunlight at all
constexpr double twilight_sun[3] = {0.8, 0.3, -0.15};  // below the horizon, sky still lit

// Polar angle and azimuth of pixel (x, y) of a w x h map (unmirrored).
double pixel_theta(std::uint32_t y, std::uint32_t h) { return pi * (y + 0.5) / h; }
double pixel_phi(std::uint32_t x, std::uint32_t w) { return pi * (2.0 * x + 1.0) / w; }

TEST(SkyTaskBands, Height100StartsAsDocumented) {
    const std::pair<std::uint32_t, std::uint32_t> first[] = {{0, 1}, {1, 3}, {3, 4}, {4, 6}};
    for (int i = 0; i < 4; ++i) {
        const sky_row_band b = sky_task_band(i, 100);
        EXPECT_EQ(b.begin, first[i].first) << i;
        EXPECT_EQ(b.end, first[i].second) << i;
    }
    const sky_row_band last = sky_task_band(63, 100);
    EXPECT_EQ(last.begin, 98u);
    EXPECT_EQ(last.end, 100u);
}

TEST(SkyTaskBands, TileEveryHeightWithoutOverlap) {
    for (const std::uint32_t h : {0u, 1u, 2u, 37u, 63u, 64u, 65u, 100u, 1000u, 2047u, 8000u}) {
        SCOPED_TRACE(h);
        std::uint32_t next = 0;
        int empty = 0;
        for (int i = 0; i < sky_task_count; ++i) {
            const sky_row_band b = sky_task_band(i, h);
            EXPECT_EQ(b.begin, next) << "task " << i;
            EXPECT_LE(b.begin, b.end) << "task " << i;
            // floor(i h / 64) exactly
            EXPECT_EQ(b.begin, std::uint32_t(std::uint64_t(i) * h / 64)) << "task " << i;
            if (b.begin == b.end) ++empty;
            next = b.end;
        }
        EXPECT_EQ(next, h);
        if (h < 64) {
            EXPECT_EQ(empty, 64 - int(h));
        } else {
            EXPECT_EQ(empty, 0);
        }
    }
}

TEST(SkyTaskBlocks, SizeFollowsHeightNotWidth) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{1, 8},     {100, 8},   {1999, 8},
                                                             {2000, 16}, {3999, 16}, {4000, 32},
                                                             {7999, 32}, {8000, 64}, {20000, 64}};
    for (const auto& [h, b] : cases) EXPECT_EQ(sky_block_size(h), b) << h;
}

// The polynomial is good to about 1e-6 over the map's angles; the quadrant
// signs are what a careless reduction gets wrong.
TEST(FastSinCos, MatchesLibraryOverMapAngles) {
    float worst = 0.0f;
    for (int i = 0; i <= 200000; ++i) {
        const float x = float(2.0 * pi * i / 200000.0);
        const sin_cos_f sc = fast_sin_cos(x);
        worst = std::max(worst, std::fabs(sc.sin - float(std::sin(double(x)))));
        worst = std::max(worst, std::fabs(sc.cos - float(std::cos(double(x)))));
    }
    EXPECT_LT(worst, 2e-6f);
}

// --- refine_block on prepared corners (no integration when they agree) ---

struct block_map {
    std::uint32_t w, h;
    sky_map_request params{};
    std::vector<float> map;
    std::vector<std::uint8_t> done;
    sky_model model{};
    sky_task_state task{&model, {}, nullptr};

    block_map(std::uint32_t width, std::uint32_t height) : w(width), h(height) {
        params.width = int(w);
        params.height = int(h);
        params.inv_width = 1.0f / float(w);
        params.inv_height = 1.0f / float(h);
        map.assign(std::size_t(w) * h * 3, nanf_);
        done.assign(std::size_t(w) * h, 0);
        task.pixel_done = done.data();
    }
    float* at(std::uint32_t x, std::uint32_t y) { return &map[3 * (std::size_t(y) * w + x)]; }
    void set(std::uint32_t x, std::uint32_t y, float r, float g, float b) {
        float* p = at(x, y);
        p[0] = r;
        p[1] = g;
        p[2] = b;
        done[std::size_t(y) * w + x] = 1;
    }
};

TEST(RefineBlock, AgreeingCornersInterpolateBilinearly) {
    struct fill_case {
        const char* name;
        std::uint32_t x0, x1, y0, y1;
    };
    const fill_case cases[] = {{"square", 2, 10, 1, 9},
                               {"one row", 3, 11, 4, 4},
                               {"one column", 5, 5, 0, 8},
                               {"wide", 0, 13, 2, 5}};
    for (const fill_case& c : cases) {
        SCOPED_TRACE(c.name);
        block_map b(16, 12);
        // Brightnesses 3.0, 3.05, 3.02, 3.04: within 3 % + 0.03 of each other.
        float q00[3] = {1.0f, 1.5f, 0.5f}, q10[3] = {1.2f, 1.35f, 0.5f},
              q01[3] = {0.9f, 1.6f, 0.52f}, q11[3] = {1.1f, 1.44f, 0.5f};
        // A block of one row or one column has coinciding corners.
        if (c.y0 == c.y1) {
            std::copy(q00, q00 + 3, q01);
            std::copy(q10, q10 + 3, q11);
        }
        if (c.x0 == c.x1) {
            std::copy(q00, q00 + 3, q10);
            std::copy(q01, q01 + 3, q11);
        }
        b.set(c.x0, c.y0, q00[0], q00[1], q00[2]);
        b.set(c.x1, c.y0, q10[0], q10[1], q10[2]);
        b.set(c.x0, c.y1, q01[0], q01[1], q01[2]);
        b.set(c.x1, c.y1, q11[0], q11[1], q11[2]);
        // An interior pixel already integrated keeps its value.
        const std::uint32_t kx = (c.x0 + c.x1 + 1) / 2, ky = (c.y0 + c.y1 + 1) / 2;
        const bool keep = !((kx == c.x0 || kx == c.x1) && (ky == c.y0 || ky == c.y1));
        if (keep) b.set(kx, ky, 7.0f, 8.0f, 9.0f);

        refine_block(b.task, b.params, b.map.data(), c.x0, c.x1, c.y0, c.y1);

        for (std::uint32_t y = 0; y < b.h; ++y) {
            for (std::uint32_t x = 0; x < b.w; ++x) {
                const float* p = b.at(x, y);
                const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                if (!inside) {
                    EXPECT_TRUE(std::isnan(p[0])) << x << "," << y << " outside was written";
                    continue;
                }
                if (keep && x == kx && y == ky) {
                    EXPECT_EQ(p[0], 7.0f);
                    continue;
                }
                const double t = c.y1 == c.y0 ? 0.0 : double(y - c.y0) / (c.y1 - c.y0);
                const double s = c.x1 == c.x0 ? 0.0 : double(x - c.x0) / (c.x1 - c.x0);
                for (int k = 0; k < 3; ++k) {
                    const double want = (1 - s) * ((1 - t) * double(q00[k]) + t * double(q01[k])) +
                                        s * ((1 - t) * double(q10[k]) + t * double(q11[k]));
                    // single-precision arithmetic on values near 1
                    EXPECT_NEAR(p[k], want, 2e-6) << x << "," << y << " channel " << k;
                }
            }
        }
        // Interpolated pixels stay unmarked: only corners and the kept pixel.
        const auto marked = std::count(b.done.begin(), b.done.end(), 1);
        const std::set<std::pair<std::uint32_t, std::uint32_t>> corners = {
            {c.x0, c.y0}, {c.x1, c.y0}, {c.x0, c.y1}, {c.x1, c.y1}};
        EXPECT_EQ(marked, std::ptrdiff_t(corners.size()) + (keep ? 1 : 0));
    }
}

TEST(RefineBlock, BlocksWithoutInnerPixelsAreLeftAlone) {
    block_map b(4, 4);
    b.set(0, 0, 0.0f, 0.0f, 0.0f);
    b.set(1, 0, 100.0f, 100.0f, 100.0f);
    b.set(0, 1, 0.0f, 0.0f, 0.0f);
    b.set(1, 1, 50.0f, 0.0f, 0.0f);
    const std::vector<float> before = b.map;
    refine_block(b.task, b.params, b.map.data(), 0, 1, 0, 1);
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (std::isnan(before[i])) {
            EXPECT_TRUE(std::isnan(b.map[i]));
        } else {
            EXPECT_EQ(b.map[i], before[i]);
        }
    }
}

// Corners that disagree (brightness 0 against 300) are split: the five
// midpoint pixels are integrated, and the split goes on down to pixels.
TEST(RefineBlock, DisagreeingCornersAreSplitAndIntegrated) {
    sky_fixture f(32, 16, day_sun);
    f.setup();
    std::vector<float> map(32 * 16 * 3, nanf_);
    std::vector<std::uint8_t> done(32 * 16, 0);
    sky_task_state task{&f.model, f.random, done.data()};
    auto set = [&](std::uint32_t x, std::uint32_t y, float v) {
        for (int c = 0; c < 3; ++c) map[3 * (y * 32 + x) + std::size_t(c)] = v;
        done[y * 32 + x] = 1;
    };
    set(8, 0, 0.0f);
    set(16, 0, 0.0f);
    set(8, 8, 0.0f);
    set(16, 8, 100.0f);
    refine_block(task, sky_map_request_of(f.block), map.data(), 8, 16, 0, 8);
    for (const auto& [x, y] : {std::pair{12u, 4u}, {8u, 4u}, {16u, 4u}, {12u, 0u}, {12u, 8u}}) {
        EXPECT_EQ(done[y * 32 + x], 1) << x << "," << y;
        for (int c = 0; c < 3; ++c)
            EXPECT_TRUE(std::isfinite(map[3 * (y * 32 + x) + std::size_t(c)]));
    }
    // The fake 100 corner disagrees with its real neighbours all the way down.
    EXPECT_EQ(done[7 * 32 + 15], 1);
    for (std::uint32_t y = 0; y <= 8; ++y)
        for (std::uint32_t x = 8; x <= 16; ++x)
            EXPECT_TRUE(std::isfinite(map[3 * (y * 32 + x)])) << x << "," << y;
}

// --- render_rows on the real atmosphere ---

struct band_case {
    const char* name;
    std::uint32_t w, h, begin, end;
};

// Every pixel of the band gets a finite value, nothing outside it is
// touched (bands of different tasks share nothing), and the band's share of
// the height is added to the progress.
TEST(RenderRows, FillsExactlyTheBand) {
    const band_case cases[] = {{"one row, 201 wide", 201, 100, 3, 4},
                               {"rows 10..29, 201 wide", 201, 100, 10, 30},
                               {"horizon rows", 64, 32, 14, 18},
                               {"narrow", 3, 20, 0, 20},
                               {"empty band", 16, 8, 5, 5}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_fixture f(c.w, c.h, day_sun);
        f.setup();
        std::vector<float> map(std::size_t(c.w) * c.h * 3, nanf_);
        std::vector<std::uint8_t> done(std::size_t(c.w) * c.h, 0);
        sky_task_state task{&f.model, f.random, done.data()};
        qorhost::scene s;
        render_rows(task, *s.get(), sky_map_request_of(f.block), c.begin, c.end, map.data(), false);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            const bool in_band = y >= c.begin && y < c.end;
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const float* p = &map[3 * (std::size_t(y) * c.w + x)];
                for (int k = 0; k < 3; ++k) {
                    if (in_band) {
                        ASSERT_TRUE(std::isfinite(p[k]) && p[k] >= 0.0f) << x << "," << y;
                    } else {
                        ASSERT_TRUE(std::isnan(p[k])) << x << "," << y << " outside the band";
                        ASSERT_EQ(done[std::size_t(y) * c.w + x], 0);
                    }
                }
            }
        }
        // The last column is a block corner of its own (201 - 1 = 25 x 8).
        if (c.begin < c.end) {
            EXPECT_EQ(done[std::size_t(c.begin) * c.w + c.w - 1], 1);
        }
        EXPECT_NEAR(s.progress(), float(c.end - c.begin) / float(c.h), 1e-6);
    }
}

// A sky without light is uniform: only the corners of the B x B blocks are
// integrated, every other pixel interpolated.
TEST(RenderRows, UniformSkyIntegratesOnlyBlockCorners) {
    const band_case cases[] = {{"201 x 100 band", 201, 100, 20, 45},
                               {"one row", 40, 100, 7, 8},
                               {"band shorter than a block", 40, 100, 60, 63}};
    for (const band_case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_fixture f(c.w, c.h, night_sun);
        f.setup();
        std::vector<float> map(std::size_t(c.w) * c.h * 3, nanf_);
        std::vector<std::uint8_t> done(std::size_t(c.w) * c.h, 0);
        sky_task_state task{&f.model, f.random, done.data()};
        qorhost::scene s;
        render_rows(task, *s.get(), sky_map_request_of(f.block), c.begin, c.end, map.data(), true);

        const std::uint32_t B = sky_block_size(c.h);
        std::set<std::uint32_t> xs, ys;
        for (std::uint32_t x = 0; x < c.w; x += B) xs.insert(x);
        xs.insert(c.w - 1);
        for (std::uint32_t y = c.begin; y < c.end; y += B) ys.insert(y);
        ys.insert(c.end - 1);
        for (std::uint32_t y = 0; y < c.h; ++y) {
            for (std::uint32_t x = 0; x < c.w; ++x) {
                const bool corner = xs.count(x) != 0 && ys.count(y) != 0;
                EXPECT_EQ(done[std::size_t(y) * c.w + x], corner ? 1 : 0) << x << "," << y;
                if (y >= c.begin && y < c.end) {
                    EXPECT_EQ(map[3 * (std::size_t(y) * c.w + x)], 0.0f) << x << "," << y;
                }
            }
        }
    }
}

// Below the horizon the view path meets the ground: the pixel ends as the
// ground colour, faded by max(0, 1 - 2 sqrt|mu|) unless the caller's map
// keeps the ground (ground_mode).
TEST(RenderRows, GroundFadeByPath) {
    struct fade_case {
        const char* name;
        bool to_file;
        int ground_mode;
        bool fades;
    };
    const fade_case cases[] = {{"caller, ground kept", false, 1, false},
                               {"caller, no ground", false, 0, true},
                               {"file, ground flag ignored", true, 1, true},
                               {"file", true, 0, true}};
    const float ground[3] = {0.2f, 0.4f, 0.6f};
    const float scale = 0.05f;
    constexpr std::uint32_t w = 24, h = 64;
    for (const fade_case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_fixture f(w, h, day_sun);
        f.block.scale = scale;
        for (int k = 0; k < 3; ++k) {
            f.block.ground_rgb[k] = ground[k];
            f.block.ground_rgb_scaled[k] = ground[k] * (1.0f / scale);
        }
        f.block.ground_mode = c.ground_mode;
        f.setup();
        std::vector<float> map(std::size_t(w) * h * 3, nanf_);
        std::vector<std::uint8_t> done(std::size_t(w) * h, 0);
        sky_task_state task{&f.model, f.random, done.data()};
        qorhost::scene s;
        // Rows 33..63: every direction at least 1.4 degrees below the horizon.
        render_rows(task, *s.get(), sky_map_request_of(f.block), 33, 64, map.data(), c.to_file);
        bool saw_black = false, saw_partial = false;
        for (std::uint32_t y = 33; y < h; ++y) {
            const double mu = std::cos(pixel_theta(y, h));
            const double fade = c.fades ? std::max(0.0, 1.0 - 2.0 * std::sqrt(std::fabs(mu))) : 1.0;
            if (c.fades && mu <= -0.25) {
                EXPECT_EQ(fade, 0.0);
            }
            saw_black |= fade == 0.0;
            saw_partial |= fade > 0.0 && fade < 1.0;
            for (std::uint32_t x = 0; x < w; ++x) {
                for (int k = 0; k < 3; ++k) {
                    // interpolation of equal corners and the scale product in
                    // single precision
                    EXPECT_NEAR(map[3 * (std::size_t(y) * w + x) + std::size_t(k)],
                                double(ground[k]) * fade, 2e-6)
                        << x << "," << y;
                }
            }
        }
        if (c.fades) {
            EXPECT_TRUE(saw_black);
            EXPECT_TRUE(saw_partial);
        }
    }
}

// --- the sun's disc, drawn into an empty map ---

struct sun_map {
    std::uint32_t w, h;
    std::vector<float> map;
    sky_model model{};
    sky_generator random;
    sun_map(std::uint32_t width, std::uint32_t height, const double s[3], float k)
        : w(width), h(height), map(std::size_t(width) * height * 3, 0.0f) {
        const double n = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        for (int c = 0; c < 3; ++c) model.sundir[c] = float(s[c] / n);
        model._sun_irrad_rgb[0] = 1.0f;
        model._sun_irrad_rgb[1] = 2.0f;
        model._sun_irrad_rgb[2] = 3.0f;
        model.scale = 0.5f;
        model.sun_scale = k;
    }
    // Sum over pixels of value times the pixel's solid angle, per channel.
    std::array<double, 3> power() const {
        std::array<double, 3> p{};
        for (std::uint32_t y = 0; y < h; ++y) {
            const double omega =
                2.0 * pi / w * (std::cos(pi * y / h) - std::cos(pi * (y + 1.0) / h));
            for (std::uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    p[std::size_t(c)] +=
                        double(map[3 * (std::size_t(y) * w + x) + std::size_t(c)]) * omega;
        }
        return p;
    }
    float max_red() const {
        float m = 0.0f;
        for (std::size_t i = 0; i < map.size(); i += 3) m = std::max(m, map[i]);
        return m;
    }
    // Power-weighted mean direction of the lit pixels.
    std::array<double, 3> centroid() const {
        std::array<double, 3> d{};
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const double v = double(map[3 * (std::size_t(y) * w + x)]);
                const double t = pixel_theta(y, h), p = pixel_phi(x, w);
                d[0] += v * std::sin(t) * std::cos(p);
                d[1] += v * std::sin(t) * std::sin(p);
                d[2] += v * std::cos(t);
            }
        const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (double& c : d) c /= n;
        return d;
    }
    std::size_t lit() const {
        std::size_t n = 0;
        for (std::size_t i = 0; i < map.size(); i += 3) n += map[i] > 0.0f;
        return n;
    }
    double angle_to_sun(const std::array<double, 3>& d) const {
        double dot = 0.0;
        for (int c = 0; c < 3; ++c) dot += d[std::size_t(c)] * double(model.sundir[c]);
        return std::acos(std::min(1.0, dot));
    }
};

TEST(SunDisc, SubpixelAndGridSizes) {
    EXPECT_EQ(sun_caller_subpixels(200, 1.0f), 24u);
    EXPECT_EQ(sun_caller_subpixels(1023, 1.0f), 24u);
    EXPECT_EQ(sun_caller_subpixels(1024, 1.0f), 12u);
    EXPECT_EQ(sun_caller_subpixels(200, 2.0f), 14u);
    EXPECT_EQ(sun_caller_subpixels(200, 0.2f), 44u);  // 10 / max(k, 0.5) = 20
    EXPECT_EQ(sun_caller_grid_size(200, 1.0f, 24), 480u);
    EXPECT_EQ(sun_caller_grid_size(200, 2.0f, 14), std::uint64_t(std::sqrt(1000.0f) * 14.0f));
    EXPECT_EQ(sun_caller_grid_size(0, 1.0f, 24), 1u);
}

// The caller's disc sits at the sun direction and carries the sun's
// irradiance times scale; a fully covered pixel holds irradiance times scale
// over the enlarged disc's solid angle k^2 sun_dw.
TEST(SunDisc, CallerMapPositionPowerAndFullPixel) {
    struct disc_case {
        const char* name;
        std::uint32_t w, h;
        float k;
        std::uint32_t sun_x, sun_y;  // the sun is put at this pixel's centre
    };
    const disc_case cases[] = {{"2048 wide, k 1", 2048, 1024, 1.0f, 300, 420},
                               {"512 wide, k 2", 512, 256, 2.0f, 100, 120},
                               {"1024 wide, k 1.5, high sun", 1024, 512, 1.5f, 700, 60}};
    for (const disc_case& c : cases) {
        SCOPED_TRACE(c.name);
        const double t = pixel_theta(c.sun_y, c.h), p = pixel_phi(c.sun_x, c.w);
        const double s[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
        sun_map m(c.w, c.h, s, c.k);
        draw_sun_caller_map(m.model, m.random, c.w, c.h, m.map.data());

        const double pixel_angle = pi / c.h;
        EXPECT_LT(m.angle_to_sun(m.centroid()), 0.25 * pixel_angle);
        // The centre pixel is covered in full.
        const double full = double(m.model._sun_irrad_rgb[0]) * double(m.model.scale) /
                            (double(c.k) * double(c.k) * double(m.model.sun_dw));
        EXPECT_NEAR(m.map[3 * (std::size_t(c.sun_y) * c.w + c.sun_x)], full, 1e-5 * full);
        EXPECT_LE(m.max_red(), float(full * (1 + 1e-5)));
        // Covered cells overestimate the disc by about a cell along its rim:
        // the power lies between the sun's and 12 % more.
        const auto power = m.power();
        for (int ch = 0; ch < 3; ++ch) {
            const double want = double(m.model._sun_irrad_rgb[ch]) * double(m.model.scale);
            EXPECT_GT(power[std::size_t(ch)], 0.98 * want) << ch;
            EXPECT_LT(power[std::size_t(ch)], 1.12 * want) << ch;
        }
    }
}

// k = 2 on a map narrower than 1024: S = 14 and a fully covered pixel gets a
// quarter of what it gets with k = 1 (same map, same pixel).
TEST(SunDisc, DoubleSizeSunHasQuarterRadiance) {
    const std::uint32_t w = 1000, h = 500, x = 400, y = 200;
    const double t = pixel_theta(y, h), p = pixel_phi(x, w);
    const double s[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
    sun_map one(w, h, s, 1.0f), two(w, h, s, 2.0f);
    draw_sun_caller_map(one.model, one.random, w, h, one.map.data());
    draw_sun_caller_map(two.model, two.random, w, h, two.map.data());
    const std::size_t centre = 3 * (std::size_t(y) * w + x);
    // each value is a float sum of up to S^2 = 576 equal amounts
    EXPECT_NEAR(double(two.map[centre] / one.map[centre]), 0.25, 5e-5);
    EXPECT_GT(two.lit(), one.lit());
    // Both carry the sun's power (up to the rim of partly covered cells).
    for (const sun_map* m : {&one, &two}) {
        const double want = double(m->model._sun_irrad_rgb[0]) * double(m->model.scale);
        EXPECT_GT(m->power()[0], 0.98 * want);
        EXPECT_LT(m->power()[0], 1.12 * want);
    }
}

TEST(SunDisc, NothingBelowTheHorizonAndHalfOfAHalfSunkSun) {
    const double below[3] = {0.6, 0.2, -0.1};
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "caller");
        sun_map m(512, 256, below, 1.0f);
        if (file) {
            draw_sun_file_map(m.model, m.random, m.w, m.h, m.map.data());
        } else {
            draw_sun_caller_map(m.model, m.random, m.w, m.h, m.map.data());
        }
        EXPECT_EQ(m.lit(), 0u);
    }
    // Centred on the horizon and on the azimuth seam (east): only the upper
    // half is drawn, on both ends of the rows.
    const double east[3] = {1.0, 0.0, 0.0};
    sun_map half(2048, 1024, east, 1.0f);
    draw_sun_caller_map(half.model, half.random, half.w, half.h, half.map.data());
    bool first_col = false, last_col = false;
    for (std::uint32_t y = 0; y < half.h; ++y) {
        for (std::uint32_t x = 0; x < half.w; ++x) {
            if (half.map[3 * (std::size_t(y) * half.w + x)] > 0.0f) {
                EXPECT_LT(y, half.h / 2) << "sun drawn below the horizon";
                first_col |= x == 0;
                last_col |= x == half.w - 1;
            }
        }
    }
    EXPECT_TRUE(first_col);
    EXPECT_TRUE(last_col);
    const double want = 0.5 * double(half.model._sun_irrad_rgb[0]) * double(half.model.scale);
    EXPECT_GT(half.power()[0], 0.95 * want);
    EXPECT_LT(half.power()[0], 1.15 * want);
}

// An azimuth of -1e-20 becomes exactly 2 pi after adding 2 pi: the cell is
// the grid's last column, not one past it.
TEST(SunDisc, AzimuthRoundingToTwoPiStaysOnTheGrid) {
    const double s[3] = {0.99, -1e-20, std::sqrt(1.0 - 0.99 * 0.99)};
    const sun_disc_frame frame = make_sun_disc_frame(s);
    const sun_cell_grid grid{200, 100, 24};
    std::uint64_t cell = 0;
    ASSERT_TRUE(sun_disc_cell(frame, 0.0, 0.0, 0.0, grid, cell));
    const std::uint64_t columns = 24 * 200;
    EXPECT_EQ(cell % columns, columns - 1);
    EXPECT_LT(cell / columns, std::uint64_t(24 * 100));
}

TEST(SunDisc, FrameIsOrthonormal) {
    const double dirs[][3] = {{0, 0, 1},          {0, 0, -1}, {0.6, 0, -0.8},
                              {0.48, -0.6, 0.64}, {1, 0, 0},  {0.6, 0.8, -0.0}};
    auto dot = [](const double* a, const double* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    for (const auto& s : dirs) {
        SCOPED_TRACE(::testing::Message() << s[0] << "," << s[1] << "," << s[2]);
        const sun_disc_frame f = make_sun_disc_frame(s);
        EXPECT_NEAR(dot(f.b1, f.b1), 1.0, 1e-12);
        EXPECT_NEAR(dot(f.b2, f.b2), 1.0, 1e-12);
        EXPECT_NEAR(dot(f.b1, f.b2), 0.0, 1e-12);
        EXPECT_NEAR(dot(f.b1, s), 0.0, 1e-12);
        EXPECT_NEAR(dot(f.b2, s), 0.0, 1e-12);
    }
    // -0 takes the lower branch: b1 = (1 - a sx^2, -b, sx) with a = 1.
    const double minus_zero[3] = {0.6, 0.8, -0.0};
    const sun_disc_frame f = make_sun_disc_frame(minus_zero);
    EXPECT_DOUBLE_EQ(f.b1[2], 0.6);
    EXPECT_DOUBLE_EQ(f.b2[1], -1.0 + 0.64);
}

// The file's disc: 2 x 2 cells per pixel, each covered cell a quarter of
// the sun's radiance times scale, all near the sun direction.
TEST(SunDisc, FileMapCellsAreQuarterSteps) {
    const std::uint32_t w = 400, h = 200;
    const double t = pixel_theta(80, h), p = pixel_phi(123, w);
    const double s[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
    sun_map m(w, h, s, 3.0f);  // the file path ignores sun_scale
    draw_sun_file_map(m.model, m.random, w, h, m.map.data());
    ASSERT_GT(m.lit(), 0u);
    const double quarter = 0.25 * double(m.model.scale) / double(m.model.sun_dw);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const float* px = &m.map[3 * (std::size_t(y) * w + x)];
            if (px[0] == 0.0f) continue;
            const double steps = double(px[0]) / quarter;
            EXPECT_NEAR(steps, std::round(steps), 1e-5);
            EXPECT_GE(std::round(steps), 1.0);
            EXPECT_LE(std::round(steps), 4.0);
            EXPECT_NEAR(px[1], 2.0f * px[0], 1e-5 * double(px[1]));
            // within the disc radius plus a pixel's diagonal
            const double tt = pixel_theta(y, h), pp = pixel_phi(x, w);
            const std::array<double, 3> d = {std::sin(tt) * std::cos(pp),
                                             std::sin(tt) * std::sin(pp), std::cos(tt)};
            EXPECT_LT(m.angle_to_sun(d), 0.004649064 + 1.5 * pi / h);
        }
}

// --- whole maps through the driver ---

std::vector<std::uint8_t> read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path temp_path(const std::string& name) {
    return std::filesystem::temp_directory_path() /
           ("precompute_test_" + std::to_string(::getpid()) + "_" + name);
}

// A caller's map and a saved file of a twilight sky (no disc drawn, fading
// in both) differ only by the row mirror.
TEST(RenderSkyMap, CallerMapIsTheFileMapMirrored) {
    constexpr std::uint32_t w = 48, h = 24;
    sky_fixture caller(w, h, twilight_sun);
    caller.setup();
    std::vector<float> map(std::size_t(w) * h * 3, nanf_);
    render_sky_map(caller.model, caller.random, *caller.scene.get(),
                   sky_map_request_of(caller.block), map.data());

    const auto file_path = temp_path("file.hdr");
    sky_fixture saved(w, h, twilight_sun);
    saved.block.save = file_path.c_str();
    saved.setup();
    ASSERT_TRUE(save_sky_map(saved.model, saved.random, *saved.scene.get(),
                             sky_map_request_of(saved.block)));

    // Mirror the caller's map back and write it the same way.
    std::vector<float> unmirrored(map.size());
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                unmirrored[3 * (std::size_t(y) * w + x) + std::size_t(c)] =
                    map[3 * (std::size_t(y) * w + (w - 1 - x)) + std::size_t(c)];
    const auto check_path = temp_path("mirrored.hdr");
    ASSERT_TRUE(write_sky_map_file(check_path.c_str(), w, h, unmirrored.data()));
    const auto a = read_file(file_path), b = read_file(check_path);
    EXPECT_EQ(a, b);
    std::filesystem::remove(file_path);
    std::filesystem::remove(check_path);
    // The twilight sky is not trivially black.
    EXPECT_GT(*std::max_element(map.begin(), map.end()), 0.0f);
}

// Each task starts from its own copy with the same generator state, so the
// map does not depend on how many workers run the tasks or in what order.
TEST(RenderSkyMap, SameMapWithOneWorkerAndWithAll) {
    constexpr std::uint32_t w = 96, h = 48;
    auto render = [&](int workers, sky_map_stats& stats) {
        qorhost::set_worker_count(workers);
        sky_fixture f(w, h, day_sun);
        f.block.sun_scale = 1.0f;
        f.setup();
        std::vector<float> map(std::size_t(w) * h * 3, nanf_);
        render_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block), map.data(),
                       &stats);
        EXPECT_NEAR(f.scene.progress(), 1.0f, 1e-5f);
        return map;
    };
    sky_map_stats one{}, all{}, again{};
    const auto serial = render(1, one);
    const auto parallel = render(0, all);
    const auto parallel2 = render(3, again);
    qorhost::set_worker_count(0);
    ASSERT_EQ(serial.size(), parallel.size());
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(serial.data(), parallel2.data(), serial.size() * sizeof(float)), 0);
    EXPECT_EQ(one.exact_pixels, all.exact_pixels);
    EXPECT_EQ(one.pixels, std::uint64_t(w) * h);
    EXPECT_GT(one.exact_pixels, 0u);
    EXPECT_LT(one.exact_pixels, one.pixels);
    for (const float v : serial) ASSERT_TRUE(std::isfinite(v) && v >= 0.0f);
}

// The sun disc ends up where sundir points, after the mirror: column x of
// the caller's map holds the azimuth of column w - 1 - x.
TEST(RenderSkyMap, SunDiscAtSunDirectionAfterMirror) {
    constexpr std::uint32_t w = 128, h = 64;
    sky_fixture f(w, h, day_sun);
    f.setup();
    std::vector<float> map(std::size_t(w) * h * 3, 0.0f);
    render_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block), map.data());
    std::size_t brightest = 0;
    for (std::size_t i = 0; i < map.size(); i += 3)
        if (map[i] + map[i + 1] > map[brightest] + map[brightest + 1]) brightest = i;
    const std::uint32_t px = std::uint32_t(brightest / 3 % w),
                        py = std::uint32_t(brightest / 3 / w);
    const double t = pixel_theta(py, h), p = pixel_phi(w - 1 - px, w);
    const double d[3] = {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
    double dot = 0.0;
    for (int c = 0; c < 3; ++c) dot += d[c] * double(f.model.sundir[c]);
    EXPECT_LT(std::acos(std::min(1.0, dot)), 1.5 * pi / h);
}

// The driver finds the disc's cells on worker tasks and mirrors rows in the
// band tasks; the result is bit for bit the plain sequence: every band on
// its own copy of the model, a second refinement of every band on the same
// copy where the map's sky is dim (twilight), then the disc from the model's
// generator, then the mirror.
TEST(RenderSkyMap, MatchesBandsThenSunThenMirror) {
    for (const double* sun : {day_sun, twilight_sun}) {
        constexpr std::uint32_t w = 100, h = 50;
        sky_fixture f(w, h, sun);
        f.setup();
        sky_generator driver_random = f.random;
        std::vector<float> fast(std::size_t(w) * h * 3, nanf_);
        render_sky_map(f.model, driver_random, *f.scene.get(), sky_map_request_of(f.block),
                       fast.data());

        sky_generator ref = f.random;
        std::vector<float> plain(fast.size(), nanf_);
        std::vector<std::uint8_t> done(std::size_t(w) * h, 0);
        qorhost::scene s;
        const sky_map_request request = sky_map_request_of(f.block);
        std::vector<sky_task_state> copies(sky_task_count, {&f.model, ref, done.data()});
        float brightest = 0.0f;
        for (int i = 0; i < sky_task_count; ++i) {
            const sky_row_band b = sky_task_band(i, h);
            refine_rows(copies[std::size_t(i)], request, b.begin, b.end, plain.data(),
                        sky_refine_floor);
            brightest =
                std::max(brightest, brightest_sky_in_rows(request, b.begin, b.end, plain.data()));
        }
        const float second = sky_second_refine_floor(brightest);
        EXPECT_EQ(second > 0.0f, sun == twilight_sun);
        for (int i = 0; i < sky_task_count; ++i) {
            const sky_row_band b = sky_task_band(i, h);
            if (second > 0.0f)
                refine_rows(copies[std::size_t(i)], request, b.begin, b.end, plain.data(), second);
            finish_rows(copies[std::size_t(i)], *s.get(), request, b.begin, b.end, plain.data(),
                        false);
        }
        draw_sun_caller_map(f.model, ref, w, h, plain.data());
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w / 2; ++x)
                for (std::size_t c = 0; c < 3; ++c)
                    std::swap(plain[3 * (std::size_t(y) * w + x) + c],
                              plain[3 * (std::size_t(y) * w + (w - 1 - x)) + c]);
        EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0);
        // The generator ends where the sequential disc leaves it.
        EXPECT_EQ(std::memcmp(driver_random.state, ref.state, sizeof ref.state), 0);
    }
}

// A band task's record is a pointer to the one atmosphere, a generator of
// its own and the shared pixel marks: making one per task copies neither the
// parameters nor the spectral data.
static_assert(sizeof(sky_task_state) <= 32);
static_assert(sizeof(sky_task_state) < sizeof(sky_model) / 4);

// All tasks of a map read the same atmosphere, and none writes to it: after
// a map with multiple scattering (the most draws), caller's or file, the
// atmosphere and its spectral data are byte for byte as before.
TEST(RenderSkyMap, TasksLeaveTheSharedAtmosphereAsItWas) {
    const auto bytes = [](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        return std::vector<unsigned char>(b, b + n);
    };
    const std::string file = temp_path("shared_atmosphere.hdr").string();
    for (bool to_file : {false, true}) {
        SCOPED_TRACE(to_file ? "file" : "caller's map");
        constexpr std::uint32_t w = 48, h = 24;
        sky_fixture f(w, h, twilight_sun);
        f.block.multi = 1;
        f.block.num_scat = 2;
        f.block.save = to_file ? file.c_str() : nullptr;
        f.setup();
        const std::vector<unsigned char> atmosphere = bytes(&f.model, sizeof f.model);
        const std::vector<unsigned char> spectral =
            bytes(f.model._sky_spectral_data, sizeof(sky_spectral_data));
        const sky_generator start = f.random;
        std::vector<float> map(std::size_t(w) * h * 3, nanf_);
        if (to_file) {
            ASSERT_TRUE(
                save_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block)));
        } else {
            ASSERT_TRUE(render_sky_map(f.model, f.random, *f.scene.get(),
                                       sky_map_request_of(f.block), map.data()));
        }
        EXPECT_EQ(bytes(&f.model, sizeof f.model), atmosphere);
        EXPECT_EQ(bytes(f.model._sky_spectral_data, sizeof(sky_spectral_data)), spectral);
        // Only the sun's disc, drawn after the tasks were given their
        // copies, advances the caller's generator.
        EXPECT_NE(std::memcmp(start.state, f.random.state, sizeof start.state), 0);
    }
    std::filesystem::remove(file);
}

TEST(RenderSkyMap, EmptyMapsRenderNothingAndSaveAHeader) {
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 50}, {50, 0}, {0, 0}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const std::size_t live = qorhost::live_allocations();
        {
            sky_fixture f(w, h, day_sun);
            f.setup();
            float guard[3] = {-1.0f, -1.0f, -1.0f};
            render_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block), guard);
            EXPECT_EQ(guard[0], -1.0f);
            EXPECT_TRUE(std::isfinite(f.scene.progress()));
        }
        const auto path = temp_path("empty.hdr");
        {
            sky_fixture f(w, h, day_sun);
            f.block.save = path.c_str();
            f.setup();
            EXPECT_TRUE(
                save_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block)));
            EXPECT_TRUE(std::isfinite(f.scene.progress()));
        }
        EXPECT_EQ(read_file(path).size(), 64u);
        std::filesystem::remove(path);
        EXPECT_EQ(qorhost::live_allocations(), live);
    }
}

TEST(RenderSkyMap, NoSaveNameRendersNothing) {
    sky_fixture f(16, 8, day_sun);
    f.setup();
    qorhost::message_capture messages;
    EXPECT_TRUE(save_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block)));
    EXPECT_EQ(messages.text(qorhost::severity::note).find("Saving"), std::string::npos);
}

TEST(RenderSkyMap, UnwritableFileIsAFailure) {
    sky_fixture f(16, 8, day_sun);
    const std::string path = "/nonexistent-folder-for-sky-maps/sky.hdr";
    f.block.save = path.c_str();
    f.setup();
    qorhost::message_capture messages;
    EXPECT_FALSE(save_sky_map(f.model, f.random, *f.scene.get(), sky_map_request_of(f.block)));
    EXPECT_NE(messages.text(qorhost::severity::error).find(path), std::string::npos);
}

}  // namespace
