// Whatever a host writes into the module block, a `skylight` instance or a
// moon shader, the module renders a finite, non-negative result and says
// so in at most one warning. Every parameter of the tables is written with
// values a host's scene file or a fault can produce, bits and all (the
// host's own text parser refuses several of them).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "plugin/installers.h"
#include "shader/shader_parameter_ranges.h"
#include "support/skylight_scene.h"

namespace {

using qorhost::message_capture;
using qorhost::severity;
using skytest::params_of;

constexpr float inf = std::numeric_limits<float>::infinity();
const float bad_reals[] = {
    std::numeric_limits<float>::quiet_NaN(), inf, -inf, -1e30f, 1e38f, -1.0f, 0.0f, 1e-30f};
const std::int32_t bad_integers[] = {std::numeric_limits<std::int32_t>::min(), -5, 0,
                                     std::numeric_limits<std::int32_t>::max()};

// Keeps the table builds short; a case that sets one of these overrides it.
const std::vector<std::string> cheap = {"ray_steps=4", "vis_steps=2", "fast=0"};

// One bad value written into a parameter's storage, every component alike.
struct planted {
    std::string name;
    std::uint32_t type;
    double value;  // as a real; integers and booleans take it as int32

    std::string text() const { return name + " = " + std::to_string(value); }
};

void plant(void* memory, const qorhost::parameter_layout& at, double value) {
    auto* bytes = static_cast<unsigned char*>(memory) + at.offset;
    switch (at.type) {
        case qor_type_scalar:
        case qor_type_colour:
            for (std::size_t i = 0; i < at.size / sizeof(float); ++i) {
                const float v = float(value);
                std::memcpy(bytes + i * sizeof v, &v, sizeof v);
            }
            break;
        case qor_type_vector:
        case qor_type_transform:
            for (std::size_t i = 0; i < at.size / sizeof(double); ++i)
                std::memcpy(bytes + i * sizeof value, &value, sizeof value);
            break;
        case qor_type_integer:
        case qor_type_boolean: {
            const auto v = std::int32_t(value);
            std::memcpy(bytes, &v, sizeof v);
            break;
        }
        default:
            break;
    }
}

// Every numeric parameter of a table with every bad value of its kind.
std::vector<planted> plantings(const qorInstaller& installer,
                               const std::vector<std::string>& skipped) {
    std::vector<planted> all;
    for (const qorhost::parameter_layout& p : qorhost::layout_of(installer)) {
        bool skip = false;
        for (const std::string& s : skipped) skip = skip || s == p.name;
        if (skip) continue;
        if (p.type == qor_type_integer || p.type == qor_type_boolean) {
            for (const std::int32_t v : bad_integers) {
                // The step counts' bound (ten thousand steps a path) is met
                // by StepCountsAreBounded: a table at that bound takes
                // seconds.
                if (v == std::numeric_limits<std::int32_t>::max() &&
                    (p.name == "ray_steps" || p.name == "vis_steps"))
                    continue;
                all.push_back({p.name, p.type, double(v)});
            }
        } else if (p.type == qor_type_scalar || p.type == qor_type_colour ||
                   p.type == qor_type_vector || p.type == qor_type_transform) {
            for (const float v : bad_reals) all.push_back({p.name, p.type, double(v)});
        }
    }
    return all;
}

const qorhost::parameter_layout& layout_entry(const qorInstaller& installer,
                                              const std::string& name) {
    static std::vector<qorhost::parameter_layout> cache;
    cache = qorhost::layout_of(installer);
    for (const auto& p : cache)
        if (p.name == name) return p;
    throw std::runtime_error("no parameter " + name);
}

bool finite_non_negative(const float* rgb) {
    for (int c = 0; c < 3; ++c)
        if (!(std::isfinite(rgb[c]) && rgb[c] >= 0.0f)) return false;
    return true;
}

// The sky the instance renders: camera rays up, at the horizon and below,
// a secondary ray (the table), and the sun's light, point and disc.
void expect_finite_sky(qorhost::shader_instance& s, qorScene* scene) {
    const double directions[][3] = {
        {0.0, 0.0, 1.0}, {0.6, 0.0, 0.8}, {0.0, 1.0, 0.0}, {0.0, 0.6, -0.8}};
    for (const int level : {0, 1}) {
        for (const auto& d : directions) {
            qorhost::random_sampler sampler(9);
            const double origin[3]{};
            qorRay ray = qorhost::environment_ray(scene, sampler, origin, d);
            ray.indirect_level = static_cast<std::int16_t>(level);
            float result[40]{};
            s.shader().eval(result, ray);
            EXPECT_TRUE(finite_non_negative(result))
                << "level " << level << " direction " << d[0] << "," << d[1] << "," << d[2] << ": "
                << result[0] << " " << result[1] << " " << result[2];
        }
    }
    skylight_shader_params& p = params_of(s);
    for (const std::int32_t disc : {0, 1}) {
        p.area_light = disc;
        qorhost::random_sampler sampler(4);
        qorRay ray = qorhost::make_ray(scene, &sampler);
        ray.point[2] = 0.5;
        qorRay shadow = qorhost::make_ray(scene, &sampler);
        float light[3]{};
        s.shader().eval_light(light, ray, shadow);
        EXPECT_TRUE(finite_non_negative(light)) << (disc ? "disc" : "point") << " sun: " << light[0]
                                                << " " << light[1] << " " << light[2];
    }
}

// The module block's pointers and the file name are the module's own or
// end the process; the map's size reaches only the sky object.
const std::vector<std::string> module_skipped = {"save", "width", "height"};

TEST(ParameterRanges, EveryModuleBlockValueGivesAFiniteSky) {
    skytest::skylight_scene base(false);
    const qorInstaller& module = *base.scene.modules().front();
    for (const planted& bad : plantings(module, module_skipped)) {
        SCOPED_TRACE(bad.text());
        message_capture messages;
        skytest::skylight_scene scene(false);
        std::vector<unsigned char> block(module.instance_size());
        module.construct(nullptr, block.data());
        qorhost::parameter_assigner assigner(module);
        for (const std::string& s : cheap) ASSERT_EQ(assigner.assign(block.data(), s), "");
        plant(block.data(), layout_entry(module, bad.name), bad.value);
        module.build(scene.scene, block.data());
        const std::size_t build_warnings = messages.count(severity::warning);
        EXPECT_LE(build_warnings, 1u) << messages.text(severity::warning);
        auto shader = scene.init_shader();
        EXPECT_LE(messages.count(severity::warning) - build_warnings, 1u)
            << messages.text(severity::warning);
        expect_finite_sky(*shader, scene.scene);
        shader->exit(scene.scene);
    }
}

template <class Shader>
void check_moon_shader(skytest::skylight_scene& scene, const qorInstaller& installer,
                       const std::vector<planted>& bad_values);

// Every field of the block at once, so that no sane neighbour hides a bad
// value: the place and time together decide the sun and the moon the moon
// shaders are lit from.
TEST(ParameterRanges, AModuleBlockOfNothingButBadValuesGivesAFiniteSkyAndMoon) {
    skytest::skylight_scene base(false);
    const qorInstaller& module = *base.scene.modules().front();
    const auto layout = qorhost::layout_of(module);
    for (std::size_t v = 0; v < std::size(bad_reals); ++v) {
        SCOPED_TRACE("every value " + std::to_string(bad_reals[v]));
        message_capture messages;
        skytest::skylight_scene scene(false);
        std::vector<unsigned char> block(module.instance_size());
        module.construct(nullptr, block.data());
        for (const qorhost::parameter_layout& p : layout) {
            bool skip = false;
            for (const std::string& s : module_skipped) skip = skip || s == p.name;
            if (skip) continue;
            const bool integer = p.type == qor_type_integer || p.type == qor_type_boolean;
            plant(
                block.data(), p,
                integer ? double(bad_integers[v % std::size(bad_integers)]) : double(bad_reals[v]));
        }
        // The recursion's depth is the scene's to choose and its cost grows
        // with it by design (and steeply with multiple scattering on).
        qorhost::parameter_assigner assigner(module);
        for (const std::string& s : cheap) ASSERT_EQ(assigner.assign(block.data(), s), "");
        ASSERT_EQ(assigner.assign(block.data(), "num_scat=2"), "");
        module.build(scene.scene, block.data());
        EXPECT_LE(messages.count(severity::warning), 1u) << messages.text(severity::warning);
        const skylight_params& b = *scene.block();
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isfinite(b.sundir[i]));
            EXPECT_TRUE(std::isfinite(b.moondir[i]));
        }
        auto shader = scene.init_shader();
        expect_finite_sky(*shader, scene.scene);
        check_moon_shader<hapke>(scene, the_hapke_installer(), {});
        check_moon_shader<minnaert>(scene, the_minnaert_installer(), {});
        shader->exit(scene.scene);
    }
}

