// `skylight probe`: the module build for the place and time, one `skylight`
// shader instance initialised on it, and the shader's daylight-figures
// request (info 4105) read back through the host interface.
#include "tools/commands/probe_command.h"

#include <host/host.h>
#include <host/shader_instance.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iostream>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <optional>

#include "tools/commands/colour_choices.h"
#include "tools/commands/ephemeris_command.h"
#include "tools/commands/probe_figures.h"
#include "tools/commands/probe_sequence.h"
#include "tools/commands/render_frame.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_ranges.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

namespace {

// Turns the parsed options into the request that both measure_probe and run_probe_sequence take,
// so a single instant and a sequence read the same options in the same way.
probe_request request_of(const probe_options& o) {
    probe_request r;
    r.mode = o.mode;
    r.shader_settings = o.shader_settings;
    // Without --look the request's look stays empty, and measure_probe then leaves the look
    // luminance out of its result. The text has passed look_validator() during the parse, so the
    // reason in `why` is not reported here.
    if (!o.look.empty()) {
        std::string why;
        r.look = parse_look(o.look, why);
    }
    // The settings travel on as text for new_skylight_shader. This loop runs first because
    // request_of is evaluated as an argument of measure_probe, before any shader instance is made.
    for (const std::string& setting : o.shader_settings)
        check_parameter_range("--shader", setting, shader_parameter_ranges());
    r.samples = o.samples;
    // The dereference relies on surface_validator, which accepts a string only when this same
    // parse_surface succeeds. Code that fills the options without the command line must keep to
    // strings that parse.
    for (const std::string& s : o.surfaces) r.surfaces.push_back(*parse_surface(s));
    // An absent --albedo leaves the field unset, and light_on then skips the ground term. A given
    // 0 is set and goes through the calculation.
    if (place_time_options::given(o.albedo_option)) r.ground_albedo = o.albedo;
    return r;
}

}  // namespace

// CLI11 keeps references to the fields of `o`, so `o` has to outlive the parse. Where
// capture_default_str() is used, the field's value at this point is the default shown in the help.
CLI::App* add_probe_command(CLI::App& app, probe_options& o) {
    CLI::App* sub = app.add_subcommand(probe_command_name, probe_command_summary);
    sub->footer(
        "Runs the module build, initialises one 'skylight' shader on it and asks the shader "
        "for its figures, all from the 40-band spectra (380-770 nm) through the CIE photopic "
        "curve at 683 lm/W, never from RGB, and independent of the scene's scale: the sun's "
        "direct normal irradiance and illuminance at the observer, the moon's illuminance on "
        "a surface facing it (while the sun is down), the sky's diffuse horizontal "
        "irradiance and illuminance (the shader integrates the sky over the hemisphere with "
        "--samples^2 cosine-weighted stratified directions and reports one standard error), "
        "global horizontal = direct * sin(sun altitude) + diffuse, the zenith luminance and "
        "the zenith's correlated colour temperature, and with --look the luminance of that "
        "direction. The sky is integrated as in the shader's accurate mode whatever --mode "
        "says; --mode only chooses how the shader is initialised. The night-sky light "
        "(airglow, zodiacal light) counts in the sky figures when --set add_extra=1. --json "
        "also gives the light records a renderer's lamps take: sun_irradiance_rgb and "
        "moon_irradiance_rgb (on a surface facing each, in the units and --colour-space of a "
        "map's pixels, times scale; 0 for a body that gives no light), their angular "
        "diameters in degrees, and sun_direction_enu and moon_direction_enu, unit vectors in "
        "the map's frame (x east, y north, z up).");
    add_plugin_option(*sub, o.plugin);
    add_place_time_options(*sub, o.place_time);
    add_atmosphere_option(*sub, o.place_time);
    sub->add_option("--mode", o.mode,
                    "fast or accurate initialisation of the shader (default "
                    "accurate: no sky table is built)")
        ->type_name("MODE")
        ->check(one_of_words({"fast", "accurate"}, "fast or accurate"));
    sub->add_option("--shader", o.shader_settings,
                    "A parameter of the shader instance by name (see 'skylight params'), as "
                    "for render; repeatable")
        ->type_name("NAME=VALUE");
    sub->add_option("--look", o.look,
                    "Also the luminance of this direction, as render --look takes it: AZ,ALT in "
                    "degrees (azimuth from north through east, altitude above the horizon), a "
                    "direction X,Y,Z, or sun or moon (the shader's directions)")
        ->type_name("AZ,ALT|X,Y,Z|sun|moon")
        ->check(look_validator());
    // The cost grows with the square: the upper limit of 256 means 256 * 256 = 65,536 directions
    // for one integral, and each --surface plane asks for a further integral with the same count.
    sub->add_option("--samples", o.samples,
                    "Directions per axis of the hemisphere integral (the integral takes the "
                    "square); 0 skips it")
        ->type_name("N")
        ->capture_default_str()
        ->check(whole_number_in_range(0, 256, "a number of samples per axis"));
    add_colour_space_option(*sub, o.colour_space);
    sub->add_flag("--json", o.json,
                  "Print one JSON object; the keys carry their units, a figure that does not "
                  "exist is null");
    // Each value stays one string with its comma inside, because no delimiter is set on the
    // option; "180,90" is a wall that faces south. The validator sees the values one by one.
    sub->add_option("--surface", o.surfaces,
                    "Also the light on a plane: AZ,TILT in degrees, the azimuth its face looks "
                    "towards (from north through east, [0, 360)) and its tilt from the "
                    "horizontal ([0, 180]: 0 faces the zenith, 90 is a wall). Global "
                    "illuminance and irradiance = the direct sun times the cosine of incidence "
                    "+ the sky integrated over the plane's hemisphere above the horizon "
                    "(--samples^2 directions) + the ground's reflection with --albedo; "
                    "repeatable")
        ->type_name("AZ,TILT")
        ->check(surface_validator());
    // The option's pointer is kept because the number alone cannot tell an absent --albedo from
    // one given with the default value; request_of and run_probe_command both ask it.
    o.albedo_option =
        sub->add_option("--albedo", o.albedo,
                        "The ground's reflectance for --surface planes (a Lambertian ground lit "
                        "by the global horizontal light, seen with the view factor (1 - cos "
                        "tilt) / 2); without it the ground reflects nothing")
            ->type_name("A")
            ->check(number_in_range(0.0, 1.0, "a reflectance"));
    add_sequence_time_options(*sub, o.sequence);
    CLI::Option* csv =
        sub->add_option("--csv", o.csv,
                        "With --from: write one row per instant to FILE as CSV (a header of "
                        "column names that carry their units; the local and universal time, "
                        "then every figure of --json; an empty cell where a figure does not "
                        "exist)")
            ->type_name("FILE");
    CLI::Option* jsonl = sub->add_option("--jsonl", o.jsonl,
                                         "With --from: write one JSON object per instant to "
                                         "FILE, one per line (the keys of --json, the frame "
                                         "number and the local and universal time)")
                             ->type_name("FILE");
    // One call is enough for both orders on the command line, since CLI11 records an exclusion on
    // both options.
    csv->excludes(jsonl);
    sub->add_option("--threads", o.threads, "Worker threads for a sequence (0: every core)")
        ->capture_default_str()
        ->check(whole_number_in_range(0, 4096, "a number of threads"));
    sub->add_flag("--force", o.force, "Allow a sequence of more than 100,000 rows");
    return sub;
}

