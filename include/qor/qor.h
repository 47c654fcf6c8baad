// Host renderer interface.
//
// This header is everything a loadable module and the renderer share: the
// base classes whose virtual operations the renderer calls, the ray record,
// the parameter records through which the renderer learns a block's layout,
// and the services (`qor_` functions) that the renderer provides. The module
// is compiled against it and resolves the services from the host process
// when it is loaded; it links nothing of the host itself.
//
// The order of the virtual operations in each class is part of the binary
// interface: new operations go at the end of their class.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define QOR_HOST_API __attribute__((visibility("default")))
#define QOR_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QOR_HOST_API
#define QOR_PRINTF(fmt, args)
#endif

struct qorScene;  // a scene being built or rendered; opaque to modules
struct qorRepository;
struct qorRay;

// ---------------------------------------------------------------------------
// Parameter records

// Type codes of parameter records. A block lays its parameters out in table
// order, each at the next offset aligned for its kind.
enum qor_parameter_type : std::uint32_t {
    qor_type_end = 0,        // end of table
    qor_type_colour = 1,     // three floats r, g, b; alignment 4
    qor_type_scalar = 3,     // float; alignment 4
    qor_type_vector = 5,     // three doubles x, y, z; alignment 8
    qor_type_integer = 6,    // 32-bit signed; alignment 4
    qor_type_boolean = 7,    // 32-bit integer, 0 false; alignment 4
    qor_type_pointer = 8,    // pointer to data owned elsewhere; alignment 8
    qor_type_transform = 9,  // 4x4 doubles, row-major; alignment 8
    qor_type_string = 10,    // pointer to a zero-terminated string; alignment 8
};

struct qor_parameter_record {
    std::uint32_t type;            // qor_parameter_type
    const char* name;              // parameter name
    const char* description;       // help text, may be ""
    const void* reserved_pointer;  // always null
    std::uint32_t reserved_word;   // always 0
};
static_assert(sizeof(qor_parameter_record) == 40);
static_assert(offsetof(qor_parameter_record, name) == 8);
static_assert(offsetof(qor_parameter_record, description) == 16);
static_assert(offsetof(qor_parameter_record, reserved_pointer) == 24);
static_assert(offsetof(qor_parameter_record, reserved_word) == 32);

// ---------------------------------------------------------------------------
// Installers: one per shader type, geometry type or module.

class QOR_HOST_API qorInstaller {
public:
    virtual ~qorInstaller();
    virtual int version() const;                // interface version, base 1
    virtual int return_type() const;            // kind of result, base 0
    virtual std::size_t instance_size() const;  // bytes handed to construct, base 0
    virtual void* construct(void* context, void* memory) const;  // base: returns memory
    virtual int build(qorScene* scene, void* params) const;      // module build, base 0
    virtual const qor_parameter_record* parameter_info() const;  // base: empty table
    virtual std::size_t parameter_offset() const;                // first parameter's offset, base 8
    virtual unsigned flags() const;                              // base 0
    virtual int availability() const;                            // base 1
    virtual const char* output_name() const;                     // base ""
    virtual void update(qorScene* scene, void* instance) const;  // base: nothing
    virtual int base_node_type() const;                          // base 0
};

// ---------------------------------------------------------------------------
// Rays

// Random source of one ray. The renderer gives every ray its own.
class QOR_HOST_API qorSampler {
public:
    virtual float uniform() = 0;  // uniform in [0, 1)
    virtual ~qorSampler();
};

// Callbacks through which a ray asks the renderer to shade what lies behind
// it or to trace a shadow ray. A renderer (or a test) installs them.
struct qorRayHooks {
    // Shades the scene along the ray; writes RGB into result. Returns true
    // when it wrote anything.
    bool (*shade)(void* context, const qorRay& ray, float* result);
    // Traces a shadow ray; true when the light reaches the point. May change
    // the colour it is given.
    bool (*trace_shadow)(void* context, const qorRay& shadow, float* colour, const qorRay& parent);
    void* context;
};

