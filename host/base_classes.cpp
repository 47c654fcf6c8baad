// Base behaviour of the host's classes that modules derive from: what an
// operation does when a module does not override it, and the two ray
// operations that call back into the renderer.
#include <cstring>
#include <limits>

#include "host/host.h"

// ---------------------------------------------------------------------------
// qorInstaller

namespace {

// An empty parameter table: only the end record.
constexpr qor_parameter_record empty_parameter_table[] = {
    {qor_type_end, "", "", nullptr, 0},
};

}  // namespace

qorInstaller::~qorInstaller() = default;
int qorInstaller::version() const { return 1; }
int qorInstaller::return_type() const { return 0; }
std::size_t qorInstaller::instance_size() const { return 0; }
// Leaves the memory as the caller prepared it. instance_block zeroes its bytes first, so an
// installer without a construct of its own ends up with an all-zero block.
void* qorInstaller::construct(void* context, void* memory) const {
    (void)context;
    return memory;
}
int qorInstaller::build(qorScene* scene, void* params) const {
    (void)scene;
    (void)params;
    return 0;
}
const qor_parameter_record* qorInstaller::parameter_info() const { return empty_parameter_table; }
// The 8 fits a 64-bit pointer with nothing between it and the first parameter. An instance laid
// out otherwise needs an override, since the table's offsets are counted on from here.
std::size_t qorInstaller::parameter_offset() const { return 8; }  // after a virtual-table pointer
unsigned qorInstaller::flags() const { return 0; }
int qorInstaller::availability() const { return 1; }
const char* qorInstaller::output_name() const { return ""; }
void qorInstaller::update(qorScene* scene, void* instance) const {
    (void)scene;
    (void)instance;
}
int qorInstaller::base_node_type() const { return 0; }

// ---------------------------------------------------------------------------
// Rays

qorSampler::~qorSampler() = default;

// Without a callback the result stays unwritten, so a caller may not rely on it after false. The
// hooks pointer is tested before its member, as either may be null.
bool qorRay::shade(float* result) const {
    if (hooks == nullptr || hooks->shade == nullptr) return false;
    return hooks->shade(hooks->context, *this, result);
}

// A missing callback gives the opposite answer to shade's: true, an unblocked path. The colour is
// not written in that case, so it must hold a usable value before the call.
bool qorRay::trace_shadow(float* colour, const qorRay& for_parent) const {
    if (hooks == nullptr || hooks->trace_shadow == nullptr) return true;  // nothing blocks
    return hooks->trace_shadow(hooks->context, *this, colour, for_parent);
}

// ---------------------------------------------------------------------------
// qorShader_class: a shader that overrides nothing leaves its result as the
// renderer initialised it, emits nothing and answers no request.

template <class Sample>
void qorShader_class<Sample>::eval(float* result, qorRay& ray) {
    (void)result;
    (void)ray;
}

template <class Sample>
void qorShader_class<Sample>::eval_light(float* result, qorRay& ray, qorRay& shadow) {
    (void)result;
    (void)ray;
    (void)shadow;
}

// Unlike eval, this writes its output: zeros replace whatever the caller had in rgb, so the array
// need not be initialised.
template <class Sample>
void qorShader_class<Sample>::emission_colour(float* rgb) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
}

template <class Sample>
void qorShader_class<Sample>::transparency_colour(float* rgb) {
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
}

template <class Sample>
bool qorShader_class<Sample>::init(void* context, qorRay& ray) {
    (void)context;
    (void)ray;
    return true;
}

template <class Sample>
void qorShader_class<Sample>::exit(qorScene* scene) {
    (void)scene;
}

template <class Sample>
bool qorShader_class<Sample>::info(void* context, int request, void* out) {
    (void)context;
    (void)request;
    (void)out;
    return false;
}

template <class Sample>
bool qorShader_class<Sample>::is_emitter() {
    return false;
}
template <class Sample>
bool qorShader_class<Sample>::is_transparent() {
    return false;
}
template <class Sample>
bool qorShader_class<Sample>::needs_texture_coordinates() {
    return false;
}
template <class Sample>
bool qorShader_class<Sample>::needs_derivatives() {
    return false;
}
template <class Sample>
bool qorShader_class<Sample>::is_volume() {
    return false;
}

template <class Sample>
qorShader_class<Sample>::~qorShader_class() = default;

// The member bodies live in this source file, so other files can link only against the sample type
// instantiated here. The line must follow the definitions, as it covers just the members defined
// by this point.
template class qorShader_class<qorSpectral_sample>;

// ---------------------------------------------------------------------------
// qorObject: the base object has no surface and an empty bounding box.

qorObject::~qorObject() = default;
bool qorObject::intersect_object(qorRay& ray) {
    (void)ray;
    return false;
}
bool qorObject::intersect(qorRay& ray) { return intersect_object(ray); }
void qorObject::compute_hit_info(qorRay& ray) { (void)ray; }
void qorObject::compute_tex_info(qorRay& ray) { (void)ray; }
void qorObject::get_world_bounding_box(double* min, double* max) {
    // Empty: every minimum above every maximum.
    constexpr double inf = std::numeric_limits<double>::infinity();
    // These values are neutral when boxes are merged: min(inf, 2) is 2 and max(-inf, 5) is 5, so
    // an object without extent does not enlarge the result. Either pointer may be null when only
    // one corner is wanted.
    for (int i = 0; i < 3; ++i) {
        if (min != nullptr) min[i] = inf;
        if (max != nullptr) max[i] = -inf;
    }
}
bool qorObject::is_finite() { return true; }
bool qorObject::is_volume() { return false; }
bool qorObject::casts_shadows() { return true; }
// Compares axis by axis and stops at the first gap. Touching counts as overlap: an own range of 0
// to 1 against 1 to 2 passes, since neither 0 > 2 nor 1 < 1 holds. The default empty box fails on
// the first axis against a finite box. Both arguments must be non-null.
bool qorObject::overlaps_box(const double* min, const double* max) {
    double own_min[3], own_max[3];
    get_world_bounding_box(own_min, own_max);
    for (int i = 0; i < 3; ++i)
        if (own_min[i] > max[i] || own_max[i] < min[i]) return false;
    return true;
}
// Tests the bounding box alone, so true may come back for a box that the surface itself misses.
bool qorObject::intersect_box(const double* min, const double* max) {
    return overlaps_box(min, max);
}
int qorObject::info_request(void* context, int request) {
    (void)context;
    (void)request;
    return 0;
}
int qorObject::primitive_count() { return 1; }
bool qorObject::has_motion() { return false; }
bool qorObject::needs_tangents() { return false; }
bool qorObject::is_light() { return false; }
bool qorObject::init(qorScene& scene) {
    (void)scene;
    return true;
}
void qorObject::exit() {}
void qorObject::update_bounds() {}
void qorObject::update_transforms() {}
int qorObject::finish() { return 0; }

// ---------------------------------------------------------------------------
// qorTask

qorTask::~qorTask() = default;
void qorTask::cancelled() {}
