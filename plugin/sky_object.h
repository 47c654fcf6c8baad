// The scene's sky object: the host asks it for the sun's direction and for
// whole-sky maps without going through a shader.
#pragma once

#include <qor/qor.h>

#include "records/skylight_params.h"

class qorSky_core final : public qorSky {
public:
    qorSky_core();  // the module's defaults for the public fields and the block

    void compute_sky_map(qorScene* scene, float* map, int width, int height) override;
    void get_sun_direction(double out[3]) override;
    void set_sun_direction(const double in[3]) override;
    void clear_sun_direction() override;

    skylight_params block;     // private copy of the module parameters
    double override_dir[3]{};  // imposed sun direction, module frame
    bool override_set = false;

private:
    void refresh();  // public fields -> block
    // The drawn sun and the colour space from the block the scene's last
    // module build published.
    void take_map_choices_of_build(const qorScene* scene);
};
