/*
 * Adds the `report` subcommand and runs it, building a static page out of two passes over one time
 * range. The run first resolves the instants and inspects the target folder, then fills one
 * instance block that both passes start from. The first pass measures the probe rows, the second
 * renders a small PNG map per instant, and the rows and the frame paths are then joined by frame
 * number into one JSON object. The frames are on disk before data.js is written, and index.html
 * comes last. Bad input is reported by throwing usage_error, a failed write by throwing
 * tool_failure.
 */
#include "tools/commands/report_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "tools/commands/map_options.h"
#include "tools/commands/map_sequence.h"
#include "tools/commands/probe_figures.h"
#include "tools/commands/probe_sequence.h"
#include "tools/image/output_file.h"
#include "tools/sequence/frame_pattern.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

// The page's whole text, which must end in a zero byte: it is passed on below as a std::string,
// whose conversion reads up to the first one.
extern const char report_page_html[];

namespace {

namespace fs = std::filesystem;

// Relative to the report's folder. The renderer gets it with that folder in front, while the
// page's data keeps it as it is, so the links still hold when the folder is moved.
constexpr const char* frame_pattern_in_report = "frames/sky_%05d.png";

void write_text_file(const fs::path& path, const std::string& text) {
    atomic_output_file file(path.string());
    {
        // The inner scope closes the stream before commit(). The explicit flush brings a late
        // write error, such as a full disk, into the check below, so a short file throws and is
        // never committed.
        std::ofstream out(file.temporary_path(), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw tool_failure("cannot write " + path.string());
    }
    file.commit();
}

// The folder the report goes into: made when missing (its parent must
// exist), refused when it holds anything unless --force.
void prepare_folder(const report_options& o) {
    // Nothing is created here. run_report_command makes the folder only after the module block has
    // been filled too, so a usage error up to then leaves the disk as it was.
    const fs::path dir(o.output);
    std::error_code ec;
    const fs::file_status status = fs::status(dir, ec);
    if (fs::exists(status)) {
        if (!fs::is_directory(status))
            throw usage_error("-o: '" + o.output + "' exists and is not a folder");
        // When the folder cannot be read, is_empty returns false, so it counts as not empty and is
        // refused unless --force is given.
        if (!fs::is_empty(dir, ec) && !o.force)
            throw usage_error(
                "-o: '" + o.output +
                "' exists and is not empty; give --force to write the report into it");
    } else {
        // A bare name such as `-o report` has no parent path, so the current folder is the one
        // checked; `-o out/report` checks `out`.
        const fs::path parent = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
        if (!fs::is_directory(parent, ec))
            throw usage_error("-o: the folder '" + parent.string() + "' does not exist");
    }
}

std::string zone_text(const place_time_options& p) {
    if (place_time_options::given(p.utc_offset_option)) return "UTC" + p.utc_offset;
    // A negative hour count is no zone and falls through to local solar time, the same limit that
    // utc_offset_seconds applies to the block's timezone.
    if (place_time_options::given(p.timezone_option) && p.timezone_west_h >= 0)
        return std::to_string(p.timezone_west_h) + " h west of Greenwich";
    return "local solar time";
}

}  // namespace

// The options are bound to the fields of `o` by reference, so `o` must outlive the parsing of the
// command line.
CLI::App* add_report_command(CLI::App& app, report_options& o) {
    CLI::App* sub = app.add_subcommand(report_command_name, report_command_summary);
    sub->footer(
        "Measures the figures of 'skylight probe' at every instant of --from/--to/--step and "
        "renders a small sky map (PNG) for each, then writes DIR/index.html with DIR/data.js and "
        "DIR/frames/ beside it: a page that opens from disk in any browser, with no server and "
        "nothing fetched. A time slider shows the frame and the figures of each instant; charts "
        "show the illuminances (direct normal, diffuse and global horizontal, each --surface), "
        "the sun and moon altitude, the zenith luminance (log axis) and colour temperature over "
        "the range, with the civil, nautical and astronomical twilights shaded.");
    add_plugin_option(*sub, o.probe.plugin);
    add_place_time_options(*sub, o.probe.place_time);
    add_atmosphere_option(*sub, o.probe.place_time);
    add_sequence_time_options(*sub, o.probe.sequence);
    sub->add_option("-o,--output", o.output, "The report's folder (made when missing)")
        ->type_name("DIR")
        ->required();
    // Has to follow add_sequence_time_options, which registers --from: get_option throws for a
    // name it does not know.
    sub->get_option("--from")->required();
    sub->add_option("--surface", o.probe.surfaces,
                    "Also the light on a plane, AZ,TILT in degrees, as for probe; repeatable")
        ->type_name("AZ,TILT")
        ->check(surface_validator());
    // The option itself is kept because the value alone cannot tell a typed albedo from the
    // default; run_report_command asks given() about it.
    o.probe.albedo_option =
        sub->add_option("--albedo", o.probe.albedo,
                        "The ground's reflectance for --surface planes, as for probe")
            ->type_name("A")
            ->check(number_in_range(0.0, 1.0, "a reflectance"));
    sub->add_option("--samples", o.probe.samples,
                    "Directions per axis of the hemisphere integrals, as for probe")
        ->type_name("N")
        ->capture_default_str()
        ->check(whole_number_in_range(1, 256, "a number of samples per axis"));
    sub->add_option("--shader", o.probe.shader_settings,
                    "A parameter of the shader instance by name, as for probe; repeatable")
        ->type_name("NAME=VALUE");
    // The lower limit of 2 keeps the halved height at one pixel or more.
    sub->add_option("--frame-width", o.frame_width,
                    "Width of the sky frames in pixels (latitude-longitude maps, half as high)")
        ->capture_default_str()
        ->check(whole_number_in_range(2, 2048, "a frame width"));
    sub->add_option("--exposure", o.exposure, "Exposure of the frames' PNG tone map, as for map")
        ->capture_default_str()
        ->check(number_in_range(1e-9, 1e9, "an exposure"));
    sub->add_option("--threads", o.probe.threads, "Worker threads (0: every core)")
        ->capture_default_str()
        ->check(whole_number_in_range(0, 4096, "a number of threads"));
    sub->add_flag("--force", o.force,
                  "Write into a folder that is not empty, and allow more than 100,000 instants");
    return sub;
}

int run_report_command(const report_options& o) {
    // --- everything checked before anything is written ---
    probe_options probe = o.probe;
    // `o` is const, so the flag is set on a copy, which carries it into probe_sequence_times.
    probe.force = o.force;
    if (place_time_options::given(probe.albedo_option) && probe.surfaces.empty())
        throw usage_error("--albedo: the ground's reflection reaches only --surface planes");
    const sequence::frame_times times = probe_sequence_times(probe);
    prepare_folder(o);

    module_session session(probe.plugin.path);
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(probe.place_time, block);
    warn_about_unused_assignments(probe.place_time.assignments, output_path::shader, stderr);
    // Set after fill_module_block, so it replaces whatever the filling left there. The frames
    // inherit it as well, since map_block is copied from this block.
    block.set("fast", false);  // as probe initialises the shader by default

    std::error_code ec;
    const fs::path dir(o.output);
    fs::create_directory(dir, ec);
    // Folders that already exist are no error, which lets --force write into an old report. This
    // call overwrites the `ec` of the one before, but it also fails if the report's folder could
    // not be made.
    fs::create_directories(dir / "frames", ec);
    if (ec)
        throw tool_failure("cannot make the folder " + (dir / "frames").string() + ": " +
                           ec.message());

    // --- the figures ---
    probe_request request;
    request.samples = probe.samples;
    request.shader_settings = probe.shader_settings;
    // The result is dereferenced unchecked. This relies on surface_validator() having accepted
    // each string during parsing, so a caller that fills the options itself must pass only valid
    // AZ,TILT texts.
    for (const std::string& s : probe.surfaces) request.surfaces.push_back(*parse_surface(s));
    if (place_time_options::given(probe.albedo_option)) request.ground_albedo = probe.albedo;
    const std::vector<probe_row> rows = measure_probe_rows(session, block, probe, request, times);

    // --- the frames: the same instants as small PNG maps ---
    map_options map;
    map.plugin = probe.plugin;
    map.place_time = probe.place_time;
    // The same range and step as the probe, so frame n shows the instant of the row whose frame is
    // n.
    map.sequence = probe.sequence;
    map.output = (dir / frame_pattern_in_report).string();
    map.threads = probe.threads;
    map.exposure = o.exposure;
    // A copy, so that the map's size does not alter the block from which the default latitude and
    // longitude are read below.
    qorhost::instance_block map_block = block;
    map_block.set("width", std::int32_t{o.frame_width});
    // Integer division: a width of 128 gives 64 rows, and 129 gives 64 too.
    map_block.set("height", std::int32_t{std::max(1, o.frame_width / 2)});
    run_map_sequence(session, map_block, image_format::png, map);

    // --- the page and its data ---
    nlohmann::ordered_json data;
    data["latitude_deg"] = probe.place_time.latitude_deg;
    data["longitude_east_deg"] = probe.place_time.longitude_east_deg;
    // Without the option the place is the module's own default, so it is read back from the filled
    // block.
    if (!place_time_options::given(probe.place_time.latitude_option))
        data["latitude_deg"] = double(block.get<float>("latitude"));
    if (!place_time_options::given(probe.place_time.longitude_option))
        data["longitude_east_deg"] = -double(block.get<float>("longitude"));
    data["zone"] = zone_text(probe.place_time);
    data["from"] = probe.sequence.from;
    data["to"] = probe.sequence.to;
    data["step"] = probe.sequence.step;
    nlohmann::ordered_json surface_keys = nlohmann::ordered_json::array();
    nlohmann::ordered_json json_rows = nlohmann::ordered_json::array();
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    const frame_pattern pattern(frame_pattern_in_report, "--output");
    for (const probe_row& row : rows) {
        nlohmann::ordered_json line = probe_row_json(row);
        // Each surface's global illuminance as a column of its own, for the charts.
        if (line.contains("surfaces")) {
            for (const auto& s : line["surfaces"]) {
                char key[64];
                // A plane at azimuth 180 and tilt 90 becomes
                // surface_180_90_global_illuminance_lux. %g prints at most 13 characters for a
                // double, so the longest key is 58 characters and fits the buffer with its zero
                // byte.
                std::snprintf(key, sizeof key, "surface_%g_%g_global_illuminance_lux",
                              s["azimuth_deg"].get<double>(), s["tilt_deg"].get<double>());
                line[key] = s["global_illuminance_lux"];
                // The rows share one set of surfaces, so the first row alone supplies the list of
                // keys.
                if (&row == &rows.front()) surface_keys.push_back(key);
            }
        }
        json_rows.push_back(std::move(line));
        // Pushed in the same pass as the row, so entry i of `frames` belongs to entry i of `rows`;
        // frame 7 gives frames/sky_00007.png.
        frames.push_back(pattern.path_of(row.frame));
    }
    data["surface_keys"] = std::move(surface_keys);
    data["rows"] = std::move(json_rows);
    data["frames"] = std::move(frames);
    // Written as a script that sets a global, because browsers commonly refuse to fetch a JSON
    // file for a page opened from disk but do run a script beside it.
    write_text_file(dir / "data.js", "window.skylightReport = " + data.dump() + ";\n");
    write_text_file(dir / "index.html", report_page_html);
    std::printf("report: %s (%zu instants)\n", (dir / "index.html").string().c_str(), rows.size());
    return 0;
}
