#include "tools/commands/sequence_command.h"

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
#include "tools/commands/ephemeris_command.h"
#include "tools/progress_bar.h"
#include "tools/sequence/frame_pattern.h"
#include "tools/sequence/sequence_index.h"
#include "tools/session/module_block.h"
#include "tools/session/sky_probe.h"
#include "tools/tool_error.h"

namespace {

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

// Sun and moon of each frame, from a module build of its own.
class ephemeris_scene {
public:
    explicit ephemeris_scene(const module_session& session) : probe_(session) {}

    void fill(const qorhost::instance_block& block, sequence_index_entry& entry) {
        const probed_sky sky = probe_.probe(block);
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
                 const frame_renderer_maker& make_renderer) {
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
    const std::optional<std::int64_t> offset = utc_offset_seconds(*r.place_time, block);

    // --- the index: every frame of the sequence, whoever renders it ---
    sequence_index index{r.output, times, {}};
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
            // A named zone's offset follows the frame's wall-clock time.
            const std::optional<std::int64_t> frame_offset =
                place_time_options::given(r.place_time->zone_option)
                    ? zone_offset_seconds_at(*r.place_time, {entry.local.date, entry.local.hour()})
                    : offset;
            if (frame_offset) {
                entry.universal =
                    sequence::from_seconds(sequence::to_seconds(entry.local) - *frame_offset);
                entry.utc_offset_s = frame_offset;
            }
            ephemeris.fill(frame_block(block, *r.place_time, entry.local), entry);
            if (shard.includes(n)) {
                std::error_code ec;
                if (options.resume && std::filesystem::exists(entry.file, ec)) {
                    ++skipped;
                } else {
                    jobs.push_back({n, entry.file});
                }
            }
            index.frames.push_back(std::move(entry));
        }
    }

    // --- the frames ---
    qorhost::set_worker_count(r.threads);
    const int in_flight =
        std::clamp(qorhost::worker_count() / 4, 1, std::max(1, r.max_frames_in_flight));
    progress_bar& bar = *r.bar;
    const auto start = std::chrono::steady_clock::now();
    render_frames(
        jobs, in_flight, [&]() { return make_renderer(times); }, bar);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    write_sequence_index(index_path, index);

    std::printf(
        "%s: %lld of %lld frames (shard %lld/%lld), %lld rendered, %lld skipped (file "
        "exists), %s, %.2f s; index %s\n",
        r.output.c_str(), static_cast<long long>(std::size_t(jobs.size()) + std::size_t(skipped)),
        static_cast<long long>(times.count), static_cast<long long>(shard.index),
        static_cast<long long>(shard.count), static_cast<long long>(jobs.size()),
        static_cast<long long>(skipped), r.frame_summary.c_str(), elapsed.count(),
        index_path.c_str());
    return 0;
}
