#include "tools/image/parallel_rows.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>

void for_each_row_range(int rows, int threads, const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    if (threads == 1) {
        body(0, rows);
        return;
    }
    // The pool orders the caller's writes before the bodies and the bodies'
    // writes before the return, but inside a library that race checkers do
    // not see into. The same ordering made explicit, one atomic operation
    // per range: the caller's release before the work, each body's acquire
    // before it starts and release when done, the caller's acquire after.
    std::atomic<int> handoff{0};
    handoff.store(1, std::memory_order_release);
    const auto run = [&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, rows), [&](const tbb::blocked_range<int>& r) {
            (void)handoff.load(std::memory_order_acquire);
            body(r.begin(), r.end());
            handoff.fetch_add(1, std::memory_order_release);
        });
    };
    if (threads > 1) {
        tbb::task_arena arena(threads);
        arena.execute(run);
    } else {
        run();
    }
    (void)handoff.load(std::memory_order_acquire);
}
