#include "moon/published_block.h"

#include <cstring>

#include "atmosphere/sky_model.h"

namespace {

const sky_spectrum& unattenuated_sun() {
    static const sky_spectrum sun = [] {
        sky_spectrum s;
        solar_spectrum(s);
        return s;
    }();
    return sun;
}

}  // namespace

const float* const no_sun_spectrum = nullptr;

void lunar_sun_spectrum(const float* const* field, sky_spectrum& out) {
    const float* installed = field != nullptr ? *field : nullptr;
    if (installed != nullptr) {
        std::memcpy(out.band, installed, sizeof out.band);
    } else {
        out = unattenuated_sun();
    }
}
