// The lunar surface shaders: Hapke's law with earthshine and Minnaert's law,
// checked against the photometric formulas evaluated here in double
// precision, plus the sun they see whatever order the host initialises
// shaders in, and many render threads shading at once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atmosphere/sky_model.h"
#include "atmosphere/spectrum.h"
#include "host/host.h"
#include "moon/hapke.h"
#include "moon/minnaert.h"
#include "plugin/installers.h"
#include "records/skylight_params.h"
#include "records/skylight_shader_params.h"
#include "support/shader_spectral_block.h"
#include "support/skylight_scene.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Small value types indexed by int (the suites build with -Wsign-conversion).
struct vec3 {
    double v[3];
    double operator[](int i) const { return v[i]; }
};
struct colour {
    double v[3];
    double operator[](int i) const { return v[i]; }
};
struct sample {
    float v[40];
    float* data() { return v; }
    float operator[](int i) const { return v[i]; }
    const float* begin() const { return v; }
    const float* end() const { return v + 40; }
};
sample filled(float x) {
    sample s;
    std::fill(s.v, s.v + 40, x);
    return s;
}

vec3 unit(vec3 a) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return {a[0] / n, a[1] / n, a[2] / n};
}
double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A direction in the x-z plane at angle a from +z towards +x.
vec3 tilted(double a_deg) {
    const double a = a_deg * pi / 180.0;
    return {std::sin(a), 0.0, std::cos(a)};
}
vec3 neg(const vec3& a) { return {-a[0], -a[1], -a[2]}; }

// Shader instances made as the host makes them: instance_size bytes,
// construct, then init with a set-up ray of the scene.
template <class Shader>
class instance {
public:
    explicit instance(const qorInstaller& installer)
        : memory_(new unsigned char[installer.instance_size()]),
          shader_(static_cast<Shader*>(installer.construct(nullptr, memory_.get()))) {}
    ~instance() {
        if (initialised_) shader_->exit(scene_);
        shader_->~Shader();
    }
    instance(const instance&) = delete;
    instance& operator=(const instance&) = delete;

    Shader* operator->() const { return shader_; }
    Shader& operator*() const { return *shader_; }
    void init(qorScene* s) {
        scene_ = s;
        qorRay setup = qorhost::make_ray(s, nullptr);
        ASSERT_TRUE(shader_->init(nullptr, setup));
        initialised_ = true;
    }

private:
    std::unique_ptr<unsigned char[]> memory_;
    Shader* shader_;
    qorScene* scene_ = nullptr;
    bool initialised_ = false;
};

// The blackbody sun the skylight shader installs, and its colour.
sky_spectrum blackbody_sun() {
    sky_spectrum s;
    solar_spectrum(s);
    return s;
}
colour rgb_of(const sky_spectrum& s) {
    float c[3];
    spectrum_to_rgb(s, c);
    return {double(c[0]), double(c[1]), double(c[2])};
}
colour signed_rgb_of(const sky_spectrum& s) {
    float c[3];
    spectrum_to_signed_rgb(s, c);
    return {double(c[0]), double(c[1]), double(c[2])};
}

// Hapke (1963) for unit solar irradiance, written from the textbook form:
// K(g) S(g) mu0 / (mu0 + mu).
double hapke_reflectance(double h, double f, const vec3& n, const vec3& sun, const vec3& d) {
    const double mu0 = dot(n, sun);
    const double mu = -dot(d, n);
    const double cos_g = -dot(d, sun);
    const double g = std::acos(std::min(1.0, std::max(-1.0, cos_g)));
    double k = 1.0;
    if (g < pi / 2 - 1e-5) {
        if (g == 0.0) {
            k = 2.0;  // limit of the backscatter function at opposition
        } else {
            const double tan_g = std::tan(g);
            const double e = std::exp(-h / tan_g);
            k = 2.0 - tan_g / (2.0 * h) * (1.0 - e) * (3.0 - e);
        }
    }
    const double s = 2.0 / (3.0 * pi) *
                     (((pi - g) * std::cos(g) + std::sin(g)) / pi + f * (1 - cos_g) * (1 - cos_g));
    return k * s * mu0 / (mu0 + mu);
}

