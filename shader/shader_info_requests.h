// info requests answered by the `skylight` shader: the photon power (one
// float), the daylight figures (a skylight_daylight_figures record, inputs
// filled) and the sky's light on a plane (a skylight_plane_figures record).
#pragma once

constexpr int skylight_info_photon_power = 4104;
constexpr int skylight_info_daylight_figures = 4105;
constexpr int skylight_info_plane_figures = 4106;
