// What the module does when the host heap is exhausted: every block it asks
// for is checked, the set-up that cannot get its memory stops and says
// "Out of memory!", nothing is half-published or leaked, and the
// precompute-only run ends with a failure status instead of writing a file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "atmosphere/sky_model.h"
#include "host/host.h"
#include "plugin/installers.h"
#include "plugin/module_build.h"
#include "plugin/sky_map_request_from_block.h"
#include "plugin/sky_model_from_block.h"
#include "plugin/sky_object.h"
#include "precompute/precompute_driver.h"
#include "records/host_heap.h"
#include "records/skylight_params.h"
#include "support/tool_runner.h"

namespace {

skylight_params small_map_block() {
    skylight_params block;
    std::memset(&block, 0, sizeof block);
    skylight_params_defaults(block);
    block.width = 16;
    block.height = 8;
    block.sundir[0] = -0.55;
    block.sundir[1] = -0.35;
    block.sundir[2] = 0.75;
    return block;
}

struct counted {
    static int alive;
    int value;
    explicit counted(int v) : value(v) { ++alive; }
    counted(const counted& other) noexcept : value(other.value) { ++alive; }
    ~counted() { --alive; }
};
int counted::alive = 0;

TEST(HostHeap, OwnersConstructAndReleaseInOnePlaceAndComeBackEmptyWhenExhausted) {
    const std::size_t live = qorhost::live_allocations();
    {
        auto one = host_unique<counted>::make(7);
        ASSERT_TRUE(one);
        EXPECT_EQ(one->value, 7);
        auto many = host_array<counted>::copies(5, counted(3));
        ASSERT_TRUE(many);
        EXPECT_EQ(many.size(), 5u);
        EXPECT_EQ(many[4].value, 3);
        EXPECT_EQ(counted::alive, 6);
        host_unique<counted> moved = std::move(one);
        EXPECT_FALSE(one);
        EXPECT_EQ(counted::alive, 6);
        EXPECT_EQ(qorhost::live_allocations(), live + 2);
    }
    EXPECT_EQ(counted::alive, 0);
    EXPECT_EQ(qorhost::live_allocations(), live);

    // Kept on purpose: release hands the block over, still allocated.
    auto kept = host_unique<counted>::make(1);
    counted* raw = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_EQ(qorhost::live_allocations(), live + 1);
    raw->~counted();
    qor_free(raw);

    {
        const auto exhausted = qorhost::heap_failure::after(0);
        EXPECT_FALSE(host_unique<counted>::make(1));
        EXPECT_FALSE(host_array<float>::uninitialised(3));
        EXPECT_FALSE(host_array<unsigned char>::zeroed(0));  // refused, not "empty"
        EXPECT_EQ(exhausted.refused(), 3u);
        EXPECT_EQ(counted::alive, 0);
    }
    // A request too large for size_t is refused without asking the heap.
    EXPECT_FALSE(host_array<double>::uninitialised(~std::size_t{0} / 4));
    EXPECT_EQ(qorhost::live_allocations(), live);
}

TEST(HeapFailure, ModuleBuildWithoutMemoryReportsAndPublishesNothing) {
    qorhost::scene scene;
    skylight_params block = small_map_block();
    qorhost::message_capture messages;
    int status = 0;
    {
        const auto exhausted = qorhost::heap_failure::after(0);
        status = the_skylight_installer().build(scene, &block);
    }
    EXPECT_EQ(status, build_failed);
    EXPECT_NE(messages.text(qorhost::severity::error).find("Out of memory!"), std::string::npos);
    EXPECT_EQ(scene.repository("skylight"), nullptr);
}

// The driver's working blocks one after another: the pixel marks, the task
// copies, and (file run) the map itself.
TEST(HeapFailure, MapRenderingStopsAtEachMissingBlockWithoutLeaking) {
    for (std::size_t granted = 0; granted < 2; ++granted) {
        SCOPED_TRACE(granted);
        skylight_params block = small_map_block();
        qorhost::scene scene;
        sky_model model;
        sky_generator random;
        ASSERT_TRUE(set_up_sky_model(model, random, block));
        const sky_generator before = random;
        const std::size_t live = qorhost::live_allocations();
        std::vector<float> map(16 * 8 * 3, -1.0f);
        qorhost::message_capture messages;
        bool rendered = true;
        {
            const auto exhausted = qorhost::heap_failure::after(granted);
            rendered =
                render_sky_map(model, random, *scene.get(), sky_map_request_of(block), map.data());
        }
        EXPECT_FALSE(rendered);
        EXPECT_NE(messages.text(qorhost::severity::error).find("Out of memory!"),
                  std::string::npos);
        // Stopped before the sun's disc drew anything.
        EXPECT_EQ(std::memcmp(random.state, before.state, sizeof before.state), 0);
        EXPECT_EQ(qorhost::live_allocations(), live);
        for (float v : map) ASSERT_EQ(v, -1.0f);  // nothing half-drawn
        sky_model_release(model);
    }
}

TEST(HeapFailure, SkyObjectWithoutMemoryLeavesTheMapAsItWas) {
    qorhost::scene scene;
    qorSky_core sky;
    std::vector<float> map(8 * 4 * 3, -2.0f);
    const std::size_t live = qorhost::live_allocations();
    qorhost::message_capture messages;
    for (std::size_t granted = 0; granted < 3; ++granted) {
        const auto exhausted = qorhost::heap_failure::after(granted);
        sky.compute_sky_map(scene, map.data(), 8, 4);
    }
    EXPECT_GE(messages.count(qorhost::severity::error), 3u);
    for (float v : map) ASSERT_EQ(v, -2.0f);
    EXPECT_EQ(sky.block.sun_spectrum, nullptr);
    EXPECT_EQ(qorhost::live_allocations(), live);
}

// The whole module build with `save` set, in a child process: the block copy,
// the spectral data, the pixel marks, the task copies and the map each
// missing in turn end the process with status 1 and leave no file.
TEST(HeapFailureDeathTest, PrecomputeOnlyRunWithoutMemoryEndsWithAFailureStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto path = skytest::death_test_folder() / "heap_failure_test_map.hdr";
    const std::string name = path.string();
    for (std::size_t granted = 1; granted < 5; ++granted) {
        SCOPED_TRACE(granted);
        std::filesystem::remove(path);
        EXPECT_EXIT(
            {
                qorhost::scene scene;
                skylight_params block = small_map_block();
                block.save = name.c_str();
                const auto exhausted = qorhost::heap_failure::after(granted);
                the_skylight_installer().build(scene, &block);
                std::_Exit(7);  // not reached: the build ends the process
            },
            ::testing::ExitedWithCode(1), "Out of memory!");
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

}  // namespace