// What init computes or the module owns: pointers, the table shape, and
// the fields that lie outside table order.
const std::vector<std::string> shader_skipped = {"_sky_spectral_data", "_skymap", "_astro",
                                                 "_precomputing"};

TEST(ParameterRanges, EveryShaderValueGivesAFiniteSky) {
    for (const bool module : {true, false}) {
        skytest::skylight_scene scene(module, cheap);
        const qorInstaller& installer = *scene.shader_installer;
        for (const planted& bad : plantings(installer, shader_skipped)) {
            SCOPED_TRACE(std::string(module ? "module, " : "stand-alone, ") + bad.text());
            message_capture messages;
            auto shader = scene.make_shader(module ? std::vector<std::string>{} : cheap);
            plant(shader->memory(), layout_entry(installer, bad.name), bad.value);
            qorhost::random_sampler sampler(12345);
            shader->init(scene.scene, sampler);
            EXPECT_LE(messages.count(severity::warning), 1u) << messages.text(severity::warning);
            expect_finite_sky(*shader, scene.scene);
            shader->exit(scene.scene);
        }
    }
}

// The defaults are inside every range: no warning, nothing changed.
TEST(ParameterRanges, DefaultsPassUnchangedAndSilently) {
    for (const bool module : {true, false}) {
        message_capture messages;
        skytest::skylight_scene scene(module, cheap);
        auto shader = scene.init_shader();
        const skylight_shader_params& p = params_of(*shader);
        EXPECT_EQ(messages.count(severity::warning), 0u) << messages.text(severity::warning);
        EXPECT_EQ(p._M, 2.688e25f);
        EXPECT_EQ(p._aerosol_scale_height, 1250.0f);
        EXPECT_EQ(p._atm_radius, 6.4e6f);
        EXPECT_EQ(p.directionality, module ? 0.85f : 0.0f);
        shader->exit(scene.scene);
    }
}

