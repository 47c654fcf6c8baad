// The module's copies per instruction set: the multiply-add that gives every
// processor the same bits, the choice of a copy at load, and the same bytes
// from every copy this processor runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "atmosphere/multiply_add.h"

#if defined(SKYLIGHT_DISPATCH)
#include "dispatch/instruction_set.h"
#include "support/tool_runner.h"
#endif

namespace {

namespace fs = std::filesystem;

// --- The multiply-add ------------------------------------------------------

// Operands whose exact a * b + c lies between floats (doubles): the product
// is a tie that rounds to even before the sum, so the two roundings give a
// result that differs from the fused one in the last place. A helper or a
// compiler that fused them would give the second column.
TEST(MultiplyAdd, RoundsTheProductThenTheSumOnScalarsAndVectorLanes) {
    struct float_case {
        float a, b, c, two_roundings, fused;
    };
    const float t = 1.0f + 0x1p-12f;  // t * t = 1 + 2^-11 + 2^-24 (a tie)
    const float_case float_cases[] = {
        {t, t, -1.0f, 0x1p-11f, 0x1p-11f + 0x1p-24f},
        {t, -t, 1.0f, -0x1p-11f, -0x1p-11f - 0x1p-24f},
        {1.0f + 0x1p-23f, 1.0f - 0x1p-23f, -1.0f, 0.0f, -0x1p-46f},
        {3.0f, 0.5f, 0.25f, 1.75f, 1.75f},  // exact: both agree
    };
    using v4sf = float __attribute__((vector_size(16)));
    for (const float_case& k : float_cases) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(multiply_add(k.a, k.b, k.c)),
                  std::bit_cast<std::uint32_t>(k.two_roundings))
            << k.a << " " << k.b << " " << k.c;
        EXPECT_EQ(std::fmaf(k.a, k.b, k.c), k.fused);  // the table itself
        const v4sf lanes = multiply_add(v4sf{} + k.a, v4sf{} + k.b, v4sf{} + k.c);
        for (int l = 0; l < 4; ++l) EXPECT_EQ(lanes[l], k.two_roundings) << l;
    }
    struct double_case {
        double a, b, c, two_roundings, fused;
    };
    const double d = 1.0 + 0x1p-27;  // d * d = 1 + 2^-26 + 2^-54 (a tie)
    const double_case double_cases[] = {
        {d, d, -1.0, 0x1p-26, 0x1p-26 + 0x1p-54},
        {1.0 + 0x1p-52, 1.0 - 0x1p-52, -1.0, 0.0, -0x1p-104},
        {0.5, 709.0, 6755399441055744.0, 6755399441056098.0, 6755399441056098.0},
    };
    using v2df = double __attribute__((vector_size(16)));
    for (const double_case& k : double_cases) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(multiply_add(k.a, k.b, k.c)),
                  std::bit_cast<std::uint64_t>(k.two_roundings))
            << k.a << " " << k.b << " " << k.c;
        EXPECT_EQ(std::fma(k.a, k.b, k.c), k.fused);
        const v2df lanes = multiply_add(v2df{} + k.a, v2df{} + k.b, v2df{} + k.c);
        for (int l = 0; l < 2; ++l) EXPECT_EQ(lanes[l], k.two_roundings) << l;
    }
    EXPECT_TRUE(std::isnan(multiply_add(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f)));
}

#if defined(SKYLIGHT_DISPATCH)

// --- The choice at load -----------------------------------------------------

TEST(InstructionSetChoice, NamesRoundTripAndOthersAreRefused) {
    for (instruction_set isa : every_instruction_set)
        EXPECT_EQ(parse_instruction_set(instruction_set_name(isa)), isa);
    for (const char* bad : {"", "AVX2", "avx-512", "sse42", "avx2 ", "native"})
        EXPECT_FALSE(parse_instruction_set(bad)) << bad;
}

TEST(InstructionSetChoice, RequestIsHonouredOnlyWhenTheProcessorRunsIt) {
    using request = instruction_set_choice::request_kind;
    const auto widest = widest_supported_instruction_set();
    ASSERT_TRUE(widest) << "the tests themselves need x86-64-v2";
    for (const char* none : {static_cast<const char*>(nullptr), ""}) {
        const instruction_set_choice c = choose_instruction_set(none);
        EXPECT_EQ(c.chosen, widest);
        EXPECT_EQ(c.request, request::none);
    }
    const instruction_set_choice unknown = choose_instruction_set("avx1024");
    EXPECT_EQ(unknown.chosen, widest);
    EXPECT_EQ(unknown.request, request::unknown_name);
    for (instruction_set isa : every_instruction_set) {
        const instruction_set_choice c = choose_instruction_set(instruction_set_name(isa));
        if (processor_supports(isa)) {
            EXPECT_EQ(c.chosen, isa);
            EXPECT_EQ(c.request, request::honoured);
        } else {
            EXPECT_EQ(c.chosen, widest);
            EXPECT_EQ(c.request, request::unsupported);
        }
    }
    // The levels nest: a processor that runs a wider copy runs the narrower.
    EXPECT_TRUE(processor_supports(instruction_set::sse42));
    if (processor_supports(instruction_set::avx512)) {
        EXPECT_TRUE(processor_supports(instruction_set::avx2));
    }
}

