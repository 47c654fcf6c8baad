// The moon's view of the shared module block: the copy the module build
// published under "skylight", and the sun spectrum the moon shaders are lit
// by.
#pragma once

#include <qor/qor.h>

#include "atmosphere/spectrum.h"
#include "records/published_block.h"

// A sun_spectrum field that never points anywhere: what a moon shader keeps
// when its scene has no module block.
extern const float* const no_sun_spectrum;

// The sun's spectrum at the top of the atmosphere as the moon sees it, read
// through the address of the module block's sun_spectrum field.
//
// The skylight shader's initialisation points that field at its solar
// spectrum: the unattenuated 5900 K blackbody disc. Until one has run the
// field is null, and a moon shader initialised (or evaluated) first uses
// that same blackbody, computed here. Either way the moon sees the same
// sun, whatever order the host initialises its shaders in.
void lunar_sun_spectrum(const float* const* field, sky_spectrum& out);
