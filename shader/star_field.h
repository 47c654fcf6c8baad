// The night sky of a `skylight` instance with `star_map` set: the catalogue
// stars and the planets Mercury to Saturn (after the stars, in that order)
// placed for the instance's place and time, each spread over a small
// Gaussian image, looked up through an index over the sphere, and the
// Milky Way as a faint diffuse band.
//
// Units: a star's RGB is its irradiance above the atmosphere in the module's
// RGB units (V = 0 is 2.54e-6 lux), and its image is a circular Gaussian of
// full width at half maximum `star_psf_arcmin`, normalised over the solid
// angle: radiance = irradiance * exp(-theta^2 / 2 sigma^2) / (2 pi sigma^2),
// cut off at 3 sigma with the cut-off part given back to the rest. The image
// holds the star's flux in a picture whose pixels are at most about
// psf / 1.2 apart; coarser pixels sampled at one point miss part of it.
// The Milky Way's five contour levels stand for 23.5 (outermost) to 21.5
// mag/arcsec^2 (brightest) in V, 0.5 mag per level, with the colour of
// B-V = 0.8 (the integrated light of the galactic disc).
#pragma once

#include <cstdint>

#include "astro/ephemeris.h"
#include "astro/star_places.h"
#include "records/host_heap.h"

struct star_point {
    double dir[3];  // horizon (sky) frame, unit
    float rgb[3];   // irradiance above the atmosphere
    float pad;
};

constexpr int star_index_face_cells = 32;
constexpr int star_index_cells = 6 * star_index_face_cells * star_index_face_cells;
// The Milky Way is looked up in a cube map of the sky frame made at
// placement, bilinear within each face (cells of 0.9 to 1.6 degrees, as fine
// as the 1-degree source grid).
constexpr int milky_way_face_cells = 64;
// Star image widths the field accepts, arcminutes.
constexpr float star_psf_min_arcmin = 0.05f;
constexpr float star_psf_max_arcmin = 30.0f;
constexpr float star_psf_default_arcmin = 4.0f;

struct star_field {
    host_array<star_point> points;
    host_array<std::int32_t> cell_start;  // star_index_cells + 1 offsets into entries
    host_array<std::int32_t> entries;     // point indices, by cell
    sky_rotation to_horizon;              // J2000 equatorial to the sky frame
    double cutoff_chord2;                 // |d - s|^2 beyond which a star adds nothing
    double inverse_two_sigma2;
    double peak_per_sr;               // the image's radiance per unit irradiance at its centre
    float milky_way_rgb[6][3];        // radiance of each contour level
    host_array<float> milky_way_map;  // RGB per cube-map cell, face by face
};

// The field for a place and time, or an empty owner when the host heap is
// exhausted. psf_arcmin outside [star_psf_min_arcmin, star_psf_max_arcmin]
// (or not a number) takes the default.
host_unique<star_field> make_star_field(const date_place& when, star_ephemeris which,
                                        float psf_arcmin);

// The light of the stars and the Milky Way above the atmosphere seen in the
// unit sky-frame direction d (radiance); false when there is none, so that
// a caller skips the transmittance.
bool night_sky_light(const star_field& f, const double d[3], double light[3]);

// rgb += light * tau * scale.
void add_seen_light(const double light[3], const float tau[3], float scale, float rgb[3]);

// rgb += the Milky Way's light in d * tau * scale.
void add_milky_way_light(const star_field& f, const double d[3], const float tau[3], float scale,
                         float rgb[3]);

// Index cell of a unit direction (cube map, star_index_face_cells^2 per face).
int star_index_cell(const double d[3]);
