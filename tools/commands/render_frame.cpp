#include "tools/commands/render_frame.h"

#include <host/host.h>
#include <host/objects.h>
#include <host/shader_instance.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/commands/colour_choices.h"
#include "tools/commands/render_camera.h"
#include "tools/image/image_memory.h"
#include "tools/image/image_writer.h"
#include "tools/progress_bar.h"
#include "tools/session/module_block.h"
#include "tools/session/module_session.h"
#include "tools/session/parameter_ranges.h"
#include "tools/session/parameter_reach.h"
#include "tools/session/skylight_shader_setup.h"
#include "tools/tool_error.h"

namespace {

constexpr int camera_ray_type = 1;

// "a,b" or "a,b,c" as finite numbers.
std::optional<std::vector<double>> parse_list(std::string_view text) {
    std::vector<double> values;
    while (true) {
        const std::size_t comma = text.find(',');
        const auto v = parse_number(text.substr(0, comma));
        if (!v) return std::nullopt;
        values.push_back(*v);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return values;
}

// Module messages: warnings and errors always (after clearing the bar's
// line), the banner, mode and table progress only with --verbose.
class module_messages final : public module_message_filter {
public:
    module_messages(progress_bar& bar, bool verbose) : bar_(bar), verbose_(verbose) {
        previous_ = qorhost::set_message_sink(
            [this](qorhost::severity level, std::string_view text) { forward(level, text); });
    }
    ~module_messages() override { qorhost::set_message_sink(previous_); }
    module_messages(const module_messages&) = delete;
    module_messages& operator=(const module_messages&) = delete;

private:
    void forward(qorhost::severity level, std::string_view text) {
        const bool chatter = level == qorhost::severity::note || level == qorhost::severity::info;
        if (chatter && !verbose_) return;
        bar_.finish();
        const std::string shown(text);
        if (previous_) {
            previous_(level, shown);
        } else {
            std::fprintf(stderr, "%s: %s", qorhost::severity_name(level), shown.c_str());
        }
    }

    progress_bar& bar_;
    bool verbose_;
    qorhost::message_sink previous_;
};

// w = v M for the upper 3x3 of a row-major transform.
void carry(const std::array<double, 16>& m, const double v[3], double w[3]) {
    for (int j = 0; j < 3; ++j)
        w[j] =
            v[0] * m[std::size_t(j)] + v[1] * m[std::size_t(4 + j)] + v[2] * m[std::size_t(8 + j)];
}

// The scene a render draws from: the initialised shader, the scene's
// objects (the moon), the frame in which the camera's sky-frame directions
// become world directions, and a fresh camera ray from the observer (the
// host's environment_ray, made once: every sample starts from a copy of it
// and sets only its sampler and direction).
struct render_scene {
    qorScene* scene = nullptr;
    qorhost::shader_base* shader = nullptr;
    const qorhost::scene_objects* objects = nullptr;
    std::array<double, 16> sky_to_world{};
    qorRay fresh_ray;
};

// The host's 40-float sample, zeroed four floats at a time: GCC zeroes a
// `float[40]{}` with `rep stos`, whose start-up cost a fast render's ray
// about a tenth of its time.
struct zeroed_sample {
    zeroed_sample() {
        for (int i = 0; i < 40; i += 4) {
            value[i] = 0.0f;
            value[i + 1] = 0.0f;
            value[i + 2] = 0.0f;
            value[i + 3] = 0.0f;
        }
    }
    alignas(16) float value[40];
};

// One camera sample: a host camera ray from the observer along the
// sky-frame direction d, tested against the scene's objects and evaluated
// by the environment shader, which asks the host (qorRay::shade) for what it
// hit behind the sky.
void trace_camera_ray(const render_scene& s, const double d[3], qorSampler& sampler, float rgb[3]) {
    qorRay ray = s.fresh_ray;
    ray.sampler = &sampler;
    carry(s.sky_to_world, d, ray.direction);
    ray.ray_type = camera_ray_type;
    if (s.objects != nullptr && !s.objects->empty()) {
        ray.distance = std::numeric_limits<double>::max();
        ray.hooks = s.objects->hooks();
        s.objects->intersect(ray);
    }
    zeroed_sample result;
    s.shader->eval(result.value, ray);
    for (int c = 0; c < 3; ++c) rgb[c] = result.value[c];
}

// Writes the mean of a pixel's samples: sum / spp, as a product where the
// reciprocal of spp is exact (a power of two), which rounds the same.
void store_mean(const double sum[3], int spp, float* out) {
    if ((spp & (spp - 1)) == 0) {
        const double inverse = 1.0 / double(spp);
        for (int c = 0; c < 3; ++c) out[c] = float(sum[c] * inverse);
    } else {
        for (int c = 0; c < 3; ++c) out[c] = float(sum[c] / double(spp));
    }
}

// One sample a pixel, through the pixel's centre: the directions a row at a
// time, and each pixel its sample's colour as the mean of one sample rounds
// it ((0 + c) / 1 in double, then to float).
void render_pixel_centres(const render_scene& s, const camera_model& camera,
                          const camera_pixel_centres& centres, std::uint64_t seed, float* image,
                          int begin, int end) {
    const std::size_t width = std::size_t(camera.width);
    std::vector<double> directions(3 * width);
    const auto seen = std::make_unique<bool[]>(width);
    for (int y = begin; y < end; ++y) {
        centres.row(y, directions.data(), seen.get());
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint64_t pixel = std::uint64_t(y) * std::uint64_t(width) + x;
            float* out = image + 3 * pixel;
            if (!seen[x]) {
                out[0] = out[1] = out[2] = 0.0f;
                continue;
            }
            qorhost::random_sampler sampler(sample_seed(seed, pixel, 0));
            float rgb[3];
            trace_camera_ray(s, &directions[3 * x], sampler, rgb);
            for (int c = 0; c < 3; ++c) out[c] = float(0.0 + double(rgb[c]));
        }
    }
}

void render_rows(const render_scene& s, const camera_model& camera,
                 const camera_pixel_centres& centres, int spp, std::uint64_t seed, float* image,
                 int begin, int end) {
    if (spp == 1) {
        render_pixel_centres(s, camera, centres, seed, image, begin, end);
        return;
    }
    for (int y = begin; y < end; ++y) {
        for (int x = 0; x < camera.width; ++x) {
            const std::uint64_t pixel =
                std::uint64_t(y) * std::uint64_t(camera.width) + std::uint64_t(x);
            double sum[3]{};
            for (int k = 0; k < spp; ++k) {
                qorhost::random_sampler sampler(sample_seed(seed, pixel, std::uint64_t(k)));
                const float jx = sampler.uniform();
                const float jy = sampler.uniform();
                double ox, oy;
                stratified_offset(k, spp, jx, jy, ox, oy);
                double d[3];
                if (!camera_direction(camera, double(x) + ox, double(y) + oy, d)) continue;
                float rgb[3];
                trace_camera_ray(s, d, sampler, rgb);
                for (int c = 0; c < 3; ++c) sum[c] += double(rgb[c]);
            }
            store_mean(sum, spp, image + 3 * pixel);
        }
    }
}

// Every row of the image on `threads` threads of its own (0: one per core),
// which take runs of rows from a shared counter: the image is the same
// whatever the thread count, since every sample's random source depends on
// the seed and the pixel only. `progress` takes the fraction of rows done.
void render_all_rows(const render_scene& s, const camera_model& camera, int spp, std::uint64_t seed,
                     int threads, float* image, const std::function<void(float)>& progress) {
    constexpr int rows_per_run = 4;
    const int height = camera.height;
    unsigned count = threads > 0 ? unsigned(threads) : std::thread::hardware_concurrency();
    if (count == 0) count = 1;
    const unsigned runs = unsigned((height + rows_per_run - 1) / rows_per_run);
    if (count > runs) count = runs;
    const camera_pixel_centres centres(camera);
    std::atomic<int> next_row{0};
    std::atomic<int> rows_done{0};
    const auto work = [&] {
        for (int y; (y = next_row.fetch_add(rows_per_run)) < height;) {
            const int stop = std::min(height, y + rows_per_run);
            render_rows(s, camera, centres, spp, seed, image, y, stop);
            progress(float(rows_done.fetch_add(stop - y) + (stop - y)) / float(height));
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < count; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
}

std::string render_description(const qorhost::instance_block& b, const render_options& o) {
    std::ostringstream s;
    s << "skylight render, " << o.camera << " camera, " << o.spp << " samples per pixel, seed "
      << o.seed << ": latitude " << b.get<float>("latitude") << " (north positive), longitude "
      << b.get<float>("longitude") << " (west positive), " << b.get<std::int32_t>("year") << '-'
      << b.get<std::int32_t>("month") << '-' << b.get<std::int32_t>("day") << " hour "
      << b.get<float>("hour") << " timezone " << b.get<std::int32_t>("timezone") << ", turbidity "
      << b.get<float>("turbidity") << ", " << (b.get<bool>("fast") ? "fast" : "accurate")
      << " mode, moon " << o.moon.shader;
    return s.str();
}

// --look sun or moon: the unit direction of the body the shader uses (its
// own when --shader set one), with a warning when the moon is below the
// horizon; usage_error when the body has no direction.
void look_along_shader_direction(const look_target& look, const qorInstaller& installer,
                                 const qorhost::shader_instance& shader, progress_bar& bar,
                                 double forward[3]) {
    // The directions the shader uses (its own when --shader set one).
    const qorhost::block_view view(installer, shader.memory());
    const char* name = look.kind == look_target::sun ? "sundir" : "moondir";
    const auto v = view.get<std::array<double, 3>>(name);
    const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0.0) || !std::isfinite(length))
        throw usage_error(std::string("--look: the ") +
                          (look.kind == look_target::sun ? "sun" : "moon") +
                          " has no direction to look along");
    for (int i = 0; i < 3; ++i) forward[i] = v[std::size_t(i)] / length;
    if (forward[2] < 0.0) {
        const char* body = look.kind == look_target::sun ? "sun" : "moon";
        bar.finish();
        std::fprintf(stderr,
                     "warning: --look %s: the %s stands %.1f degrees below the "
                     "horizon; rendering anyway\n",
                     body, body, -std::asin(forward[2]) * 180.0 / std::numbers::pi);
    }
}

}  // namespace

