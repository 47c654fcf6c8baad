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
    request.format = format;
    request.frame_width = o.width;
    request.frame_height = o.height;
    default_size(*camera_named(o.camera), request.frame_width, request.frame_height);
    progress_bar bar(stderr, is_terminal(stderr));
    request.bar = &bar;
    // Warnings clear the bar; the shader's chatter only with --verbose.
    const auto messages = filter_module_messages(bar, o.verbose);
    // A scene per frame: the module build and the shader's sky table start
    // from nothing, as in a single run.
    return run_sequence(session, request, [&]() -> frame_render {
        return [&](const qorhost::instance_block& b, atomic_output_file& file,
                   const std::function<void(float)>& progress) {
            const std::unique_ptr<qorhost::scene> scene = session.enter_new_scene();
            render_to_file(*scene, session.module_installer(), b, o, format, file, progress, bar);
        };
    });
}
