#include "tools/commands/sequence_command.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/calendar.h"
#include "tools/commands/ephemeris_command.h"
#include "tools/commands/light_probe.h"
#include "tools/image/image_check.h"
#include "tools/image/output_file.h"
#include "tools/progress_bar.h"
#include "tools/sequence/frame_pattern.h"
#include "tools/sequence/sequence_index.h"
#include "tools/sequence/sequence_lock.h"
#include "tools/sequence/shared_items.h"
#include "tools/session/module_block.h"
#include "tools/session/sky_probe.h"
#include "tools/tool_error.h"

namespace {

// Sun and moon of each frame, from a module build of its own, and their
// light from a shader instance initialised on it and exited again. The
// caller holds a message capture around it (the instance's banner).
class ephemeris_scene {
public:
    explicit ephemeris_scene(const module_session& session) : probe_(session) {}

    void fill(const qorhost::instance_block& block, sequence_index_entry& entry) {
        // Accurate mode: the instance builds only the small table of that mode.
        qorhost::instance_block accurate(block);
        accurate.set("fast", false);
        const probed_sky sky = probe_.probe(
            accurate, [&entry](qorhost::scene& scene, const qorhost::block_view& published) {
                entry.light = scene_light_records_in_capture(scene, published);
            });
        const horizon_angles sun = to_horizon_angles(sky.sundir.data());
        const horizon_angles moon = to_horizon_angles(sky.moondir.data());
        entry.sun_altitude_deg = sun.altitude_deg;
        entry.sun_azimuth_deg = sun.azimuth_deg;
        entry.moon_altitude_deg = moon.altitude_deg;
        entry.moon_azimuth_deg = moon.azimuth_deg;
        entry.moon_fraction = sky.moon_fraction;
    }

private:
    sky_probe probe_;
};

// The sun, moon and light records of every entry, on up to `threads`
// threads, each with a scene of its own: an entry costs a shader
// initialisation (its sky table, some 6 ms), so a day of one-minute frames
// took seconds on one thread before any frame started. The entries are the
// same whatever the thread count. One message capture for all threads (the
// instances' banners; a module build says nothing but "Out of memory!",
// and the probe then fails with its own message).
void fill_ephemerides(const module_session& session, const qorhost::instance_block& block,
                      const place_time_options& place_time,
                      std::vector<sequence_index_entry>& entries, int threads) {
    if (entries.empty()) return;
    const std::size_t count =
        std::clamp<std::size_t>(std::size_t(std::max(threads, 1)), 1, entries.size());
    qorhost::message_capture quiet;
    std::vector<std::unique_ptr<ephemeris_scene>> scenes;
    scenes.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        scenes.push_back(std::make_unique<ephemeris_scene>(session));

    share_items(entries.size(), count, [&](std::size_t slot, std::size_t i) {
        scenes[slot]->fill(frame_block(block, place_time, entries[i].local), entries[i]);
    });
}

// One frame in flight of any command: the frame's block and its output
// file, and the command's own rendering into it.
class sequence_frame_renderer final : public frame_renderer {
public:
    sequence_frame_renderer(frame_render render, const qorhost::instance_block& base,
                            const place_time_options& place_time,
                            const sequence::frame_times& times)
        : render_(std::move(render)), base_(base), place_time_(place_time), times_(times) {}

