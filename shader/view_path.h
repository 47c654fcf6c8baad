// The one way the shader asks the atmosphere for a view path: radiance and
// transmittance arriving at a point from a sky-frame direction, at the top
// level of the scattering recursion.
#pragma once

#include <qor/qor.h>

#include "atmosphere/sky_radiance.h"
#include "atmosphere/spectrum.h"
#include "shader/shader_state.h"

// L and T along the view path from `origin` in the unit direction d, with
// the step count scaled by f (the ray's importance, or 1 for the table).
inline void integrate_view_path(const skylight_shader_state& s, qorRay& ray, const double origin[3],
                                const double d[3], float f, sky_spectrum& L, sky_spectrum& T) {
    if (s.atmosphere.calibrated != nullptr) {
        calibrated_view_path(s.atmosphere, origin, d, L, T);
        return;
    }
    sky_radiance(s.atmosphere, L, &T, ray, origin, d, s.atmosphere.num_scat, f);
}
