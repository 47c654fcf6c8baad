// Worker tasks of the stand-in host: a process-wide oneTBB arena with the
// chosen number of threads (with a single worker, the queueing thread
// itself, one task at a time, and no pool at all), and per scene the barrier
// that waits until every task the scene queued has run.
#include <tbb/global_control.h>
#include <tbb/info.h>

#include <algorithm>
#include <exception>

#include "host/host.h"
#include "host/scene_impl.h"

namespace qorhost {

namespace {

std::mutex pool_mutex;
int requested_workers = 0;  // <= 0: every core
std::shared_ptr<tbb::task_arena> pool_arena;
// Lets the pool have worker_count() threads of its own besides the threads
// that wait at a barrier (the library's default keeps one core for the main
// thread). Never deleted: it must outlive every arena, up to process exit.
tbb::global_control* pool_limit = nullptr;

// With one worker the tasks run on the threads that queue them, one at a
// time in the whole process, as on a pool of one thread; a task that queues
// another runs it at once on its own thread (it holds the one worker).
std::mutex single_worker_mutex;
thread_local bool on_single_worker = false;

int effective_worker_count() {
    return requested_workers > 0 ? requested_workers : tbb::info::default_concurrency();
}

}  // namespace

void set_worker_count(int n) {
    std::lock_guard<std::mutex> lock(pool_mutex);
    const int requested = n > 0 ? n : 0;
    if (requested == requested_workers) return;  // the pool, if started, stays
    requested_workers = requested;
    pool_arena.reset();  // the next task gets an arena of the new size
}

void start_worker_threads() {
    const std::shared_ptr<tbb::task_arena> arena = current_worker_arena();
    // An empty task asks the pool for all its workers: their threads start
    // now, and later tasks find them running.
    if (arena) arena->enqueue([] {});
}

int worker_count() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    return effective_worker_count();
}

std::shared_ptr<tbb::task_arena> current_worker_arena() {
    std::lock_guard<std::mutex> lock(pool_mutex);
    if (!pool_arena) {
        const int workers = effective_worker_count();
        if (workers == 1) return nullptr;  // the queueing thread is the worker
        delete pool_limit;
        pool_limit = new tbb::global_control(tbb::global_control::max_allowed_parallelism,
                                             static_cast<std::size_t>(workers) + 1);
        // No slot reserved for other threads: tasks start on the workers
        // right away, and at most worker_count() of them run at once.
        pool_arena = std::make_shared<tbb::task_arena>(workers, 0u);
    }
    return pool_arena;
}

scene_tasks::~scene_tasks() { wait_all(); }

namespace {

// A task's exception must not reach the pool, which has nobody to give it
// to: it becomes an error message.
void run_guarded(qorTask* task) {
    try {
        task->run();
    } catch (const std::exception& e) {
        qor_error("worker task failed: %s\n", e.what());
    } catch (...) {
        qor_error("worker task failed\n");
    }
}

}  // namespace

void scene_tasks::run_one(qorTask* task) {
    // Pairs with the release in add(): everything the queueing thread wrote
    // before queueing is visible to the task.
    (void)queued_.load(std::memory_order_acquire);
    run_guarded(task);
    // Count and notify under the mutex: a barrier between its check and its
    // wait cannot miss the notification, and a barrier that sees the count
    // (and may then let the scene go) only does so after the notification.
    std::lock_guard<std::mutex> lock(mutex_);
    finished_.fetch_add(1, std::memory_order_release);
    finished_cv_.notify_all();
}

void scene_tasks::add(qorTask* task) {
    std::shared_ptr<tbb::task_arena> arena = current_worker_arena();
    if (!arena) {
        queued_.fetch_add(1, std::memory_order_release);
        if (on_single_worker) {
            run_one(task);
            return;
        }
        std::lock_guard<std::mutex> worker(single_worker_mutex);
        on_single_worker = true;
        run_one(task);
        on_single_worker = false;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(arenas_.begin(), arenas_.end(), arena) == arenas_.end()) arenas_.push_back(arena);
    queued_.fetch_add(1, std::memory_order_release);
    arena->enqueue([this, task] { run_one(task); });
}

// The waiting thread does not join the arena to help: a thread that joins
// takes a slot of its own beside the workers', and the pool would then run
// more tasks at once than worker_count() allows.
void scene_tasks::wait_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t target = queued_.load(std::memory_order_acquire);
    finished_cv_.wait(lock, [&] { return finished_.load(std::memory_order_acquire) >= target; });
    if (finished_.load(std::memory_order_acquire) == queued_.load(std::memory_order_acquire)) {
        arenas_.clear();  // nothing in flight: the arenas may go
    }
}

}  // namespace qorhost

// `now` makes no difference here: every task starts as soon as a worker is
// free. Without a scene the task runs at once on the calling thread.
void qor_add_thread_task(qorScene* scene, qorTask* task, bool now) {
    (void)now;
    if (task == nullptr) return;
    if (scene == nullptr) {
        qorhost::run_guarded(task);
        return;
    }
    scene->state->tasks.add(task);
}

void qor_thread_barrier(qorScene* scene) {
    if (scene == nullptr) return;
    scene->state->tasks.wait_all();
}