// Values a host can reach through the text parser, with what the module
// renders them as: the warning names the parameter once.
TEST(ParameterRanges, OutOfRangeValuesAreKeptAndNamedOnce) {
    struct kept_case {
        const char* setting;
        bool in_module;  // set in the module block, else in the instance
        const char* name;
        float skylight_shader_params::*field;
        float expected;
    };
    const kept_case cases[] = {
        {"scale=-1", false, "scale", &skylight_shader_params::scale, 0.0f},
        {"scale=1e38", false, "scale", &skylight_shader_params::scale, 1e20f},
        {"scale=-1", true, "scale", &skylight_shader_params::scale, 0.0f},
        {"directionality=2", true, "directionality", &skylight_shader_params::directionality,
         0.999f},
        {"directionality=-1", true, "directionality", &skylight_shader_params::directionality,
         -0.999f},
        {"_M=0", false, "_M", &skylight_shader_params::_M, 1e20f},
        {"_M=1e-30", false, "_M", &skylight_shader_params::_M, 1e20f},
        {"_aerosol_scale_height=-1", false, "_aerosol_scale_height",
         &skylight_shader_params::_aerosol_scale_height, 1.0f},
        {"_ior_air=0.5", false, "_ior_air", &skylight_shader_params::_ior_air, 1.0f},
    };
    for (const kept_case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.in_module ? " in the module block" : ""));
        message_capture messages;
        std::vector<std::string> module_settings = cheap;
        if (c.in_module) module_settings.emplace_back(c.setting);
        skytest::skylight_scene scene(true, module_settings);
        auto shader = c.in_module ? scene.init_shader() : scene.init_shader({c.setting});
        EXPECT_EQ(params_of(*shader).*c.field, c.expected);
        ASSERT_EQ(messages.count(severity::warning), 1u);
        const std::string warning = messages.text(severity::warning);
        EXPECT_NE(warning.find(std::string(c.name) + " "), std::string::npos) << warning;
        expect_finite_sky(*shader, scene.scene);
        shader->exit(scene.scene);
    }
}

