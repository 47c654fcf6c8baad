// The moon's view of the shared module block: the copy the module build
// published under "skylight", and the sun spectrum the moon shaders are lit
// by.
#pragma once

#include <qor/qor.h>

#include "atmosphere/spectrum.h"
#include "records/published_block.h"

// The sun's spectrum at the top of the atmosphere as the moon sees it: the
// unattenuated 5900 K blackbody disc, computed here by the same function as
// the skylight shader's spectral set-up, once per process.
//
// The module block's sun_spectrum pointer (into the skylight shader's own
// spectral data) is still set for compatibility, but the moon does not read
// it: a moon shader initialised before any skylight shader, or evaluated
// after the skylight instance has exited, sees the very same sun.
const sky_spectrum& lunar_sun_spectrum();
