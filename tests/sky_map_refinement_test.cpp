// The adaptive fill of a sky map against the same map with every pixel
// integrated: interpolation may only stand in for the integrator where the
// sky is smooth enough for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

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
