/*
 * Declares the options of the render subcommand and carries out the command. Each option is bound
 * to a field of one render_options object, and validators turn away bad text while the command
 * line is parsed. The run then settles the image size and format, loads the module, and fills a
 * block with its defaults, the place and time, and finally the mode and colour choices. That block
 * goes either to the sequence code or to the rendering of a single image. Settings that can be
 * refused are checked before the single image's output file is created.
 */
#include "tools/commands/render_command.h"

#include <host/host.h>
#include <host/objects.h>
#include <host/shader_instance.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/commands/colour_choices.h"
#include "tools/commands/output_format.h"
#include "tools/commands/pool_start.h"
#include "tools/commands/render_camera.h"
#include "tools/commands/render_frame.h"
#include "tools/commands/render_sequence.h"
#include "tools/image/exr_library.h"
#include "tools/image/image_writer.h"
#include "tools/progress_bar.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_ranges.h"
#include "tools/session/parameter_reach.h"
#include "tools/session/skylight_shader_setup.h"
#include "tools/tool_error.h"

namespace {

// Widened before the shift, because 4 << 30 does not fit a 32-bit int.
constexpr std::uint64_t max_image_bytes = std::uint64_t(4) << 30;  // 4 GiB, as map

// --camera, --look, --fov and --no-sun.
void add_camera_options(CLI::App& sub, render_options& o) {
    sub.add_option("--camera", o.camera, "latlong, fisheye or perspective")
        ->type_name("KIND")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                // A validator returns an empty string to accept and a message to refuse. As only
                // known names pass, the run can dereference the result of the same lookup without
                // testing it.
                if (!camera_named(text))
                    return "expects latlong, fisheye or perspective, got '" + text + "'";
                return {};
            },
            "", ""));
    // The option object is kept besides its value: `look` has a default, so the value alone cannot
    // tell whether the user gave one.
    o.look_option =
        sub.add_option("--look", o.look,
                       "perspective: where the camera looks: AZ,ALT in degrees (azimuth from "
                       "north through east, altitude above the horizon), a direction X,Y,Z, "
                       "or sun or moon (the ephemeris directions)")
            ->type_name("AZ,ALT|X,Y,Z|sun|moon")
            ->capture_default_str()
            ->check(look_validator());
    o.fov_option =
        sub.add_option("--fov", o.fov,
                       "perspective: vertical field of view in degrees, in (0, 180)")
            ->type_name("DEG")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    const auto v = parse_number(text);
                    // Both ends are excluded because the camera uses tan(fov / 2): 90 gives 1, 0
                    // would shrink the image plane to a point, and towards 180 the tangent grows
                    // without bound. Written as a negated range, the test refuses NaN as well.
                    if (!v || !(*v > 0.0 && *v < 180.0))
                        return "expects an angle in degrees in (0, 180), got '" + text + "'";
                    return {};
                },
                "", ""));
    add_no_sun_flag(sub, o.no_sun,
                    "Camera rays that meet the sun's disc see the sky there instead (the aureole "
                    "and every other pixel unchanged)");
}

// The image size, its samples and the shader: --width, --height, --spp, --seed,
// --mode, --shader.
void add_sampling_options(CLI::App& sub, render_options& o) {
    // Neither size captures a default for the help text, since the height depends on the camera;
    // default_size settles both in the run. The limit here is only that of an int, and the memory
    // an image needs is checked there on width and height together.
    sub.add_option("--width", o.width, "Image width in pixels (default 512)")
        ->type_name("N")
        ->check(whole_number_in_range(1, INT_MAX, "a pixel count"));
    sub.add_option("--height", o.height,
                   "Image height in pixels (default: width/2 for latlong, width for fisheye, "
                   "9/16 of the width for perspective)")
        ->type_name("N")
        ->check(whole_number_in_range(1, INT_MAX, "a pixel count"));
    sub.add_option("--spp", o.spp,
                   "Samples per pixel, stratified over the pixel, each ray with its own random "
                   "source (one sample: the pixel's centre)")
        ->type_name("N")
        ->capture_default_str()
        ->check(whole_number_in_range(1, 1 << 20, "a number of samples"));
    sub.add_option("--seed", o.seed,
                   "Seed of the rays' random sources; a render depends on it, never on "
                   "--threads")
        ->type_name("S")
        ->capture_default_str();
    // Left empty, the mode leaves the block's `fast` as it is, unlike a probe sequence, where
    // empty means accurate.
    sub.add_option("--mode", o.mode,
                   "fast (sky table for most camera rays) or accurate (every camera ray "
                   "integrated); default: the module's fast, on")
        ->type_name("MODE")
        ->check(one_of_words({"fast", "accurate"}, "fast or accurate"));
    // Repeated options gather in a vector. The text is not checked at parsing: names and values
    // are tested in the run, once the module is loaded and a shader can be made.
    sub.add_option("--shader", o.shader_settings,
                   "A parameter of the shader instance by name (see 'skylight params'); "
                   "initialisation keeps only offcenter, the Earth and atmosphere constants, "
                   "area_dist, area_radius, a non-zero scale and non-zero sundir/moondir; "
                   "repeatable")
        ->type_name("NAME=VALUE");
}

