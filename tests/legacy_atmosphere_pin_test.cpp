// The specified atmosphere keeps its bytes: maps of the sky object, renders
// of the shader (fast table and accurate integration, single and multiple
// scattering) and the probe's daylight figures hash to what they gave
// before the calibrated atmosphere existed, with the calibrated constants at
// their defaults and with every one of them set to something else (nothing
// on the legacy path may read them).
//
// To regenerate the table after a deliberate change of legacy output bits:
//   SKYLIGHT_PRINT_PINS=1 ctest --test-dir build/dev -R LegacyAtmospherePin -V
// prints each case's actual hash in the form of the table. Re-pinned once
// when every copy's multiply-adds became plain ones (values moved by at most
// 1.5e-6 relative) and the shader's sun disc took its solid angle from the
// sun's one radius (the renders).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "host/host.h"
#include "plugin/sky_object.h"
#include "shader/daylight_figures.h"
#include "shader/skylight_shader.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

using skytest::direction_text;
using skytest::skylight_scene;

struct pin {
    const char* name;
    std::uint64_t hash;
};

// clang-format off
constexpr pin pins[] = {
    {"map single",              0x096552786c500b97ull},
    {"map multiple",            0x4a86d6bf2c2b5129ull},
    {"render fast",             0xb7e5cc95aee0698aull},
    {"render accurate",         0x83d3a5c80375323bull},
    {"render accurate multi",   0x916777c8e5b61e0full},
    {"probe figures",           0x13ce52dfa7aff6a3ull},
};
// clang-format on

std::uint64_t fnv1a(const void* data, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Settings of the calibrated atmosphere that differ from every default; a
// legacy output must not change under them. Empty while the parameters do
// not exist (then the names would be refused by the host).
std::vector<std::string> calibrated_noise(bool on) {
    if (!on) return {};
    return {"aerosol_tau550=0.3",  "angstrom_alpha=0.5", "aerosol_scale_height=2000",
            "aerosol_ssa=0.8",     "aerosol_g=0.5",      "ozone_du=400",
            "molecular_profile=0", "ground_albedo=0.6"};
}
bool have_calibrated_parameters() {
    qorhost::message_capture quiet;
    skylight_scene probe(false);
    const auto modules = probe.scene.modules();
    if (modules.empty()) return false;
    for (const auto& p : qorhost::layout_of(*modules.front()))
        if (p.name == "atmosphere") return true;
    return false;
}

std::uint64_t map_hash(bool multi, const std::vector<std::string>& extra) {
    qorhost::scene scene;
    qorSky_core sky;
    sky.block.multi = multi ? 1 : 0;
    sky.block.num_scat = 2;
    sky.block.ray_steps = 16;
    sky.hour = 10.0f;
    for (float& c : sky.ground_colour) c = 0.2f;
    if (!extra.empty()) {  // the same constants, straight into the object's block
        sky.block.aerosol_tau550 = 0.3f;
        sky.block.angstrom_alpha = 0.5f;
        sky.block.aerosol_scale_height = 2000.0f;
        sky.block.aerosol_ssa = 0.8f;
        sky.block.aerosol_g = 0.5f;
        sky.block.ozone_du = 400.0f;
        sky.block.molecular_profile = 0;
        sky.block.ground_albedo = 0.6f;
    }
    std::vector<float> map(48 * 24 * 3, -1.0f);
    sky.compute_sky_map(scene, map.data(), 48, 24);
    return fnv1a(map.data(), map.size() * sizeof(float));
}

std::uint64_t render_hash(const std::vector<std::string>& module_settings,
                          const std::vector<std::string>& shader_settings) {
    qorhost::message_capture quiet;
    skylight_scene scene(true, module_settings);
    std::vector<std::string> settings = shader_settings;
    settings.push_back("sundir=" + direction_text(25.0, 160.0));
    auto shader = scene.init_shader(settings);
    skytest::test_renderer renderer;
    std::uint64_t h = 1469598103934665603ull;
    for (int e = -10; e <= 90; e += 20) {
        for (int a = 0; a < 360; a += 45) {
            const double el = e * std::numbers::pi / 180.0;
            const double az = a * std::numbers::pi / 180.0;
            const double d[3] = {std::cos(el) * std::sin(az), std::cos(el) * std::cos(az),
                                 std::sin(el)};
            qorhost::random_sampler sampler(std::uint64_t(7 + e * 360 + a));
            const double origin[3]{};
            qorRay r = qorhost::environment_ray(scene.scene.get(), sampler, origin, d);
            renderer.attach(r);
            float v[40]{};
            shader->shader().eval(v, r);
            h = fnv1a(v, sizeof v, h);
        }
    }
    shader->exit(scene.scene);
    return h;
}

std::uint64_t probe_hash(const std::vector<std::string>& module_settings) {
    qorhost::message_capture quiet;
    std::vector<std::string> module = {"fast=0"};
    module.insert(module.end(), module_settings.begin(), module_settings.end());
    skylight_scene scene(true, module);
    auto shader = scene.init_shader({"sundir=" + direction_text(35.0, 180.0), "add_moon=0"});
    skylight_daylight_figures f{};
    f.hemisphere_samples_per_axis = 6;
    f.look[0] = 0.0;
    f.look[1] = 0.6;
    f.look[2] = 0.8;
    EXPECT_TRUE(shader->shader().info(nullptr, skylight_info_daylight_figures, &f));
    shader->exit(scene.scene);
    return fnv1a(&f, sizeof f);
}

std::uint64_t actual(const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> module = extra;
    if (name == "map single") return map_hash(false, extra);
    if (name == "map multiple") return map_hash(true, extra);
    if (name == "render fast") return render_hash(module, {});
    module.push_back("fast=0");
    if (name == "render accurate") return render_hash(module, {"ray_steps=24"});
    if (name == "render accurate multi") {
        module.push_back("multi=1");
        module.push_back("num_scat=2");
        return render_hash(module, {"ray_steps=12"});
    }
    return probe_hash(extra);
}

TEST(LegacyAtmospherePin, OutputsKeepTheirBytes) {
    const bool print = std::getenv("SKYLIGHT_PRINT_PINS") != nullptr;
    const bool calibrated = have_calibrated_parameters();
    for (const pin& p : pins) {
        SCOPED_TRACE(p.name);
        for (const bool noise : {false, calibrated}) {
            const std::uint64_t h = actual(p.name, calibrated_noise(noise));
            if (print && !noise) {
                std::printf("    {\"%s\", 0x%016llxull},\n", p.name,
                            static_cast<unsigned long long>(h));
            }
            if (!print) {
                EXPECT_EQ(h, p.hash) << (noise ? "with calibrated constants set" : "");
            }
            if (!calibrated) break;
        }
    }
}

}  // namespace
