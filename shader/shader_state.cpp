// The instance's heap state and its atmosphere.
#include "shader/shader_state.h"

#include <qor/qor.h>

#include <cstring>

#include "atmosphere/sky_model.h"
#include "records/host_heap.h"

// Ties an instance's heap state to its parameter block and copies the parameters into the form the
// integrations read. The block stores only the address of the spectral member, which sits at
// offset 0, so state_of can cast it back to the whole state. Allocation has to come before
// describe_atmosphere, which hands that same pointer on, so a described atmosphere must not
// outlive the release.
void allocate_shader_state(skylight_shader_params& p) {
    host_unique<skylight_shader_state> state = host_unique<skylight_shader_state>::make();
    if (!state) {
        qor_error("Out of memory!\n");
        p._sky_spectral_data = nullptr;
        return;
    }
    solar_spectrum(state->spectral.sun_spectrum);
    // The parameter block holds it from here on; release_shader_state takes
    // it back.
    p._sky_spectral_data = &state.release()->spectral;
}

void release_shader_state(skylight_shader_params& p) {
    // Ownership goes back to a host_unique, whose reset frees the whole state, not just its
    // spectral part.
    host_unique<skylight_shader_state>::adopt(state_of(p)).reset();
    p._sky_spectral_data = nullptr;
}

void describe_atmosphere(const skylight_shader_params& p, shader_atmosphere& a) {
    atmosphere_description& air = a.air;
    air.earth_radius = p._earth_radius;
    air.atm_height = p._atm_height;
    air.atm_radius = p._atm_radius;
    // The heights and radii must be non-zero, or these reciprocals become infinite; 8000 gives
    // 0.000125.
    air.inv_atm_height = 1.0f / p._atm_height;
    air.inv_atm_radius = 1.0f / p._atm_radius;
    air.molecular_scale_height = p._molecular_scale_height;
    air.aerosol_scale_height = p._aerosol_scale_height;
    air.inv_molecular_scale_height = 1.0f / p._molecular_scale_height;
    air.inv_aerosol_scale_height = 1.0f / p._aerosol_scale_height;
    air.molecules_per_m3 = p._M;
    air.ior_air = p._ior_air;
    // The byte counts are the destinations', so each source array needs the same element type and
    // at least that length.
    std::memcpy(a.center, p._center, sizeof a.center);
    std::memcpy(a.sundir, p.sundir, sizeof a.sundir);
    std::memcpy(a.moondir, p.moondir, sizeof a.moondir);
    a.directionality = p.directionality;
    a.multi = p.multi;
    a.num_scat = p.num_scat;
    a.ray_steps = p.ray_steps;
    a.steps = p._steps;
    a.add_extra = p.add_extra != 0;
    a.add_zodiacal = p.add_zodiacal != 0;
    a.precomputing = p._precomputing != 0;
    std::memcpy(a.ecliptic_normal, p._eccliptic_normal, sizeof a.ecliptic_normal);
    a.spectral = p._sky_spectral_data;
}