// --- The same bytes from every copy -----------------------------------------

using skytest::read_file;
using skytest::run_result;

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (instruction_set isa : every_instruction_set)
            if (processor_supports(isa)) supported_.push_back(isa);
    }

    // Runs a program with SKYLIGHT_ISA set to `isa` (empty: unset), its
    // standard output and error in files.
    run_result run(const std::string& program, const std::vector<std::string>& args,
                   const std::string& isa) const {
        skytest::run_options options;
        options.drop_env_prefixes = {"SKYLIGHT_ISA"};
        if (!isa.empty()) options.env["SKYLIGHT_ISA"] = isa;
        return skytest::run_program(program, args, dir_, options);
    }

    skytest::temporary_folder folder_{"skylight_dispatch_test"};
    fs::path dir_ = folder_.path();
    std::vector<instruction_set> supported_;
};

std::string probe_name(instruction_set isa) {
    switch (isa) {
        case instruction_set::sse42:
            return "sse42";
        case instruction_set::avx2:
            return "avx2";
        case instruction_set::avx512:
            return "avx512";
    }
    return "";
}

TEST_F(DispatchTest, KernelsGiveTheSameBytesOnEveryTarget) {
    std::string reference;
    for (instruction_set isa : supported_) {
        const std::string probe =
            std::string(SKYLIGHT_PROBE_DIR) + "/dispatch_probe_" + probe_name(isa);
        const run_result r = run(probe, {}, "");
        ASSERT_EQ(r.status, 0) << probe << ": " << r.err;
        ASSERT_GT(r.out.size(), 1000000u);
        if (reference.empty())
            reference = r.out;
        else
            EXPECT_TRUE(r.out == reference) << instruction_set_name(isa) << " differs from sse4.2";
    }
}

TEST_F(DispatchTest, IntegratorSuitePassesOnEveryCopy) {
    // Each copy has its own lane widths and stack frames: the deep-recursion
    // bound must hold for the copy that runs, not only for the baseline.
    for (instruction_set isa : supported_) {
        const std::string suite =
            std::string(SKYLIGHT_PROBE_DIR) + "/radiance_integrator_test_" + probe_name(isa);
        const run_result r = run(suite, {"--gtest_brief=1"}, "");
        EXPECT_EQ(r.status, 0) << suite << ":\n" << r.out << r.err;
    }
}

TEST_F(DispatchTest, ModuleOutputIsTheSameWhicheverCopyComputesIt) {
    // The precompute-only run with multiple scattering (the module's own
    // file), the sky object's map and renders through the shader, by each
    // copy the processor runs.
    const std::vector<std::vector<std::string>> maps = {
        {"map", "--format", "native", "--width", "96", "--height", "48", "--set", "multi=1",
         "--set", "num_scat=2"},
        {"map", "--format", "native", "--width", "64", "--height", "32", "--hour", "22"},
        {"map", "--format", "hdr", "--width", "128", "--height", "64"},
        // The shader: its sky table and evaluation, then every camera ray
        // integrated, with multiple scattering, and the night-sky terms.
        {"render", "--format", "hdr", "--mode", "fast", "--width", "64", "--height", "32"},
        {"render", "--format", "hdr", "--mode", "accurate", "--width", "32", "--height", "16",
         "--set", "multi=1", "--set", "num_scat=2"},
        {"render", "--format", "hdr", "--mode", "accurate", "--width", "32", "--height", "16",
         "--hour", "22", "--set", "add_extra=1", "--set", "add_zodiacal=1"},
    };
    for (std::size_t m = 0; m < maps.size(); ++m) {
        std::string reference;
        for (instruction_set isa : supported_) {
            const fs::path file = dir_ / ("map" + std::to_string(m));
            std::vector<std::string> args = maps[m];
            args.insert(args.end(), {"-o", file.string()});
            const run_result r = run(SKYLIGHT_TOOL_PATH, args, instruction_set_name(isa));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find(std::string("skylight: instruction set ") +
                                 instruction_set_name(isa) + " (SKYLIGHT_ISA)"),
                      std::string::npos)
                << r.err;
            const std::string bytes = read_file(file);
            ASSERT_FALSE(bytes.empty());
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference)
                    << "map " << m << ": " << instruction_set_name(isa) << " differs";
        }
    }
}

TEST_F(DispatchTest, UnknownRequestIsReportedAndTheWidestCopyRuns) {
    const fs::path file = dir_ / "map.native";
    const run_result r =
        run(SKYLIGHT_TOOL_PATH,
            {"map", "--format", "native", "--width", "8", "--height", "4", "-o", file.string()},
            "avx9000");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string widest = instruction_set_name(supported_.back());
    EXPECT_NE(
        r.err.find("SKYLIGHT_ISA=avx9000 is not one of sse4.2, avx2, avx512; using " + widest),
        std::string::npos)
        << r.err;
    // Unset, the module says nothing about its choice.
    const run_result quiet = run(
        SKYLIGHT_TOOL_PATH,
        {"map", "--format", "native", "--width", "8", "--height", "4", "-o", file.string()}, "");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find("SKYLIGHT_ISA"), std::string::npos) << quiet.err;
    EXPECT_EQ(quiet.err.find("instruction set"), std::string::npos) << quiet.err;
}

#endif  // SKYLIGHT_DISPATCH

}  // namespace
