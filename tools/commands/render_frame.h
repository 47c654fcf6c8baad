// One `skylight render` image: the camera the options name, the module
// build and the shader on a scene, the rows on the workers and the write.
// Used by the single render and by each frame of a sequence.
#pragma once

#include <host/host.h>
#include <qor/qor.h>

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/commands/render_camera.h"
#include "tools/commands/render_options.h"
#include "tools/image/image_writer.h"
#include "tools/progress_bar.h"

// Where --look points, before the ephemeris is known.
struct look_target {
    enum { direction, sun, moon } kind = direction;
    double d[3]{0.0, 1.0, 0.0};
};

// --look as a target; nothing, with `why` saying what it expects, for
// anything else.
std::optional<look_target> parse_look(const std::string& text, std::string& why);

// The check of a --look option: parse_look's rule and its message.
CLI::Validator look_validator();

// --camera latlong, fisheye or perspective.
std::optional<camera_kind> camera_named(const std::string& name);

// The camera's default size where --width or --height is 0.
void default_size(camera_kind kind, int& width, int& height);

// One image of the place and time in `block` (filled from the options) on
// a scene the module was entered on: the module build, a shader instance
// with the options' --shader settings, the camera, the rows on the workers,
// the write into `file`. `progress` takes the fraction of rows done, from
// any thread; `bar` is cleared before a warning. Returns the seconds the
// rows took.
double render_to_file(qorhost::scene& scene, const qorInstaller& module_installer,
                      const qorhost::instance_block& block, const render_options& options,
                      image_format format, atomic_output_file& file,
                      const std::function<void(float)>& progress, progress_bar& bar);

// While alive, module messages go to stderr as render shows them: warnings
// and errors always (after clearing the bar's line), the shader's banner,
// mode and table progress only with --verbose.
class module_message_filter {
public:
    virtual ~module_message_filter() = default;
};
std::unique_ptr<module_message_filter> filter_module_messages(progress_bar& bar, bool verbose);
