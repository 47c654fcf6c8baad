// The night sky: star places against PyEphem, the embedded catalogue, star
// colours and brightness, and a star's image holding its flux in a picture
// rendered through the shader.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "astro/earth_rotation.h"
#include "astro/planets.h"
#include "astro/precise_ephemeris.h"
#include "astro/star_catalogue.h"
#include "astro/star_places.h"
#include "atmosphere/spectrum.h"
#include "atmosphere/spectrum_tables.h"
#include "atmosphere/star_light.h"
#include "host/host.h"
#include "shader/shader_state.h"
#include "shader/star_field.h"
#include "support/skylight_scene.h"
#include "support/test_renderer.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double deg = pi / 180.0;

struct star_case {
    const char* name;
    double ra_deg, dec_deg;  // J2000
    double v_mag;
    int instant;  // index into instants
    double latitude, east_longitude;
    double altitude_deg, azimuth_deg;  // geometric, apparent place of date
};

// Universal dates and hours of the table below.
const date_place instants[] = {
    {.latitude = 0,
     .longitude = 0,
     .year = 2026,
     .month = 3,
     .day = 14,
     .hour = 22.0f,
     .timezone = 0},
    {.latitude = 0,
     .longitude = 0,
     .year = 2071,
     .month = 10,
     .day = 2,
     .hour = 3.5f,
     .timezone = 0},
    {.latitude = 0,
     .longitude = 0,
     .year = 2026,
     .month = 3,
     .day = 15,
     .hour = 6.0f,
     .timezone = 0},
};

