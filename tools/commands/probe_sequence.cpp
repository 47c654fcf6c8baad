/*
 * Measures the daylight figures of a series of instants on several threads and writes them to one
 * CSV or JSON-lines file. The run checks the options and claims the output first, then fills one
 * module block that every row starts from. Measuring lays out a row and a job for each instant of
 * this process's shard before the workers start. Each job then writes the figures of its own row
 * only, so the threads share the row vector without a lock. The text is made afterwards from the
 * finished rows, which are already in time order.
 */
#include "tools/commands/probe_sequence.h"

#include <host/host.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tools/commands/colour_choices.h"
#include "tools/commands/sequence_command.h"
#include "tools/image/output_file.h"
#include "tools/progress_bar.h"
#include "tools/sequence/sequence.h"
#include "tools/sequence/sequence_runner.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_reach.h"
#include "tools/tool_error.h"

namespace {

// A thread of the sequence: a scene of its own, one instant after another.
class probe_row_renderer final : public frame_renderer {
public:
    // Only the scene is owned. Everything else is held by reference and has to outlive the
    // renderer, and `rows` must not grow or shrink while one exists.
    probe_row_renderer(const module_session& session, const qorhost::instance_block& base,
                       const probe_options& options, const probe_request& request,
                       const sequence::frame_times& times, std::vector<probe_row>& rows,
                       const std::vector<std::size_t>& slot_of_job)
        : scene_(session.enter_new_scene()),
          installer_(session.module_installer()),
          base_(base),
          options_(options),
          request_(request),
          times_(times),
          rows_(rows),
          slot_of_job_(slot_of_job) {}

    // A row counts as a frame to the sequence runner; its progress goes to 1 in a single step once
    // the figures are in.
    void render(const sequence_job& job, const std::function<void(float)>& progress) override {
        // The shared base block stays untouched: each job works on its own block, which differs
        // from the base in the instant.
        const qorhost::instance_block block =
            frame_block(base_, options_.place_time, times_.at(job.number));
        // The job carries two different indices: `number` picks the instant, `path` the row. With
        // a shard that holds frames 3 and 7, the job of frame 7 has number 7 and path "1", and
        // fills rows_[1].
        probe_row& row = rows_[slot_of_job_[std::size_t(std::stoll(job.path))]];
        row.figures = probe_figures_json(measure_probe(*scene_, installer_, block, request_));
        progress(1.0f);
    }

private:
    std::unique_ptr<qorhost::scene> scene_;
    const qorInstaller& installer_;
    const qorhost::instance_block& base_;
    const probe_options& options_;
    const probe_request& request_;
    const sequence::frame_times& times_;
    std::vector<probe_row>& rows_;
    const std::vector<std::size_t>& slot_of_job_;
};

// The columns of a row: its frame and times, then the figures' keys, the
// figures of each surface flattened with its orientation in the name.
struct column {
    std::string name;
    nlohmann::ordered_json value;
};

// The CSV header is taken from the first row alone, so the names and their order must come out the
// same for every row of a run. A figure that is null still yields its column.
std::vector<column> columns_of(const probe_row& row) {
    std::vector<column> out;
    out.push_back({"frame", row.frame});
    out.push_back({"local_time", sequence::format_local_time(row.local)});
    out.push_back({"universal_time",
                   row.universal
                       ? nlohmann::ordered_json(sequence::format_local_time(*row.universal) + "Z")
                       : nlohmann::ordered_json(nullptr)});
    for (const auto& [key, value] : row.figures.items()) {
        // Every array but "surfaces" is treated as a vector of up to three components; a shorter
        // one gives fewer columns, and components past the third are left out.
        if (value.is_array() && key != "surfaces") {
            // A light record's vector: one column per component.
            const bool rgb = key.ends_with("_rgb");
            // The key's ending picks the suffixes: a key "x_rgb" becomes x_rgb_r, x_rgb_g and
            // x_rgb_b, while a key "x" becomes x_east, x_north and x_up.
            const char* const names[3] = {rgb ? "r" : "east", rgb ? "g" : "north",
                                          rgb ? "b" : "up"};
            for (std::size_t c = 0; c < value.size() && c < 3; ++c)
                out.push_back({key + "_" + names[c], value[c]});
            continue;
        }
        if (key != "surfaces") {
            out.push_back({key, value});
            continue;
        }
        // %g drops trailing zeros, so a plane at azimuth 180 and tilt 22.5 gets the prefix
        // "surface_180_22.5_". The two angles are then in the name and are not repeated as
        // columns.
        for (const auto& s : value) {
            char prefix[64];
            std::snprintf(prefix, sizeof prefix, "surface_%g_%g_", s["azimuth_deg"].get<double>(),
                          s["tilt_deg"].get<double>());
            for (const auto& [k, v] : s.items())
                if (k != "azimuth_deg" && k != "tilt_deg") out.push_back({prefix + k, v});
        }
    }
    return out;
}

// A CSV cell: numbers as JSON writes them (the shortest text that reads back
// to the same double), text quoted, nothing for a figure that does not exist.
std::string csv_cell(const nlohmann::ordered_json& v) {
    // An empty cell keeps its commas, so the later columns stay under their headings.
    if (v.is_null()) return {};
    if (v.is_string()) return "\"" + v.get<std::string>() + "\"";
    return v.dump();
}

}  // namespace

