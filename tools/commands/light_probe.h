// What an initialised `skylight` shader tells a renderer about the light of
// its place and time: the daylight figures (info request 4105) and the
// lamps' light records.
#pragma once

#include <host/host.h>
#include <host/shader_instance.h>

#include "tools/sequence/light_records.h"

// The info request and its record as the shader documents them: thirteen
// doubles, four inputs then nine outputs. The tool keeps its own copy of
// the layout, as a renderer would.
constexpr int daylight_figures_request = 4105;
struct daylight_figures_record {
    double look[3];                      // in: sky-frame direction, zero for none
    double hemisphere_samples_per_axis;  // in
    double sun_direct_normal_irradiance_w_m2;
    double sun_direct_normal_illuminance_lux;
    double moon_illuminance_lux;
    double zenith_luminance_cd_m2;
    double zenith_cct_k;
    double look_luminance_cd_m2;
    double sky_diffuse_horizontal_irradiance_w_m2;
    double sky_diffuse_horizontal_illuminance_lux;
    double sky_diffuse_horizontal_illuminance_error_lux;
};
static_assert(sizeof(daylight_figures_record) == 13 * sizeof(double));
static_assert(offsetof(daylight_figures_record, sun_direct_normal_irradiance_w_m2) == 32);
static_assert(offsetof(daylight_figures_record, sky_diffuse_horizontal_illuminance_error_lux) ==
              96);

// The light records of an initialised instance (view: its parameters by
// name) after its daylight figures were read into `figures`: the
// instance's sun and moon irradiance times its scale, zero for a body whose
// figures say it gives no light; the directions it uses; the diameters of
// the published block's sun solid angle and moon radius and distance.
light_records light_records_of(const qorhost::block_view& shader,
                               const qorhost::block_view& published,
                               const daylight_figures_record& figures);

// Light records of the place and time of the block the scene's last module
// build published: one instance initialised on it in accurate mode, asked
// for its figures without the sky integral, and exited.
light_records scene_light_records(qorhost::scene& scene, const qorhost::block_view& published);

// The same, for a caller that holds a message capture of its own around it
// (the process has one message sink: captures taken on several threads at
// once would put each other's sinks back in the wrong order).
light_records scene_light_records_in_capture(qorhost::scene& scene,
                                             const qorhost::block_view& published);
