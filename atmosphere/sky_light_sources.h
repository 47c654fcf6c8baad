// The sun and the moon of the precompute model: their spectra at the top of
// the atmosphere and at the viewpoint.
#pragma once

#include "atmosphere/sky_model.h"

// Sun and moon spectra at the top of the atmosphere and at the viewpoint,
// and their RGB irradiances. The two light paths draw their jitter from
// the generator (a map then starts from the state they leave).
void sky_model_light_sources(sky_model& model, sky_generator& random);
