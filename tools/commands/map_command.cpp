/*
 * Renders the sky of one place and time into a map file, or hands a sequence of them to
 * run_map_sequence. run_map_command loads the module, fills one block from defaults and options,
 * and checks size, format and conflicting choices before any output file is set up. The native
 * format is then written by the module in a child process, while the other formats are computed by
 * the scene's sky object into float memory and encoded here. Both ways write through an
 * atomic_output_file and share one progress bar, which message_forwarding clears before a message
 * is shown.
 */
#include "tools/commands/map_command.h"

#include <host/host.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "tools/commands/colour_choices.h"
#include "tools/commands/map_frame.h"
#include "tools/commands/map_sequence.h"
#include "tools/commands/output_format.h"
#include "tools/commands/pool_start.h"
#include "tools/image/brightest_sample.h"
#include "tools/image/exr_library.h"
#include "tools/image/image_memory.h"
#include "tools/image/image_writer.h"
#include "tools/progress_bar.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

namespace {

// Builds a check for three numbers with optional rules on their signs. CLI11 reads an empty result
// as accepted and other text as the error. The capture is by value because the validator outlives
// this call.
CLI::Validator triple_validator(const std::string& what, bool non_negative, bool non_zero) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const auto v = parse_triple(text);
            bool ok = v.has_value();
            // Comparisons with NaN are false, so a NaN component is refused here as well.
            if (ok && non_negative) ok = (*v)[0] >= 0.0 && (*v)[1] >= 0.0 && (*v)[2] >= 0.0;
            // One component other than zero is enough: 0,0,-1 passes, 0,0,0 does not.
            if (ok && non_zero) ok = (*v)[0] != 0.0 || (*v)[1] != 0.0 || (*v)[2] != 0.0;
            if (!ok) return "expects " + what + ", got '" + text + "'";
            return {};
        },
        "", "");
}

CLI::Validator positive_number(const std::string& what) {
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const std::optional<double> v = parse_number(text);
            // The value is tested as a float too. 1e-60 is positive as a double but zero as a
            // float, and 1e39 is finite as a double but infinite as a float; both are refused. The
            // negated comparison catches NaN.
            if (!v || !(*v > 0.0) || !std::isfinite(float(*v)) || float(*v) == 0.0f) {
                return "expects " + what + ", a positive number, got '" + text + "'";
            }
            return {};
        },
        "", "");
}

// Forwards the module's messages to the sink that was in place, clearing
// the progress bar's line first and naming the destination instead of the
// temporary file the module writes. Restores the previous sink when gone.
class message_forwarding {
public:
    message_forwarding(progress_bar& bar, std::string temporary, std::string destination)
        : bar_(bar), temporary_(std::move(temporary)), destination_(std::move(destination)) {
        // The installed function holds this object's address, so the object must stay where it is
        // for as long as the sink is in place.
        previous_ = qorhost::set_message_sink(
            [this](qorhost::severity level, std::string_view text) { forward(level, text); });
    }
    ~message_forwarding() { qorhost::set_message_sink(previous_); }
    // A copy would put the previous sink back a second time when destroyed, while the installed
    // function still pointed at the first object.
    message_forwarding(const message_forwarding&) = delete;
    message_forwarding& operator=(const message_forwarding&) = delete;

private:
    void forward(qorhost::severity level, std::string_view text) {
        // Ends the bar's line first, so that the message does not land in the middle of it.
        bar_.finish();
        std::string shown(text);
        // An empty search text is found at every position and, with an empty destination, the loop
        // below would not advance. The image path passes two empty names and relies on this test.
        if (!temporary_.empty()) {
            // The search resumes behind the inserted name. A destination that contains the
            // temporary name would otherwise be replaced again and again.
            for (std::size_t at = shown.find(temporary_); at != std::string::npos;
                 at = shown.find(temporary_, at + destination_.size())) {
                shown.replace(at, temporary_.size(), destination_);
            }
        }
        if (previous_) {
            previous_(level, shown);
        } else {
            std::fprintf(stderr, "%s: %s", qorhost::severity_name(level), shown.c_str());
        }
    }

