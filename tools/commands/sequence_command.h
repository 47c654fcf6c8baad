// A command's sequence from start to end: the frames of --from, --to and
// --step checked, this process's share of them (--shard or a Slurm job
// array), the frames rendered by the command's own frame renderer, the
// index written and one summary line printed. Shared by the commands that
// write frames (map, render).
#pragma once

#include <host/host.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/image/image.h"
#include "tools/image/output_file.h"
#include "tools/options.h"
#include "tools/progress_bar.h"
#include "tools/sequence/sequence.h"
#include "tools/sequence/sequence_options.h"
#include "tools/sequence/sequence_runner.h"
#include "tools/session/module_session.h"

struct sequence_request {
    const qorhost::instance_block* block = nullptr;  // checked and filled from the options
    const place_time_options* place_time = nullptr;
    const sequence_options* sequence = nullptr;
    std::string output;  // the -o pattern
    int threads = 0;     // --threads
    int max_frames_in_flight = 1;
    std::string frame_summary;                // "512x256 exr", for the summary line
    image_format format = image_format::exr;  // every frame's file, for --resume's check
    int frame_width = 0;
    int frame_height = 0;
    progress_bar* bar = nullptr;  // the sequence's one bar
};

// Renders one frame of a sequence: the sequence's block at the frame's
// time, written into the frame's file (complete, or not at all by the
// file's own rule); `progress` takes the frame's fraction done, from any
// thread. Throws tool_failure.
using frame_render =
    std::function<void(const qorhost::instance_block& block, atomic_output_file& file,
                       const std::function<void(float)>& progress)>;

// Makes the renderer of one frame in flight, with whatever it keeps from
// frame to frame (a scene, its memory); called once per frame in flight, on
// the calling thread.
using frame_render_maker = std::function<frame_render()>;

// Throws usage_error, before anything is written, for bad times, steps,
// patterns, shards and Slurm variables; tool_failure when a frame or the
// index cannot be written.
int run_sequence(const module_session& session, const sequence_request& request,
                 const frame_render_maker& make_render);

// The block of one frame: the sequence's block at the frame's local date and
// time, exactly as --date and --hour would set them.
qorhost::instance_block frame_block(const qorhost::instance_block& base,
                                    const place_time_options& place_time,
                                    const sequence::local_time& local);

// The offset of local time from universal time in seconds (east positive),
// when the zone is known: --utc-offset, or a module timezone of 0 or more
// (hours west). A negative timezone gives none: the module then reads the
// hour as local solar time for the sun and as universal time for the moon.
std::optional<std::int64_t> utc_offset_seconds(const place_time_options& place_time,
                                               const qorhost::instance_block& base);

// The offset at one frame: a named zone's at the frame's wall-clock time
// (it changes with daylight saving), else `fixed` (utc_offset_seconds).
std::optional<std::int64_t> frame_utc_offset_seconds(const place_time_options& place_time,
                                                     const std::optional<std::int64_t>& fixed,
                                                     const sequence::local_time& local);

// This process's share of a sequence: --shard, else a Slurm job array's
// task, else every frame. Throws usage_error for a bad --shard or Slurm
// variables.
sequence::shard shard_of(const sequence_options& options);