std::optional<look_target> parse_look(const std::string& text, std::string& why) {
    look_target t;
    if (text == "sun") {
        t.kind = look_target::sun;
        return t;
    }
    if (text == "moon") {
        t.kind = look_target::moon;
        return t;
    }
    const auto v = parse_list(text);
    if (v && v->size() == 2) {
        if ((*v)[1] < -90.0 || (*v)[1] > 90.0) {
            why = "an altitude in [-90, 90]";
            return std::nullopt;
        }
        direction_from_altitude_azimuth((*v)[1], (*v)[0], t.d);
        return t;
    }
    if (v && v->size() == 3) {
        const double length = std::sqrt((*v)[0] * (*v)[0] + (*v)[1] * (*v)[1] + (*v)[2] * (*v)[2]);
        if (!(length > 0.0) || !std::isfinite(length)) {
            why = "a direction that is not zero";
            return std::nullopt;
        }
        for (int i = 0; i < 3; ++i) t.d[i] = (*v)[std::size_t(i)] / length;
        return t;
    }
    why = "AZ,ALT in degrees, X,Y,Z, sun or moon";
    return std::nullopt;
}

CLI::Validator look_validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string why;
            if (!parse_look(text, why)) return "expects " + why + ", got '" + text + "'";
            return {};
        },
        "", "");
}