    progress_bar& bar_;
    std::string temporary_;
    std::string destination_;
    // Empty when no sink was installed before; messages then go to stderr with their severity in
    // front.
    qorhost::message_sink previous_;
};

// The precompute-only run of the module build writes the file and ends the
// process it runs in; the session runs it in a child process. It writes the
// temporary file, which becomes the destination only when the run ended
// with status 0, so that a failed write leaves nothing under the
// destination's name. The tool's status is the module's; nothing is printed
// after it on success.
int run_native(module_session& session, qorhost::instance_block block, atomic_output_file& file,
               progress_bar& bar) {
    int status = 0;
    {
        // Lives in the inner block, so the previous sink is back before the file is committed or
        // discarded.
        message_forwarding messages(bar, file.temporary_path(), file.destination());
        session.scene().set_progress_callback([&bar](float f) { bar.update(f); });
        // The module is told the temporary path; the destination's name appears when commit runs.
        block.set("save", file.temporary_path().c_str());
        status = session.build_to_file(block);
        // The callback refers to the caller's bar and is taken out again, so the scene keeps no
        // reference to it.
        session.scene().set_progress_callback({});
    }
    // The child drew the bar: draw its end here and clear the line.
    bar.update(1.0f);
    bar.finish();
    if (status != 0) {
        // Nothing is renamed after a failure, and the module's status goes back to the caller
        // unchanged.
        file.discard();
        return status;
    }
    file.commit();
    return 0;
}

// The map as an image: --width, --height, --threads, --format, --exposure,
// --exr-compression, --colour-space.
void add_image_options(CLI::App& sub, map_options& o) {
    // The handles of width and height are kept because a number alone does not tell a given option
    // from a default. Without the option, the block keeps the module's size or the one from --set.
    o.width_option =
        sub.add_option("--width", o.width, "Map width in pixels (default: the module's, 200)")
            ->type_name("N")
            ->check(whole_number_in_range(0, INT_MAX, "a pixel count"));
    o.height_option =
        sub.add_option("--height", o.height, "Map height in pixels (default: the module's, 100)")
            ->type_name("N")
            ->check(whole_number_in_range(0, INT_MAX, "a pixel count"));
    sub.add_option("--threads", o.threads,
                   "Worker threads for the map and its encoding (0: every core; a map of "
                   "at most 2048 pixels takes one)")
        ->type_name("N")
        ->check(whole_number_in_range(0, 4096, "a number of threads"));
    // The check here covers the name alone. Whether the format suits the file name and the map
    // size is settled in checked_map_format, once the block is filled.
    sub.add_option("--format", o.format,
                   "native, hdr (Radiance RGBE), exr (OpenEXR, 32-bit float) or png (8-bit "
                   "preview); default from the extension .hdr, .exr, .png. A width or height "
                   "of 0 gives a header-only native file and is refused for the others")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                if (!image_format_named(text)) {
                    return "expects native, hdr, exr or png, got '" + text + "'";
                }
                return {};
            },
            "", ""));
    o.exposure_option =
        sub.add_option("--exposure", o.exposure,
                       "PNG preview only: each linear channel v becomes 1 - exp(-exposure * v), "
                       "then sRGB-encoded to 8 bits")
            ->type_name("E")
            ->capture_default_str()
            ->check(positive_number("an exposure"));
    sub.add_option("--exr-compression", o.exr_compression,
                   "exr only, every one lossless: zip (deflate of 16-row chunks, some 40 % of the "
                   "size for a sky map), zips (deflate of single rows), piz (wavelet and Huffman), "
                   "rle (run lengths) or none (the fastest to write and to read)")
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

