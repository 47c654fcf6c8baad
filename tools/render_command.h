// `skylight render`: the sky as a renderer's camera sees it, one host ray
// per sample through the `skylight` environment shader's eval.
#pragma once

#include <host/host.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/image_output.h"
#include "tools/moon_scene.h"
#include "tools/options.h"
#include "tools/progress_bar.h"
#include "tools/sequence_options.h"

struct render_options {
    plugin_options plugin;
    place_time_options place_time;
    std::string output;
    std::string camera = "latlong";  // latlong, fisheye, perspective
    std::string look = "180,20";     // AZ,ALT | X,Y,Z | sun | moon (perspective)
    double fov = 60.0;               // vertical, degrees (perspective)
    int width = 0;                   // 0: the camera's default
    int height = 0;
    int spp = 1;
    std::uint64_t seed = 1;
    std::string mode;                          // fast | accurate; empty: the module's
    std::vector<std::string> shader_settings;  // --shader name=value
    moon_options moon;                         // --moon, --moon-set
    int threads = 0;
    std::string format;
    std::string exr_compression = "zip";
    float exposure = 0.25f;
    bool verbose = false;
    sequence_options sequence;  // --from, --to, --step, --shard, --resume, --index

    const CLI::Option* look_option = nullptr;
    const CLI::Option* fov_option = nullptr;
};

CLI::App* add_render_command(CLI::App& app, render_options& options);
int run_render_command(const render_options& options);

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
