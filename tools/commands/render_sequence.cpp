#include "tools/commands/render_sequence.h"

#include <memory>
#include <string>

#include "tools/commands/render_frame.h"
#include "tools/commands/sequence_command.h"

namespace {

// Frames rendered at once. A frame's module build and shader initialisation
// (its sky table) run on its own thread while the other frames' rows keep
// the workers busy.
constexpr int max_render_frames_in_flight = 4;

// One frame in flight: a scene of its own, on which each frame builds the
// module and initialises a shader instance, as a single render does.
class render_frame_renderer final : public frame_renderer {
public:
    render_frame_renderer(const module_session& session, const qorhost::instance_block& base,
                          image_format format, const render_options& options,
                          const sequence::frame_times& times, progress_bar& bar)
        : session_(session),
          base_(base),
          format_(format),
          options_(options),
          times_(times),
          bar_(bar) {}

    void render(const sequence_job& job, const std::function<void(float)>& progress) override {
        const qorhost::instance_block block =
            frame_block(base_, options_.place_time, times_.at(job.number));
        atomic_output_file file(job.path);
        // A scene per frame: the module build and the shader's sky table
        // start from nothing, as in a single run.
        const std::unique_ptr<qorhost::scene> scene = session_.enter_new_scene();
        render_to_file(*scene, session_.module_installer(), block, options_, format_, file,
                       progress, bar_);
    }

private:
    const module_session& session_;
    const qorhost::instance_block& base_;
    image_format format_;
    const render_options& options_;
    const sequence::frame_times& times_;
    progress_bar& bar_;
};

}  // namespace

int run_render_sequence(module_session& session, const qorhost::instance_block& block,
                        image_format format, const render_options& o) {
    sequence_request request;
    request.block = &block;
    request.place_time = &o.place_time;
    request.sequence = &o.sequence;
    request.output = o.output;
    request.threads = o.threads;
    request.max_frames_in_flight = max_render_frames_in_flight;
    request.frame_summary =
        o.camera + " " + image_format_name(format) + ", " + std::to_string(o.spp) + " spp";
    progress_bar bar(stderr, is_terminal(stderr));
    request.bar = &bar;
    // Warnings clear the bar; the shader's chatter only with --verbose.
    const auto messages = filter_module_messages(bar, o.verbose);
    return run_sequence(session, request, [&](const sequence::frame_times& times) {
        return std::make_unique<render_frame_renderer>(session, block, format, o, times, bar);
    });
}