// What reaches the sky object only: --sun-scale, --ground, --ground-mode, --sun,
// --no-sun.
void add_sky_object_options(CLI::App& sub, map_options& o) {
    o.sun_scale_option =
        sub.add_option("--sun-scale", o.sun_scale,
                       "Factor on the sun's apparent size (sky object), from 0.2 to 1000 "
                       "(default 1). The disc keeps the sun's power: twice the size, a quarter "
                       "of the radiance. At 1000 it spans 78 degrees around the sun")
            ->type_name("F")
            ->check(
                number_in_range(double(min_sun_scale), double(max_sun_scale), "a sun size factor"));
    // Zero is allowed in a colour, so 0,0,0 gives black ground; negative components are not.
    sub.add_option("--ground", o.ground, "Ground colour below the horizon (sky object)")
        ->type_name("R,G,B")
        ->check(triple_validator("a colour as three non-negative numbers r,g,b", true, false));
    sub.add_flag("--ground-mode", o.ground_mode,
                 "Keep the ground below the horizon (the sky object's ground flag)");
    sub.add_flag("--stars", o.stars,
                 "Add the stars and the Milky Way of the place and time (the module's star_map), "
                 "each star's light whole in the pixel it falls in, dimmed by the air; not with "
                 "--format native or a sequence");
    // The flags are the reverse of those for the ground: negative components are needed to point
    // west, south or down, but three zeros have no direction.
    sub.add_option("--sun", o.sun,
                   "Impose the sun's direction (sky object), in the sky frame of 'skylight "
                   "ephemeris': x east, y north, z up; need not be unit length")
        ->type_name("X,Y,Z")
        ->check(triple_validator("a direction as three numbers x,y,z, not all zero", false, true));
    add_no_sun_flag(sub, o.no_sun,
                    "The sky without the sun's drawn disc (the aureole and every other pixel "
                    "unchanged), for a host that adds a sun lamp of its own (see 'skylight "
                    "probe --json'); not for --format native");
}

// A tiny map is made on the calling thread: starting the pool costs more
// than its workers save (the map's bytes do not depend on the worker count).
constexpr std::uint64_t single_worker_pixels = 64 * 32;

// As returned by checked_map_size, both are at least 0, so they convert to unsigned without
// change.
struct map_size {
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// --width and --height into the block, checked: not negative, and within
// the memory the tool allocates. Throws usage_error.
map_size checked_map_size(const map_options& o, qorhost::instance_block& block) {
    // The options are written over whatever the block holds, so --width wins over a width from
    // --set. The size is then read back from the block, whichever source it came from.
    if (place_time_options::given(o.width_option)) block.set("width", std::int32_t{o.width});
    if (place_time_options::given(o.height_option)) block.set("height", std::int32_t{o.height});
    const std::int32_t width = block.get<std::int32_t>("width");
    const std::int32_t height = block.get<std::int32_t>("height");
    // The options' own range check has refused negative numbers already, which is why the message
    // names --set.
    if (width < 0 || height < 0) {
        throw usage_error(std::string("--set ") + (width < 0 ? "width" : "height") +
                          ": expects a pixel count of at least 0, got " +
                          std::to_string(width < 0 ? width : height));
    }
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    const std::uint64_t bytes_per_pixel = 3 * sizeof(float);
    // Dividing the limit avoids a product that could overflow: two counts near 2^31 times 12 bytes
    // a pixel exceed 64 bits. The test of w comes first to keep zero out of the division; a height
    // of zero passes by itself.
    if (w > 0 && h > max_map_bytes / bytes_per_pixel / w) {
        std::ostringstream s;
        // Worked out in doubles, since the exact product may not fit an integer. A 40000x30000 map
        // gives 14.4e9 bytes, shown as about 13.4 GiB.
        s << "--width/--height: a " << w << "x" << h << " map needs "
          << double(w) * double(h) * double(bytes_per_pixel) / double(std::uint64_t(1) << 30)
          << " GiB, more than the " << (max_map_bytes >> 30) << " GiB the tool allocates";
        throw usage_error(s.str());
    }
    return {width, height};
}

// The format of -o or --format, checked against the map's size (only the
// native file may be empty). Throws usage_error.
std::optional<image_format> checked_map_format(const map_options& o, std::uint64_t w,
                                               std::uint64_t h) {
    // An explicit --format wins over the extension of the output file.
    std::optional<image_format> format =
        o.format.empty() ? image_format_of_path(o.output) : image_format_named(o.format);
    // The option's validator has refused unknown names, so an empty result here comes from an
    // extension that says nothing.
    if (!format) {
        throw usage_error("--format: cannot tell the format of '" + o.output +
                          "' from its extension; give --format native, hdr, exr or png");
    }
    check_format_against_output(*format, o.output);
    warn_about_exposure(*format, place_time_options::given(o.exposure_option));
    const bool native = *format == image_format::native;
    if (!native && (w == 0 || h == 0)) {
        throw usage_error(std::string("--width/--height: a ") + std::to_string(w) + "x" +
                          std::to_string(h) + " map has no pixels to write as " +
                          image_format_name(*format) +
                          "; give at least 1x1 (only --format native writes an empty map)");
    }
    // The result holds a value whenever the function returns, and the caller dereferences it
    // without a test.
    return format;
}

}  // namespace

