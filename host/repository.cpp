// The repository: one pointer per scene and key, shared between the parts of
// a module (and read by render threads while others may set it).
#include "host/host.h"
#include "host/scene_impl.h"

// A handle to one slot of a scene's repository.
struct qorRepository {
    std::atomic<void*>* slot;
};

// The handle stays valid until qor_repository_close, and only while its scene
// lives. Null for a null scene or key.
qorRepository* qor_repository_open(const qorScene* scene, const char* key) {
    if (scene == nullptr || key == nullptr) return nullptr;
    qorhost::scene::impl& s = *scene->state;
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.repository.find(std::string_view(key));
    if (it == s.repository.end()) it = s.repository.try_emplace(key, nullptr).first;
    return new qorRepository{&it->second};
}

void* qor_repository_get_pointer(qorRepository* repo) {
    return repo == nullptr ? nullptr : repo->slot->load(std::memory_order_acquire);
}

void qor_repository_set_pointer(qorRepository* repo, void* pointer) {
    if (repo != nullptr) repo->slot->store(pointer, std::memory_order_release);
}

void qor_repository_close(qorRepository* repo) { delete repo; }
