// Deliberate data races for the ThreadSanitizer build only: between two
// tasks on the host's workers ("tasks"), and between iterations of a
// parallel loop on the pool ("loop"). The suppressions for the
// uninstrumented pool must hide neither; the tests that run this program
// expect ThreadSanitizer to report the race.
#include <qor/qor.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "host/host.h"

namespace {

int shared_counter = 0;  // written by both tasks without synchronisation
std::atomic<int> arrived{0};

class racing_task final : public qorTask {
public:
    bool run() override {
        // Both tasks run at once: each waits (bounded) for the other.
        arrived.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (arrived.load() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        for (int i = 0; i < 1000; ++i) ++shared_counter;
        return true;
    }
};

// Two iterations, run at once, add to one unguarded total, as a loop body
// that forgot its reduction would.
int racing_loop() {
    long total = 0;
    std::atomic<int> entered{0};
    tbb::parallel_for(tbb::blocked_range<int>(0, 2, 1), [&](const tbb::blocked_range<int>& r) {
        entered.fetch_add(1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (entered.load() < 2 && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
        }
        for (int i = r.begin(); i < r.end(); ++i) total += i + 1;
    });
    std::printf("total %ld\n", total);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "loop") == 0) return racing_loop();
    qorhost::set_worker_count(2);
    qorhost::scene scene;
    racing_task a, b;
    qor_add_thread_task(scene, &a, true);
    qor_add_thread_task(scene, &b, true);
    qor_thread_barrier(scene);
    std::printf("counter %d\n", shared_counter);
    return 0;
}