// Earthshine irradiance at the moon per unit solar irradiance: Earth albedo
// 0.4, radius 6.3e6 m, times the moon's dark fraction, over distance^2.
double earthshine_factor(double moon_fraction, double moon_dist) {
    return (1.0 - moon_fraction) * 0.4 * 6.3e6 * 6.3e6 / (moon_dist * moon_dist);
}
sky_spectrum earthshine_spectrum(double moon_fraction, double moon_dist) {
    const sky_spectrum sun = blackbody_sun();
    const double e = earthshine_factor(moon_fraction, moon_dist);
    sky_spectrum es;
    for (int i = 0; i < sky_bands; ++i)
        es.band[i] = float(e * (1.35 - 0.0175 * i) * double(sun.band[i]));
    return es;
}
// What a camera ray sees of the earthshine on a surface facing the viewer:
// Hapke's function with light from the viewer's direction, 2/(3 pi), once on
// the spectrum and once on the colour (with albedo and scale).
colour earthshine_rgb(double moon_fraction, double moon_dist, const colour& albedo, double scale) {
    sky_spectrum reflected = earthshine_spectrum(moon_fraction, moon_dist);
    for (float& b : reflected.band) b = float(double(b) * (2.0 / (3.0 * pi)));
    const colour c = rgb_of(reflected);
    colour out;
    for (int i = 0; i < 3; ++i) out.v[i] = 2.0 / (3.0 * pi) * scale * albedo[i] * c[i];
    return out;
}

void publish(qorhost::scene& s, skylight_params* block) {
    qorRepository* repo = qor_repository_open(s, "skylight");
    qor_repository_set_pointer(repo, block);
    qor_repository_close(repo);
}

class MoonShader : public testing::Test {
protected:
    void SetUp() override {
        skylight_params_defaults(block_);
        block_.moon_dist = 3.0e8f;
        block_.moon_fraction = 1.0f;  // full moon: no earthshine unless a test asks
        set_sun({0.0, 0.0, 1.0});
        publish(scene_, &block_);
    }
    void set_sun(const vec3& sun) {
        for (int i = 0; i < 3; ++i) block_.sundir[i] = sun[i];
    }
    qorRay ray(const vec3& normal, const vec3& direction, std::int16_t level = 0) {
        qorRay r = qorhost::make_ray(scene_, nullptr);
        for (int i = 0; i < 3; ++i) {
            r.normal[i] = normal[i];
            r.direction[i] = direction[i];
        }
        r.indirect_level = level;
        return r;
    }

    qorhost::message_capture quiet_;  // the shaders' reports stay out of the test log
    qorhost::scene scene_;
    skylight_params block_{};
};

// --- Hapke -------------------------------------------------------------------

struct hapke_case {
    const char* name;
    vec3 normal, sun, direction;
    double h, f;
    double albedo[3];
    double scale;
};

TEST_F(MoonShader, HapkeSunlitTermMatchesTheFormula) {
    const vec3 up{0, 0, 1};
    const hapke_case cases[] = {
        // Incidence 30 deg on one side, emission 30 deg on the other: g = 60.
        {"phase 60, symmetric", up, tilted(30), neg(tilted(-30)), 0.6, 0.1, {1, 1, 1}, 1.0},
        // Sun behind the viewer: g = 0, K = 2 (the opposition surge).
        {"opposition", up, up, neg(up), 0.6, 0.1, {1, 1, 1}, 1.0},
        {"oblique sun, nadir view", up, tilted(50), neg(up), 0.6, 0.1, {1, 1, 1}, 1.0},
        {"phase 100 (K = 1)", up, tilted(70), neg(tilted(-30)), 0.6, 0.1, {1, 1, 1}, 1.0},
        {"phase just past the backscatter limit",
         up,
         tilted(45),
         neg(tilted(-(45 - 1e-5 * 90 / pi))),
         0.6,
         0.1,
         {1, 1, 1},
         1.0},
        {"other parameters",
         unit({0.2, -0.3, 1.0}),
         unit({0.5, 0.4, 0.7}),
         neg(unit({-0.1, 0.2, 1.0})),
         0.3,
         0.5,
         {0.2, 0.5, 0.9},
         2.5},
        {"grazing sun", up, {1, 0, 0}, neg(tilted(-20)), 0.6, 0.1, {1, 1, 1}, 1.0},
    };
    const auto sun_rgb = rgb_of(blackbody_sun());
    for (const hapke_case& c : cases) {
        SCOPED_TRACE(c.name);
        block_.scale = float(c.scale);
        set_sun(c.sun);
        instance<hapke> shader(the_hapke_installer());
        shader->g = float(c.h);
        shader->f = float(c.f);
        for (int i = 0; i < 3; ++i) shader->albedo[i] = float(c.albedo[i]);
        shader.init(scene_);

        qorRay r = ray(c.normal, c.direction);
        sample result = filled(-9.0f);
        shader->eval(result.data(), r);

        const double w = c.scale * hapke_reflectance(c.h, c.f, c.normal, c.sun, c.direction);
        // The lunar regolith reddens sunlight: red 1.3, blue 0.7.
        const double expected[3] = {1.3 * c.albedo[0] * sun_rgb[0] * w,
                                    c.albedo[1] * sun_rgb[1] * w,
                                    0.7 * c.albedo[2] * sun_rgb[2] * w};
        for (int ch = 0; ch < 3; ++ch) {
            // Single precision throughout: a few units in the last place.
            EXPECT_NEAR(result[ch], expected[ch], 2e-6 * std::abs(expected[ch]) + 1e-30)
                << "channel " << ch;
            EXPECT_GE(result[ch], 0.0f);
        }
        for (int i = 3; i < 40; ++i) EXPECT_EQ(result[i], -9.0f) << "value " << i;
    }
}

