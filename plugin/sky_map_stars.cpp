// Stars and the Milky Way added to a sky object's map.
#include "plugin/sky_map_stars.h"

#include <cmath>
#include <numbers>

#include "atmosphere/transmittance.h"
#include "plugin/block_ephemeris.h"
#include "shader/sky_table.h"
#include "shader/star_field.h"

namespace {
constexpr double pi = std::numbers::pi;
constexpr const char* repository_key = "skylight";
constexpr std::int32_t precise_mode = 1;

// Narrows the direction to float for the model and reduces the spectral transmittance to one
// factor per colour channel.
void transmittance_rgb(const sky_model& model, sky_generator& random, const double d[3],
                       float rgb[3]) {
    const float df[3] = {float(d[0]), float(d[1]), float(d[2])};
    sky_spectrum T{};
    path_transmittance(model, random, T, model.viewpoint, df, 1.0f);
    transmittance_to_rgb(T, rgb);
}
}  // namespace

// The pointer is used after the repository is closed; this works because the module build leaves
// replaced blocks allocated.
const skylight_params* scene_module_block(qorScene* scene) {
    qorRepository* repo = qor_repository_open(scene, repository_key);
    const auto* block = static_cast<const skylight_params*>(qor_repository_get_pointer(repo));
    qor_repository_close(repo);
    return block;
}

void add_stars_to_map(const sky_model& model, sky_generator& random, const skylight_params& stars,
                      const sky_map_request& request, float scale, float* map) {
    const int w = request.width, h = request.height;
    if (w <= 0 || h <= 0 || map == nullptr) return;
    const star_ephemeris which =
        stars.ephemeris == precise_mode ? star_ephemeris::precise : star_ephemeris::compact;
    const host_unique<star_field> field =
        make_star_field(date_place_of(stars), which, stars.star_psf_arcmin);
    // Nothing has been written yet, so the map stays as rendered when the star field cannot be
    // allocated.
    if (!field) {
        qor_error("Out of memory!\n");
        return;
    }
    // The Milky Way at each pixel centre, through its path's transmittance.
    for (int y = 0; y < h; ++y) {
        // Rows run from the zenith down: with h = 4, row 0 is centred at 22.5 degrees and row 2 at
        // 112.5, which the horizon test below skips.
        const double theta = pi * (double(y) + 0.5) / double(h);
        for (int x = 0; x < w; ++x) {
            const double phi = pi * double(2 * x + 1) / double(w);
            const double d[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                 std::cos(theta)};
            if (d[2] < 0.0) continue;
            float tau[3];
            transmittance_rgb(model, random, d, tau);
            float light[3] = {0.0f, 0.0f, 0.0f};
            add_milky_way_light(*field, d, tau, scale, light);
            // Widened before multiplying, because a 40000 by 20000 map has 2.4e9 floats, more than
            // an int can index.
            float* rgb = map + 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
            for (int c = 0; c < 3; ++c) rgb[c] += light[c];
        }
    }
    // Each star whole into its pixel.
    for (std::size_t i = 0; i < field->points.size(); ++i) {
        const star_point& s = field->points[i];
        if (s.dir[2] < 0.0) continue;
        // Rounding can leave a unit vector's z slightly above 1, where acos would return NaN.
        const double theta = std::acos(std::fmin(1.0, std::fmax(-1.0, s.dir[2])));
        double phi = std::atan2(s.dir[1], s.dir[0]);
        // atan2 gives -pi to pi, the map's columns run from 0 to 2 pi: -pi/2 becomes 3 pi/2,
        // column 6 of 8.
        if (phi < 0.0) phi += 2.0 * pi;
        int x = int(phi / (2.0 * pi) * double(w));
        int y = int(theta / pi * double(h));
        // A tiny negative angle plus 2 pi can round to a full turn, which would give column w.
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        const double row_theta = pi * (double(y) + 0.5) / double(h);
        // Taken at the row's centre, where the sine is never zero, so a star at the zenith still
        // divides by a positive solid angle. With w = 4 and h = 2 a pixel covers about 1.74 sr.
        const double pixel_sr = (2.0 * pi / double(w)) * (pi / double(h)) * std::sin(row_theta);
        float tau[3];
        transmittance_rgb(model, random, s.dir, tau);
        float* rgb = map + 3 * (std::size_t(y) * std::size_t(w) + std::size_t(x));
        for (int c = 0; c < 3; ++c)
            rgb[c] += float(double(s.rgb[c]) * double(tau[c]) * double(scale) / pixel_sr);
    }
}
