// The power the shader hands to the host's photon emission: the sun's
// power through the disc the scene presents, the sky's power from the sky
// table's mean radiance, and the share of photons each of them emits.
#pragma once

#include "records/skylight_shader_params.h"

// From the table's mean radiance (sky_table_mean_radiance): sky_frac, the
// mean over the three channels of the sky's power over the sun's
// (2 pi m / E per channel, E = _sun_irrad_rgb), and sky_power, the sky's
// power through the scene's disc (2 pi^2 R^2 m scale). sky_frac is not
// finite when the sun's irradiance is 0 in a channel; split_photon_power
// settles that.
void sky_photon_power(skylight_shader_params& p, const float mean_radiance[3]);

// No table: the sky emits no photons.
void no_sky_photon_power(skylight_shader_params& p);

// _sun_flux_rgb and _sun_photon: the sun's irradiance times scale times the
// area of the scene's disc, pi world_radius^2. Then, with sky_photons set,
// the share: photons leave the sun with probability 1 - sky_frac and the
// sky with probability sky_frac, each carrying its power divided by its
// probability, so that the emitted power stays the sum of both. sky_frac
// is kept when it lies in [0, 1); otherwise (a low sun, where the sky
// outshines it, or no sunlight at all) it becomes the sky's share of the
// summed power, sky / (sky + sun), or 0 when there is no power at all. A
// source chosen with probability 0 keeps its power undivided. Without
// sky_photons sky_frac is 0. Every value written is finite and >= 0.
void split_photon_power(skylight_shader_params& p);

// The mean power per colour channel of the photon emission (info 4104):
// (sky_frac (P_sky - P_sun) + P_sun) / 3 with P the sums of _sun_photon and
// sky_power.
float photon_power_per_channel(const skylight_shader_params& p);
