#include "tools/map_sequence.h"

#include <host/host.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/calendar.h"
#include "tools/ephemeris_command.h"
#include "tools/frame_pattern.h"
#include "tools/module_block.h"
#include "tools/progress_bar.h"
#include "tools/sequence.h"
#include "tools/sequence_index.h"
#include "tools/sequence_runner.h"
#include "tools/tool_error.h"

namespace {

// Frames rendered at once. Each queues its rows on the shared worker pool;
// a few in flight keep the workers busy while one frame sets up its
// atmosphere, draws the sun or writes its file.
constexpr int max_frames_in_flight = 4;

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

// The offset of local time from universal time in seconds (east positive),
// when the zone is known: --utc-offset, or a module timezone of 0 or more
// (hours west). A negative timezone gives none: the module then reads the
// hour as local solar time for the sun and as universal time for the moon.
std::optional<std::int64_t> utc_offset_seconds(const place_time_options& place_time,
                                               const qorhost::instance_block& base) {
    if (place_time_options::given(place_time.utc_offset_option)) {
        const double hours = *calendar::parse_utc_offset(place_time.utc_offset);
        return std::int64_t(hours * 60.0 + (hours < 0 ? -0.5 : 0.5)) * 60;
    }
    const std::int32_t timezone = base.get<std::int32_t>("timezone");
    if (timezone >= 0) return -std::int64_t(timezone) * 3600;
    return std::nullopt;
}

// Sun and moon of each frame, from the module build on a scene that holds
// nothing else. Each build publishes a new block and leaves the older one
// allocated for readers; this scene has no readers (no shader instances), so
// the tool frees each block once read, and a long sequence does not grow the
// heap frame by frame.
class ephemeris_scene {
public:
    explicit ephemeris_scene(const module_session& session)
        : scene_(session.enter_new_scene()), installer_(session.module_installer()) {}

    void fill(const qorhost::instance_block& block, sequence_index_entry& entry) {
        const qorhost::instance_block copy(block);  // the build may keep pointers into it
        installer_.build(scene_->get(), copy.data());
        void* published = scene_->repository("skylight");
        if (published == nullptr) {
            throw tool_failure("the module build published no block under \"skylight\"");
        }
        const qorhost::block_view view = block.view().over(published);
        using vector = std::array<double, 3>;
        const horizon_angles sun = to_horizon_angles(view.get<vector>("sundir").data());
        const horizon_angles moon = to_horizon_angles(view.get<vector>("moondir").data());
        entry.sun_altitude_deg = sun.altitude_deg;
        entry.sun_azimuth_deg = sun.azimuth_deg;
        entry.moon_altitude_deg = moon.altitude_deg;
        entry.moon_azimuth_deg = moon.azimuth_deg;
        entry.moon_fraction = double(view.get<float>("moon_fraction"));
        qor_free(published);
    }

private:
    std::unique_ptr<qorhost::scene> scene_;
    const qorInstaller& installer_;
};

// One frame in flight: a scene of its own with its sky object, and the map.
class map_frame_renderer final : public frame_renderer {
public:
    map_frame_renderer(const module_session& session, const qorhost::instance_block& base,
                       image_format format, const map_options& options,
                       const sequence::frame_times& times)
        : scene_(session.enter_new_scene()),
          base_(base),
          format_(format),
          options_(options),
          times_(times) {
        width_ = base.get<std::int32_t>("width");
        height_ = base.get<std::int32_t>("height");
        map_.assign(std::size_t(width_) * std::size_t(height_) * 3, 0.0f);
    }