// PyEphem 4.1.4 (python3-ephem), made by tests/reference/pyephem_stars.py: for each instant and
// place,
//   o = ephem.Observer(); o.lat, o.lon, o.date = LAT, LON, DATE; o.pressure = 0
//   s = ephem.star(NAME); s._pmra = s._pmdec = 0; s.compute(o)
//   print(NAME, deg(s._ra), deg(s._dec), s.mag, INSTANT, LAT, LON, deg(s.alt), deg(s.az))
// with DATE '2026/03/14 22:00' (instant 0) and '2071/10/02 03:30' (instant 1).
// Proper motion is set to zero because the catalogue has none.
const star_case pyephem_stars[] = {
    {"Sirius", 101.28715, -16.71612, -1.44, 0, 48.137, 11.575, 10.0335, 230.5123},
    {"Canopus", 95.98796, -52.69566, -0.62, 0, 48.137, 11.575, -22.2180, 213.6953},
    {"Arcturus", 213.91530, 19.18241, -0.05, 0, 48.137, 11.575, 33.8754, 99.2030},
    {"Rigil Kentaurus", 219.90207, -60.83398, -0.01, 0, 48.137, 11.575, -31.3846, 148.6061},
    {"Vega", 279.23474, 38.78369, 0.03, 0, 48.137, 11.575, 9.5427, 40.1361},
    {"Capella", 79.17233, 45.99799, 0.08, 0, 48.137, 11.575, 41.3155, 297.0588},
    {"Rigel", 78.63447, -8.20164, 0.18, 0, 48.137, 11.575, 3.6316, 253.4831},
    {"Procyon", 114.82549, 5.22499, 0.40, 0, 48.137, 11.575, 35.7368, 230.4426},
    {"Betelgeuse", 88.79294, 7.40706, 0.45, 0, 48.137, 11.575, 22.0972, 255.8482},
    {"Achernar", 24.42853, -57.23676, 0.45, 0, 48.137, 11.575, -58.8247, 234.1173},
    {"Hadar", 210.95585, -60.37304, 0.61, 0, 48.137, 11.575, -28.0829, 151.9767},
    {"Altair", 297.69583, 8.86832, 0.76, 0, 48.137, 11.575, -24.6492, 39.8199},
    {"Acrux", 186.64957, -63.09909, 0.77, 0, 48.137, 11.575, -24.3821, 164.4181},
    {"Aldebaran", 68.98016, 16.50930, 0.87, 0, 48.137, 11.575, 15.7134, 277.4572},
    {"Antares", 247.35192, -26.43200, 1.06, 0, 48.137, 11.575, -21.7287, 105.9474},
    {"Spica", 201.29825, -11.16132, 0.98, 0, 48.137, 11.575, 17.2068, 130.7666},
    {"Pollux", 116.32896, 28.02620, 1.16, 0, 48.137, 11.575, 54.8524, 248.6201},
    {"Fomalhaut", 344.41269, -29.62224, 1.17, 0, 48.137, 11.575, -69.6265, 332.4496},
    {"Deneb", 310.35798, 45.28034, 1.25, 0, 48.137, 11.575, 5.7480, 16.3745},
    {"Polaris", 37.95451, 89.26411, 1.97, 0, 48.137, 11.575, 47.9422, 359.1180},
    {"Sirius", 101.28715, -16.71612, -1.44, 1, -33.9, 18.4, 65.0691, 51.7064},
    {"Canopus", 95.98796, -52.69566, -0.62, 1, -33.9, 18.4, 68.4985, 155.5410},
    {"Arcturus", 213.91530, 19.18241, -0.05, 1, -33.9, 18.4, -45.6218, 97.4667},
    {"Rigil Kentaurus", 219.90207, -60.83398, -0.01, 1, -33.9, 18.4, 10.6141, 161.3652},
    {"Vega", 279.23474, 38.78369, 0.03, 1, -33.9, 18.4, -74.7410, 294.1294},
    {"Capella", 79.17233, 45.99799, 0.08, 1, -33.9, 18.4, 10.0264, 359.0348},
    {"Rigel", 78.63447, -8.20164, 0.18, 1, -33.9, 18.4, 64.1328, 354.6101},
    {"Procyon", 114.82549, 5.22499, 0.40, 1, -33.9, 18.4, 39.5742, 46.1248},
    {"Betelgeuse", 88.79294, 7.40706, 0.45, 1, -33.9, 18.4, 48.0165, 11.7466},
    {"Achernar", 24.42853, -57.23676, 0.45, 1, -33.9, 18.4, 45.6941, 220.8822},
    {"Hadar", 210.95585, -60.37304, 0.61, 1, -33.9, 18.4, 12.9127, 157.5180},
    {"Altair", 297.69583, 8.86832, 0.76, 1, -33.9, 18.4, -48.1689, 242.2106},
    {"Acrux", 186.64957, -63.09909, 0.77, 1, -33.9, 18.4, 23.4735, 152.0821},
    {"Aldebaran", 68.98016, 16.50930, 0.87, 1, -33.9, 18.4, 38.2041, 345.4907},
    {"Antares", 247.35192, -26.43200, 1.06, 1, -33.9, 18.4, -28.1943, 166.3798},
    {"Spica", 201.29825, -11.16132, 0.98, 1, -33.9, 18.4, -17.4397, 117.6130},
    {"Pollux", 116.32896, 28.02620, 1.16, 1, -33.9, 18.4, 19.6658, 33.1011},
    {"Fomalhaut", 344.41269, -29.62224, 1.17, 1, -33.9, 18.4, 10.9933, 242.0380},
    {"Deneb", 310.35798, 45.28034, 1.25, 1, -33.9, 18.4, -51.1411, 302.4627},
    {"Polaris", 37.95451, 89.26411, 1.97, 1, -33.9, 18.4, -33.4140, 359.8743},
};

double separation_deg(const double a[3], const double b[3]) {
    const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    return std::atan2(std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]), c) / deg;
}

void horizon_direction(double altitude_deg, double azimuth_deg, double out[3]) {
    const double h = altitude_deg * deg, a = azimuth_deg * deg;
    out[0] = std::sin(a) * std::cos(h);
    out[1] = std::cos(a) * std::cos(h);
    out[2] = std::sin(h);
}

TEST(StarPlaces, BrightStarsStandWherePyEphemPutsThemWithEitherEphemeris) {
    for (const star_ephemeris which : {star_ephemeris::compact, star_ephemeris::precise}) {
        for (const star_case& s : pyephem_stars) {
            date_place when = instants[s.instant];
            when.latitude = float(s.latitude);
            when.longitude = float(-s.east_longitude);
            double j2000[3], here[3], expected[3];
            j2000_direction(s.ra_deg, s.dec_deg, j2000);
            rotate(j2000_to_horizon(when, which), j2000, here);
            horizon_direction(s.altitude_deg, s.azimuth_deg, expected);
            EXPECT_LT(separation_deg(here, expected), 0.05)
                << s.name << " at instant " << s.instant << " ephemeris " << int(which);
        }
    }
}

struct planet_case {
    int planet;  // 0 Mercury ... 4 Saturn
    int instant;
    double latitude, east_longitude;
    double altitude_deg, azimuth_deg;
    double v_mag;
};

