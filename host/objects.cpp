// Scene objects and their shaders, made as a renderer makes them from a
// scene description: through the installers that modules registered.
#include "host/objects.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace qorhost {

namespace {

// Instance memory: zeroed, aligned for every parameter kind and for the
// module's own classes.
constexpr std::align_val_t instance_alignment{alignof(std::max_align_t)};

void* allocate_instance(std::size_t bytes) {
    // A request for zero bytes still gets one, while the memset below clears only the bytes asked
    // for.
    void* memory = ::operator new(bytes == 0 ? 1 : bytes, instance_alignment);
    std::memset(memory, 0, bytes);
    return memory;
}

// Memory from the aligned operator new must go back through the matching aligned delete, with the
// same alignment value.
void release_instance(void* memory) {
    if (memory != nullptr) ::operator delete(memory, instance_alignment);
}

// The context is the this pointer that the scene_objects constructor stored in hooks_, so the cast
// must name exactly that type. It is also why the set cannot be copied: a copy's hooks would still
// point at the first set.
bool shade_through(void* context, const qorRay& ray, float* result) {
    return static_cast<const scene_objects*>(context)->shade(ray, result);
}

}  // namespace

// --- surface_shader ----------------------------------------------------------

surface_shader::surface_shader(const scene& s, std::string_view name,
                               const std::vector<std::string>& assignments)
    : name_(name) {
    const qorInstaller* installer = s.shader(name);
    if (installer == nullptr) {
        throw std::invalid_argument("unknown shader \"" + name_ + "\"");
    }
    instance_ = std::make_unique<shader_instance>(*installer);
    // Applied in the order given, so a later assignment to the same parameter wins. A refusal
    // throws before any init, and the destructor does not run, so no exit is called.
    for (const std::string& a : assignments) {
        const std::string refusal = instance_->assign(a);
        if (!refusal.empty()) throw std::invalid_argument("shader \"" + name_ + "\": " + refusal);
    }
}

surface_shader::~surface_shader() {
    if (initialised_in_ != nullptr) instance_->exit(initialised_in_);
}

bool surface_shader::init(qorScene* s) {
    if (initialised_in_ != nullptr) return true;
    random_sampler sampler;  // the set-up ray's random source
    const bool ok = instance_->init(s, sampler);
    initialised_in_ = s;  // exit is owed whatever init answered
    return ok;
}

// --- scene_object ------------------------------------------------------------

scene_object::scene_object(const scene& s, std::string_view geometry_type, std::uint64_t tag)
    : type_(geometry_type), scene_(s.get()) {
    qorInstaller* installer = s.geometry(geometry_type);
    if (installer == nullptr) {
        throw std::invalid_argument("unknown geometry type \"" + type_ + "\"");
    }
    memory_ = allocate_instance(installer->instance_size());
    object_ = static_cast<qorObject*>(installer->construct(nullptr, memory_));
    object_->tag = tag;
    object_->owner = scene_;
}

scene_object::~scene_object() {
    // Teardown runs in reverse: the shader exits and goes while its object still exists, then the
    // object exits. The destructor is called by hand because the object lives in memory from
    // allocate_instance, which is released last.
    shader_.reset();
    if (initialised_) object_->exit();
    object_->~qorObject();
    release_instance(memory_);
}

bool scene_object::init() {
    // Set before the call, so the destructor calls exit even when init returns false or throws.
    initialised_ = true;
    return object_->init(*scene_);
}

// --- scene_objects -----------------------------------------------------------

scene_objects::scene_objects() : hooks_{shade_through, nullptr, this} {}

// The pointer must not be null. The returned reference stays valid as more objects are added,
// since the vector moves only the owning pointers.
scene_object& scene_objects::add(std::unique_ptr<scene_object> object) {
    objects_.push_back(std::move(object));
    return *objects_.back();
}

bool scene_objects::init_all(qorScene* s) {
    bool ok = true;
    for (const auto& o : objects_) {
        // The call stands to the left of && so that an earlier failure does not skip it: with ok
        // already false, the remaining objects and shaders are still set up.
        ok = o->init() && ok;
        if (o->shader() != nullptr) ok = o->shader()->init(s) && ok;
    }
    return ok;
}

bool scene_objects::intersect(qorRay& ray) const {
    bool hit = false;
    // Here too the call comes first. With hit on the left, the first hit would end the search and
    // a nearer object later in the list would be missed.
    for (const auto& o : objects_) hit = o->object().intersect(ray) || hit;
    return hit;
}

bool scene_objects::shade(const qorRay& ray, float* result) const {
    if (ray.hit_object == nullptr) return false;
    for (const auto& o : objects_) {
        qorObject& object = o->object();
        // Objects are matched by address, so hit_object must hold the address of the qorObject
        // itself. A ray that hit something outside this set falls through to the final false.
        if (ray.hit_object != static_cast<void*>(&object)) continue;
        if (o->shader() == nullptr) return false;
        qorRay hit = ray;
        object.compute_hit_info(hit);
        o->shader()->get().eval(result, hit);
        return true;
    }
    return false;
}

}  // namespace qorhost
