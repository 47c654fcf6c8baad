/*
 * Carries the calibrated atmosphere's settings out of a module block field by field and unchanged,
 * so a new constant needs a line in both functions.
 */
#include "shader/block_calibrated_constants.h"

calibrated_constants calibrated_constants_from_block(const skylight_params& block) {
    // The on/off choice is not among these; block_atmosphere reads it.
    calibrated_constants c;
    c.aerosol_tau550 = block.aerosol_tau550;
    c.angstrom_alpha = block.angstrom_alpha;
    c.aerosol_scale_height = block.aerosol_scale_height;
    c.aerosol_ssa = block.aerosol_ssa;
    c.aerosol_g = block.aerosol_g;
    c.ozone_du = block.ozone_du;
    c.molecular_profile = block.molecular_profile;
    c.ground_albedo = block.ground_albedo;
    return c;
}

void copy_calibrated_settings(const skylight_params& from, skylight_params& to) {
    // Copied raw: a 3 stays 3 here, and block_atmosphere later reads it as 1.
    to.atmosphere = from.atmosphere;
    to.aerosol_tau550 = from.aerosol_tau550;
    to.angstrom_alpha = from.angstrom_alpha;
    to.aerosol_scale_height = from.aerosol_scale_height;
    to.aerosol_ssa = from.aerosol_ssa;
    to.aerosol_g = from.aerosol_g;
    to.ozone_du = from.ozone_du;
    to.molecular_profile = from.molecular_profile;
    to.ground_albedo = from.ground_albedo;
}