TEST(ParameterRanges, StepCountsAreBounded) {
    skylight_shader_params p{};
    skylight_shader_params_construct(p);
    p.ray_steps = std::numeric_limits<std::int32_t>::max();
    p.vis_steps = 10001;
    message_capture messages;
    keep_shader_parameters_in_range(p);
    EXPECT_EQ(p.ray_steps, 10000);
    EXPECT_EQ(p.vis_steps, 10000);
    EXPECT_EQ(messages.count(severity::warning), 1u);
    p.ray_steps = -5;  // counts as 2 where the paths are planned; kept as it is
    keep_shader_parameters_in_range(p);
    EXPECT_EQ(p.ray_steps, -5);
}

// A moon shader made and initialised as the host does it.
template <class Shader>
struct moon_instance {
    explicit moon_instance(const qorInstaller& installer)
        : memory(new unsigned char[installer.instance_size()]()),
          shader(static_cast<Shader*>(installer.construct(nullptr, memory.get()))) {}
    ~moon_instance() {
        if (initialised) shader->exit(nullptr);
        shader->~Shader();
    }
    moon_instance(const moon_instance&) = delete;
    moon_instance& operator=(const moon_instance&) = delete;
    std::unique_ptr<unsigned char[]> memory;
    Shader* shader;
    bool initialised = false;
};

// The moon's surface lit by a sun above it, seen from several sides.
template <class Shader>
void expect_finite_moon(Shader& shader, qorScene* scene) {
    const double normals[][3] = {{0.0, 0.0, 1.0}, {0.6, 0.0, 0.8}, {1.0, 0.0, 0.0}};
    const double views[][3] = {{0.0, 0.0, -1.0}, {-0.8, 0.0, -0.6}, {0.6, 0.0, -0.8}};
    for (const auto& n : normals) {
        for (const auto& v : views) {
            qorRay ray = qorhost::make_ray(scene, nullptr);
            for (int i = 0; i < 3; ++i) {
                ray.normal[i] = n[i];
                ray.direction[i] = v[i];
            }
            float result[40]{};
            shader.eval(result, ray);
            EXPECT_TRUE(finite_non_negative(result))
                << result[0] << " " << result[1] << " " << result[2];
        }
    }
}

template <class Shader>
void check_moon_shader(skytest::skylight_scene& scene, const qorInstaller& installer,
                       const std::vector<planted>& bad_values) {
    std::vector<planted> runs = bad_values;
    if (runs.empty()) runs.push_back({"", 0, 0.0});  // the defaults alone
    for (const planted& bad : runs) {
        SCOPED_TRACE(bad.text());
        message_capture messages;
        moon_instance<Shader> m(installer);
        if (!bad.name.empty()) plant(m.memory.get(), layout_entry(installer, bad.name), bad.value);
        qorRay setup = qorhost::make_ray(scene.scene, nullptr);
        ASSERT_TRUE(m.shader->init(nullptr, setup));
        m.initialised = true;
        EXPECT_LE(messages.count(severity::warning), 1u) << messages.text(severity::warning);
        expect_finite_moon(*m.shader, scene.scene);
    }
}

TEST(ParameterRanges, EveryMoonShaderValueGivesAFiniteMoon) {
    skytest::skylight_scene scene(true, {"hour=12", "month=6", "day=21"});
    skylight_params& block = *scene.block();
    block.sundir[0] = block.sundir[1] = 0.0;
    block.sundir[2] = 1.0;
    check_moon_shader<hapke>(scene, the_hapke_installer(), plantings(the_hapke_installer(), {}));
    check_moon_shader<minnaert>(scene, the_minnaert_installer(),
                                plantings(the_minnaert_installer(), {}));
}

// The module's intensity factor reaches the hapke shader through the block.
TEST(ParameterRanges, TheModuleScaleGivesAFiniteMoon) {
    for (const float scale : bad_reals) {
        SCOPED_TRACE(scale);
        message_capture messages;
        skytest::skylight_scene scene(true);
        scene.block()->scale = scale;
        scene.block()->sundir[0] = scene.block()->sundir[1] = 0.0;
        scene.block()->sundir[2] = 1.0;
        moon_instance<hapke> m(the_hapke_installer());
        qorRay setup = qorhost::make_ray(scene.scene, nullptr);
        ASSERT_TRUE(m.shader->init(nullptr, setup));
        m.initialised = true;
        EXPECT_LE(messages.count(severity::warning), 1u);
        expect_finite_moon(*m.shader, scene.scene);
    }
}

}  // namespace