std::optional<camera_kind> camera_named(const std::string& name) {
    if (name == "latlong") return camera_kind::latlong;
    if (name == "fisheye") return camera_kind::fisheye;
    if (name == "perspective") return camera_kind::perspective;
    return std::nullopt;
}

void default_size(camera_kind kind, int& width, int& height) {
    if (width == 0) width = 512;
    if (height == 0) {
        switch (kind) {
            case camera_kind::latlong:
                height = std::max(1, width / 2);
                break;
            case camera_kind::fisheye:
                height = width;
                break;
            case camera_kind::perspective:
                height = std::max(1, width * 9 / 16);
                break;
        }
    }
}

std::unique_ptr<module_message_filter> filter_module_messages(progress_bar& bar, bool verbose) {
    return std::make_unique<module_messages>(bar, verbose);
}

double render_to_file(qorhost::scene& scene, const qorInstaller& module_installer,
                      const qorhost::instance_block& block, const render_options& o,
                      image_format format, atomic_output_file& file,
                      const std::function<void(float)>& progress, progress_bar& bar) {
    const camera_kind kind = *camera_named(o.camera);
    std::string why;
    const look_target look = *parse_look(o.look, why);
    int width = o.width, height = o.height;
    default_size(kind, width, height);
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);

    const std::unique_ptr<qorhost::shader_instance> shader =
        new_skylight_shader(scene, o.shader_settings);
    for (const std::string& setting : o.shader_settings)
        check_parameter_range("--shader", setting, shader_parameter_ranges());

    {
        // The module may keep pointers into the block it is handed for the call.
        const qorhost::instance_block copy(block);
        module_installer.build(scene.get(), copy.data());
    }
    void* published = scene.repository("skylight");
    if (published == nullptr) throw tool_failure("the plug-in's build published no module block");
    // The moon types exist from the build on: its settings are checked here,
    // before the costly shader initialisation.
    std::unique_ptr<qorhost::scene_objects> objects = make_moon_scene(scene, o.moon);

    init_skylight_shader(*shader, scene, setup_seed(o.seed));
    if (!objects->init_all(scene.get()))
        throw tool_failure("the moon object or its shader could not initialise");

    render_scene rs;
    rs.scene = scene.get();
    rs.shader = &shader->shader();
    rs.objects = objects.get();
    rs.sky_to_world = block.view().over(published).get<std::array<double, 16>>("transform");
    {
        qorhost::random_sampler unused(0);
        const double observer[3]{};
        const double any_direction[3] = {0.0, 0.0, 1.0};
        rs.fresh_ray = qorhost::environment_ray(rs.scene, unused, observer, any_direction);
        rs.fresh_ray.sampler = nullptr;  // each sample's own
    }

    camera_model camera;
    camera.kind = kind;
    camera.width = width;
    camera.height = height;
    if (kind == camera_kind::perspective) {
        double forward[3] = {look.d[0], look.d[1], look.d[2]};
        if (look.kind != look_target::direction) {
            look_along_shader_direction(look, skylight_shader_installer(scene), *shader, bar,
                                        forward);
        }
        camera = perspective_camera(width, height, forward, o.fov);
    }

    // Zero pages from the system, first touched by the rows' threads (a
    // vector's serial fill and small pages cost a fast render a few per cent).
    const std::unique_ptr<image_memory> image = rgb_image_memory(w, h, "render");
    const auto start = std::chrono::steady_clock::now();
    render_all_rows(rs, camera, o.spp, o.seed, o.threads, image->floats(), progress);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    objects.reset();  // the moon's exit before the sky's
    shader->exit(scene.get());

    image_write_settings settings;
    settings.threads = o.threads;
    settings.exposure = o.exposure;
    settings.compression = *exr_compression_named(o.exr_compression);
    settings.memory = pixel_memory::reuse;
    settings.description = render_description(block, o);
    if (const auto space = chosen_colour_space(o.colour_space))
        settings.colour_space =
            format == image_format::png ? image_colour_space::rec709_d65 : *space;
    write_rgb_image(file, format, {image->floats(), width, height}, settings);
    return elapsed.count();
}
