/*
 * Hands the rows 0 to rows - 1 to body as half-open ranges and returns once all are done; unless
 * threads is 1, body may run concurrently.
 */
#include "tools/parallel_rows.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

void for_each_row_range(int rows, int threads, const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    const auto run = [&] {
        tbb::parallel_for(tbb::blocked_range<int>(0, rows),
                          [&](const tbb::blocked_range<int>& r) { body(r.begin(), r.end()); });
    };
    if (threads == 1) {
        body(0, rows);
    } else if (threads > 1) {
        // The arena caps the concurrency of the loop run inside it.
        tbb::task_arena arena(threads);
        arena.execute(run);
    } else {
        run();
    }
}