    void render(const sequence_job& job, const std::function<void(float)>& progress) override {
        const qorhost::instance_block block =
            frame_block(base_, options_.place_time, times_.at(job.number));
        qorSky& sky = *scene_->sky();
        set_up_sky_object(sky, block, options_);
        atomic_output_file file(job.path);
        // The writer may use the map as scratch space; a single run hands
        // the sky object zeroed memory, and so does every frame.
        std::fill(map_.begin(), map_.end(), 0.0f);
        scene_->set_progress_callback(progress);
        sky.compute_sky_map(scene_->get(), map_.data(), width_, height_);
        scene_->set_progress_callback({});
        write_rgb_image(file, format_, {map_.data(), width_, height_},
                        map_image_settings(block, options_));
    }

private:
    std::unique_ptr<qorhost::scene> scene_;
    const qorhost::instance_block& base_;
    image_format format_;
    const map_options& options_;
    const sequence::frame_times& times_;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<float> map_;
};

std::string default_index_path(const frame_pattern& pattern) {
    std::filesystem::path path(pattern.with_frame_text("index"));
    path.replace_extension(".json");
    return path.string();
}

sequence::shard shard_of(const sequence_options& o) {
    if (o.shard_given()) return sequence::parse_shard(o.shard, "--shard");
    const auto from_slurm = sequence::shard_of_job_array(
        [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    return from_slurm.value_or(sequence::shard{});
}

}  // namespace

int run_map_sequence(module_session& session, const qorhost::instance_block& block,
                     image_format format, const map_options& o) {
    // --- everything checked before anything is written ---
    if (format == image_format::native) {
        throw usage_error(
            "--format native: not for a sequence (the module's precompute-only run ends the "
            "process after one file); use hdr, exr or png");
    }
    const sequence::frame_times times =
        sequence::plan_frame_times(o.sequence.from, o.sequence.to, o.sequence.step);
    const frame_pattern pattern(o.output, "--output");
    if (times.count > 1 && !pattern.has_frame_number()) {
        throw usage_error("--output: '" + o.output + "' has no frame number (%04d) for the " +
                          std::to_string(times.count) + " frames of the sequence");
    }
    const sequence::shard shard = shard_of(o.sequence);
    const std::string index_path =
        o.sequence.index_given() ? o.sequence.index : default_index_path(pattern);
    const std::optional<std::int64_t> offset = utc_offset_seconds(o.place_time, block);

    // --- the index: every frame of the sequence, whoever renders it ---
    sequence_index index{o.output, times, {}};
    index.frames.reserve(std::size_t(times.count));
    std::vector<sequence_job> jobs;
    std::int64_t skipped = 0;
    {
        ephemeris_scene ephemeris(session);
        for (std::int64_t n = 0; n < times.count; ++n) {
            sequence_index_entry entry;
            entry.frame = n;
            entry.file = pattern.path_of(n);
            entry.local = times.at(n);
            if (offset) {
                entry.universal =
                    sequence::from_seconds(sequence::to_seconds(entry.local) - *offset);
            }
            ephemeris.fill(frame_block(block, o.place_time, entry.local), entry);
            if (shard.includes(n)) {
                std::error_code ec;
                if (o.sequence.resume && std::filesystem::exists(entry.file, ec)) {
                    ++skipped;
                } else {
                    jobs.push_back({n, entry.file});
                }
            }
            index.frames.push_back(std::move(entry));
        }
    }

    // --- the frames ---
    qorhost::set_worker_count(o.threads);
    const int in_flight = std::clamp(qorhost::worker_count() / 4, 1, max_frames_in_flight);
    progress_bar bar(stderr, is_terminal(stderr));
    const auto start = std::chrono::steady_clock::now();
    render_frames(
        jobs, in_flight,
        [&]() -> std::unique_ptr<frame_renderer> {
            return std::make_unique<map_frame_renderer>(session, block, format, o, times);
        },
        bar);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    write_sequence_index(index_path, index);

    std::printf(
        "%s: %lld of %lld frames (shard %lld/%lld), %lld rendered, %lld skipped (file "
        "exists), %dx%d %s, %.2f s; index %s\n",
        o.output.c_str(), static_cast<long long>(std::size_t(jobs.size()) + std::size_t(skipped)),
        static_cast<long long>(times.count), static_cast<long long>(shard.index),
        static_cast<long long>(shard.count), static_cast<long long>(jobs.size()),
        static_cast<long long>(skipped), block.get<std::int32_t>("width"),
        block.get<std::int32_t>("height"), image_format_name(format), elapsed.count(),
        index_path.c_str());
    return 0;
}
