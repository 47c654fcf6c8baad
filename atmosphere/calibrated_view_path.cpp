// The shader side's view path through the calibrated atmosphere.
#include "atmosphere/shader_atmosphere.h"

// Moves the ray origin into coordinates relative to a.center, gathers the visible sun and moon as
// lights, and has calibrated_radiance write straight into L and T.
void calibrated_view_path(const shader_atmosphere& a, const double origin[3], const double d[3],
                          sky_spectrum& L, sky_spectrum& T) {
    const sky_spectral_data& data = *a.spectral;
    const double p[3] = {origin[0] - a.center[0], origin[1] - a.center[1], origin[2] - a.center[2]};
    calibrated_light lights[2];
    int n = 0;
    // Lights pack from the front: with only the moon visible it takes slot 0 and n is 1.
    if (data.sun_visible) lights[n++] = {a.sundir, data.sun_spectrum.band};
    if (data.moon_visible) lights[n++] = {a.moondir, data.moon_spectrum.band};
    calibrated_radiance(*a.calibrated, p, d, lights, n, L.band, T.band);
}
