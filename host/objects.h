// Scene objects of the stand-in host, as a renderer keeps them: geometry of a
// type some module registered, each with a surface shader of a registered
// type whose parameters come from text, camera rays tested against all of
// them, and the shading of what a ray hit when the environment shader asks
// for it (qorRay::shade).
#pragma once

#include <qor/qor.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/shader_instance.h"

namespace qorhost {

// The surface shader of an object: an instance of a registered shader type
// (host/shader_instance.h) chosen by name, its parameters assigned from text
// through the installer's table; init once the scene is built; exit and
// destruction at the end of its life.
class surface_shader {
public:
    // Throws std::invalid_argument with a one-line message naming what is
    // wrong: a shader name the scene does not know, or an assignment its
    // table refuses (unknown parameter, wrong type). Nothing is initialised.
    surface_shader(const scene& s, std::string_view name,
                   const std::vector<std::string>& assignments);
    ~surface_shader();
    surface_shader(const surface_shader&) = delete;
    surface_shader& operator=(const surface_shader&) = delete;

    // The renderer's set-up call: init with a ray of the scene. Once only.
    bool init(qorScene* s);

    shader_base& get() const { return instance_->shader(); }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<shader_instance> instance_;
    qorScene* initialised_in_ = nullptr;
};

// One object of a registered geometry type, with its surface shader.
class scene_object {
public:
    // Constructs the object through the scene's installer for the type and
    // gives it the tag. Throws std::invalid_argument for a type the scene
    // does not know.
    scene_object(const scene& s, std::string_view geometry_type, std::uint64_t tag);
    ~scene_object();  // exit (when initialised), then the object's destructor
    scene_object(const scene_object&) = delete;
    scene_object& operator=(const scene_object&) = delete;

    // The object's init on the scene; its result (false: the object could
    // not set itself up).
    bool init();
    void set_shader(std::unique_ptr<surface_shader> shader) { shader_ = std::move(shader); }

    qorObject& object() const { return *object_; }
    surface_shader* shader() const { return shader_.get(); }
    const std::string& type() const { return type_; }

private:
    std::string type_;
    qorScene* scene_;
    void* memory_ = nullptr;
    qorObject* object_ = nullptr;
    bool initialised_ = false;
    std::unique_ptr<surface_shader> shader_;
};

// The objects of a scene. After set-up it is only read, so any number of
// render threads may trace and shade through it at once.
class scene_objects {
public:
    scene_objects();
    scene_objects(const scene_objects&) = delete;
    scene_objects& operator=(const scene_objects&) = delete;

    // Takes the object; returns it for further set-up.
    scene_object& add(std::unique_ptr<scene_object> object);
    const std::vector<std::unique_ptr<scene_object>>& objects() const { return objects_; }
    bool empty() const { return objects_.empty(); }

    // The renderer's set-up of every object and then its shader, in the
    // order added. False when an object or a shader could not set itself up.
    bool init_all(qorScene* s);

    // Nearest hit among all objects closer than the ray's distance: each
    // object's intersect leaves distance, hit_object and hit_tag at its hit.
    bool intersect(qorRay& ray) const;

    // Shades the object the ray hit: its hit information (point, normal,
    // hit_element) on a copy of the ray, then its shader's eval with the
    // ray's direction and indirect_level. False, result untouched, when the
    // ray hit none of these objects or the object has no shader.
    bool shade(const qorRay& ray, float* result) const;

    // Ray hooks that shade through this set (shadow rays: every light is
    // visible). Valid while the set lives.
    const qorRayHooks* hooks() const { return &hooks_; }

private:
    std::vector<std::unique_ptr<scene_object>> objects_;
    qorRayHooks hooks_;
};

}  // namespace qorhost
