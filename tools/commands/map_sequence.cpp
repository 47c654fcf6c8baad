#include "tools/commands/map_sequence.h"

#include <host/host.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/commands/map_frame.h"
#include "tools/commands/sequence_command.h"
#include "tools/sequence/sequence_runner.h"
#include "tools/tool_error.h"

namespace {

// Frames rendered at once. Each queues its rows on the shared worker pool;
// a few in flight keep the workers busy while one frame sets up its
// atmosphere, draws the sun or writes its file.
constexpr int max_map_frames_in_flight = 4;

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

}  // namespace

int run_map_sequence(module_session& session, const qorhost::instance_block& block,
                     image_format format, const map_options& o) {
    if (format == image_format::native) {
        throw usage_error(
            "--format native: not for a sequence (the module's precompute-only run ends the "
            "process after one file); use hdr, exr or png");
    }
    sequence_request request;
    request.block = &block;
    request.place_time = &o.place_time;
    request.sequence = &o.sequence;
    request.output = o.output;
    request.threads = o.threads;
    request.max_frames_in_flight = max_map_frames_in_flight;
    request.frame_summary = std::to_string(block.get<std::int32_t>("width")) + "x" +
                            std::to_string(block.get<std::int32_t>("height")) + " " +
                            image_format_name(format);
    progress_bar bar(stderr, is_terminal(stderr));
    request.bar = &bar;
    return run_sequence(session, request, [&](const sequence::frame_times& times) {
        return std::make_unique<map_frame_renderer>(session, block, format, o, times);
    });
}
