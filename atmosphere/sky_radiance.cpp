// Sky radiance along one view path on a shader instance's atmosphere: the
// integrator of radiance_integrator.h on the shader side (double geometry,
// optical depth and light transmittance, the ray's sampler, the ground
// opaque, aerial perspective and night-sky light).
#include "atmosphere/sky_radiance.h"

#include "atmosphere/integration_sides.h"
#include "atmosphere/night_sky.h"
#include "atmosphere/radiance_integrator.h"

void shader_side::recurse(sky_spectrum& R, const double q[3], const double d[3], int depth,
                          float f) const {
    sky_radiance(a, R, nullptr, *ray, q, d, depth, f);
}

void shader_side::add_night_sky(float L[sky_bands], const float T[sky_bands], const double d[3],
                                bool top_level_to_sky) const {
    if (!a.add_extra || !top_level_to_sky || ray->hit_object != nullptr) return;
    sky_spectrum N{};
    if (a.add_zodiacal) add_zodiacal_light(a.ecliptic_normal, a.sundir, N, d);
    add_airglow(N);
    for (int i = 0; i < sky_bands; ++i) L[i] += N.band[i] * T[i];
}

void sky_radiance(const shader_atmosphere& atmosphere, sky_spectrum& L, sky_spectrum* T,
                  qorRay& ray, const double origin[3], const double d[3], int depth, float f) {
    integrate_radiance(shader_side{atmosphere, &ray}, L, T, origin, d, depth, f);
}