TEST_F(MoonShader, HapkeOppositionIsTwiceTheLambertSphereValue) {
    // At g = 0 with normal incidence and view: K = 2, S = 2/(3 pi), and the
    // Lommel-Seeliger factor 1/2, so the reflectance is 2/(3 pi) exactly.
    instance<hapke> shader(the_hapke_installer());
    shader.init(scene_);
    qorRay r = ray({0, 0, 1}, {0, 0, -1});
    sample result{};
    shader->eval(result.data(), r);
    const auto sun_rgb = rgb_of(blackbody_sun());
    EXPECT_NEAR(result[1], sun_rgb[1] * 2.0 / (3.0 * pi), 1e-6 * sun_rgb[1]);
}

TEST_F(MoonShader, HapkeRaysOfEveryKind) {
    block_.moon_fraction = 0.25f;  // a crescent: earthshine is strong
    const vec3 up{0, 0, 1};
    const vec3 view = neg(tilted(-20));
    const auto es = earthshine_rgb(0.25, 3.0e8, {1, 1, 1}, 1.0);
    const auto sun_rgb = rgb_of(blackbody_sun());
    const double w = hapke_reflectance(0.6, 0.1, up, tilted(40), view);
    const double sunlit[3] = {1.3 * sun_rgb[0] * w, sun_rgb[1] * w, 0.7 * sun_rgb[2] * w};

    struct kind_case {
        const char* name;
        vec3 sun, direction;
        std::int16_t level;
        bool direct, earth;  // which terms the result holds; neither: all 40 zero
    };
    const kind_case cases[] = {
        {"day side, camera ray", tilted(40), view, 0, true, true},
        {"day side, negative level", tilted(40), view, -1, true, false},
        {"day side, secondary ray", tilted(40), view, 1, false, false},
        {"night side, camera ray: earthshine only", tilted(120), view, 0, false, true},
        {"night side, negative level: black", tilted(120), view, -2, false, false},
        {"night side, secondary ray: black", tilted(120), view, 3, false, false},
        {"night side seen from behind: no earthshine", tilted(120), tilted(10), 0, false, false},
    };
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.name);
        set_sun(c.sun);
        instance<hapke> shader(the_hapke_installer());
        shader.init(scene_);
        qorRay r = ray(up, c.direction, c.level);
        sample result = filled(5.0f);
        shader->eval(result.data(), r);
        for (int ch = 0; ch < 3; ++ch) {
            const double expected = (c.direct ? sunlit[ch] : 0.0) + (c.earth ? es[ch] : 0.0);
            EXPECT_NEAR(result[ch], expected, 4e-6 * expected) << "channel " << ch;
        }
        const bool cleared = !c.direct;  // black or the night side: all 40 values cleared
        for (int i = 3; i < 40; ++i) EXPECT_EQ(result[i], cleared ? 0.0f : 5.0f) << i;
    }
}

TEST_F(MoonShader, HapkeEarthshineSpectrumAndReportedIlluminance) {
    struct phase_case {
        float fraction;
        float dist;
    };
    for (const phase_case c :
         {phase_case{0.0f, 3.0e8f}, phase_case{0.3f, 3.0e8f}, phase_case{0.5f, 3.8e8f}}) {
        SCOPED_TRACE(testing::Message() << "fraction " << c.fraction << ", dist " << c.dist);
        block_.moon_fraction = c.fraction;
        block_.moon_dist = c.dist;
        qorhost::message_capture messages;
        instance<hapke> shader(the_hapke_installer());
        shader.init(scene_);

        const sky_spectrum expected = earthshine_spectrum(double(c.fraction), double(c.dist));
        for (int i = 0; i < sky_bands; ++i)
            EXPECT_NEAR(double(shader->earthshine->band[i]), double(expected.band[i]),
                        2e-6 * double(expected.band[i]))
                << i;
        // The Earth's light is bluer than the sun's: the tilt runs from
        // 1.35 to 0.6675.
        const sky_spectrum sun = blackbody_sun();
        EXPECT_NEAR(
            shader->earthshine->band[0] / sun.band[0] / shader->earthshine->band[39] * sun.band[39],
            1.35 / 0.6675, 1e-5);

        const auto c_rgb = rgb_of(expected);
        // Y of the RGB: the second row of the inverse of the XYZ-to-RGB
        // matrix (2.69 -1.276 -0.414; -1.022 1.978 0.044; 0.061 -0.224 1.163).
        const double lux =
            (0.25620131 * c_rgb[0] + 0.67825785 * c_rgb[1] + 0.06554084 * c_rgb[2]) * 683.0;
        const std::string info = messages.text(qorhost::severity::info);
        double reported = -1.0;
        ASSERT_EQ(std::sscanf(info.c_str(), "Hapke: Earth illuminance at moon (rgb) = %lf lux\n",
                              &reported),
                  1)
            << info;
        EXPECT_NEAR(reported, lux, 1e-5 * lux);
        // About 1.8e-4 of the sun's 1.3e5 lux for a new moon at 3e8 m: some
        // tens of lux, tilted towards blue.
        EXPECT_GT(reported, 1.0);
        EXPECT_LT(reported, 100.0);
    }
}