// PyEphem 4.1.4, made by tests/reference/pyephem_planets.py: topocentric
// geometric altitude and azimuth (pressure 0) and the visual magnitude of
// ephem.Mercury ... ephem.Saturn, for instants 0, 1 and 2 of the table above.
const planet_case pyephem_planets[] = {
    {0, 0, 48.137, 11.575, -46.9319, 350.1026, 2.63},
    {1, 0, 48.137, 11.575, -29.8460, 317.4523, -3.80},
    {2, 0, 48.137, 11.575, -50.2819, 348.2560, 1.19},
    {3, 0, 48.137, 11.575, 44.7608, 253.4878, -2.20},
    {4, 0, 48.137, 11.575, -35.8962, 322.0609, 0.97},
    {0, 1, -33.9, 18.4, -17.8987, 114.1172, -0.45},
    {1, 1, -33.9, 18.4, 14.6421, 64.1199, -4.30},
    {2, 1, -33.9, 18.4, 29.3097, 22.5674, 0.35},
    {3, 1, -33.9, 18.4, 33.3058, 340.1912, -2.49},
    {4, 1, -33.9, 18.4, -24.2406, 121.9626, 0.70},
    {0, 2, 48.137, 11.575, 11.2040, 111.7328, 2.53},
    {1, 2, 48.137, 11.575, -1.4988, 83.2634, -3.80},
    {2, 2, 48.137, 11.575, 7.9391, 112.8333, 1.19},
    {3, 2, 48.137, 11.575, -18.1126, 348.3671, -2.19},
    {4, 2, 48.137, 11.575, -0.1488, 90.6935, 0.96},
};

TEST(Planets, StandWherePyEphemPutsThemWithTheirMagnitudes) {
    for (const planet_case& c : pyephem_planets) {
        date_place when = instants[c.instant];
        when.latitude = float(c.latitude);
        when.longitude = float(-c.east_longitude);
        const double jd_tt = dynamical_julian_date(universal_julian_date(when));
        const planet_place place = planet_at(c.planet, jd_tt);
        double here[3], expected[3];
        rotate(j2000_to_horizon(when, star_ephemeris::precise), place.j2000, here);
        horizon_direction(c.altitude_deg, c.azimuth_deg, expected);
        // The elements are fitted to 1800-2050; past 2050 Saturn drifts
        // (0.21 degrees in 2071).
        const double place_tolerance = c.planet == 4 && c.instant == 1 ? 0.25 : 0.1;
        EXPECT_LT(separation_deg(here, expected), place_tolerance)
            << "planet " << c.planet << " instant " << c.instant;
        // Saturn's rings, which the law leaves out, brighten it by up to 0.9.
        const double tolerance = c.planet == 4 ? 0.9 : 0.25;
        EXPECT_NEAR(place.v_mag, c.v_mag, tolerance)
            << "planet " << c.planet << " instant " << c.instant;
    }
}

// Each reference star is in the embedded catalogue at its place with its
// magnitude: the table was read whole and in its columns.
TEST(StarCatalogue, HoldsTheBrightStarsAtTheirPlacesAndMagnitudes) {
    EXPECT_GT(star_catalogue_size, 8000);
    for (const star_case& s : pyephem_stars) {
        if (s.instant != 0) continue;
        double want[3];
        j2000_direction(s.ra_deg, s.dec_deg, want);
        double best = 180.0;
        int best_index = -1;
        for (int i = 0; i < star_catalogue_size; ++i) {
            double have[3];
            j2000_direction(double(star_catalogue[i].ra_deg), double(star_catalogue[i].dec_deg),
                            have);
            const double d = separation_deg(have, want);
            if (d < best) {
                best = d;
                best_index = i;
            }
        }
        ASSERT_GE(best_index, 0);
        // The catalogue's epoch is 1991.25: up to 9 years of proper motion.
        EXPECT_LT(best, 0.02) << s.name;
        EXPECT_NEAR(double(star_catalogue[best_index].v_mag), s.v_mag, 0.15) << s.name;
    }
}

// The band's inner contours (levels 2 to 5) are narrow: no row of the
// degree grid holds them across a third of the sky. A contour ring that
// straddles the 0/360 seam, filled without closing its pieces, smears
// across whole rows of declination (200 of 360 cells near -60 once).
TEST(StarCatalogue, MilkyWayInnerContoursStayNarrowInEveryRow) {
    for (int r = 0; r < milky_way_rows; ++r) {
        int inner = 0;
        for (int c = 0; c < milky_way_columns; ++c)
            inner += milky_way_levels[r * milky_way_columns + c] >= '2' ? 1 : 0;
        EXPECT_LT(inner, milky_way_columns / 3) << "row " << r;
    }
}

