// The stand-in host runtime: what a renderer does around a module.
//
// The module sees only include/qor/qor.h. This header is for the programs
// that play the renderer (the `skylight` tool, the tests, the benchmarks):
// they create scenes, load a module, look up what it registered, fill
// parameter blocks and drive shaders, tasks and the sky object.
#pragma once

#include <qor/qor.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qorhost {

// ---------------------------------------------------------------------------
// Messages

enum class severity { info, note, warning, error };
const char* severity_name(severity s);  // "info", "note", "warning", "error"

using message_sink = std::function<void(severity, std::string_view text)>;

// Replaces the process-wide sink and returns the previous one. The default
// sink prints "<severity>: <text>" on stderr. Thread-safe. An empty sink
// restores the default one. Messages are formatted in full (any length) and
// the sink may be called from several threads at once.
message_sink set_message_sink(message_sink sink);

// Collects every message while alive (tests); restores the previous sink.
class message_capture {
public:
    message_capture();
    ~message_capture();
    message_capture(const message_capture&) = delete;
    message_capture& operator=(const message_capture&) = delete;

    struct entry {
        severity level;
        std::string text;
    };
    std::vector<entry> entries() const;
    // All texts of one severity, concatenated.
    std::string text(severity level) const;
    std::size_t count(severity level) const;
    void clear();

private:
    struct state;
    std::shared_ptr<state> state_;
    message_sink previous_;
};

// ---------------------------------------------------------------------------
// Heap

// Number of blocks from qor_malloc not yet returned with qor_free.
std::size_t live_allocations();

// A heap that refuses requests, as an exhausted heap would, for tests of a
// module's failure paths: while alive, either every qor_malloc of exactly
// `bytes` bytes (of_size) or every request after the first `granted` ones
// (after) returns null. Process-wide and kept under the heap's own lock.
// They nest: the newest one alive decides, and the one before it again once
// it ends; ending them in any other order aborts the process (a test's
// mistake). Each counts the requests it refused.
class heap_failure {
public:
    static heap_failure of_size(std::size_t bytes);
    static heap_failure after(std::size_t granted);
    ~heap_failure();
    heap_failure(const heap_failure&) = delete;
    heap_failure& operator=(const heap_failure&) = delete;

    // Requests this one refused so far.
    std::size_t refused() const;

private:
    explicit heap_failure(std::size_t rule);
    std::size_t rule_;  // its place among the rules in force
};

// ---------------------------------------------------------------------------
// Worker pool

// Worker threads used by qor_add_thread_task (default: every core). Takes
// effect for tasks queued afterwards. n <= 0 restores the default. With one
// worker no pool is started: each task runs on the thread that queues it,
// one at a time in the process.
void set_worker_count(int n);
int worker_count();
// Starts the pool's threads for the worker count set, ahead of the first
// task, so that they start while the caller does other work (loading a
// module, say). Nothing with one worker.
void start_worker_threads();

// ---------------------------------------------------------------------------
// Scenes

struct scene_options {
    double bounds_min[3]{-1.0, -1.0, -1.0};  // answer to the bounding-box request
    double bounds_max[3]{1.0, 1.0, 1.0};
    bool has_camera = true;
};

// Progress of a scene, 0 to 1, reported by qor_progress_set/qor_progress_add.
// The callback receives the fraction after the change and runs on the thread
// that reported it: often a worker thread, possibly several at once, so it
// must be thread-safe.
using progress_callback = std::function<void(float fraction)>;

class scene {
public:
    explicit scene(const scene_options& options = {});
    ~scene();
    scene(const scene&) = delete;
    scene& operator=(const scene&) = delete;

    qorScene* get() const { return handle_; }
    operator qorScene*() const { return handle_; }

    const qorInstaller* shader(std::string_view name) const;  // null if not registered
    qorInstaller* geometry(std::string_view name) const;
    // Module installers in the order they were registered.
    std::vector<const qorInstaller*> modules() const;
    qorSky* sky() const;  // last sky handed over with qor_set_sky, or null
    // How many times a name was registered (tests of repeated builds).
    int shader_registrations(std::string_view name) const;
    int geometry_registrations(std::string_view name) const;