// The options are bound by reference and filled during parsing, so o must outlive the parse. The
// stored option handles are read later by run_map_command and its helpers.
CLI::App* add_map_command(CLI::App& app, map_options& o) {
    CLI::App* sub = app.add_subcommand(map_command_name, map_command_summary);
    sub->footer(
        "Renders the whole sky of the place and time into FILE: a latitude-longitude map, row 0 "
        "at the zenith, the last row at the nadir. hdr, exr and png come from the scene's sky "
        "object (only latitude, longitude, timezone, date, hour, scale, turbidity, width and "
        "height of the module block reach it; the sky object keeps latitudes within "
        "+-89.999); native is the module's own file, written by the module build's "
        "precompute-only run, which also reads multi, num_scat, add_moon, ray_steps and "
        "vis_steps but not directionality, add_extra or add_zodiacal (those reach only "
        "'skylight render'). Image columns run east, south, west, north; the native file's are "
        "mirrored. A --set that the chosen output does not read prints a warning naming it. "
        "Prints one summary line (size, time, peak "
        "radiance) on stdout, except for native, and a progress bar on stderr when that is a "
        "terminal.");
    add_plugin_option(*sub, o.plugin);
    add_place_time_options(*sub, o.place_time);
    add_atmosphere_option(*sub, o.place_time);
    sub->add_option("-o,--output", o.output,
                    "Output file; written under a temporary name in the same folder and "
                    "renamed when complete. With --from, a pattern with the frame number: "
                    "%d, %4d or %04d (frames/sky_%04d.exr), %% for a percent sign")
        ->type_name("FILE")
        ->required();
    add_image_options(*sub, o);
    add_sky_object_options(*sub, o);
    add_sequence_options(*sub, o.sequence);
    return sub;
}