// Ballesteros' relation against the effective temperatures of stars of
// known colour (his table: the Sun B-V 0.65 near 5800 K, Vega 0.0 near
// 9600 K within the relation's few per cent, Betelgeuse 1.85 near 3600 K).
TEST(StarLight, ColourIndexGivesPublishedTemperatures) {
    struct row {
        double b_v, kelvin, tolerance;
    };
    const row rows[] = {{0.65, 5800.0, 150.0}, {0.0, 10100.0, 600.0}, {1.85, 3450.0, 200.0}};
    for (const row& r : rows)
        EXPECT_NEAR(colour_temperature_of(r.b_v), r.kelvin, r.tolerance) << r.b_v;
}

TEST(StarLight, SpectrumHoldsTheMagnitudesIlluminanceAndRedStarsAreRed) {
    for (const double v : {-1.44, 0.0, 6.5}) {
        for (const double b_v : {-0.3, 0.6, 1.8}) {
            const sky_spectrum s =
                blackbody_of_illuminance(colour_temperature_of(b_v), magnitude_illuminance(v));
            double lux = 0.0;
            for (int i = 0; i < sky_bands; ++i) lux += double(sky_cie_y[i]) * double(s.band[i]);
            lux *= 683.0 * sky_band_width_m;
            EXPECT_NEAR(lux, 2.54e-6 * std::pow(10.0, -0.4 * v), 1e-5 * lux);
        }
    }
    const sky_spectrum blue = blackbody_of_illuminance(colour_temperature_of(-0.3), 1.0);
    const sky_spectrum red = blackbody_of_illuminance(colour_temperature_of(1.8), 1.0);
    EXPECT_GT(blue.band[5] / blue.band[30], 1.0f);  // 430 nm over 680 nm
    EXPECT_LT(red.band[5] / red.band[30], 0.35f);
}

// A scene at night (sun far below the horizon) with the stars on, one
// instance, rays cast around a star as a camera's pixels would be.
class StarImage : public ::testing::Test {
protected:
    void make(const std::vector<std::string>& extra, const std::string& sundir) {
        if (shader) shader->exit(scene->scene);
        shader.reset();
        std::vector<std::string> settings = {"star_map=1",      "year=2026",        "month=3",
                                             "day=14",          "hour=22",          "timezone=0",
                                             "latitude=48.137", "longitude=-11.575"};
        for (const std::string& e : extra) settings.push_back(e);
        quiet = std::make_unique<qorhost::message_capture>();
        scene = std::make_unique<skytest::skylight_scene>(true, settings);
        shader = scene->init_shader({"sundir=" + sundir});
    }
    void TearDown() override {
        if (shader) shader->exit(scene->scene);
    }
    const star_field& field() const { return *state_of(skytest::params_of(*shader))->stars; }
    void eval(const double d[3], float rgb[3]) {
        qorhost::random_sampler sampler(7);
        const double origin[3]{};
        qorRay r = qorhost::environment_ray(scene->scene, sampler, origin, d);
        r.ray_type = 1;
        renderer.attach(r);
        float s[40]{};
        shader->shader().eval(s, r);
        for (int c = 0; c < 3; ++c) rgb[c] = s[c];
    }
    // The sum over a square of pixels of pitch h (radians) centred on the
    // point s, less the same square's sky without the star (measured beside
    // it), times the pixel solid angle.
    void image_flux(const double s[3], double h, int half, double flux[3]) {
        double t1[3] = {s[1], -s[0], 0.0};
        const double n1 = std::hypot(t1[0], t1[1]);
        for (double& v : t1) v /= n1;
        const double t2[3] = {s[1] * t1[2] - s[2] * t1[1], s[2] * t1[0] - s[0] * t1[2],
                              s[0] * t1[1] - s[1] * t1[0]};
        for (int c = 0; c < 3; ++c) flux[c] = 0.0;
        for (int i = -half; i <= half; ++i)
            for (int j = -half; j <= half; ++j) {
                // Half a pixel off the centre: the star falls between pixels.
                const double u = (i + 0.37) * h, v = (j + 0.21) * h;
                double d[3];
                for (int k = 0; k < 3; ++k) d[k] = s[k] + u * t1[k] + v * t2[k];
                const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (double& x : d) x /= n;
                float rgb[3];
                eval(d, rgb);
                for (int c = 0; c < 3; ++c) flux[c] += double(rgb[c]) * h * h;
            }
    }

