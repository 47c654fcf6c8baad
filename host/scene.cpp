// Scenes of the stand-in host: what modules register with a scene, the sky
// it takes over, its camera, its render object with named-entry lookups and
// the bounding-box request, plus the qorhost::scene accessors tests use.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "host/host.h"
#include "host/scene_impl.h"

namespace qorhost {

namespace {

// A lookup handed out by the render object; deletes itself on release.
class lookup_object final : public qorLookup {
public:
    explicit lookup_object(const scene::impl& s) : scene_(s) {}

    bool find(int kind, const char* name) override {
        found_ = nullptr;
        if (name == nullptr) return false;
        std::lock_guard<std::mutex> lock(scene_.mutex);
        const auto it = scene_.lookup_entries.find(scene::impl::lookup_key{kind, name});
        if (it == scene_.lookup_entries.end()) return false;
        found_ = it->second;
        return true;
    }
    void* handle() const override { return found_; }
    void release() override { delete this; }

private:
    ~lookup_object() = default;  // only through release()

    const scene::impl& scene_;
    void* found_ = nullptr;
};

qorhost::scene::impl* state_of(qorScene* s) { return s == nullptr ? nullptr : s->state; }

bool register_named(scene::impl* s, const char* name, const qorInstaller* installer,
                    std::map<std::string, scene::impl::registration, std::less<>>& table) {
    if (s == nullptr || name == nullptr || installer == nullptr) return false;
    std::lock_guard<std::mutex> lock(s->mutex);
    scene::impl::registration& r = table[name];
    r.installer = installer;  // a later registration replaces the earlier one
    ++r.count;
    return true;
}

int registrations(const scene::impl& s,
                  const std::map<std::string, scene::impl::registration, std::less<>>& table,
                  std::string_view name) {
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = table.find(name);
    return it == table.end() ? 0 : it->second.count;
}

const qorInstaller* registered(
    const scene::impl& s,
    const std::map<std::string, scene::impl::registration, std::less<>>& table,
    std::string_view name) {
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto it = table.find(name);
    return it == table.end() ? nullptr : it->second.installer;
}

}  // namespace

class render_object final : public qorRender {
public:
    explicit render_object(scene::impl& s) : scene_(s) {}
    ~render_object() = default;
    render_object(const render_object&) = delete;
    render_object& operator=(const render_object&) = delete;

    qorLookup* lookup() override {
        scene_.lookups_handed_out.fetch_add(1, std::memory_order_relaxed);
        return new lookup_object(scene_);
    }

private:
    scene::impl& scene_;
};

scene::impl::impl(const scene_options& options) : render(std::make_unique<render_object>(*this)) {
    std::copy_n(options.bounds_min, 3, bounds_min);
    std::copy_n(options.bounds_max, 3, bounds_max);
    if (options.has_camera) camera = std::make_unique<qorCamera>();
}

scene::impl::~impl() { tasks.wait_all(); }

scene::scene(const scene_options& options)
    : impl_(std::make_unique<impl>(options)), handle_(&impl_->handle) {}

scene::~scene() = default;

const qorInstaller* scene::shader(std::string_view name) const {
    return registered(*impl_, impl_->shaders, name);
}

qorInstaller* scene::geometry(std::string_view name) const {
    // Geometry installers are registered mutable (qor_register_geometry).
    return const_cast<qorInstaller*>(registered(*impl_, impl_->geometries, name));
}

std::vector<const qorInstaller*> scene::modules() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->modules;
}

qorSky* scene::sky() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->sky;
}

int scene::shader_registrations(std::string_view name) const {
    return registrations(*impl_, impl_->shaders, name);
}

int scene::geometry_registrations(std::string_view name) const {
    return registrations(*impl_, impl_->geometries, name);
}

void* scene::repository(std::string_view key) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const auto it = impl_->repository.find(key);
    return it == impl_->repository.end() ? nullptr : it->second.load(std::memory_order_acquire);
}

void scene::free_repository_block(std::string_view key) {
    void* block = nullptr;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        const auto it = impl_->repository.find(key);
        if (it != impl_->repository.end()) {
            block = it->second.exchange(nullptr, std::memory_order_acq_rel);
        }
    }
    qor_free(block);
}

qorCamera* scene::camera() const { return impl_->camera.get(); }

void scene::add_lookup_entry(int kind, std::string name, void* handle) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->lookup_entries[impl::lookup_key{kind, std::move(name)}] = handle;
}

int scene::lookup_count() const {
    return impl_->lookups_handed_out.load(std::memory_order_relaxed);
}

void scene::set_bounds(const double min[3], const double max[3]) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::copy_n(min, 3, impl_->bounds_min);
    std::copy_n(max, 3, impl_->bounds_max);
}

}  // namespace qorhost

// ---------------------------------------------------------------------------
// Services

bool qor_register_shader(qorScene* scene, const char* name, const qorInstaller* installer) {
    qorhost::scene::impl* s = qorhost::state_of(scene);
    return s != nullptr && qorhost::register_named(s, name, installer, s->shaders);
}

bool qor_register_geometry(qorScene* scene, const char* name, qorInstaller* installer) {
    qorhost::scene::impl* s = qorhost::state_of(scene);
    return s != nullptr && qorhost::register_named(s, name, installer, s->geometries);
}

// Returns 1 when the installer is known to the scene afterwards, 0 for a
// null scene or installer. Registering the same installer again keeps its
// first place: a scene builds each module once.
int qor_register_dso_installer(qorScene* scene, const qorInstaller* installer) {
    qorhost::scene::impl* s = qorhost::state_of(scene);
    if (s == nullptr || installer == nullptr) return 0;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (std::find(s->modules.begin(), s->modules.end(), installer) == s->modules.end()) {
        s->modules.push_back(installer);
    }
    return 1;
}

namespace {

// Every sky ever handed over. qorSky has no virtual destructor, so the host
// cannot end a sky's life; it keeps each one reachable until the process
// ends, as the module expects, rather than dropping it with its scene.
std::vector<qorSky*>& skies_of_the_process() {
    static std::vector<qorSky*>* const skies = new std::vector<qorSky*>;
    return *skies;
}
std::mutex skies_mutex;

}  // namespace

void qor_set_sky(qorScene& scene, qorSky* sky) {
    {
        std::lock_guard<std::mutex> lock(skies_mutex);
        skies_of_the_process().push_back(sky);
    }
    std::lock_guard<std::mutex> lock(scene.state->mutex);
    scene.state->sky = sky;
}

qorCamera* qor_camera_get(qorScene& scene) { return scene.state->camera.get(); }

qorRender* qor_get_scene_render(qorScene& scene) { return scene.state->render.get(); }

bool qor_info(const qorRay& ray, qorInfo2 request, void* out) {
    const qorhost::scene::impl* s = qorhost::state_of(ray.scene);
    if (s == nullptr || out == nullptr) return false;
    switch (request) {
        case qor_info_bounding_box: {
            double box[6];
            {
                std::lock_guard<std::mutex> lock(s->mutex);
                std::copy_n(s->bounds_min, 3, box);
                std::copy_n(s->bounds_max, 3, box + 3);
            }
            std::memcpy(out, box, sizeof box);  // out need not be aligned for double
            return true;
        }
    }
    return false;
}
