// Renders the frames of a sequence, several at a time: each frame in
// flight has a renderer of its own (a scene of its own, whose tasks share
// the host's worker pool), so that one frame's serial parts (setting up the
// atmosphere, drawing the sun, writing the file) overlap the others' work on
// the workers. One progress bar covers the whole sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/progress_bar.h"

// What a renderer is asked to make: frame `number`, written to `path`.
struct sequence_job {
    std::int64_t number = 0;
    std::string path;
};

class frame_renderer {
public:
    virtual ~frame_renderer() = default;
    // Renders the frame into its file, complete or not at all. `progress`
    // takes this frame's fraction done, 0 to 1, from any thread. Throws
    // tool_failure.
    virtual void render(const sequence_job& job, const std::function<void(float)>& progress) = 0;
};

using frame_renderer_factory = std::function<std::unique_ptr<frame_renderer>()>;

// Renders every job with up to `frames_in_flight` renderers made by the
// factory (on the calling thread), each on a thread of its own. The first
// failure stops the others from starting new frames; frames already
// written stay (each is complete), and the failure is rethrown once all
// threads have ended.
void render_frames(const std::vector<sequence_job>& jobs, int frames_in_flight,
                   const frame_renderer_factory& make_renderer, progress_bar& bar);