    void* repository(std::string_view key) const;  // pointer stored under key, or null
    // Empties the slot of key and frees the host-heap block it held (if any):
    // for a scene on which nothing reads the block any more, such as one the
    // tool builds on only to read each build's block once.
    void free_repository_block(std::string_view key);
    qorCamera* camera() const;  // null without a camera

    // Entries that the render object's lookup finds (kind, name) -> handle.
    void add_lookup_entry(int kind, std::string name, void* handle);
    int lookup_count() const;  // how often a lookup object was handed out

    void set_bounds(const double min[3], const double max[3]);
    void set_progress_callback(progress_callback cb);
    float progress() const;

    struct impl;
    impl& internals() const { return *impl_; }

private:
    std::unique_ptr<impl> impl_;
    qorScene* handle_;
};

// ---------------------------------------------------------------------------
// Modules

// A module loaded with dlopen. The library stays loaded while the object
// lives.
class module {
public:
    // Loads the shared object at path; throws std::runtime_error with the
    // loader's message when it cannot be loaded or has no qor_initialize.
    explicit module(const std::string& path);
    ~module();
    module(const module&) = delete;
    module& operator=(const module&) = delete;

    int initialize(qorScene* s) const { return entry_(s); }
    qor_initialize_fn entry() const { return entry_; }

private:
    void* handle_;
    qor_initialize_fn entry_;
};

// ---------------------------------------------------------------------------
// Parameter blocks, as a renderer fills them: only from the installer's
// parameter records and the alignment rule.

struct parameter_layout {
    std::string name;
    std::uint32_t type;
    std::size_t offset;  // from the start of the instance memory
    std::size_t size;
    std::string description;
};

// Offsets of every parameter: parameter_offset(), then table order, each
// aligned for its kind.
std::vector<parameter_layout> layout_of(const qorInstaller& installer);

// Storage size and alignment of a type code (0 for the end code).
std::size_t parameter_size(std::uint32_t type);
std::size_t parameter_alignment(std::uint32_t type);
// Name of a type code as messages and listings show it ("colour", "scalar",
// "vector", "integer", "boolean", "pointer", "transform", "string";
// "unknown" for any other code).
const char* parameter_type_name(std::uint32_t type);

// Sets one parameter from text "name=value" in a block laid out by the
// installer. Scalars, integers and booleans (true/false/on/off/yes/no/1/0),
// colours "r,g,b", vectors "x,y,z", transforms as 16 numbers, strings (the
// text is kept alive by the assigner). On any error nothing is written and
// the message names the parameter and the expected type.
class parameter_assigner {
public:
    explicit parameter_assigner(const qorInstaller& installer);
    // Returns an empty string on success, else the error message.
    std::string assign(void* block, std::string_view assignment);
    std::string assign(void* block, std::string_view name, std::string_view value);
    const std::vector<parameter_layout>& layout() const { return layout_; }
    const parameter_layout* find(std::string_view name) const;

private:
    std::vector<parameter_layout> layout_;
    std::vector<std::unique_ptr<std::string>> strings_;
};

// Reads a parameter of a block as text in the same form the assigner takes
// (for listings of defaults).
std::string format_parameter(const void* block, const parameter_layout& p);

// ---------------------------------------------------------------------------
// Typed access to parameters by name, as a renderer has it: the offset and
// the type come from the installer's table, never from the module's headers.

// An unknown name, or a value of a C++ type that does not match the table's
// type code.
class parameter_error : public std::runtime_error {
public:
    explicit parameter_error(const std::string& message) : std::runtime_error(message) {}
};

