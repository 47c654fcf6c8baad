// The life of a `skylight` instance around its per-ray work: initialisation
// from the published module block and the scene, release at the end, and
// the photon-power request.
#pragma once

#include <qor/qor.h>

#include "records/skylight_shader_params.h"

// Everything the per-ray operations need: frames, spectra, coefficients,
// the shared sky table (built by the first instance of a scene) and the
// photon power. Returns false when the instance cannot render (its
// spectral data could not be allocated); eval and eval_light then give
// nothing.
bool skylight_init(skylight_shader_params& p, qorRay& setup_ray);

// Releases the scene's sky table (once per scene: the module block's field
// is cleared) or, without a module block, the instance's own table, and the
// instance's spectral data.
void skylight_exit(skylight_shader_params& p, qorScene* scene);

// Request 4104 writes one float, the photon power per channel, and returns
// true. Request 4105 reads the inputs of the skylight_daylight_figures
// record at out and writes its outputs (false on an instance without
// spectral state). Any other request returns false and leaves out untouched.
bool skylight_info(const skylight_shader_params& p, int request, void* out);
