// A command's sequence from start to end: the frames of --from, --to and
// --step checked, this process's share of them (--shard or a Slurm job
// array), the frames rendered by the command's own frame renderer, the
// index written and one summary line printed. Shared by the commands that
// write frames (map, render).
#pragma once

#include <host/host.h>

#include <functional>
#include <memory>
#include <string>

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
    std::string frame_summary;    // "512x256 exr", for the summary line
    progress_bar* bar = nullptr;  // the sequence's one bar
};

// Makes one frame renderer; called once per frame in flight, on the
// calling thread.
using frame_renderer_maker =
    std::function<std::unique_ptr<frame_renderer>(const sequence::frame_times& times)>;

// Throws usage_error, before anything is written, for bad times, steps,
// patterns, shards and Slurm variables; tool_failure when a frame or the
// index cannot be written.
int run_sequence(const module_session& session, const sequence_request& request,
                 const frame_renderer_maker& make_renderer);

// The block of one frame: the sequence's block at the frame's local date and
// time, exactly as --date and --hour would set them.
qorhost::instance_block frame_block(const qorhost::instance_block& base,
                                    const place_time_options& place_time,
                                    const sequence::local_time& local);
