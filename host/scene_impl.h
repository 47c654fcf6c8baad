// Private to the stand-in host: what a scene holds behind the opaque
// qorScene handle that modules see, and the worker-task queue of a scene.
#pragma once

#include <tbb/task_arena.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

// The handle a module holds. It only leads back to the scene's state.
struct qorScene {
    qorhost::scene::impl* state;
};

namespace qorhost {

// The process-wide worker arena for tasks queued from now on (created with
// worker_count() threads; replaced when the count changes).
std::shared_ptr<tbb::task_arena> current_worker_arena();

// Tasks a scene has queued and not yet waited for. Each task is enqueued in
// the worker arena of the moment; the scene keeps every arena it used alive
// until its barrier, so that a change of the worker count between queueing
// and waiting loses no task.
class scene_tasks {
public:
    scene_tasks() = default;
    ~scene_tasks();  // waits for every queued task
    scene_tasks(const scene_tasks&) = delete;
    scene_tasks& operator=(const scene_tasks&) = delete;

    void add(qorTask* task);
    void wait_all();

private:
    void run_one(qorTask* task);

    std::mutex mutex_;
    std::condition_variable finished_cv_;
    std::vector<std::shared_ptr<tbb::task_arena>> arenas_;  // used since the last barrier
    // Counted in our own atomics, under mutex_ where they pair with the
    // condition: they also give the happens-before edges between the
    // queueing thread, the workers and the barrier that ThreadSanitizer can
    // see (the pool's own synchronisation lives in an uninstrumented library).
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> finished_{0};
};

class render_object;

struct scene::impl {
    explicit impl(const scene_options& options);
    ~impl();
    impl(const impl&) = delete;
    impl& operator=(const impl&) = delete;

    qorScene handle{this};

    struct registration {
        const qorInstaller* installer = nullptr;
        int count = 0;
    };
    struct lookup_key {
        int kind;
        std::string name;
        bool operator<(const lookup_key& o) const {
            return kind != o.kind ? kind < o.kind : name < o.name;
        }
    };

    mutable std::mutex mutex;  // guards everything below that is not atomic
    std::map<std::string, registration, std::less<>> shaders;
    std::map<std::string, registration, std::less<>> geometries;
    std::vector<const qorInstaller*> modules;
    qorSky* sky = nullptr;
    std::unique_ptr<qorCamera> camera;
    std::map<lookup_key, void*> lookup_entries;
    std::atomic<int> lookups_handed_out{0};
    double bounds_min[3]{};
    double bounds_max[3]{};

    // One atomic slot per repository key; nodes of a std::map keep their
    // address, so open handles stay valid while the scene lives.
    std::map<std::string, std::atomic<void*>, std::less<>> repository;

    std::atomic<float> progress{0.0f};
    std::shared_ptr<const progress_callback> progress_cb;  // under mutex

    std::unique_ptr<render_object> render;
    scene_tasks tasks;  // last member: destroyed (waited for) first
};

}  // namespace qorhost
