// A band task as the driver runs it: it clears its own rows' pixel_done
// bytes first, whatever an earlier map left in the block, and leaves every
// other row's bytes alone; it counts its exactly integrated pixels.
#include "precompute/sky_task.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "precompute/sky_map_request.h"
#include "records/skylight_params.h"

namespace {

TEST(SkyTask, ClearsOnlyItsOwnRowsOfADirtyDoneBlock) {
    constexpr std::uint32_t w = 64, h = 32;
    skylight_params block;
    std::memset(&block, 0, sizeof block);
    skylight_params_defaults(block);
    block.width = int(w);
    block.height = int(h);
    const double sun[3] = {-0.55, -0.35, 0.75};
    for (int c = 0; c < 3; ++c)
        block.sundir[c] = sun[c] / std::sqrt(0.55 * 0.55 + 0.35 * 0.35 + 0.75 * 0.75);
    sky_model model;
    sky_generator random;
    set_up_sky_model(model, random, block);
    const sky_map_request request = sky_map_request_of(block);
    qorhost::scene scene;

    // Rows 12 to 19 hold the horizon: blocks there are refined.
    constexpr std::uint32_t begin = 12, end = 20;
    const auto run_band = [&](std::uint8_t fill, std::vector<float>& map,
                              std::vector<std::uint8_t>& done) {
        map.assign(std::size_t(w) * h * 3, std::numeric_limits<float>::quiet_NaN());
        done.assign(std::size_t(w) * h, fill);
        sky_task_state copy{&model, random, done.data()};
        sky_task t;
        t.state = &copy;
        t.scene = scene.get();
        t.request = &request;
        t.row_begin = begin;
        t.row_end = end;
        t.map = map.data();
        t.clear_done = true;
        t.count_exact = true;
        EXPECT_TRUE(t.run());
        return t.exact_pixels;
    };
    std::vector<float> clean_map, dirty_map;
    std::vector<std::uint8_t> clean_done, dirty_done;
    const std::uint64_t clean_exact = run_band(0, clean_map, clean_done);
    const std::uint64_t dirty_exact = run_band(1, dirty_map, dirty_done);

    EXPECT_EQ(std::memcmp(clean_map.data(), dirty_map.data(), clean_map.size() * sizeof(float)), 0);
    std::uint64_t marked = 0;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            if (y >= begin && y < end) {
                ASSERT_EQ(clean_done[i], dirty_done[i]) << x << "," << y;
                marked += clean_done[i];
            } else {
                ASSERT_EQ(dirty_done[i], 1) << "row " << y << " outside the band was cleared";
            }
        }
    EXPECT_EQ(clean_exact, marked);
    EXPECT_EQ(dirty_exact, marked);
    // Refinement integrated more than the block corners, less than all.
    EXPECT_GT(marked, std::uint64_t(2 * (w / 8 + 1)));
    EXPECT_LT(marked, std::uint64_t(w) * (end - begin));
    sky_model_release(model);
}

}  // namespace
