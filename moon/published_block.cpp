/*
 * Fills one static spectrum on first call; concurrent first callers wait for it.
 */
#include "moon/published_block.h"

#include "atmosphere/sky_model.h"

const sky_spectrum& lunar_sun_spectrum() {
    static const sky_spectrum sun = [] {
        sky_spectrum s;
        solar_spectrum(s);
        return s;
    }();
    return sun;
}
