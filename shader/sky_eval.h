// Sky evaluation: the radiance arriving along a ray that leaves the scene
// (the sun's disc, the sky from the table or from a full integration, and
// what the host shades behind it, dimmed by the air), with the optional
// alpha output, or the horizon-clamped sky of reflection-map mode.
#pragma once

#include <qor/qor.h>

#include "records/skylight_shader_params.h"

// result: the host's 40-float sample; RGB in 0..2, the alpha output (the
// view ray's RGB transmittance) in 3..5 when active.
void skylight_eval(const skylight_shader_params& p, float* result, qorRay& ray);

// Whether the alpha output is active for the ray: return_alpha is set and
// every ray of the chain through `parent` is a camera ray (type 1) or a
// transparency ray (type 4) with the evaluated ray's alpha_key.
bool alpha_output_active(const skylight_shader_params& p, const qorRay& ray);

// Ray types the shader tells apart.
constexpr std::int32_t ray_type_camera = 1;
constexpr std::int32_t ray_type_transparent = 4;
constexpr std::int32_t ray_type_ignored = 16;  // gets nothing from the sky