    std::unique_ptr<qorhost::message_capture> quiet;
    std::unique_ptr<skytest::skylight_scene> scene;
    std::unique_ptr<qorhost::shader_instance> shader;
    skytest::test_renderer renderer;
};

const char* deep_night = "0 -0.9 -0.43589";

TEST_F(StarImage, StarFluxHoldsAtEveryPixelPitchAndMatchesMagnitudeTimesTransmittance) {
    make({}, deep_night);
    // Sirius, the catalogue's first star, stands about 10 degrees high.
    const star_point& sirius = field().points[0];
    ASSERT_GT(sirius.dir[2], 0.1);
    const double psf = 4.0 * pi / (180.0 * 60.0);
    double previous[3] = {0, 0, 0};
    for (const double pitch : {psf / 1.2, psf / 2.0, psf / 4.0}) {
        const int half = int(std::ceil(3.0 * psf / pitch)) + 1;
        double with_star[3], beside[3];
        image_flux(sirius.dir, pitch, half, with_star);
        // The same patch a degree higher, where no bright star stands.
        double off[3] = {sirius.dir[0], sirius.dir[1], sirius.dir[2] + 0.02};
        const double n = std::sqrt(off[0] * off[0] + off[1] * off[1] + off[2] * off[2]);
        for (double& x : off) x /= n;
        image_flux(off, pitch, half, beside);
        for (int c = 0; c < 3; ++c) {
            const double star = with_star[c] - beside[c];
            if (previous[c] != 0.0) {
                EXPECT_NEAR(star, previous[c], 0.02 * previous[c]) << pitch;
            }
            previous[c] = star;
        }
    }
    // The image holds the star's light above the air times the view path's
    // transmittance, read from the image's peak (sky beside it taken off).
    float centre[3], sky[3];
    eval(sirius.dir, centre);
    double above[3] = {sirius.dir[0], sirius.dir[1], sirius.dir[2] + 0.02};
    const double na = std::sqrt(above[0] * above[0] + above[1] * above[1] + above[2] * above[2]);
    for (double& x : above) x /= na;
    eval(above, sky);
    for (int c = 0; c < 3; ++c) {
        const double t = double(centre[c] - sky[c]) / (field().peak_per_sr * double(sirius.rgb[c]));
        EXPECT_GT(t, 0.05);
        EXPECT_LT(t, 0.9);
        EXPECT_NEAR(previous[c], double(sirius.rgb[c]) * t, 0.05 * double(sirius.rgb[c]) * t);
    }
}

TEST_F(StarImage, StarsAreDimmerAndRedderLowDownThanHighUp) {
    make({}, deep_night);
    const star_point& low = field().points[0];  // Sirius, about 10 degrees high
    double best_z = 0.0;
    int high_index = 0;
    for (std::size_t i = 0; i < std::size_t(star_catalogue_size); ++i)
        if (field().points[i].dir[2] > best_z && star_catalogue[i].v_mag < 1.5f) {
            best_z = field().points[i].dir[2];
            high_index = int(i);
        }
    ASSERT_GT(best_z, 0.7);
    const star_point& high = field().points[std::size_t(high_index)];
    float low_rgb[3], high_rgb[3];
    eval(low.dir, low_rgb);
    eval(high.dir, high_rgb);
    // Transmittance as the image's peak over the star's light above the air.
    double t_low[3], t_high[3];
    for (int c = 0; c < 3; ++c) {
        t_low[c] = double(low_rgb[c]) / (field().peak_per_sr * double(low.rgb[c]));
        t_high[c] = double(high_rgb[c]) / (field().peak_per_sr * double(high.rgb[c]));
    }
    EXPECT_LT(t_low[1], t_high[1]);
    // Reddened: blue loses more than red on the long path.
    EXPECT_LT(t_low[2] / t_low[0], 0.9 * t_high[2] / t_high[0]);
    EXPECT_GT(t_high[1], 0.6);
    EXPECT_LT(t_high[1], 1.0);
}

// With the stars off the instance keeps no star field and the sky is the
// sky of before, bit for bit, on the same ray.
TEST_F(StarImage, WithoutStarMapNothingChanges) {
    make({"star_map=0"}, deep_night);
    EXPECT_EQ(state_of(skytest::params_of(*shader))->stars.get(), nullptr);
    const double d[3] = {0.2, 0.3, std::sqrt(1.0 - 0.13)};
    float off[3];
    eval(d, off);
    make({}, deep_night);
    float on[3];
    eval(d, on);
    // A direction without a star near it: only the Milky Way or nothing adds.
    for (int c = 0; c < 3; ++c) EXPECT_GE(on[c], off[c]);
}