struct QOR_HOST_API qorRay {
    double origin[3]{};
    double direction[3]{};
    double point[3]{};
    double normal[3]{};
    double distance = 0.0;
    qorScene* scene = nullptr;
    const qorRay* parent = nullptr;  // spawning ray, null at the root
    qorSampler* sampler = nullptr;
    float importance = 1.0f;
    float sample_factor = 1.0f;
    float alpha_key = 0.0f;
    std::int16_t indirect_level = 0;
    std::int32_t ray_type = 0;
    void* hit_object = nullptr;
    std::uint64_t hit_tag = 0;
    std::int32_t hit_element = 0;
    const qorRayHooks* hooks = nullptr;  // renderer's callbacks, may be null

    // Shades what lies behind the ray (the renderer's callback); false and
    // result untouched when there is none.
    bool shade(float* result) const;
    // Traces this ray as a shadow ray for parent; true when lit. Without a
    // renderer callback every light is visible.
    bool trace_shadow(float* colour, const qorRay& parent) const;
};

// ---------------------------------------------------------------------------
// Shaders

// A shading result: 40 floats, RGB first.
struct qorSpectral_sample {
    float value[40];
};

template <class Sample>
class qorShader_class {
public:
    virtual void eval(float* result, qorRay& ray);
    virtual void eval_light(float* result, qorRay& ray, qorRay& shadow);
    virtual void emission_colour(float* rgb);      // base: three zeros
    virtual void transparency_colour(float* rgb);  // base: three zeros
    virtual bool init(void* context, qorRay& ray);
    virtual void exit(qorScene* scene);
    virtual bool info(void* context, int request, void* out);  // true if answered
    virtual bool is_emitter();
    virtual bool is_transparent();
    virtual bool needs_texture_coordinates();
    virtual bool needs_derivatives();
    virtual bool is_volume();
    virtual ~qorShader_class();
};

extern template class QOR_HOST_API qorShader_class<qorSpectral_sample>;

// ---------------------------------------------------------------------------
// Geometry

class QOR_HOST_API qorObject {
public:
    virtual ~qorObject();
    virtual bool intersect_object(qorRay& ray);
    virtual bool intersect(qorRay& ray);  // base: intersect_object
    virtual void compute_hit_info(qorRay& ray);
    virtual void compute_tex_info(qorRay& ray);
    virtual void get_world_bounding_box(double* min, double* max);
    virtual bool is_finite();
    virtual bool is_volume();
    virtual bool casts_shadows();
    virtual bool overlaps_box(const double* min, const double* max);
    virtual bool intersect_box(const double* min, const double* max);
    virtual int info_request(void* context, int request);
    virtual int primitive_count();
    virtual bool has_motion();
    virtual bool needs_tangents();
    virtual bool is_light();
    virtual bool init(qorScene& scene);
    virtual void exit();
    virtual void update_bounds();
    virtual void update_transforms();
    virtual int finish();

    std::uint64_t tag = 0;  // identifies the object in hit records
    double object_to_world[16]{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    qorScene* owner = nullptr;
    void* user = nullptr;
    std::int32_t object_flags = 0;
    std::int32_t object_kind = 0;
};

// ---------------------------------------------------------------------------
// Worker tasks

class QOR_HOST_API qorTask {
public:
    virtual ~qorTask();
    virtual bool run() = 0;
    virtual void cancelled();  // base: nothing
};

// ---------------------------------------------------------------------------
// The scene's sky object. The host sets the public fields and calls the four
// operations; it never deletes the object through this class.

class QOR_HOST_API qorSky {
public:
    virtual void compute_sky_map(qorScene* scene, float* map, int width, int height) = 0;
    virtual void get_sun_direction(double out[3]) = 0;
    virtual void set_sun_direction(const double in[3]) = 0;
    virtual void clear_sun_direction() = 0;

