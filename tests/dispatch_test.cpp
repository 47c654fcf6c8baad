// The module's copies per instruction set: the software multiply-add that
// gives processors without FMA the same bits, the choice of a copy at load,
// and the same bytes from every copy this processor runs.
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
#include <random>
#include <string>
#include <vector>

#include "atmosphere/fused_multiply_add.h"

#if defined(SKYLIGHT_DISPATCH)
#include "dispatch/instruction_set.h"
#include "support/tool_runner.h"
#endif

namespace {

namespace fs = std::filesystem;

// --- The software multiply-add ----------------------------------------------

// Random operands of each magnitude class: a product and addend of similar
// size (cancellation, the hard case), an addend far larger or far smaller,
// and the operands of the exponential kernels (constants near 1, reduced
// arguments below ln2 / 2).
struct operand_class {
    const char* name;
    double a_lo, a_hi, b_lo, b_hi, c_scale;  // c = c_scale * a * b * (uniform in [-1, 1])
};
constexpr operand_class operand_classes[] = {
    {"cancelling", -4.0, 4.0, -4.0, 4.0, 1.0},
    {"large addend", -1.0, 1.0, -1.0, 1.0, 1e9},
    {"small addend", -1e3, 1e3, -1e3, 1e3, 1e-12},
    {"polynomial step", 1e-8, 0.5, -0.35, 0.35, 3.0},
    {"wide exponents", -1e30, 1e30, -1e-20, 1e-20, 1.0},
};

TEST(FusedMultiplyAdd, SoftwareFormRoundsOnceLikeTheLibraryFma) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const operand_class& k : operand_classes) {
        std::uniform_real_distribution<double> da(k.a_lo, k.a_hi), db(k.b_lo, k.b_hi);
        int float_mismatches = 0;
        int double_mismatches = 0;
        for (int i = 0; i < 400000; ++i) {
            const double a = da(rng);
            const double b = db(rng);
            // Addends near -a*b exercise the cancellation and the ties.
            const double c = -a * b * (1.0 + k.c_scale * unit(rng) * 1e-7) + k.c_scale * unit(rng);
            const float af = float(a), bf = float(b), cf = float(c);
            if (std::bit_cast<std::uint32_t>(fused_madd_detail::emulated_madd_float(af, bf, cf)) !=
                std::bit_cast<std::uint32_t>(std::fmaf(af, bf, cf)))
                ++float_mismatches;
            if (std::bit_cast<std::uint64_t>(fused_madd_detail::emulated_madd_double(a, b, c)) !=
                std::bit_cast<std::uint64_t>(std::fma(a, b, c)))
                ++double_mismatches;
        }
        EXPECT_EQ(float_mismatches, 0) << k.name;
        EXPECT_EQ(double_mismatches, 0) << k.name;
    }
}

TEST(FusedMultiplyAdd, ExactTiesAndSpecialValues) {
    // a * b + c exactly halfway between two floats (doubles): the single
    // rounding goes to even, a double rounding would not always.
    const float f_tie_a = 1.0f + 0x1p-12f, f_tie_b = 1.0f + 0x1p-12f;  // 1 + 2^-11 + 2^-24
    const float f_cases[][3] = {
        {f_tie_a, f_tie_b, -1.0f},
        {f_tie_a, f_tie_b, 0x1p-30f},
        {f_tie_a, f_tie_b, -0x1p-30f},
        {1.0f + 0x1p-23f, 1.0f - 0x1p-23f, -1.0f},
        {0x1p-75f, 0x1p-75f, 0.0f},  // product below the smallest float
        {3.0f, std::numeric_limits<float>::infinity(), 1.0f},
        {-0.0f, 1.0f, 0.0f},
        {1e30f, 1e30f, -1e38f},
    };
    for (const auto& c : f_cases) {
        EXPECT_EQ(
            std::bit_cast<std::uint32_t>(fused_madd_detail::emulated_madd_float(c[0], c[1], c[2])),
            std::bit_cast<std::uint32_t>(std::fmaf(c[0], c[1], c[2])))
            << c[0] << " " << c[1] << " " << c[2];
    }
    const double d_tie = 1.0 + 0x1p-27;
    const double d_cases[][3] = {
        {d_tie, d_tie, -1.0},
        {d_tie, d_tie, 0x1p-60},
        {d_tie, d_tie, -0x1p-60},
        {1.0 + 0x1p-52, 1.0 - 0x1p-52, -1.0},
        {-0.0, 1.0, 0.0},
        {0.5, 709.0, 6755399441055744.0},  // the exponential's rounding shift
    };
    for (const auto& c : d_cases) {
        EXPECT_EQ(
            std::bit_cast<std::uint64_t>(fused_madd_detail::emulated_madd_double(c[0], c[1], c[2])),
            std::bit_cast<std::uint64_t>(std::fma(c[0], c[1], c[2])))
            << c[0] << " " << c[1] << " " << c[2];
    }
    EXPECT_TRUE(std::isnan(fused_madd_detail::emulated_madd_float(
        std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f)));
    EXPECT_TRUE(std::isnan(fused_madd_detail::emulated_madd_double(
        1.0, 1.0, std::numeric_limits<double>::quiet_NaN())));
}

TEST(FusedMultiplyAdd, VectorLanesEqualScalars) {
    using v4sf = float __attribute__((vector_size(16)));
    using v2df = double __attribute__((vector_size(16)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    for (int i = 0; i < 10000; ++i) {
        v4sf a, b, c;
        for (int l = 0; l < 4; ++l) {
            a[l] = u(rng);
            b[l] = u(rng);
            c[l] = -a[l] * b[l] + 1e-6f * u(rng);
        }
        const v4sf r = fused_madd(a, b, c);
        v2df ad{double(a[0]), double(a[1])}, bd{double(b[0]), double(b[1])},
            cd{double(c[0]) * 1.1, double(c[1])};
        const v2df rd = fused_madd(ad, bd, cd);
        for (int l = 0; l < 4; ++l) ASSERT_EQ(r[l], std::fmaf(a[l], b[l], c[l])) << i;
        for (int l = 0; l < 2; ++l) ASSERT_EQ(rd[l], std::fma(ad[l], bd[l], cd[l])) << i;
    }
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