int run_map_command(const map_options& o) {
    // An image map whose size the options give (the --set values come
    // first) and that is worth the pool has its workers started while the
    // module loads. Not the native file: the module writes it in a child
    // process, which must not be forked from a process with the pool's
    // threads running.
    std::jthread pool_start;
    // Worked out ahead of the full check, which needs the block and so the loaded module. An
    // unknown format merely means no early start.
    const std::optional<image_format> named_format =
        o.format.empty() ? image_format_of_path(o.output) : image_format_named(o.format);
    // Both sizes are tested for being positive before the unsigned product is formed. A 64x32 map
    // has 2048 pixels and does not qualify; 200x100 has 20000 and does.
    if (place_time_options::given(o.width_option) && place_time_options::given(o.height_option) &&
        o.width > 0 && o.height > 0 &&
        std::uint64_t(o.width) * std::uint64_t(o.height) > single_worker_pixels &&
        !o.sequence.requested() && named_format && *named_format != image_format::native) {
        start_worker_pool_beside(pool_start, o.threads);
    }
    module_session session(o.plugin.path);
    // The start must be over before the worker count is set further down. If loading the module
    // throws instead, the jthread joins in its destructor.
    if (pool_start.joinable()) pool_start.join();
    qorhost::instance_block block = session.construct_defaults();
    // Defaults come first and options second; the size, star and colour choices below read or
    // change the filled block.
    fill_module_block(o.place_time, block);

    const map_size size = checked_map_size(o, block);
    const std::int32_t width = size.width;
    const std::int32_t height = size.height;
    const std::uint64_t w = std::uint64_t(width);
    const std::uint64_t h = std::uint64_t(height);
    const std::optional<image_format> format = checked_map_format(o, w, h);
    const bool native = *format == image_format::native;
    if (native && o.no_sun) {
        throw usage_error(
            "--no-sun: not for --format native (the module's own file always holds the sun)");
    }
    // --stars, or the module's star_map set by --set.
    const bool stars = o.stars || block.get<bool>("star_map");
    // Names the option the user typed, so that the errors below point at the right one.
    const std::string stars_option = o.stars ? "--stars" : "--set star_map";
    if (stars && native)
        throw usage_error(stars_option +
                          ": the native sky map file holds no stars; give hdr, exr or png");
    if (stars && o.sequence.requested())
        throw usage_error(stars_option +
                          ": not available for sequences yet; render the frames one by one");
    warn_about_unused_assignments(o.place_time.assignments,
                                  native ? output_path::native_file : output_path::sky_object_map,
                                  stderr);

    // The native file and the sequence's light records follow the choices
    // through the block; the sky object through prepare_map_choices.
    apply_colour_choices(block, chosen_colour_space(o.colour_space), o.no_sun);
    // Leaves before an output file is made, since with a sequence the output is a pattern for many
    // names and not a file of its own.
    if (o.sequence.requested()) return run_map_sequence(session, block, *format, o);

    atomic_output_file file(o.output);
    // A 64x32 map takes one worker, a 65x32 map with its 2080 pixels the number asked for. This
    // comes before the map is computed by either path.
    qorhost::set_worker_count(w * h <= single_worker_pixels ? 1 : o.threads);
    progress_bar bar(stderr, is_terminal(stderr));

    if (native) return run_native(session, block, file, bar);
    // The OpenEXR writer loads while the map computes.
    if (*format == image_format::exr) start_loading_exr_codec();

    // --- the sky object ---
    qorSky* sky = session.scene().sky();
    if (sky == nullptr) throw tool_failure("the plug-in handed the scene no sky object");
    // The sky object is set up from the finished block, after the size and colour choices have
    // gone in.
    set_up_sky_object(*sky, block, o);
    if (stars) {
        // The sky object takes the stars from the scene's module block.
        block.set("star_map", true);
    }
    image_write_settings settings = map_image_settings(block, o);
    prepare_map_choices(session.module_installer(), session.scene(), block, *format, o, settings);

    // Zero pages for the sky object, first touched by the workers that
    // render into them.
    const std::unique_ptr<image_memory> map = rgb_image_memory(w, h, "map");
    {
        // No names to swap here, as the sky object fills memory and not a file; the forwarding
        // serves to clear the bar ahead of messages.
        message_forwarding messages(bar, "", "");
        session.scene().set_progress_callback([&bar](float f) { bar.update(f); });
        // The clock covers the computation of the map alone; the search for the peak and the
        // encoding are outside the time printed.
        const auto start = std::chrono::steady_clock::now();
        sky->compute_sky_map(session.scene().get(), map->floats(), width, height);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        // Removed before the local bar goes out of scope, as the scene outlives it.
        session.scene().set_progress_callback({});
        bar.finish();

        // Taken from the float map, so for a PNG the peak printed is the linear value and not the
        // 8-bit one.
        const brightest_sample p = find_brightest_sample(map->floats(), width, height, o.threads);
        write_rgb_image(file, *format, {map->floats(), width, height}, settings);

        // Printed last: an exception while writing leaves no summary line on stdout.
        std::printf("%s: %dx%d %s, %.2f s, peak radiance %g at column %d, row %d\n",
                    o.output.c_str(), width, height, image_format_name(*format), elapsed.count(),
                    double(p.value), p.column, p.row);
    }
    return 0;
}