// The ordered JSON type keeps keys in the order they are inserted. An unknown universal time is
// written as null, not left out, so the key is there on every line.
nlohmann::ordered_json probe_row_json(const probe_row& row) {
    nlohmann::ordered_json line;
    line["frame"] = row.frame;
    line["local_time"] = sequence::format_local_time(row.local);
    line["universal_time"] =
        row.universal ? nlohmann::ordered_json(sequence::format_local_time(*row.universal) + "Z")
                      : nlohmann::ordered_json(nullptr);
    for (const auto& [key, value] : row.figures.items()) line[key] = value;
    return line;
}

std::string probe_rows_csv(const std::vector<probe_row>& rows) {
    std::ostringstream out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::vector<column> cols = columns_of(rows[i]);
        // The header comes from the first row, so no rows (a shard that holds no instant) give an
        // empty text without a header, and each shard's file has a header of its own.
        if (i == 0) {
            for (std::size_t c = 0; c < cols.size(); ++c) out << (c ? "," : "") << cols[c].name;
            out << '\n';
        }
        for (std::size_t c = 0; c < cols.size(); ++c)
            out << (c ? "," : "") << csv_cell(cols[c].value);
        out << '\n';
    }
    return out.str();
}

std::string probe_rows_jsonl(const std::vector<probe_row>& rows) {
    std::string out;
    // dump() without an indent writes no line breaks, which keeps each record on one line.
    for (const probe_row& row : rows) out += probe_row_json(row).dump() + "\n";
    return out;
}

sequence::frame_times probe_sequence_times(const probe_options& o) {
    const sequence::frame_times times =
        sequence::plan_frame_times(o.sequence.from, o.sequence.to, o.sequence.step);
    // The count is that of the whole sequence, before sharding: 100000 instants pass, 100001 need
    // --force even when this process measures a small share of them.
    if (times.count > max_probe_rows_unforced && !o.force)
        throw usage_error("--from: " + std::to_string(times.count) +
                          " rows, more than 100000; give --force to measure them all");
    return times;
}