TEST_F(MoonShader, HapkeFullMoonHasNoEarthshine) {
    block_.moon_fraction = 1.0f;
    set_sun(tilted(150));  // the point below is on the night side
    qorhost::message_capture messages;
    instance<hapke> shader(the_hapke_installer());
    shader.init(scene_);
    for (int i = 0; i < sky_bands; ++i) EXPECT_EQ(shader->earthshine->band[i], 0.0f) << i;
    EXPECT_EQ(messages.text(qorhost::severity::info),
              "Hapke: Earth illuminance at moon (rgb) = 0 lux\n");
    qorRay r = ray({0, 0, 1}, {0, 0, -1});
    sample result = filled(1.0f);
    shader->eval(result.data(), r);
    for (float v : result) EXPECT_EQ(v, 0.0f);
}

TEST_F(MoonShader, HapkeEarthshineIsLinearInScaleAndAlbedo) {
    // The module's scale and each channel's albedo multiply the earthshine
    // once, as they do the sunlit term.
    block_.moon_fraction = 0.1f;
    set_sun(tilted(140));  // night side: earthshine alone
    auto night_rgb = [&](float scale, colour albedo) {
        block_.scale = scale;
        instance<hapke> shader(the_hapke_installer());
        for (int i = 0; i < 3; ++i) shader->albedo[i] = float(albedo[i]);
        shader.init(scene_);
        qorRay r = ray({0, 0, 1}, neg(tilted(25)));
        sample result{};
        shader->eval(result.data(), r);
        return colour{double(result[0]), double(result[1]), double(result[2])};
    };
    const auto base = night_rgb(1.0f, {1, 1, 1});
    const auto expected = earthshine_rgb(0.1, 3.0e8, {1, 1, 1}, 1.0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(base[c], expected[c], 4e-6 * expected[c]);
        EXPECT_GT(base[c], 0.0f);
    }
    const auto scaled = night_rgb(4.0f, {1, 1, 1});
    const auto tinted = night_rgb(1.0f, {0.0, 0.5, 0.25});
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        EXPECT_NEAR(scaled[c], 4.0 * base[c], 1e-6 * scaled[c]);
    }
    EXPECT_EQ(tinted[0], 0.0f);
    EXPECT_NEAR(tinted[1], 0.5 * base[1], 1e-6 * base[1]);
    EXPECT_NEAR(tinted[2], 0.25 * base[2], 1e-6 * base[2]);
}

TEST_F(MoonShader, HapkeExitReleasesTheEarthshineSpectrum) {
    const std::size_t before = qorhost::live_allocations();
    {
        instance<hapke> shader(the_hapke_installer());
        shader.init(scene_);
        EXPECT_EQ(qorhost::live_allocations(), before + 1);
    }
    EXPECT_EQ(qorhost::live_allocations(), before);
}

TEST_F(MoonShader, HapkeWithoutMemoryForEarthshineReportsAndShadesTheSunlitPart) {
    block_.moon_fraction = 0.3f;
    set_sun(tilted(30));
    qorhost::message_capture messages;
    instance<hapke> shader(the_hapke_installer());
    {
        const auto no_spectrum = qorhost::heap_failure::of_size(sky_bands * sizeof(float));
        shader.init(scene_);
    }
    EXPECT_EQ(shader->earthshine, nullptr);
    EXPECT_EQ(messages.text(qorhost::severity::error), "Out of memory!\n");
    const vec3 view = neg(tilted(-10));
    qorRay day = ray({0, 0, 1}, view);
    sample out{};
    shader->eval(out.data(), day);
    const colour sun_rgb = rgb_of(blackbody_sun());
    const double w = hapke_reflectance(0.6, 0.1, {0, 0, 1}, tilted(30), view);
    EXPECT_NEAR(out[1], sun_rgb[1] * w, 2e-6 * sun_rgb[1] * w);
    // The night side, facing the viewer: earthshine alone, which needs the
    // spectrum (an instance with its memory shows it there).
    qorRay night = ray(tilted(-80), view);
    shader->eval(out.data(), night);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], 0.0f);
    instance<hapke> with_memory(the_hapke_installer());
    with_memory.init(scene_);
    with_memory->eval(out.data(), night);
    EXPECT_GT(out[1], 0.0f);
}