// How the image is written: --threads, --format, --exposure, --exr-compression,
// --colour-space.
void add_output_options(CLI::App& sub, render_options& o) {
    sub.add_option("--threads", o.threads, "Worker threads (0: every core)")
        ->type_name("N")
        ->check(whole_number_in_range(0, 4096, "a number of threads"));
    sub.add_option("--format", o.format, "hdr, exr or png; default from the extension")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                const auto f = image_format_named(text);
                // The lookup also knows a native format, which this command does not write; the
                // run refuses it again, as it could come from the file's extension too.
                if (!f || *f == image_format::native)
                    return "expects hdr, exr or png, got '" + text + "'";
                return {};
            },
            "", ""));
    o.exposure_option =
        sub.add_option("--exposure", o.exposure,
                       "PNG only: each linear channel v becomes 1 - exp(-exposure * v), then "
                       "sRGB-encoded to 8 bits")
            ->type_name("E")
            ->capture_default_str()
            ->check(CLI::Validator(
                [](std::string& text) -> std::string {
                    const auto v = parse_number(text);
                    // The number must hold up as a float too. 1e-50 is positive as a double but
                    // becomes 0 as a float, which would turn every channel into 1 - exp(0) = 0, a
                    // black image; 1e39 becomes infinite. NaN fails the first comparison.
                    if (!v || !(*v > 0.0) || !std::isfinite(float(*v)) || float(*v) == 0.0f)
                        return "expects an exposure, a positive number, got '" + text + "'";
                    return {};
                },
                "", ""));
    sub.add_option("--exr-compression", o.exr_compression,
                   "exr only: zip, zips, piz, rle or none (see map --help)")
        ->type_name("METHOD")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (!exr_compression_named(text))
                    return std::string("expects ") + exr_compression_choices + ", got '" + text +
                           "'";
                return {};
            },
            "", ""));
    add_colour_space_option(sub, o.colour_space);
}

}  // namespace

// The options keep references to the fields of `o` and write to them during parsing, so `o` has to
// stay alive and in place until then.
CLI::App* add_render_command(CLI::App& app, render_options& o) {
    CLI::App* sub = app.add_subcommand(render_command_name, render_command_summary);
    sub->footer(
        "Renders the place and time through the 'skylight' environment shader, one camera ray "
        "per sample, as a renderer does: the shader's own sun disc, night-sky light "
        "(--set add_extra=1, add_zodiacal=1), multiple scattering (--set multi=1 num_scat=N) "
        "and every other module parameter take effect. The moon is an object of the scene "
        "(--moon): a camera ray that hits it reaches the shader with the hit, and the shader "
        "adds the moon's light, dimmed by the atmosphere, behind the sky. Directions are in the "
        "sky frame of "
        "'skylight ephemeris' (x east, y north, z up), carried to the scene by the module's "
        "transform. latlong has the layout of 'skylight map' images (row 0 at the zenith, "
        "east at the left edge, then south, west, north); fisheye is the equidistant "
        "all-sky view (zenith at the centre, horizon on the inscribed circle, north up, east "
        "to the left, black outside); perspective looks along --look with a vertical field "
        "of view --fov. Prints one summary line on stdout and a progress bar on stderr when "
        "that is a terminal.");
    add_plugin_option(*sub, o.plugin);
    add_place_time_options(*sub, o.place_time);
    add_atmosphere_option(*sub, o.place_time);
    sub->add_option("-o,--output", o.output,
                    "Output file (.hdr, .exr or .png); written under a temporary name in the "
                    "same folder and renamed when complete")
        ->type_name("FILE")
        ->required();
    add_camera_options(*sub, o);
    add_sampling_options(*sub, o);
    add_output_options(*sub, o);
    add_moon_options(*sub, o.moon);
    sub->add_flag("--verbose", o.verbose,
                  "Show the shader's initialisation messages (banner, mode, table progress)");
    add_sequence_options(*sub, o.sequence);
    return sub;
}