TEST_F(StarImage, OutOfRangeImageWidthTakesTheDefault) {
    for (const char* bad : {"star_psf_arcmin=0", "star_psf_arcmin=-3", "star_psf_arcmin=1e9"}) {
        make({bad}, deep_night);
        const double sigma = 4.0 * pi / (180.0 * 60.0) / 2.3548200450309493;
        EXPECT_NEAR(field().inverse_two_sigma2, 1.0 / (2.0 * sigma * sigma), 1e-9 / (sigma * sigma))
            << bad;
    }
}

// Any year a block holds gives a finite sky: the instant is held within
// -4000 to 8000 for the precession and the planets alike.
TEST_F(StarImage, YearsFarOutOfRangeGiveFiniteStarsAndPlanets) {
    for (const char* year : {"year=2000000000", "year=-2000000000"}) {
        make({year}, deep_night);
        for (std::size_t i = 0; i < field().points.size(); ++i) {
            const star_point& s = field().points[i];
            ASSERT_TRUE(std::isfinite(s.dir[0]) && std::isfinite(s.dir[1]) &&
                        std::isfinite(s.dir[2]) && std::isfinite(s.rgb[1]))
                << year << " point " << i;
        }
        float rgb[3];
        eval(field().points[std::size_t(star_catalogue_size) + 1].dir, rgb);
        for (const float v : rgb) EXPECT_TRUE(std::isfinite(v)) << year;
    }
}

// The planets are drawn after the stars: Venus outshines Sirius, Mars and
// Saturn are redder than Sirius (ratio of red to blue light).
TEST_F(StarImage, PlanetsShineAmongTheStars) {
    make({}, deep_night);
    ASSERT_EQ(field().points.size(), std::size_t(star_catalogue_size + planet_count));
    const star_point& sirius = field().points[0];
    const star_point* planets = &field().points[std::size_t(star_catalogue_size)];
    EXPECT_GT(planets[1].rgb[1], sirius.rgb[1]);
    for (const int k : {2, 4}) {
        EXPECT_GT(planets[k].rgb[0] / planets[k].rgb[2], sirius.rgb[0] / sirius.rgb[2]) << k;
    }
    // Jupiter is 45 degrees high at this instant (the PyEphem table): it is
    // in the picture, through the air.
    float rgb[3];
    eval(planets[3].dir, rgb);
    EXPECT_GT(double(rgb[1]), 0.3 * field().peak_per_sr * double(planets[3].rgb[1]));
}

// Twilight hides the stars by contrast alone: with the sun 3 degrees below
// the horizon Sirius, spread over one pixel of a 1920x1080 all-sky fisheye
// (pitch pi/1080), is fainter than the sky in that pixel; at -18 degrees it
// is brighter. No special case: the sky's light and the star's
// transmittance decide.
TEST_F(StarImage, TwilightHidesTheBrightestStarAndNightShowsIt) {
    const double pixel_sr = (pi / 1080.0) * (pi / 1080.0);
    struct row {
        const char* sun;  // altitude -3 or -18 in the west
        bool visible;
    };
    const row rows[] = {{"-0.99863 0 -0.05234", false}, {"-0.95106 0 -0.30902", true}};
    for (const row& r : rows) {
        make({}, r.sun);
        const star_point& sirius = field().points[0];
        float centre[3], sky[3];
        eval(sirius.dir, centre);
        double above[3] = {sirius.dir[0], sirius.dir[1], sirius.dir[2] + 0.02};
        const double n = std::sqrt(above[0] * above[0] + above[1] * above[1] + above[2] * above[2]);
        for (double& x : above) x /= n;
        eval(above, sky);
        // The star's flux through the air, from its image's peak.
        const double flux = double(centre[1] - sky[1]) / field().peak_per_sr;
        ASSERT_GT(flux, 0.0) << r.sun;
        const double star_in_pixel = flux / pixel_sr;
        if (r.visible) {
            EXPECT_GT(star_in_pixel, double(sky[1])) << r.sun;
        } else {
            EXPECT_LT(star_in_pixel, double(sky[1])) << r.sun;
        }
    }
}

}  // namespace