    void render(const sequence_job& job, const std::function<void(float)>& progress) override {
        const qorhost::instance_block block =
            frame_block(base_, place_time_, times_.at(job.number));
        atomic_output_file file(job.path);
        render_(block, file, progress);
    }

private:
    frame_render render_;
    const qorhost::instance_block& base_;
    const place_time_options& place_time_;
    const sequence::frame_times& times_;
};

// The index must not land on a frame (a later --resume would count the
// JSON as that frame) and must be writable, which is known before the first
// frame rather than after the last. Throws usage_error naming --index.
// The default index lies in the pattern's folder, which is made as the
// frames' folders are (like mkdir -p); an --index of the caller's own must
// name a folder that exists.
void check_index_path(const std::string& index_path, const frame_pattern& pattern,
                      std::int64_t frames, bool make_folders) {
    namespace fs = std::filesystem;
    if (index_path.empty()) throw usage_error("--index: expects a file name, got ''");
    const fs::path index(index_path);
    std::error_code ec;
    if (fs::is_directory(index, ec) || !index.has_filename() || index.filename() == "." ||
        index.filename() == "..") {
        throw usage_error("--index: '" + index_path + "' is a folder; expects a file name");
    }
    const fs::path folder = index.has_parent_path() ? index.parent_path() : fs::path(".");
    if (make_folders && index.has_parent_path())
        make_output_folders(folder, index_path, "--output");
    if (!fs::is_directory(folder, ec)) {
        throw usage_error("--index: '" + index_path + "': no folder '" + folder.string() + "'");
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        throw usage_error("--index: '" + index_path + "': the folder '" + folder.string() +
                          "' is not writable");
    }
    const fs::path normal = fs::absolute(index, ec).lexically_normal();
    // A frame's name is the pattern's text around a number: compare the
    // index with the frame of the number its name holds, if any, and with
    // the first frame (a pattern without a number names only that one).
    const auto same = [&](const std::string& frame) {
        return fs::absolute(fs::path(frame), ec).lexically_normal() == normal;
    };
    bool is_frame = same(pattern.path_of(0));
    if (!is_frame && pattern.has_frame_number()) {
        const std::string name = normal.filename().string();
        for (std::size_t at = 0; at < name.size() && !is_frame; ++at) {
            if (name[at] < '0' || name[at] > '9') continue;
            std::size_t end = at;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9' && end - at < 18)
                ++end;
            const long long n = std::stoll(name.substr(at, end - at));
            if (n < frames) is_frame = same(pattern.path_of(n));
            at = end;
        }
    }
    if (is_frame) {
        throw usage_error("--index: '" + index_path + "' is a frame of the output '" +
                          pattern.text() + "'");
    }
}

std::string default_index_path(const frame_pattern& pattern) {
    std::filesystem::path path(pattern.with_frame_text("index"));
    path.replace_extension(".json");
    return path.string();
}

}  // namespace

std::optional<std::int64_t> utc_offset_seconds(const place_time_options& place_time,
                                               const qorhost::instance_block& base) {
    if (place_time_options::given(place_time.utc_offset_option)) {
        const double hours = *calendar::parse_utc_offset(place_time.utc_offset);
        return std::int64_t(hours * 60.0 + (hours < 0 ? -0.5 : 0.5)) * 60;
    }
    const std::int32_t hours_west = base.get<std::int32_t>("timezone");
    if (hours_west >= 0) return -std::int64_t(hours_west) * 3600;
    return std::nullopt;
}

std::optional<std::int64_t> frame_utc_offset_seconds(const place_time_options& place_time,
                                                     const std::optional<std::int64_t>& fixed,
                                                     const sequence::local_time& local) {
    // A named zone's offset follows the frame's wall-clock time.
    if (place_time_options::given(place_time.zone_option))
        return zone_offset_seconds_at(place_time, {local.date, local.hour()});
    return fixed;
}

