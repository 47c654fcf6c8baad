// The planet and its air as the integrators see them: the radii of the
// ground and of the top of the atmosphere, the scale heights of the two
// scattering components and the optical constants of air at the ground.
//
// Both sides read the model from one of these: the precompute side in
// single precision, the shader side widening each value to double where its
// geometry needs it. The reciprocals are stored, not derived on use, because
// the precompute side multiplies by them where the shader side divides.
#pragma once

struct atmosphere_description {
    float earth_radius = 6.3e6f;  // m (6300 km: the model's Earth, not the mean 6371 km)
    float atm_height = 1e5f;      // m, thickness of the atmosphere shell
    float atm_radius = 6.4e6f;    // m, earth_radius + atm_height
    float inv_atm_height = 1e-5f;
    float inv_atm_radius = 1.5625e-7f;
    float molecular_scale_height = 8400.0f;  // m: molecular density falls as exp(-h / 8400)
    float aerosol_scale_height = 1250.0f;    // m: aerosol density falls as exp(-h / 1250)
    float inv_molecular_scale_height = 1.0f / 8400.0f;
    float inv_aerosol_scale_height = 0.0008f;
    float molecules_per_m3 = 2.688e25f;  // molecular number density at the ground
    float ior_air = 1.0002919f;          // refractive index of air at the ground
};

// An atmosphere from its primary quantities; the outer radius and the
// reciprocals are derived in single precision (for the Earth's defaults this
// gives exactly the values above).
inline atmosphere_description make_atmosphere(float earth_radius_m, float atm_height_m,
                                              float molecular_scale_height_m,
                                              float aerosol_scale_height_m, float molecules_per_m3,
                                              float ior_air) {
    atmosphere_description a;
    a.earth_radius = earth_radius_m;
    a.atm_height = atm_height_m;
    a.atm_radius = earth_radius_m + atm_height_m;
    a.inv_atm_height = 1.0f / atm_height_m;
    a.inv_atm_radius = 1.0f / a.atm_radius;
    a.molecular_scale_height = molecular_scale_height_m;
    a.aerosol_scale_height = aerosol_scale_height_m;
    a.inv_molecular_scale_height = 1.0f / molecular_scale_height_m;
    a.inv_aerosol_scale_height = 1.0f / aerosol_scale_height_m;
    a.molecules_per_m3 = molecules_per_m3;
    a.ior_air = ior_air;
    return a;
}
