// Progress of a scene: a fraction that modules set or add to (from worker
// threads too), forwarded to the scene's progress callback.
#include "host/host.h"
#include "host/scene_impl.h"

namespace qorhost {

namespace {

// Calls the scene's callback with the fraction reached. The callback runs on
// whichever thread reported, possibly on several worker threads at once, so
// it must be thread-safe itself; it is copied out under the scene's mutex so
// that it may be replaced while tasks report.
void notify(scene::impl& s, float fraction) {
    std::shared_ptr<const progress_callback> cb;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        cb = s.progress_cb;
    }
    if (cb && *cb) (*cb)(fraction);
}

}  // namespace

void scene::set_progress_callback(progress_callback cb) {
    auto shared = std::make_shared<const progress_callback>(std::move(cb));
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->progress_cb = std::move(shared);
}

float scene::progress() const { return impl_->progress.load(std::memory_order_acquire); }

}  // namespace qorhost

void qor_progress_set(qorScene* scene, float fraction) {
    if (scene == nullptr) return;
    scene->state->progress.store(fraction, std::memory_order_release);
    qorhost::notify(*scene->state, fraction);
}

void qor_progress_add(qorScene* scene, float fraction) {
    if (scene == nullptr) return;
    const float before = scene->state->progress.fetch_add(fraction, std::memory_order_acq_rel);
    qorhost::notify(*scene->state, before + fraction);
}
