// Jumping the generator ahead against drawing one number at a time.
#include "precompute/generator_jump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "atmosphere/sky_model.h"

namespace {

TEST(GeneratorJump, LandsWhereDrawingLands) {
    // From the seed and from a state well into the sequence; counts around
    // the polynomial's degree and where jumping takes over from drawing, odd
    // and even, and into the millions.
    sky_generator later;
    for (int i = 0; i < 12345; ++i) sky_model_next(later);
    const std::uint64_t counts[] = {0,    1,    2,    127,  128,   129,        255,    256,
                                    1000, 4095, 4096, 4097, 65537, 1536 * 768, 3000001};
    for (const sky_generator& start : {sky_generator{}, later}) {
        sky_generator drawn = start;
        std::uint64_t done = 0;
        for (const std::uint64_t n : counts) {
            for (; done < n; ++done) sky_model_next(drawn);
            std::uint32_t jumped[4];
            std::memcpy(jumped, start.state, sizeof jumped);
            generator_jump(n).apply(jumped);
            EXPECT_EQ(std::memcmp(jumped, drawn.state, sizeof jumped), 0) << n << " draws";
        }
    }
}

// A jump found once steps one state after another, as the sun disc's bands
// use it: applied k times it lands where k times its draws land.
TEST(GeneratorJump, OneJumpStepsStateAfterState) {
    for (const std::uint64_t n : {std::uint64_t(100), std::uint64_t(1536 * 2 * 32)}) {
        const generator_jump jump(n);
        sky_generator drawn;
        std::uint32_t jumped[4];
        std::memcpy(jumped, drawn.state, sizeof jumped);
        for (int k = 1; k <= 3; ++k) {
            for (std::uint64_t i = 0; i < n; ++i) sky_model_next(drawn);
            jump.apply(jumped);
            EXPECT_EQ(std::memcmp(jumped, drawn.state, sizeof jumped), 0) << n << " draws, " << k;
        }
    }
}

// The table skips against drawing: counts drawn one by one and by the
// tables (one set bit, many, every bit of the tables, and past them), from
// the seed and from states left by earlier skips, as a loop that skips most
// of its draws chains them.
TEST(GeneratorSkip, LandsWhereDrawingLands) {
    const std::uint64_t counts[] = {0,
                                    1,
                                    19,
                                    20,
                                    21,
                                    64,
                                    65,
                                    1000,
                                    1023,
                                    1024,
                                    4097,
                                    65535,
                                    65536,
                                    65537,
                                    70000,
                                    1536 * 2 * 3,
                                    3 * 65536 + 12345};
    sky_generator drawn;
    std::uint32_t skipped[4];
    std::memcpy(skipped, drawn.state, sizeof skipped);
    for (const std::uint64_t n : counts) {
        for (std::uint64_t i = 0; i < n; ++i) sky_model_next(drawn);
        skip_generator(skipped, n);
        EXPECT_EQ(std::memcmp(skipped, drawn.state, sizeof skipped), 0) << n << " draws";
        // A draw between skips: the next skip starts from any state.
        sky_model_next(drawn);
        sky_generator one;
        std::memcpy(one.state, skipped, sizeof skipped);
        sky_model_next(one);
        std::memcpy(skipped, one.state, sizeof skipped);
    }
}

}  // namespace
