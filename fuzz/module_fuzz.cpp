// Fuzz target: whatever a scene description can hand the module.
//
// A renderer fills the module's blocks from its scene as the parameter
// tables allow, so every field may hold any value of its type. From the
// fuzzer's bytes this target fills, in turn (a leading byte chooses which
// run):
//   - a module block, through the host's layout of the module's table, and
//     runs the module build (sun and moon ephemeris, transform, mode);
//   - "name=value" assignments through the host's parameter-text parser;
//   - the scene's sky object: place, time, look, an imposed sun, a few
//     fields of its private block (multiple scattering, steps, the
//     calibrated atmosphere and its constants) and a small
//     map, which runs the precompute integrator, the tasks and the sun disc;
//   - a skylight shader instance on the published block, every parameter of
//     its table filled: init (the sky table, through the shader side's
//     integrator), the sky along rays and the light of the sun and the moon
//     at a point;
//   - the moon shaders (hapke, minnaert), every parameter filled, evaluated
//     on the lit and the dark side.
// The sky object's map, the shader's sky along ordinary rays and its light,
// and the moon's colour must come out finite and not negative for every
// input: a renderer's scene cannot make the module write nonsense.
#include <qor/qor.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "host/host.h"
#include "host/shader_instance.h"
#include "plugin/sky_object.h"

// The module's entry point, linked in rather than loaded: one process, no
// dlopen per input.
extern "C" int qor_initialize(qorScene* scene);

namespace {

// The module entered once on a scene that lives for the whole run, as in a
// renderer; each input then builds and asks again.
struct module_host {
    qorhost::scene scene;
    const qorInstaller* installer = nullptr;
    std::vector<qorhost::parameter_layout> layout;

    module_host() {
        qorhost::set_worker_count(2);
        // The module's own messages (the samplers' warnings) would flood the
        // fuzzer's output.
        qorhost::set_message_sink([](qorhost::severity, std::string_view) {});
        qor_initialize(scene.get());
        const auto modules = scene.modules();
        if (modules.empty()) {
            std::fputs("module_fuzz: the module registered no installer\n", stderr);
            std::abort();
        }
        installer = modules.front();
        layout = qorhost::layout_of(*installer);
    }
};

module_host& host() {
    static module_host* h = new module_host();  // never destroyed: workers may outlive main
    return *h;
}

// Aligned memory for one block of the module's installer, with its defaults.
struct module_block {
    std::vector<double> storage;
    explicit module_block(const qorInstaller& installer)
        : storage((installer.instance_size() + sizeof(double) - 1) / sizeof(double), 0.0) {
        installer.construct(nullptr, storage.data());
    }
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(storage.data()); }
};