sequence::shard shard_of(const sequence_options& o) {
    if (o.shard_given()) return sequence::parse_shard(o.shard, "--shard");
    const auto from_slurm = sequence::shard_of_job_array(
        [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    return from_slurm.value_or(sequence::shard{});
}

// The block of one frame: the sequence's block at the frame's local date and
// hour, exactly as --date and --hour would give them.
qorhost::instance_block frame_block(const qorhost::instance_block& base,
                                    const place_time_options& place_time,
                                    const sequence::local_time& local) {
    qorhost::instance_block block = base;
    block.set("year", std::int32_t{local.date.year});
    block.set("month", std::int32_t{local.date.month});
    block.set("day", std::int32_t{local.date.day});
    block.set("hour", float(local.hour()));
    apply_utc_offset(place_time, block);
    return block;
}

int run_sequence(const module_session& session, const sequence_request& r,
                 const frame_render_maker& make_render) {
    const auto wall_start = std::chrono::steady_clock::now();
    const qorhost::instance_block& block = *r.block;
    const sequence_options& options = *r.sequence;
    // --- everything checked before anything is written ---
    const sequence::frame_times times =
        sequence::plan_frame_times(options.from, options.to, options.step);
    const frame_pattern pattern(r.output, "--output");
    if (times.count > 1 && !pattern.has_frame_number()) {
        throw usage_error("--output: '" + r.output + "' has no frame number (%04d) for the " +
                          std::to_string(times.count) + " frames of the sequence");
    }
    const sequence::shard shard = shard_of(options);
    const std::string index_path =
        options.index_given() ? options.index : default_index_path(pattern);
    check_index_path(index_path, pattern, times.count, !options.index_given());
    const std::optional<std::int64_t> offset = utc_offset_seconds(*r.place_time, block);
    const std::string settings = sequence_settings_line(options);

    // --- no second run on the same sequence; --resume only over this run's index ---
    const std::string lock_path = shard.count > 1
                                      ? index_path + ".shard-" + std::to_string(shard.index) +
                                            "-of-" + std::to_string(shard.count) + ".lock"
                                      : index_path + ".lock";
    const sequence_lock lock(lock_path);
    bool keep_frames = options.resume;
    if (options.resume) {
        const std::optional<recorded_run> recorded = read_recorded_run(index_path);
        if (!recorded) {
            std::fprintf(stderr,
                         "skylight: warning: --resume: no index '%s' records the run of the "
                         "frames there; every frame is rendered\n",
                         index_path.c_str());
            keep_frames = false;
        } else if (recorded->settings != settings || recorded->tool_version != SKYLIGHT_VERSION) {
            if (!options.force) {
                throw usage_error("--resume: the index '" + index_path + "' is of another run (" +
                                  (recorded->tool_version != SKYLIGHT_VERSION
                                       ? "tool version '" + recorded->tool_version + "'"
                                       : "settings '" + recorded->settings + "'") +
                                  ", this run: '" + settings +
                                  "'); --force renders its frames again");
            }
            keep_frames = false;
        }
    }

    // --- the index: every frame of the sequence, whoever renders it ---
    sequence_index index{r.output, settings, SKYLIGHT_VERSION, times, {}};
    index.frames.reserve(std::size_t(times.count));
    std::vector<sequence_job> jobs;
    std::int64_t skipped = 0;
    for (std::int64_t n = 0; n < times.count; ++n) {
        sequence_index_entry entry;
        entry.frame = n;
        entry.file = pattern.path_of(n);
        entry.local = times.at(n);
        const std::optional<std::int64_t> frame_offset =
            frame_utc_offset_seconds(*r.place_time, offset, entry.local);
        if (frame_offset) {
            entry.universal =
                sequence::from_seconds(sequence::to_seconds(entry.local) - *frame_offset);
            entry.utc_offset_s = frame_offset;
        }
        index.frames.push_back(std::move(entry));
    }
    qorhost::set_worker_count(r.threads);
    fill_ephemerides(session, block, *r.place_time, index.frames, qorhost::worker_count());
    for (const sequence_index_entry& entry : index.frames) {
        if (!shard.includes(entry.frame)) continue;
        if (keep_frames &&
            image_file_is_complete(entry.file, r.format, r.frame_width, r.frame_height)) {
            ++skipped;
        } else {
            jobs.push_back({entry.frame, entry.file});
        }
    }

    // The index first, so that a run stopped half way is resumed as this
    // run; again at the end.
    write_sequence_index(index_path, index);

    // --- the frames ---
    // A frame a quarter of the workers, and two from two workers on: one frame
    // alone leaves workers idle while it sets up, draws its sun and writes.
    const int workers = qorhost::worker_count();
    const int in_flight = std::clamp(workers < 2 ? 1 : std::max(2, workers / 4), 1,
                                     std::max(1, r.max_frames_in_flight));
    progress_bar& bar = *r.bar;
    std::fprintf(stderr,
                 "skylight: %s: %lld frames to render, %lld kept, of %lld (shard %lld/%lld)\n",
                 r.output.c_str(), static_cast<long long>(jobs.size()),
                 static_cast<long long>(skipped), static_cast<long long>(times.count),
                 static_cast<long long>(shard.index), static_cast<long long>(shard.count));
    std::fflush(stderr);
    bar.log_lines(double(jobs.size()), "frames");
    const auto start = std::chrono::steady_clock::now();
    render_frames(
        jobs, in_flight,
        [&]() {
            return std::make_unique<sequence_frame_renderer>(make_render(), block, *r.place_time,
                                                             times);
        },
        bar);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    write_sequence_index(index_path, index);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;

    std::printf(
        "%s: %lld of %lld frames (shard %lld/%lld), %lld rendered, %lld skipped (file "
        "and complete), %s, %.2f s wall (frames %.2f s); index %s\n",
        r.output.c_str(), static_cast<long long>(std::size_t(jobs.size()) + std::size_t(skipped)),
        static_cast<long long>(times.count), static_cast<long long>(shard.index),
        static_cast<long long>(shard.count), static_cast<long long>(jobs.size()),
        static_cast<long long>(skipped), r.frame_summary.c_str(), wall.count(), elapsed.count(),
        index_path.c_str());
    return 0;
}
