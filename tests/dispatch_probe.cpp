// Writes the raw bytes of a fixed set of kernel results to standard output:
// exponentials over the whole argument range, light paths, both radiance
// integrators (single and multiple scattering, day and night) and colour
// conversion. Built once per instruction set the module carries (see
// tests/CMakeLists.txt); dispatch_test runs every build this processor
// supports and compares the bytes.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "atmosphere/fast_exp.h"
#include "atmosphere/precompute_radiance.h"
#include "atmosphere/sky_radiance.h"
#include "atmosphere/spectrum.h"
#include "support/atmosphere_fixture.h"

namespace {

std::vector<unsigned char> bytes;

template <class T>
void put(const T& value) {
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

void exponentials() {
    // Every 4096th float of the useful range and doubles on a fine grid, by the
    // scalar and the array forms.
    std::vector<float> xf;
    const std::uint32_t top = std::bit_cast<std::uint32_t>(89.0f);
    for (std::uint32_t bits = 0; bits < top; bits += 4096) {
        xf.push_back(std::bit_cast<float>(bits));
        xf.push_back(-std::bit_cast<float>(bits));
    }
    std::vector<float> yf(xf.size());
    fast_expf_n(xf.data(), yf.data(), xf.size());
    for (float x : xf) put(fast_expf(x));
    for (float y : yf) put(y);
    std::vector<double> xd;
    for (int i = 0; i <= 400000; ++i) xd.push_back(-709.0 + 710.0 * double(i) / 4e5);
    std::vector<double> yd(xd.size());
    fast_exp_n(xd.data(), yd.data(), xd.size());
    for (double y : yd) put(y);
    for (std::size_t i = 0; i < xd.size(); i += 7) put(fast_exp(xd[i]));
}

void precompute_side(const skytest::sky_options& options) {
    skytest::precompute_sky sky(options);
    for (int e = -20; e <= 90; e += 22) {
        for (int a = 0; a < 360; a += 72) {
            const skytest::vec3 d = skytest::direction_from_angles(e, a);
            const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
            sky_spectrum L{}, T{};
            put(precompute_radiance(sky.model, sky.random, L, &T, sky.model.viewpoint, df,
                                    sky.model.num_scat, 1.0f));
            put(L);
            put(T);
            float rgb[3];
            spectrum_to_rgb(L, rgb);
            put(rgb);
        }
    }
}

void shader_side(const skytest::sky_options& options) {
    skytest::shader_sky sky(options);
    const double origin[3] = {0.0, 0.0, 2.0};
    for (int e = -20; e <= 90; e += 22) {
        for (int a = 0; a < 360; a += 72) {
            const skytest::vec3 d = skytest::direction_from_angles(e, a);
            qorhost::random_sampler sampler(std::uint64_t(1000 * e + a + 7));
            qorRay ray = sky.ray(sampler);
            sky_spectrum L{}, T{};
            sky_radiance(sky.atmosphere, L, &T, ray, origin, d.data(), sky.atmosphere.num_scat,
                         1.0f);
            put(L);
            put(T);
        }
    }
}

}  // namespace

int main() {
    exponentials();
    skytest::sky_options day;
    skytest::sky_options multiple = day;
    multiple.multi = 1;
    multiple.num_scat = 2;
    skytest::sky_options night;
    night.sun_elevation_deg = -25.0;
    night.moon_elevation_deg = 40.0;
    for (const auto& options : {day, multiple, night}) {
        precompute_side(options);
        shader_side(options);
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() ? 0 : 1;
}