template <class T>
T read_at(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
void write_at(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Every parameter the table names, by its type, starting from the default
// it holds. Pointers and strings stay null: a renderer hands the module no
// pointer of its own making, and `save` would end the process.
void fill_parameters(fuzz_input& in, const std::vector<qorhost::parameter_layout>& layout,
                     unsigned char* block) {
    for (const qorhost::parameter_layout& p : layout) {
        unsigned char* at = block + p.offset;
        switch (p.type) {
            case qor_type_scalar:
                write_at(at, in.any_float(read_at<float>(at)));
                break;
            case qor_type_colour:
                for (int c = 0; c < 3; ++c)
                    write_at(at + 4 * c, in.any_float(read_at<float>(at + 4 * c)));
                break;
            case qor_type_integer:
            case qor_type_boolean:
                write_at(at, in.any_int(read_at<std::int32_t>(at)));
                break;
            case qor_type_vector:
                for (int c = 0; c < 3; ++c)
                    write_at(at + 8 * c, in.any_double(read_at<double>(at + 8 * c)));
                break;
            case qor_type_transform:
                for (int c = 0; c < 16; ++c)
                    write_at(at + 8 * c, in.any_double(read_at<double>(at + 8 * c)));
                break;
            default:
                break;
        }
    }
}

void null_pointers(const std::vector<qorhost::parameter_layout>& layout, unsigned char* block) {
    for (const qorhost::parameter_layout& p : layout) {
        if (p.type == qor_type_pointer || p.type == qor_type_string) {
            write_at<const void*>(block + p.offset, nullptr);
        }
    }
}

void require_finite(const float* rgb, const char* what) {
    for (int c = 0; c < 3; ++c) {
        if (!(std::isfinite(rgb[c]) && rgb[c] >= 0.0f)) {
            std::fprintf(stderr, "module_fuzz: %s channel %d is %g\n", what, c, double(rgb[c]));
            std::abort();
        }
    }
}

// Fields of the shader instance the host must never write (they lie out of
// table order) or that are the module's own pointers.
bool shader_owned(const qorhost::parameter_layout& p) {
    return p.type == qor_type_pointer || p.type == qor_type_string || p.name == "_precomputing";
}

// A skylight instance on the published block, as a renderer sets one up:
// every parameter of its table from the input, init (which builds or reuses
// the scene's sky table through the shader side's integrator), then the sky
// along a few rays and the sun and moon light at a point. Rays of ordinary
// geometry must see a finite, non-negative sky whatever the parameters.
void run_shader(fuzz_input& in, module_host& h) {
    const qorInstaller* installer = h.scene.shader("skylight");
    if (installer == nullptr) return;
    qorhost::shader_instance shader(*installer);
    std::vector<qorhost::parameter_layout> layout = qorhost::layout_of(*installer);
    std::erase_if(layout, shader_owned);
    auto* memory = static_cast<unsigned char*>(shader.memory());
    fill_parameters(in, layout, memory);

    qorhost::random_sampler sampler(in.raw<std::uint64_t>());
    if (shader.init(h.scene.get(), sampler)) {
        // A second init without an exit gives back what the first took.
        if (in.flag()) static_cast<void>(shader.init(h.scene.get(), sampler));
        const double ordinary[][3] = {{0.0, 0.0, 1.0}, {0.6, 0.0, 0.8}, {0.0, 0.8, -0.6}};
        for (const auto& d : ordinary) {
            const double origin[3]{};
            qorRay ray = qorhost::environment_ray(h.scene.get(), sampler, origin, d);
            ray.indirect_level = std::int16_t(in.in_range(0, 1, 0));
            qorSpectral_sample result{};
            shader->eval(result.value, ray);
            require_finite(result.value, "the sky along an ordinary ray");
        }
        for (int i = 0; i < 2; ++i) {
            const double origin[3] = {in.any_double(0.0), in.any_double(0.0), in.any_double(0.0)};
            const double d[3] = {in.any_double(0.3), in.any_double(0.4), in.any_double(0.5)};
            qorRay ray = qorhost::environment_ray(h.scene.get(), sampler, origin, d);
            ray.importance = in.any_float(1.0f);
            ray.indirect_level = std::int16_t(in.in_range(0, 3, 0));
            ray.distance = in.any_double(0.0);
            qorSpectral_sample result{};
            shader->eval(result.value, ray);
        }
        qorRay ray = qorhost::make_ray(h.scene.get(), &sampler);
        ray.point[2] = 0.5;
        qorRay shadow = qorhost::make_ray(h.scene.get(), &sampler);
        qorSpectral_sample light{};
        shader->eval_light(light.value, ray, shadow);
        require_finite(light.value, "the light at an ordinary point");
        for (double& c : ray.point) c = in.any_double(0.0);
        ray.sample_factor = in.any_float(1.0f);
        qorSpectral_sample elsewhere{};
        shader->eval_light(elsewhere.value, ray, shadow);
    }
    shader.exit(h.scene.get());
}

// One moon shader with every parameter from the input, initialised on the
// scene's block and seen from a few sides of a sphere lit by the block's sun.
void run_moon_shader(fuzz_input& in, module_host& h, const char* name) {
    const qorInstaller* installer = h.scene.shader(name);
    if (installer == nullptr) return;
    qorhost::shader_instance shader(*installer);
    std::vector<qorhost::parameter_layout> layout = qorhost::layout_of(*installer);
    fill_parameters(in, layout, static_cast<unsigned char*>(shader.memory()));
    qorhost::random_sampler sampler(1);
    if (shader.init(h.scene.get(), sampler)) {
        const double normals[][3] = {{0.0, 0.0, 1.0}, {0.6, 0.0, 0.8}, {-0.8, 0.0, 0.6}};
        const double views[][3] = {{0.0, 0.0, -1.0}, {0.8, 0.0, -0.6}};
        for (const auto& n : normals) {
            for (const auto& v : views) {
                qorRay ray = qorhost::make_ray(h.scene.get(), &sampler);
                for (int i = 0; i < 3; ++i) {
                    ray.normal[i] = n[i];
                    ray.direction[i] = v[i];
                }
                qorSpectral_sample result{};
                shader->eval(result.value, ray);
                require_finite(result.value, name);
            }
        }
    }
    shader.exit(h.scene.get());
}

void run_module_build(fuzz_input& in, module_host& h, bool with_shader) {
    module_block block(*h.installer);
    fill_parameters(in, h.layout, block.bytes());
    // A few assignments as text, the way a scene file or a command line
    // would give them; whatever the parser accepts reaches the build.
    qorhost::parameter_assigner assigner(*h.installer);
    const int assignments = in.byte() % 4;
    for (int i = 0; i < assignments; ++i) {
        static_cast<void>(assigner.assign(block.bytes(), in.text(64)));
    }
    null_pointers(h.layout, block.bytes());
    // Depth and step counts are the scene's to choose and their cost grows
    // with them by design; keep them small so that a run stays quick.
    const qorhost::block_view view(*h.installer, block.bytes());
    view.set("num_scat", std::int32_t(in.in_range(-1, 3, 1)));
    view.set("ray_steps", std::int32_t(in.in_range(-1, 12, 8)));
    view.set("vis_steps", std::int32_t(in.in_range(-1, 6, 4)));
    view.set("area_samples", std::int32_t(in.in_range(-1, 16, 9)));

    h.installer->build(h.scene.get(), block.bytes());
    if (with_shader) run_shader(in, h);
    if (in.flag()) {
        run_moon_shader(in, h, "hapke");
        run_moon_shader(in, h, "minnaert");
    }
    // The module keeps every published block until the process ends; play
    // that end here so that the run's memory stays flat, and take it out of
    // the repository, where the next build would find it as the older block
    // and the scene's sky object would read its colour space and drawn sun.
    if (void* published = h.scene.repository("skylight")) {
        qorRepository* repo = qor_repository_open(h.scene.get(), "skylight");
        qor_repository_set_pointer(repo, nullptr);
        qor_repository_close(repo);
        qor_free(published);
    }
}

// What the sky object was given, for the report of a finding.
void describe(const qorSky_core& sky, const double sun[3]) {
    const skylight_params& b = sky.block;
    std::fprintf(stderr,
                 "  latitude %a longitude %a timezone %d date %d-%d-%d hour %a\n"
                 "  scale %a turbidity %a sun scale %a ground %a %a %a flag %d\n"
                 "  multi %d num_scat %d ray_steps %d vis_steps %d add_moon %d\n"
                 "  atmosphere %d tau550 %a alpha %a aerosol height %a ssa %a g %a ozone %a"
                 " profile %d albedo %a\n"
                 "  imposed sun %s (%a, %a, %a); sun direction (%a, %a, %a)\n",
                 double(sky.latitude), double(sky.longitude), sky.timezone, sky.year, sky.month,
                 sky.day, double(sky.hour), double(sky.scale), double(sky.turbidity),
                 double(sky.sun_scale), double(sky.ground_colour[0]), double(sky.ground_colour[1]),
                 double(sky.ground_colour[2]), int(sky.ground_flag), b.multi, b.num_scat,
                 b.ray_steps, b.vis_steps, b.add_moon, b.atmosphere, double(b.aerosol_tau550),
                 double(b.angstrom_alpha), double(b.aerosol_scale_height), double(b.aerosol_ssa),
                 double(b.aerosol_g), double(b.ozone_du), b.molecular_profile,
                 double(b.ground_albedo), sky.override_set ? "yes" : "no", sky.override_dir[0],
                 sky.override_dir[1], sky.override_dir[2], sun[0], sun[1], sun[2]);
}

void run_sky_object(fuzz_input& in, module_host& h) {
    auto* sky = static_cast<qorSky_core*>(h.scene.sky());
    sky->latitude = in.any_float(32.953f);
    sky->longitude = in.any_float(-117.255f);
    sky->timezone = in.any_int(-1);
    sky->year = in.any_int(2018);
    sky->month = in.any_int(3);
    sky->day = in.any_int(14);
    sky->hour = in.any_float(15.9f);
    sky->scale = in.any_float(0.05f);
    sky->turbidity = in.any_float(2.0f);
    sky->sun_scale = in.any_float(1.0f);
    for (float& c : sky->ground_colour) c = in.any_float(0.1f);
    sky->ground_flag = in.byte();
    // Fields of the object's own block that its refresh leaves alone: the
    // integrator's depth and step counts, kept small so that a run is quick.
    skylight_params& b = sky->block;
    b.multi = in.flag() ? 1 : 0;
    b.num_scat = std::int32_t(in.in_range(-1, 3, 1));
    b.ray_steps = std::int32_t(in.in_range(-1, 12, 8));
    b.vis_steps = std::int32_t(in.in_range(-1, 6, 4));
    b.add_moon = in.flag() ? 1 : 0;
    // The calibrated atmosphere and any constants at all.
    b.atmosphere = in.any_int(0);
    b.aerosol_tau550 = in.any_float(0.1f);
    b.angstrom_alpha = in.any_float(1.3f);
    b.aerosol_scale_height = in.any_float(1250.0f);
    b.aerosol_ssa = in.any_float(0.95f);
    b.aerosol_g = in.any_float(0.7f);
    b.ozone_du = in.any_float(300.0f);
    b.molecular_profile = in.any_int(1);
    b.ground_albedo = in.any_float(0.2f);

    switch (in.byte() % 3) {
        case 0: {
            const double d[3] = {in.any_double(0.3), in.any_double(0.5), in.any_double(-0.8)};
            sky->set_sun_direction(d);
            break;
        }
        case 1:
            sky->clear_sun_direction();
            break;
        default:
            break;
    }
    double sun[3];
    sky->get_sun_direction(sun);

    const int width = int(in.in_range(-2, 12, 8));
    const int height = int(in.in_range(-2, 6, 4));
    const std::size_t floats =
        std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)) * 3;
    std::vector<float> map(floats + 1, -7.0f);  // one guard value past the end
    sky->compute_sky_map(h.scene.get(), map.data(), width, height);
    if (map[floats] != -7.0f) {
        std::fputs("module_fuzz: the sky map was written past its end\n", stderr);
        std::abort();
    }
    for (std::size_t i = 0; i < floats; ++i) {
        if (!(std::isfinite(map[i]) && map[i] >= 0.0f)) {
            std::fprintf(stderr, "module_fuzz: sky map value %g at %zu of a %dx%d map\n",
                         double(map[i]), i, width, height);
            describe(*sky, sun);
            std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_input in(data, size);
    module_host& h = host();
    const std::uint8_t which = in.byte();
    if ((which & 1) != 0) run_module_build(in, h, (which & 4) != 0);
    if ((which & 2) != 0) run_sky_object(in, h);
    return 0;
}