TEST_F(MoonShader, HapkeParameterEdgesStayFinite) {
    // h = 0 has no value in the formula (0/0); the shader takes its limit,
    // a surface without the opposition surge (K = 1).
    set_sun(tilted(30));
    const vec3 view = neg(tilted(-10));
    instance<hapke> shader(the_hapke_installer());
    shader->g = 0.0f;
    shader.init(scene_);
    qorRay r = ray({0, 0, 1}, view);
    sample result{};
    shader->eval(result.data(), r);
    const auto sun_rgb = rgb_of(blackbody_sun());
    const vec3 n{0, 0, 1};
    const double mu0 = dot(n, tilted(30)), mu = -dot(view, n);
    const double g = 40.0 * pi / 180.0;
    const double s =
        2.0 / (3.0 * pi) *
        (((pi - g) * std::cos(g) + std::sin(g)) / pi + 0.1 * (1 - std::cos(g)) * (1 - std::cos(g)));
    EXPECT_NEAR(result[1], sun_rgb[1] * s * mu0 / (mu0 + mu), 1e-5 * sun_rgb[1]);

    // A ray from inside the sphere sees the surface from behind; where the
    // Lommel-Seeliger sum vanishes the result is 0, not infinite.
    const vec3 sun = tilted(60);
    set_sun(sun);
    instance<hapke> inside(the_hapke_installer());
    inside.init(scene_);
    qorRay back = ray(n, tilted(60));  // D . N = mu0
    sample out{};
    inside->eval(out.data(), back);
    for (int c = 0; c < 3; ++c) {
        EXPECT_TRUE(std::isfinite(out[c]));
        EXPECT_EQ(out[c], 0.0f);
    }
}

// --- Minnaert ------------------------------------------------------------------

struct minnaert_case {
    const char* name;
    vec3 normal, sun, direction;
    double k;
    double albedo[3];
};

// Minnaert for unit solar irradiance: (k + 1)/(2 pi) (mu0 mu)^(k - 1) mu0,
// with mu0 mu held at 0.01 or more.
double minnaert_reflectance(double k, const vec3& n, const vec3& sun, const vec3& d) {
    const double mu0 = dot(n, sun);
    const double mu = -dot(d, n);
    return (k + 1.0) / (2.0 * pi) * std::pow(std::max(mu0 * mu, 0.01), k - 1.0) * mu0;
}

TEST_F(MoonShader, MinnaertMatchesTheLaw) {
    const vec3 up{0, 0, 1};
    const minnaert_case cases[] = {
        {"Lambert (k = 1): mu0 / pi", up, tilted(35), neg(tilted(-50)), 1.0, {1, 1, 1}},
        {"default k, near normal", up, tilted(10), neg(tilted(-5)), 0.5, {0.5, 0.5, 0.5}},
        {"limb darkening law k = 1.5", up, tilted(60), neg(tilted(-70)), 1.5, {0.2, 0.4, 0.8}},
        {"grazing view: clamped product", up, tilted(30), {1, 0, 0}, 0.5, {1, 1, 1}},
        {"grazing view, k = 0.2", up, tilted(30), {0, 1, 0}, 0.2, {1, 1, 1}},
        {"oblique normal",
         unit({0.3, 0.1, 1}),
         unit({0.1, 0.6, 0.7}),
         neg(unit({-0.2, 0, 1})),
         0.7,
         {0.9, 0.6, 0.3}},
    };
    sky_spectrum sun = blackbody_sun();
    const colour sun_rgb = signed_rgb_of(sun);
    for (const minnaert_case& c : cases) {
        SCOPED_TRACE(c.name);
        set_sun(c.sun);
        instance<minnaert> shader(the_minnaert_installer());
        shader->k = float(c.k);
        for (int i = 0; i < 3; ++i) shader->albedo[i] = float(c.albedo[i]);
        shader.init(scene_);
        qorRay r = ray(c.normal, c.direction);
        sample result = filled(3.0f);
        shader->eval(result.data(), r);
        const double f = minnaert_reflectance(c.k, c.normal, c.sun, c.direction);
        for (int ch = 0; ch < 3; ++ch) {
            const double expected = f * c.albedo[ch] * sun_rgb[ch];
            EXPECT_NEAR(result[ch], expected, 2e-6 * expected) << "channel " << ch;
            EXPECT_TRUE(std::isfinite(result[ch]));
        }
        for (int i = 3; i < 40; ++i) EXPECT_EQ(result[i], 3.0f);
    }
    // The Lambert case is mu0 / pi in closed form.
    EXPECT_NEAR(minnaert_reflectance(1.0, up, tilted(35), neg(tilted(-50))),
                std::cos(35 * pi / 180) / pi, 1e-15);
}

