#include "shader/block_calibrated_constants.h"

calibrated_constants calibrated_constants_from_block(const skylight_params& block) {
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