std::vector<probe_row> measure_probe_rows(const module_session& session,
                                          const qorhost::instance_block& block,
                                          const probe_options& o, const probe_request& request,
                                          const sequence::frame_times& times) {
    const sequence::shard shard = shard_of(o.sequence);
    // The offset for the block as filled; each row below derives its own from it, since the offset
    // may depend on the row's local time.
    const std::optional<std::int64_t> offset = utc_offset_seconds(o.place_time, block);
    std::vector<probe_row> rows;
    std::vector<sequence_job> jobs;
    std::vector<std::size_t> slot_of_job;
    for (std::int64_t n = 0; n < times.count; ++n) {
        // Skipped instants still use up their number, so a row's frame is its place in the whole
        // sequence, not in the shard.
        if (!shard.includes(n)) continue;
        probe_row row;
        row.frame = n;
        row.local = times.at(n);
        const std::optional<std::int64_t> row_offset =
            frame_utc_offset_seconds(o.place_time, offset, row.local);
        // Local time minus the offset: 14:00 at an offset of 7200 s is 12:00 universal. Without an
        // offset the row keeps no universal time.
        if (row_offset)
            row.universal = sequence::from_seconds(sequence::to_seconds(row.local) - *row_offset);
        // The job's "path" carries its index among the jobs.
        jobs.push_back({n, std::to_string(jobs.size())});
        // Taken before the push, so it is the index the new row is about to get.
        slot_of_job.push_back(rows.size());
        rows.push_back(std::move(row));
    }

    qorhost::set_worker_count(o.threads);
    // Read back after setting, and at least one, so that there is a thread to take the jobs.
    const int threads = std::max(1, qorhost::worker_count());
    progress_bar bar(stderr, is_terminal(stderr));
    qorhost::message_capture quiet;
    try {
        render_frames(
            jobs, threads,
            [&]() {
                // The renderers refer to locals of this function, and `rows` has its final size by
                // now, so their references to its elements hold.
                return std::make_unique<probe_row_renderer>(session, block, o, request, times, rows,
                                                            slot_of_job);
            },
            bar);
    } catch (...) {
        // The captured warnings are printed on failure too, before the error travels on, as they
        // may tell why a row failed.
        print_warnings(quiet, stderr);
        throw;
    }
    print_warnings(quiet, stderr);
    return rows;
}

int run_probe_sequence(const probe_options& o, const probe_request& request) {
    // --- everything checked before anything is measured or written ---
    const bool csv = !o.csv.empty();
    // With both files named, the CSV one is written.
    const std::string& output = csv ? o.csv : o.jsonl;
    if (output.empty())
        throw usage_error(
            "--from: a probe sequence writes its rows with --csv FILE or --jsonl FILE");
    // Asks whether the option was given, not for its value: an explicit --albedo 0 equals the
    // default.
    if (place_time_options::given(o.albedo_option) && o.surfaces.empty())
        throw usage_error("--albedo: the ground's reflection reaches only --surface planes");
    if (o.json) throw usage_error("--json: a probe sequence writes --csv or --jsonl rows");
    const sequence::frame_times times = probe_sequence_times(o);
    shard_of(o.sequence);  // checked before the work
    // The file's folder checked (and its temporary made) before the work.
    atomic_output_file file(output);

    module_session session(o.plugin.path);
    qorhost::instance_block block = session.construct_defaults();
    fill_module_block(o.place_time, block);
    warn_about_unused_assignments(o.place_time.assignments, output_path::shader, stderr);
    // Set after the place and time options, so it overrides a `fast` among them. An empty mode
    // gives false, that is, accurate.
    block.set("fast", o.mode == "fast");
    apply_colour_choices(block, chosen_colour_space(o.colour_space), false);

    const std::vector<probe_row> rows = measure_probe_rows(session, block, o, request, times);
    {
        // Binary mode keeps each line end a single byte on every platform. The block closes the
        // stream before the commit below, and the flush brings out write errors while they can
        // still stop it.
        std::ofstream out(file.temporary_path(), std::ios::binary | std::ios::trunc);
        out << (csv ? probe_rows_csv(rows) : probe_rows_jsonl(rows));
        out.flush();
        if (!out) throw tool_failure("cannot write " + output);
    }
    file.commit();
    // Rows written against the whole sequence, so a shard may report 25 of 100.
    std::printf("%s: %zu of %lld rows\n", output.c_str(), rows.size(),
                static_cast<long long>(times.count));
    return 0;
}
