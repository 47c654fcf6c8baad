/*
 * Declares the moon options on a command and turns the collected text into the scene's object
 * list. Parsing checks only the shader's name; the settings stay plain strings until
 * make_moon_scene hands them to the shader's constructor, which needs a scene where the moon types
 * are already registered.
 */
#include "tools/session/moon_scene.h"

#include <stdexcept>

#include "tools/tool_error.h"

namespace {

// The object's tag in hit records.
constexpr std::uint64_t moon_tag = 1;

}  // namespace

void add_moon_options(CLI::App& command, moon_options& options) {
    // The option writes into the caller's struct by reference, so the struct must outlive the
    // parsing.
    command
        .add_option("--moon", options.shader,
                    "Shader of the moon object: hapke (Hapke's lunar law with earthshine on the "
                    "dark part), minnaert (Minnaert's law, no earthshine) or none (no moon "
                    "object; the sky still holds the moon's light). The sphere stands along "
                    "the ephemeris direction of the horizon frame: a module transform other "
                    "than the identity turns the sky but not the moon object")
        ->check(CLI::IsMember({"hapke", "minnaert", "none"}))
        ->default_str("hapke");
    // One value per occurrence: without allow_extra_args(false) the vector option would also
    // swallow the arguments that follow it.
    command
        .add_option("--moon-set", options.settings,
                    "Set a parameter of the moon shader (repeatable): hapke has g (compaction of "
                    "its backscatter, 0.6), f (forward-scattering weight, 0.1) and albedo "
                    "(r,g,b; 1,1,1); minnaert has k (exponent, 0.5; 1 is Lambertian) and albedo "
                    "(r,g,b; 0.5,0.5,0.5)")
        ->type_name("NAME=VALUE")
        ->allow_extra_args(false);
}

std::unique_ptr<qorhost::scene_objects> make_moon_scene(const qorhost::scene& scene,
                                                        const moon_options& options) {
    auto objects = std::make_unique<qorhost::scene_objects>();
    if (options.shader == "none") {
        if (!options.settings.empty())
            throw usage_error("--moon-set: there is no moon shader to set with --moon none");
        return objects;
    }
    // Looked up before anything is constructed, so that missing types count as a tool_failure and
    // not as a bad --moon-set.
    if (scene.geometry("moongeo") == nullptr || scene.shader(options.shader) == nullptr) {
        throw tool_failure("the plug-in registered no moon geometry or no \"" + options.shader +
                           "\" shader");
    }
    std::unique_ptr<qorhost::surface_shader> shader;
    try {
        shader = std::make_unique<qorhost::surface_shader>(scene, options.shader, options.settings);
    } catch (const std::invalid_argument& e) {
        // Only std::invalid_argument is turned into a usage error; other exceptions pass through
        // unchanged.
        throw usage_error(std::string("--moon-set: ") + e.what());
    }
    auto moon = std::make_unique<qorhost::scene_object>(scene, "moongeo", moon_tag);
    // Ownership moves inwards here: the object takes the shader, then the list takes the object.
    moon->set_shader(std::move(shader));
    objects->add(std::move(moon));
    return objects;
}
