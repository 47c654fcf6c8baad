// The adaptive fill of a sky map against the same map with every pixel
// integrated: interpolation may only stand in for the integrator where the
// sky is smooth enough for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "precompute/precompute_driver.h"
#include "precompute/sky_map_request.h"
#include "precompute/sky_task.h"
#include "support/atmosphere_fixture.h"

namespace {

constexpr std::uint32_t width = 192;
constexpr std::uint32_t height = 96;

// The map of rows [0, height) as one task renders it, with every pixel
// integrated beforehand or none.
std::vector<float> render(const skytest::precompute_sky& set_up, bool every_pixel) {
    std::vector<std::uint8_t> done(std::size_t(width) * height, 0);
    sky_task_state model{&set_up.model, set_up.random, done.data()};
    const sky_map_request request = sky_map_request_of_size(int(width), int(height));
    std::vector<float> map(std::size_t(width) * height * 3, 0.0f);
    if (every_pixel)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                render_pixel(model, request, map.data(), x, y);
    qorhost::scene scene;
    render_rows(model, *scene.get(), request, 0, height, map.data(), true);
    return map;
}

struct sky_case {
    const char* name;
    double sun_elevation_deg;
    double moon_elevation_deg;
    float turbidity;
};

}  // namespace

// Where corner colours agree within the refinement threshold (3 % of their
// sum plus 0.03) a block is interpolated. Against the map integrated at
// every pixel, the pixels then stay close, measured relative to their
// brightness plus the threshold's floor: today the worst pixel is 4 % (day)
// and 8.5 % (hazy low sun) off, the mean 0.26 % and 0.37 %. A tenfold looser
// threshold gives 58 % and 0.9 %. (The moonlit night lies wholly below the
// threshold's floor of 0.03 and is interpolated from the block corners.)
TEST(SkyMapRefinement, AdaptiveFillStaysCloseToEveryPixelIntegrated) {
    const sky_case cases[] = {{"day", 35.0, -30.0, 2.0f},
                              {"low sun, hazy", 4.0, -30.0, 6.0f},
                              {"moonlit night", -40.0, 30.0, 2.0f}};
    for (const sky_case& c : cases) {
        SCOPED_TRACE(c.name);
        skytest::sky_options o;
        o.sun_elevation_deg = c.sun_elevation_deg;
        o.moon_elevation_deg = c.moon_elevation_deg;
        o.turbidity = c.turbidity;
        skytest::precompute_sky sky(o);
        const std::vector<float> refined = render(sky, false);
        const std::vector<float> exact = render(sky, true);
        double worst = 0.0;
        double sum = 0.0;
        double floor = 0.0;
        for (std::size_t i = 0; i < exact.size(); i += 3) floor = std::max(floor, double(exact[i]));
        floor *= 1e-3;  // ignore what is black next to the brightest sky
        std::size_t counted = 0;
        for (std::size_t i = 0; i < exact.size(); i += 3) {
            const double e = double(exact[i]) + double(exact[i + 1]) + double(exact[i + 2]);
            const double r = double(refined[i]) + double(refined[i + 1]) + double(refined[i + 2]);
            const double error =
                std::fabs(r - e) / (e + 3.0 * floor + 0.03 * double(sky.model.scale));
            worst = std::max(worst, error);
            sum += error;
            ++counted;
        }
        const double mean = sum / double(counted);
        EXPECT_LT(worst, 0.15);
        EXPECT_LT(mean, 0.005);
    }
}