TEST_F(MoonShader, MinnaertNightSideIsBlackForRaysOfEveryKind) {
    set_sun(tilted(100));
    instance<minnaert> shader(the_minnaert_installer());
    shader.init(scene_);
    for (std::int16_t level : {std::int16_t(-1), std::int16_t(0), std::int16_t(2)}) {
        qorRay r = ray({0, 0, 1}, {0, 0, -1}, level);
        sample result = filled(2.0f);
        shader->eval(result.data(), r);
        for (float v : result) EXPECT_EQ(v, 0.0f);
    }
}

TEST_F(MoonShader, MinnaertIgnoresTheKindOfRay) {
    set_sun(tilted(45));
    instance<minnaert> shader(the_minnaert_installer());
    shader.init(scene_);
    qorRay reference = ray({0, 0, 1}, neg(tilted(-20)));
    sample expected{};
    shader->eval(expected.data(), reference);
    for (int level : {-3, -1, 1, 4}) {
        for (std::int32_t type : {0, 1, 4, 16}) {
            qorRay r = ray({0, 0, 1}, neg(tilted(-20)), std::int16_t(level));
            r.ray_type = type;
            sample result{};
            shader->eval(result.data(), r);
            for (int c = 0; c < 3; ++c) EXPECT_EQ(result[c], expected[c]);
        }
    }
}

TEST_F(MoonShader, MinnaertKeepsANegativeSunChannel) {
    // A sun of one band at 500 nm: the matrix gives negative red. CIE 1931 at
    // 500 nm: x 0.0049, y 0.3230, z 0.2720; band power is the value times
    // 1e-8 m.
    sky_spectrum green{};
    green.band[12] = 1.0e9f;
    set_sun({0, 0, 1});
    instance<minnaert> shader(the_minnaert_installer());
    shader->k = 1.0f;
    shader->albedo[0] = shader->albedo[1] = shader->albedo[2] = 1.0f;
    shader.init(scene_);
    shader->sun_spectrum = &green;  // the record's sun, which init set
    qorRay r = ray({0, 0, 1}, {0, 0, -1});
    sample result{};
    shader->eval(result.data(), r);
    const double x = 0.0049 * 10.0, y = 0.3230 * 10.0, z = 0.2720 * 10.0;
    const double rgb[3] = {2.69 * x - 1.276 * y - 0.414 * z, -1.022 * x + 1.978 * y + 0.044 * z,
                           0.061 * x - 0.224 * y + 1.163 * z};
    ASSERT_LT(rgb[0], 0.0);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(result[c], rgb[c] / pi, 1e-5 * std::abs(rgb[c]));
}

// --- The sun the moon sees ---------------------------------------------------

// The skylight shader points the block's sun_spectrum at its blackbody during
// its init; a moon shader initialised before it (or without one) must give
// the very same results.
TEST_F(MoonShader, SameSunWhateverTheInitialisationOrder) {
    block_.moon_fraction = 0.2f;
    set_sun(tilted(50));
    ASSERT_EQ(block_.sun_spectrum, nullptr);

    // The spectrum the skylight shader's initialisation installs.
    skylight_shader_params sky{};
    sky._sky_spectral_data = shader_spectral_allocate();
    ASSERT_NE(sky._sky_spectral_data, nullptr);

    struct results {
        std::string lux_message;
        std::vector<float> earthshine;
        std::vector<float> hapke_day, hapke_night, minnaert_day;
    };
    auto evaluate = [&](instance<hapke>& h, instance<minnaert>& m, results& out) {
        out.earthshine.assign(h->earthshine->band, h->earthshine->band + sky_bands);
        sample s{};
        qorRay day = ray({0, 0, 1}, neg(tilted(-15)));
        h->eval(s.data(), day);
        out.hapke_day.assign(s.begin(), s.begin() + 3);
        qorRay night = ray(tilted(-60), neg(tilted(-15)));  // turned from the sun
        h->eval(s.data(), night);
        out.hapke_night.assign(s.begin(), s.begin() + 3);
        m->eval(s.data(), day);
        out.minnaert_day.assign(s.begin(), s.begin() + 3);
    };

    results moon_first, sky_first, sky_never;
    {
        qorhost::message_capture messages;
        instance<hapke> h(the_hapke_installer());
        instance<minnaert> m(the_minnaert_installer());
        h.init(scene_);
        m.init(scene_);
        evaluate(h, m, sky_never);
        block_.sun_spectrum = sky._sky_spectral_data->sun_spectrum.band;  // skylight init
        evaluate(h, m, moon_first);
        moon_first.lux_message = messages.text(qorhost::severity::info);
        sky_never.lux_message = moon_first.lux_message;
    }
    {
        qorhost::message_capture messages;
        instance<hapke> h(the_hapke_installer());
        instance<minnaert> m(the_minnaert_installer());
        h.init(scene_);
        m.init(scene_);
        evaluate(h, m, sky_first);
        sky_first.lux_message = messages.text(qorhost::severity::info);
    }
    for (const results* r : {&moon_first, &sky_never}) {
        EXPECT_EQ(r->lux_message, sky_first.lux_message);
        EXPECT_EQ(r->earthshine, sky_first.earthshine);
        EXPECT_EQ(r->hapke_day, sky_first.hapke_day);
        EXPECT_EQ(r->hapke_night, sky_first.hapke_night);
        EXPECT_EQ(r->minnaert_day, sky_first.minnaert_day);
    }
    EXPECT_GT(sky_first.hapke_day[1], 0.0f);
    EXPECT_GT(sky_first.hapke_night[1], 0.0f);
    block_.sun_spectrum = nullptr;
    qor_free(sky._sky_spectral_data);
}