int run_render_command(const render_options& o) {
    // --- everything that can be refused, before the module is entered ---
    const camera_kind kind = *camera_named(o.camera);
    // Copies, since the options are const. With the documented defaults a 512 pixel wide image is
    // 256 high for latlong, 512 for fisheye and 288 for perspective.
    int width = o.width, height = o.height;
    default_size(kind, width, height);
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    // Three floats a pixel make 12 bytes, so 4 GiB hold 357913941 pixels; at a width of 20000 the
    // height may reach 17895. Dividing the limit avoids the product, which can exceed 64 bits for
    // the largest sizes the options accept.
    if (h > max_image_bytes / (3 * sizeof(float)) / w) {
        std::ostringstream s;
        s << "--width/--height: a " << w << "x" << h << " image needs more than the "
          << (max_image_bytes >> 30) << " GiB the tool allocates";
        throw usage_error(s.str());
    }
    // A given --format wins over the extension.
    const std::optional<image_format> format =
        o.format.empty() ? image_format_of_path(o.output) : image_format_named(o.format);
    if (!format || *format == image_format::native) {
        throw usage_error("--format: cannot tell the format of '" + o.output +
                          "' from its extension; give --format hdr, exr or png");
    }
    check_format_against_output(*format, o.output);
    warn_about_exposure(*format, place_time_options::given(o.exposure_option));
    // Only a warning: the render goes on, and the two options have no effect on it.
    if (kind != camera_kind::perspective &&
        (place_time_options::given(o.look_option) || place_time_options::given(o.fov_option))) {
        std::fprintf(stderr, "warning: --look and --fov apply to --camera perspective only\n");
    }

    // The workers start while the module loads (a sequence sets its own).
    std::jthread pool_start;
    // If loading the module throws, the jthread's destructor joins the helper during unwinding; a
    // plain std::thread would end the program there.
    if (!o.sequence.requested()) start_worker_pool_beside(pool_start, o.threads);
    module_session session(o.plugin.path);
    // Not joinable when a sequence was requested, as nothing was started. Otherwise the helper has
    // to be done before the worker count is set and the pool is used below.
    if (pool_start.joinable()) pool_start.join();
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(o.place_time, block);
    warn_about_unused_assignments(o.place_time.assignments, output_path::shader, stderr);
    // After the place and time options, so that --mode overrides a `fast` assigned among them.
    if (!o.mode.empty()) block.set("fast", o.mode == "fast");
    {
        // A .png preview is encoded from rec709-d65 whatever the space.
        std::optional<image_colour_space> space = chosen_colour_space(o.colour_space);
        // Replaces a space only where one was chosen; without --colour-space the optional stays
        // empty.
        if (space && *format == image_format::png) space = image_colour_space::rec709_d65;
        apply_colour_choices(block, space, o.no_sun);
    }

    // The shader itself is not used: it is made so that a bad setting is refused now, before an
    // output file exists. The loop after it holds each value against the shader's parameter
    // ranges.
    new_skylight_shader(session.scene(), o.shader_settings);  // checks the settings
    for (const std::string& setting : o.shader_settings)
        check_parameter_range("--shader", setting, shader_parameter_ranges());

    if (o.sequence.requested()) {
        // The moon's settings are checked against the types the build
        // registers, before any frame is written.
        session.build(block);
        // Has to follow the build, which registers the types the moon's settings are checked
        // against. The result is dropped, as this call serves as the check.
        make_moon_scene(session.scene(), o.moon);
        return run_render_sequence(session, block, *format, o);
    }

    // Started after the module is loaded and the options are checked, so the wall time printed at
    // the end leaves both out.
    const auto wall_start = std::chrono::steady_clock::now();
    // The OpenEXR writer loads while the image renders.
    if (*format == image_format::exr) start_loading_exr_codec();
    // Created before rendering, so a folder that cannot take the file is found out before the long
    // work and not after it.
    atomic_output_file file(o.output);
    qorhost::set_worker_count(o.threads);
    progress_bar bar(stderr, is_terminal(stderr));
    // Multiplied as doubles: 20000 x 20000 pixels at 16 samples are 6.4e9, more than an int holds.
    const double samples = double(width) * double(height) * double(o.spp);
    // Without a terminal, a long render announces its size first. 4096x2048 at 16 samples is about
    // 1.34e8 and prints the line; 512x256 at 16 is about 2.1e6 and does not.
    if (!is_terminal(stderr) && samples >= 1e8) {
        std::fprintf(stderr, "skylight: %s: %dx%d at %d spp, %.4g samples to render\n",
                     o.output.c_str(), width, height, o.spp, samples);
        std::fflush(stderr);
    }
    bar.log_lines(samples, "samples");
    // Held in a named variable so that it lasts through the render; a discarded result would be
    // destroyed at the end of this statement.
    const auto messages = filter_module_messages(bar, o.verbose);

    // Returns the seconds spent rendering, which the summary prints beside the wall time. That one
    // also covers creating the file and setting up the workers. A failure leaves as an exception,
    // so no summary is printed for it.
    const double seconds = render_to_file(
        session.scene(), session.module_installer(), block, o, *format, file,
        [&bar](float f) { bar.update(f); }, bar);
    // The bar is ended before the summary is printed, since stderr and stdout may share one
    // terminal.
    bar.finish();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;

    std::printf("%s: %dx%d %s %s, %d spp, %.3f s wall (rendering %.3f s)\n", o.output.c_str(),
                width, height, o.camera.c_str(), image_format_name(*format), o.spp, wall.count(),
                seconds);
    return 0;
}