    std::int32_t host_enabled = 1;  // never read by a module
    float latitude = 0.0f;          // degrees, north positive
    float longitude = 0.0f;         // degrees, west positive
    float host_reserved[2]{};       // never read by a module
    float host_gamma = 2.0f;        // never read by a module
    std::int32_t timezone = -1;     // hours west of Greenwich; < 0: none
    std::int32_t year = 2000, month = 1, day = 1;
    float hour = 12.0f;  // local clock hour
    float scale = 1.0f;  // intensity factor, must not be 0
    float turbidity = 2.0f;
    float sun_scale = 1.0f;        // factor on the sun's apparent size
    float ground_colour[3]{};      // r, g, b
    std::uint8_t ground_flag = 0;  // non-zero: keep the ground below the horizon

protected:
    qorSky() = default;
    ~qorSky() = default;  // not virtual: the host never deletes a sky through this class
    qorSky(const qorSky&) = default;
    qorSky& operator=(const qorSky&) = default;
};

// ---------------------------------------------------------------------------
// Camera and render objects

struct qorCamera {
    double origin[3]{};
    double to_world[16]{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    void* environment = nullptr;  // environment shader entry used for camera rays
};

// Finds named entries of a scene (kind 0: shaders).
class qorLookup {
public:
    virtual bool find(int kind, const char* name) = 0;
    virtual void* handle() const = 0;  // pointer-sized handle of the entry found, or null
    virtual void release() = 0;        // the lookup object is gone afterwards

protected:
    ~qorLookup() = default;
};

class qorRender {
public:
    virtual qorLookup* lookup() = 0;

protected:
    ~qorRender() = default;
};

// ---------------------------------------------------------------------------
// Services

enum qorInfo2 : int {
    qor_info_bounding_box = 512,  // six doubles: minimum corner, then maximum corner
};

QOR_HOST_API bool qor_register_shader(qorScene* scene, const char* name,
                                      const qorInstaller* installer);
QOR_HOST_API bool qor_register_geometry(qorScene* scene, const char* name, qorInstaller* installer);
QOR_HOST_API int qor_register_dso_installer(qorScene* scene, const qorInstaller* installer);
QOR_HOST_API void qor_set_sky(qorScene& scene, qorSky* sky);

QOR_HOST_API void* qor_malloc(std::size_t bytes);
QOR_HOST_API void qor_free(void* p);

QOR_HOST_API qorRepository* qor_repository_open(const qorScene* scene, const char* key);
QOR_HOST_API void* qor_repository_get_pointer(qorRepository* repo);
QOR_HOST_API void qor_repository_set_pointer(qorRepository* repo, void* pointer);
QOR_HOST_API void qor_repository_close(qorRepository* repo);

QOR_HOST_API void qor_info(const char* format, ...) QOR_PRINTF(1, 2);
QOR_HOST_API void qor_note(const char* format, ...) QOR_PRINTF(1, 2);
QOR_HOST_API void qor_warning(const char* format, ...) QOR_PRINTF(1, 2);
QOR_HOST_API void qor_error(const char* format, ...) QOR_PRINTF(1, 2);
QOR_HOST_API bool qor_info(const qorRay& ray, qorInfo2 request, void* out);

QOR_HOST_API qorCamera* qor_camera_get(qorScene& scene);
QOR_HOST_API qorRender* qor_get_scene_render(qorScene& scene);

QOR_HOST_API void qor_add_thread_task(qorScene* scene, qorTask* task, bool now);
QOR_HOST_API void qor_thread_barrier(qorScene* scene);
QOR_HOST_API void qor_progress_set(qorScene* scene, float fraction);
QOR_HOST_API void qor_progress_add(qorScene* scene, float fraction);

// The one symbol a module exports. The host calls it with the scene it is
// preparing; the module registers its installers and hands over its sky.
extern "C" {
using qor_initialize_fn = int (*)(qorScene* scene);
}