// The same with the real skylight shader of a built scene: the moon shaders
// initialised before it and after it agree to the bit.
TEST(MoonShaderWithSkylight, EitherOrderGivesTheSameMoon) {
    const std::vector<std::string> when = {"year=2015", "month=3", "day=26", "hour=21"};
    struct moon_results {
        std::vector<float> earthshine, day, night, minnaert_day;
        bool spectrum_installed = false;
    };
    auto shade = [&](bool skylight_first) {
        qorhost::message_capture quiet;
        skytest::skylight_scene sky(true, when);
        const skylight_params* block = sky.block();
        EXPECT_NE(block, nullptr);
        std::unique_ptr<qorhost::shader_instance> environment;
        if (skylight_first) environment = sky.init_shader();
        instance<hapke> h(*sky.scene.shader("hapke"));
        instance<minnaert> m(*sky.scene.shader("minnaert"));
        h.init(sky.scene);
        m.init(sky.scene);
        if (!skylight_first) environment = sky.init_shader();
        moon_results r;
        r.spectrum_installed = block->sun_spectrum != nullptr;
        r.earthshine.assign(h->earthshine->band, h->earthshine->band + sky_bands);
        const vec3 sun{{block->sundir[0], block->sundir[1], block->sundir[2]}};
        const vec3 view = neg(unit({block->moondir[0], block->moondir[1], block->moondir[2]}));
        // A point facing the sun and one facing away, both seen from Earth.
        const vec3 lit = unit({sun[0] - view[0], sun[1] - view[1], sun[2] - view[2]});
        const vec3 dark = unit({-sun[0] - view[0], -sun[1] - view[1], -sun[2] - view[2]});
        sample out{};
        qorRay r_lit = qorhost::make_ray(sky.scene, nullptr);
        qorRay r_dark = qorhost::make_ray(sky.scene, nullptr);
        for (int i = 0; i < 3; ++i) {
            r_lit.normal[i] = lit[i], r_lit.direction[i] = view[i];
            r_dark.normal[i] = dark[i], r_dark.direction[i] = view[i];
        }
        h->eval(out.data(), r_lit);
        r.day.assign(out.begin(), out.begin() + 3);
        h->eval(out.data(), r_dark);
        r.night.assign(out.begin(), out.begin() + 3);
        m->eval(out.data(), r_lit);
        r.minnaert_day.assign(out.begin(), out.begin() + 3);
        environment->exit(sky.scene);
        return r;
    };
    const moon_results first = shade(true), last = shade(false);
    EXPECT_TRUE(first.spectrum_installed);
    EXPECT_TRUE(last.spectrum_installed);
    EXPECT_EQ(first.earthshine, last.earthshine);
    EXPECT_EQ(first.day, last.day);
    EXPECT_EQ(first.night, last.night);
    EXPECT_EQ(first.minnaert_day, last.minnaert_day);
    EXPECT_GT(first.day[1], 0.0f);
    EXPECT_GT(first.night[1], 0.0f);  // earthshine
    EXPECT_LT(first.night[1], 1e-2f * first.day[1]);
}