// The C++ type that stands for each type code in get and set.
template <class T>
struct parameter_value_traits;
template <>
struct parameter_value_traits<float> {
    static constexpr std::uint32_t type = qor_type_scalar;
};
template <>
struct parameter_value_traits<std::int32_t> {
    static constexpr std::uint32_t type = qor_type_integer;
};
template <>
struct parameter_value_traits<bool> {  // stored as a 32-bit 0 or 1
    static constexpr std::uint32_t type = qor_type_boolean;
};
template <>
struct parameter_value_traits<std::array<float, 3>> {
    static constexpr std::uint32_t type = qor_type_colour;
};
template <>
struct parameter_value_traits<std::array<double, 3>> {
    static constexpr std::uint32_t type = qor_type_vector;
};
template <>
struct parameter_value_traits<std::array<double, 16>> {
    static constexpr std::uint32_t type = qor_type_transform;
};
template <>
struct parameter_value_traits<void*> {
    static constexpr std::uint32_t type = qor_type_pointer;
};
template <>
struct parameter_value_traits<const char*> {  // the text stays the caller's
    static constexpr std::uint32_t type = qor_type_string;
};

// A view of a block or instance (not owned) with the layout of its table.
class block_view {
public:
    // Throws std::runtime_error when the table cannot be laid out.
    block_view(const qorInstaller& installer, void* memory);
    block_view(std::shared_ptr<const std::vector<parameter_layout>> layout, void* memory);

    void* data() const { return memory_; }
    const std::vector<parameter_layout>& layout() const { return *layout_; }
    // The same layout over other memory.
    block_view over(void* memory) const { return block_view(layout_, memory); }
    // The parameter's layout, or null when the table has no such name.
    const parameter_layout* find(std::string_view name) const;

    // Throw parameter_error for an unknown name or a type that does not
    // match the table.
    template <class T>
    T get(std::string_view name) const {
        const unsigned char* at = field(name, parameter_value_traits<T>::type);
        if constexpr (std::is_same_v<T, bool>) {
            std::int32_t v;
            std::memcpy(&v, at, sizeof v);
            return v != 0;
        } else {
            T value;
            std::memcpy(&value, at, sizeof value);
            return value;
        }
    }
    template <class T>
    void set(std::string_view name, const T& value) const {
        unsigned char* at = field(name, parameter_value_traits<T>::type);
        if constexpr (std::is_same_v<T, bool>) {
            const std::int32_t v = value ? 1 : 0;
            std::memcpy(at, &v, sizeof v);
        } else {
            std::memcpy(at, &value, sizeof value);
        }
    }

private:
    // The parameter's bytes, after checking name and type.
    unsigned char* field(std::string_view name, std::uint32_t type) const;

    std::shared_ptr<const std::vector<parameter_layout>> layout_;
    void* memory_;
};

// An instance of an installer in memory of its own: instance_size() bytes,
// zeroed, aligned for every parameter kind, then filled by construct. Held
// for the installer's operations (build, init) that take the memory. A
// copy copies the bytes: meant for plain parameter blocks (a module block),
// whose copies the module build may be handed one after another.
class instance_block {
public:
    explicit instance_block(const qorInstaller& installer);
    instance_block(const instance_block& other);
    instance_block& operator=(const instance_block& other);
    ~instance_block();

    void* data() const { return view_.data(); }
    std::size_t size() const { return size_; }
    const block_view& view() const { return view_; }
    const qorInstaller& installer() const { return *installer_; }

    template <class T>
    T get(std::string_view name) const {
        return view_.get<T>(name);
    }
    template <class T>
    void set(std::string_view name, const T& value) {
        view_.set(name, value);
    }

private:
    static void* allocate(std::size_t bytes);
    static void release(void* memory);
    const qorInstaller* installer_;
    std::size_t size_;
    block_view view_;
};

// ---------------------------------------------------------------------------
// Rays

// A sampler with its own xorshift-style generator, seeded per ray.
class random_sampler final : public qorSampler {
public:
    explicit random_sampler(std::uint64_t seed = 0x9E3779B97F4A7C15ull);
    float uniform() override;

private:
    std::uint64_t state_;
};

// A sampler that replays a fixed list of numbers, cycling (tests).
class sequence_sampler final : public qorSampler {
public:
    explicit sequence_sampler(std::vector<float> values);
    float uniform() override;
    std::size_t draws() const { return draws_; }

private:
    std::vector<float> values_;
    std::size_t next_ = 0;
    std::size_t draws_ = 0;
};

// A ray of a scene with the given sampler (not owned).
qorRay make_ray(qorScene* s, qorSampler* sampler);

}  // namespace qorhost
