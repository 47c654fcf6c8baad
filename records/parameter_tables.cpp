// Parameter tables of the module and its shaders.
//
// The host learns every block's layout from these records alone: parameters
// lie in table order, each at the next offset aligned for its kind. Each
// table is built on first request (thread-safe static initialisation) and
// the same array is returned for the life of the process.
#include "records/parameter_tables.h"

namespace {

// Makes one table row from a parameter's kind, name and description. The host walks the rows in
// order to place the parameters, so a row's position matters as much as its content: inserting,
// removing or moving a row, or changing its kind, can shift the offset of the parameters after it,
// and the struct those values are read from has to change with it. A row added just before
// end_of_table() moves no earlier offset. The function is constexpr because the arrays below are,
// and their initialisers must be constant expressions.
constexpr qor_parameter_record param(std::uint32_t type, const char* name,
                                     const char* description) {
    // The values are positional, so their order has to follow the fields of qor_parameter_record.
    // The last two, null and 0, are the same for every row and are written once here, which leaves
    // the rows to carry just what differs between them. Name and description are handed on as
    // pointers; the rows pass string literals, which last as long as the program, so the text can
    // be read whenever a host asks for it.
    return qor_parameter_record{type, name, description, nullptr, 0};
}
// The row that closes each table. The accessors return a bare pointer without a count, so a reader
// has to stop at the kind qor_type_end; without this row it would run past the array. An empty
// description does not mark the end: "skymap" in the module table has one and more rows follow,
// and in the shader table the descriptions are all empty. Name and description are empty strings
// rather than null, so a reader that looks at them before testing the kind still gets valid text.
constexpr qor_parameter_record end_of_table() { return param(qor_type_end, "", ""); }

// clang-format off
// Module block: place and time, look, sampling, moon, and the sky-map run.
// Units and defaults are documented with the block (skylight_params.h).
constexpr qor_parameter_record module_table_records[] = {
    param(qor_type_scalar,    "latitude",         "latitude position on earth"),
    param(qor_type_scalar,    "longitude",        "longitude position on earth"),
    param(qor_type_integer,   "timezone",         "timezone on earth"),
    param(qor_type_integer,   "year",             "year"),
    param(qor_type_integer,   "month",            "month"),
    param(qor_type_integer,   "day",              "day"),
    param(qor_type_scalar,    "hour",             "hour"),
    param(qor_type_integer,   "mode",             "mode"),
    param(qor_type_scalar,    "scale",            "scale intensity"),
    param(qor_type_scalar,    "turbidity",        "atmospheric turbidity"),
    param(qor_type_scalar,    "directionality",   "Henyey-Greenstein g"),
    param(qor_type_boolean,   "fast",             "fast rendering on|off"),
    param(qor_type_boolean,   "reflection_map",   "act as a reflection map?"),
    param(qor_type_boolean,   "area_light",       "sun is an area light?"),
    param(qor_type_integer,   "area_samples",     "number of sun area light samples"),
    param(qor_type_boolean,   "multi",            "simulate multiple scattering?"),
    param(qor_type_integer,   "num_scat",         "number of scattering events"),
    param(qor_type_scalar,    "sun_dw",           "sun solid angle"),
    param(qor_type_vector,    "sundir",           "sun direction (overrides computed direction)"),
    param(qor_type_vector,    "eccliptic_normal", "normal to eccliptic plane"),
    param(qor_type_vector,    "moondir",          "moon direction"),
    param(qor_type_scalar,    "moon_dist",        "moon distance"),
    param(qor_type_scalar,    "moon_radius",      "moon radius"),
    param(qor_type_scalar,    "moon_fraction",    "moon fraction illuminated"),
    param(qor_type_pointer,   "sun_spectrum",     "sun spectrum"),
    param(qor_type_boolean,   "star_map",         "generate star map ?"),
    param(qor_type_integer,   "star_frames",      "# star frames"),
    param(qor_type_boolean,   "return_alpha",     "return alpha ?"),
    param(qor_type_boolean,   "add_zodiacal",     "add zodiacal light ?"),
    param(qor_type_boolean,   "add_extra",        "add airglow etc. ?"),
    param(qor_type_boolean,   "earth_shadow",     "earth shadow ?"),
    param(qor_type_boolean,   "sky_photons",      "emit photons from the sky?"),
    param(qor_type_integer,   "photons",          "number of photons to emit"),
    param(qor_type_pointer,   "skymap",           ""),
    param(qor_type_scalar,    "exposure_time",    "exposure time (for stars)"),
    param(qor_type_boolean,   "add_moon",         "include the moon ?"),
    param(qor_type_boolean,   "fisheye",          "fisheye projection ?"),
    param(qor_type_boolean,   "offcenter",        "off center scene"),
    param(qor_type_integer,   "vis_steps",        ""),
    param(qor_type_integer,   "ray_steps",        ""),
    param(qor_type_transform, "transform",        "transformation of skylight"),
    param(qor_type_string,    "save",             "hdr map"),
    param(qor_type_integer,   "width",            ""),
    param(qor_type_integer,   "height",           ""),
    // Internal fields, named so that the appended parameters after them lie
    // in table order; a host never writes them.
    param(qor_type_scalar,    "_inv_width",           ""),
    param(qor_type_scalar,    "_inv_height",          ""),
    param(qor_type_transform, "_inverse_transform",   ""),
    param(qor_type_vector,    "_sundir_transformed",  ""),
    param(qor_type_vector,    "_moondir_transformed", ""),
    param(qor_type_colour,    "_ground_rgb",          ""),
    param(qor_type_colour,    "_ground_rgb_scaled",   ""),
    param(qor_type_integer,   "_ground_mode",         ""),
    param(qor_type_scalar,    "_sun_scale",           ""),
    // Appended parameters: ephemeris.
    param(qor_type_integer,   "ephemeris",        "0 compact sun and moon series, 1 precise ephemeris"),
    // Calibrated atmosphere.
    param(qor_type_integer,   "atmosphere",           "0: the model's own air, 1: calibrated (standard air, aerosol, ozone, ground)"),
    param(qor_type_scalar,    "aerosol_tau550",       "calibrated: aerosol optical depth at 550 nm; -1: from turbidity"),
    param(qor_type_scalar,    "angstrom_alpha",       "calibrated: Angstrom exponent of the aerosol"),
    param(qor_type_scalar,    "aerosol_scale_height", "calibrated: aerosol scale height, m"),
    param(qor_type_scalar,    "aerosol_ssa",          "calibrated: aerosol single-scattering albedo"),
    param(qor_type_scalar,    "aerosol_g",            "calibrated: Henyey-Greenstein g of the aerosol"),
    param(qor_type_scalar,    "ozone_du",             "calibrated: ozone column, Dobson units"),
    param(qor_type_integer,   "molecular_profile",    "calibrated: 1 U.S. Standard Atmosphere 1976, 0 exponential"),
    param(qor_type_scalar,    "ground_albedo",        "calibrated: Lambertian ground albedo"),
    // Colour space and the drawn sun (defaults keep today's maps).
    param(qor_type_boolean,   "no_sun_disc",      "maps without the sun's disc ?"),
    param(qor_type_integer,   "colour_space",     "0 rec709-e, 1 rec709-d65, 2 acescg, 3 xyz"),
    // Appended parameters: stars.
    param(qor_type_scalar,    "star_psf_arcmin",  "star image width, arcmin (full width at half maximum)"),
    end_of_table(),
};

// Shader instance, after the virtual-table pointer. The last two entries are
// internal: in the instance `_astro` follows `sky_power` and `_precomputing`
// is the very last field, so they do not lie in table order and the host
// must never write them.
constexpr qor_parameter_record shader_table_records[] = {
    param(qor_type_scalar,    "latitude",                ""),
    param(qor_type_scalar,    "longitude",               ""),
    param(qor_type_integer,   "timezone",                ""),
    param(qor_type_integer,   "year",                    ""),
    param(qor_type_integer,   "month",                   ""),
    param(qor_type_integer,   "day",                     ""),
    param(qor_type_scalar,    "hour",                    ""),
    param(qor_type_scalar,    "scale",                   ""),
    param(qor_type_scalar,    "turbidity",               ""),
    param(qor_type_scalar,    "directionality",          ""),
    param(qor_type_boolean,   "fast",                    ""),
    param(qor_type_boolean,   "area_light",              ""),
    param(qor_type_boolean,   "multi",                   ""),
    param(qor_type_integer,   "num_scat",                ""),
    param(qor_type_scalar,    "area_dist",               ""),
    param(qor_type_scalar,    "area_radius",             ""),
    param(qor_type_scalar,    "area_samples1d",          ""),
    param(qor_type_integer,   "area_samples",            ""),
    param(qor_type_vector,    "sundir",                  ""),
    param(qor_type_vector,    "moondir",                 ""),
    param(qor_type_vector,    "_center",                 ""),
    param(qor_type_vector,    "_vx",                     ""),
    param(qor_type_vector,    "_vy",                     ""),
    param(qor_type_vector,    "_world_center",           ""),
    param(qor_type_vector,    "_eccliptic_normal",       ""),
    param(qor_type_boolean,   "_has_normal",             ""),
    param(qor_type_scalar,    "world_radius",            ""),
    param(qor_type_scalar,    "_earth_radius",           ""),
    param(qor_type_scalar,    "_atm_height",             ""),
    param(qor_type_scalar,    "_atm_radius",             ""),
    param(qor_type_scalar,    "_molecular_scale_height", ""),
    param(qor_type_scalar,    "_aerosol_scale_height",   ""),
    param(qor_type_scalar,    "_M",                      ""),
    param(qor_type_scalar,    "_ior_air",                ""),
    param(qor_type_integer,   "_theta_res",              ""),
    param(qor_type_integer,   "_phi_res",                ""),
    param(qor_type_colour,    "_sun_flux_rgb",           ""),
    param(qor_type_colour,    "_sun_photon",             ""),
    param(qor_type_colour,    "_sun_irrad_rgb",          ""),
    param(qor_type_colour,    "_moon_irrad_rgb",         ""),
    param(qor_type_pointer,   "_sky_spectral_data",      ""),
    param(qor_type_pointer,   "_skymap",                 ""),
    param(qor_type_integer,   "_steps",                  ""),
    param(qor_type_integer,   "_sky_ts_id",              ""),
    param(qor_type_boolean,   "return_alpha",            ""),
    param(qor_type_boolean,   "add_zodiacal",            ""),
    param(qor_type_boolean,   "add_extra",               ""),
    param(qor_type_boolean,   "reflection_map",          ""),
    param(qor_type_boolean,   "earth_shadow",            ""),
    param(qor_type_boolean,   "sky_photons",             ""),
    param(qor_type_boolean,   "add_moon",                ""),
    param(qor_type_boolean,   "fisheye",                 ""),
    param(qor_type_boolean,   "offcenter",               ""),
    param(qor_type_integer,   "vis_steps",               ""),
    param(qor_type_integer,   "ray_steps",               ""),
    param(qor_type_transform, "transform",               ""),
    param(qor_type_scalar,    "sky_frac",                ""),
    param(qor_type_colour,    "sky_power",               ""),
    param(qor_type_integer,   "_precomputing",           ""),
    param(qor_type_pointer,   "_astro",                  ""),
    end_of_table(),
};

// The host places g first, then f, then albedo at the next offset aligned for a colour. As g and f
// are of the same kind, swapping their rows would leave the offsets as they are and yet give each
// value to the other parameter, with nothing in the layout to show it. The array holds four
// records: a reader takes indices 0, 1 and 2 as parameters and stops at index 3, whose kind is
// qor_type_end.
constexpr qor_parameter_record hapke_table_records[] = {
    param(qor_type_scalar, "g",      ""),  // h of the backscatter function
    param(qor_type_scalar, "f",      ""),  // weight of the (1 - cos g)^2 phase term
    param(qor_type_colour, "albedo", ""),
    end_of_table(),
};

// Here the albedo follows a single scalar, where the Hapke table has two before it, so the two
// tables cannot stand in for each other although both end with a colour of the same name. In a
// block laid out by this table but read by the other, k would be taken for g. The albedo is at
// index 1 here and at index 2 there, so look a row up by its name, not by a fixed index. The
// closing row is at index 2.
constexpr qor_parameter_record minnaert_table_records[] = {
    param(qor_type_scalar, "k",      ""),  // Minnaert exponent
    param(qor_type_colour, "albedo", ""),
    end_of_table(),
};
// clang-format on

}  // namespace

// The tables are constant-initialised data: they exist before any thread can
// ask for them, and every call returns the same array.
const qor_parameter_record* skylight_module_parameter_table() { return module_table_records; }
// The arrays sit in an unnamed namespace, so other source files reach them through these functions
// and not by name. The array turns into a pointer to its first record on return, which drops its
// length: sizeof on the result gives the size of a pointer, and the closing row is what bounds a
// loop over it.
const qor_parameter_record* skylight_shader_parameter_table() { return shader_table_records; }
// The caller gets a view and not ownership: the records have static storage, so the pointer must
// not be freed and may be kept as long as the program runs. They are const and nothing writes to
// them after start-up, so several threads can read them without a lock.
const qor_parameter_record* hapke_parameter_table() { return hapke_table_records; }
// The four accessors have the same return type, so the compiler cannot notice when a shader is
// given another's table. The host would then lay the block out by the wrong records, so check the
// pairing by hand wherever one of these is called.
const qor_parameter_record* minnaert_parameter_table() { return minnaert_table_records; }