// The moon shaders compute their sun themselves: whatever the block's
// sun_spectrum pointer holds (the skylight shader's spectrum, a spectrum of
// NaNs, null once the skylight instance has exited), at init or at eval, the
// moon's pixels keep their bytes.
TEST(MoonShaderWithSkylight, MoonPixelsDoNotDependOnTheBlocksSunPointer) {
    qorhost::message_capture quiet;
    skytest::skylight_scene sky(true, {"year=2015", "month=3", "day=26", "hour=21"});
    skylight_params* block = sky.block();
    ASSERT_NE(block, nullptr);
    const vec3 sun{{block->sundir[0], block->sundir[1], block->sundir[2]}};
    const vec3 view = neg(unit({block->moondir[0], block->moondir[1], block->moondir[2]}));
    const vec3 lit = unit({sun[0] - view[0], sun[1] - view[1], sun[2] - view[2]});
    const vec3 dark = unit({-sun[0] - view[0], -sun[1] - view[1], -sun[2] - view[2]});
    // The first three values of each pixel and the earthshine spectrum.
    auto pixels = [&](instance<hapke>& h, instance<minnaert>& m) {
        std::vector<float> out(h->earthshine->band, h->earthshine->band + sky_bands);
        for (const vec3* n : {&lit, &dark}) {
            qorRay r = qorhost::make_ray(sky.scene, nullptr);
            for (int i = 0; i < 3; ++i) r.normal[i] = (*n)[i], r.direction[i] = view[i];
            sample s = filled(-1.0f);
            h->eval(s.data(), r);
            out.insert(out.end(), s.begin(), s.begin() + 3);
            m->eval(s.data(), r);
            out.insert(out.end(), s.begin(), s.begin() + 3);
        }
        return out;
    };

    std::unique_ptr<qorhost::shader_instance> environment = sky.init_shader();
    ASSERT_NE(block->sun_spectrum, nullptr);  // the skylight shader installed its spectrum
    instance<hapke> h(*sky.scene.shader("hapke"));
    instance<minnaert> m(*sky.scene.shader("minnaert"));
    h.init(sky.scene);
    m.init(sky.scene);
    const std::vector<float> reference = pixels(h, m);
    EXPECT_GT(reference[sky_bands + 1], 0.0f);  // lit hapke, green

    sky_spectrum poison;
    std::fill(poison.band, poison.band + sky_bands, std::nanf(""));
    auto same_moon = [&](const char* state) {
        SCOPED_TRACE(state);
        EXPECT_EQ(pixels(h, m), reference);  // initialised before the change
        instance<hapke> h2(*sky.scene.shader("hapke"));
        instance<minnaert> m2(*sky.scene.shader("minnaert"));
        h2.init(sky.scene);
        m2.init(sky.scene);
        EXPECT_EQ(pixels(h2, m2), reference);  // initialised after it
    };
    const float* installed = block->sun_spectrum;
    block->sun_spectrum = poison.band;
    same_moon("pointer at a spectrum of NaNs");
    block->sun_spectrum = installed;
    environment->exit(sky.scene);
    environment.reset();
    EXPECT_EQ(block->sun_spectrum, nullptr);
    same_moon("after the skylight instance exited");
}

TEST(MoonShaderWithoutModule, InitReportsAndShadesBlack) {
    qorhost::scene s;
    qorhost::message_capture messages;
    instance<hapke> h(the_hapke_installer());
    instance<minnaert> m(the_minnaert_installer());
    h.init(s);
    m.init(s);
    EXPECT_EQ(messages.count(qorhost::severity::error), 2u);
    EXPECT_NE(messages.text(qorhost::severity::error).find("No global skylight module parameters"),
              std::string::npos);
    qorRay r = qorhost::make_ray(s, nullptr);
    r.normal[2] = 1.0;
    r.direction[2] = -1.0;
    sample out = filled(4.0f);
    h->eval(out.data(), r);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], 0.0f);
    out = filled(4.0f);
    m->eval(out.data(), r);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(out[c], 0.0f);
}

// --- Many render threads -----------------------------------------------------

TEST_F(MoonShader, ManyThreadsShadeOneInstanceAlike) {
    block_.moon_fraction = 0.4f;
    set_sun(unit({0.4, 0.2, 0.6}));
    instance<hapke> h(the_hapke_installer());
    instance<minnaert> m(the_minnaert_installer());
    h.init(scene_);
    m.init(scene_);

    // Points all over the sphere, seen from one direction.
    constexpr int points = 256;
    const vec3 view = unit({0.1, -0.2, -1.0});
    auto normal_of = [](int i) {
        const double z = 1.0 - 2.0 * (i + 0.5) / points;
        const double a = i * 2.399963229728653;  // golden angle
        const double rho = std::sqrt(1.0 - z * z);
        return vec3{rho * std::cos(a), rho * std::sin(a), z};
    };
    std::vector<float> expected(points * 6);
    for (int i = 0; i < points; ++i) {
        qorRay r = ray(normal_of(i), view);
        sample s{};
        h->eval(s.data(), r);
        std::copy(s.begin(), s.begin() + 3, expected.begin() + 6 * i);
        m->eval(s.data(), r);
        std::copy(s.begin(), s.begin() + 3, expected.begin() + 6 * i + 3);
    }

    const unsigned threads = std::max(4u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                for (int j = 0; j < points; ++j) {
                    const int i = (j + int(t) * 37) % points;
                    qorRay r = ray(normal_of(i), view);
                    sample s{};
                    h->eval(s.data(), r);
                    for (int c = 0; c < 3; ++c)
                        mismatches[t] += s[c] != expected[std::size_t(6 * i + c)];
                    m->eval(s.data(), r);
                    for (int c = 0; c < 3; ++c)
                        mismatches[t] += s[c] != expected[std::size_t(6 * i + 3 + c)];
                }
            }
        });
    }
    for (std::thread& th : pool) th.join();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