// Hands over to run_probe_sequence when sequence times are given; otherwise measures one instant
// on a session of its own. A single instant returns 0 or leaves by an exception.
int run_probe_command(const probe_options& o) {
    if (o.sequence.requested()) return run_probe_sequence(o, request_of(o));
    // Reached only when no sequence was requested, where nothing below would write either file;
    // the error keeps the option from being ignored in silence.
    if (!o.csv.empty() || !o.jsonl.empty())
        throw usage_error(
            "--csv and --jsonl write the rows of a sequence: give --from, --to "
            "and --step");
    // The albedo is used in light_on alone, which runs once per surface, so without a --surface it
    // could change no figure.
    if (place_time_options::given(o.albedo_option) && o.surfaces.empty())
        throw usage_error("--albedo: the ground's reflection reaches only --surface planes");

    module_session session(o.plugin.path);
    // The block is filled in layers: the module's defaults, then the place and time, then the mode
    // and colour space. Keep the order, so that the choices made by dedicated options are written
    // last.
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(o.place_time, block);
    warn_about_unused_assignments(o.place_time.assignments, output_path::shader, stderr);
    // Any text but "fast" gives false, which selects the accurate mode; the option's validator
    // lets only the two words through.
    block.set("fast", o.mode == "fast");
    apply_colour_choices(block, chosen_colour_space(o.colour_space), false);

    probe_figures f;
    {
        // The shader's banner and mode lines are not figures.
        qorhost::message_capture quiet;
        // The try block sits inside the capture's scope because `quiet` is destroyed when the
        // exception leaves it. The warnings that may explain the failure are printed first, then
        // the same exception goes on.
        try {
            f = measure_probe(session.scene(), session.module_installer(), block, request_of(o));
        } catch (...) {
            print_warnings(quiet, stderr);
            throw;
        }
        // Warnings go to stderr, so stdout carries the figures alone and --json output can be
        // piped into a parser.
        print_warnings(quiet, stderr);
    }
    if (o.json) {
        std::cout << probe_figures_json(f).dump(2) << '\n';
        return 0;
    }
    print_probe_figures(f);
    return 0;
}