namespace {

// The caller's map of the driver (both refinement stages, rows mirrored)
// and the same map with every pixel integrated, mirrored alike.
struct driver_and_exact {
    std::vector<float> driver;
    std::vector<float> exact;
};

driver_and_exact render_both(const skytest::precompute_sky& sky) {
    const sky_map_request request = sky_map_request_of_size(int(width), int(height));
    driver_and_exact maps;
    maps.exact.assign(std::size_t(width) * height * 3, 0.0f);
    std::vector<std::uint8_t> done(std::size_t(width) * height, 0);
    sky_task_state model{&sky.model, sky.random, done.data()};
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            render_pixel(model, request, maps.exact.data(), x, y);
    qorhost::scene scene;
    render_rows(model, *scene.get(), request, 0, height, maps.exact.data(), false);
    mirror_rows(maps.exact.data(), width, 0, height);

    maps.driver.assign(maps.exact.size(), 0.0f);
    sky_generator random = sky.random;
    render_sky_map(sky.model, random, *scene.get(), request, maps.driver.data());
    return maps;
}

double pixel_brightness(const std::vector<float>& map, std::size_t x, std::size_t y) {
    const std::size_t i = 3 * (y * width + x);
    return double(map[i]) + double(map[i + 1]) + double(map[i + 2]);
}

}  // namespace

// Against twilight and night skies the absolute refinement floor (0.03
// before scaling) is coarse: with it alone most or all blocks of such a map
// are interpolated from their corners, which draws the Earth's shadow and the
// glow above it as 8x8 steps. Their maps are refined again against 1 % of
// their own brightest sky. Measured against the map with every pixel
// integrated, over the sky above the horizon and relative to the pixel's
// brightness plus 1 % of the brightest sky: the mean error of 8x8 block
// means (the steps; single pixels are noisy at twilight) and, at night, the
// worst pixel. Today (192x96): block means 0.0042, 0.0027, 0.0044 at sun
// -7, -10 and -13 degrees and 0.0017 at night, night's worst pixel 0.042;
// with the absolute floor alone 0.0064, 0.0066, 0.0060, 0.0044 and 0.68.
TEST(SkyMapRefinement, TwilightAndNightAreRefinedAgainstTheirOwnBrightness) {
    struct dim_case {
        const char* name;
        double sun_elevation_deg;
        double moon_elevation_deg;
        double block_mean_limit;
        double worst_pixel_limit;
    };
    const dim_case cases[] = {{"civil twilight, sun -7", -7.0, -30.0, 0.0053, 1e9},
                              {"nautical twilight, sun -10", -10.0, -30.0, 0.0045, 1e9},
                              {"nautical twilight, sun -13", -13.0, -30.0, 0.0052, 1e9},
                              {"moonlit night", -40.0, 30.0, 0.003, 0.2}};
    for (const dim_case& c : cases) {
        SCOPED_TRACE(c.name);
        skytest::sky_options o;
        o.sun_elevation_deg = c.sun_elevation_deg;
        o.moon_elevation_deg = c.moon_elevation_deg;
        skytest::precompute_sky sky(o);
        const driver_and_exact maps = render_both(sky);
        const std::size_t sky_rows = height / 2;
        double brightest = 0.0;
        for (std::size_t y = 0; y < sky_rows; ++y)
            for (std::size_t x = 0; x < width; ++x)
                brightest = std::max(brightest, pixel_brightness(maps.exact, x, y));
        ASSERT_GT(brightest, 0.0);
        const double floor = 0.01 * brightest;
        ASSERT_LT(floor, 0.03 * double(sky.model.scale));  // below the absolute floor

        double worst = 0.0;
        for (std::size_t y = 0; y < sky_rows; ++y)
            for (std::size_t x = 0; x < width; ++x) {
                const double e = pixel_brightness(maps.exact, x, y);
                const double r = pixel_brightness(maps.driver, x, y);
                worst = std::max(worst, std::fabs(r - e) / (e + floor));
            }
        double block_sum = 0.0;
        std::size_t blocks = 0;
        for (std::size_t by = 0; by + 8 <= sky_rows; by += 8)
            for (std::size_t bx = 0; bx + 8 <= width; bx += 8) {
                double e = 0.0, r = 0.0;
                for (std::size_t y = by; y < by + 8; ++y)
                    for (std::size_t x = bx; x < bx + 8; ++x) {
                        e += pixel_brightness(maps.exact, x, y);
                        r += pixel_brightness(maps.driver, x, y);
                    }
                block_sum += std::fabs(r - e) / (e + 64.0 * floor);
                ++blocks;
            }
        EXPECT_LT(block_sum / double(blocks), c.block_mean_limit);
        EXPECT_LT(worst, c.worst_pixel_limit);
    }
}
