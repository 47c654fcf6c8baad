#include "tools/image/parallel_rows.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// Pixels a thread must have to be worth starting (a thread's start and join
// cost about as much as tone-mapping or encoding this many).
constexpr std::int64_t pixels_per_thread = 4096;

}  // namespace

void for_each_row_range(int rows, int row_pixels, int threads,
                        const std::function<void(int, int)>& body) {
    if (rows <= 0) return;
    const std::int64_t pixels = std::int64_t(rows) * std::max(row_pixels, 1);
    const int worth = int(std::clamp<std::int64_t>(pixels / pixels_per_thread, 1, rows));
    if (worth == 1) {
        body(0, rows);
        return;
    }
    if (threads <= 0) threads = tbb::this_task_arena::max_concurrency();
    threads = std::clamp(threads, 1, worth);
    if (threads == 1) {
        body(0, rows);
        return;
    }
    // Threads of our own rather than the pool's: their start and join order
    // the caller's writes before the bodies and the bodies' writes before the
    // return in a way every race checker sees (the pool's hand-over happens
    // inside a library that is not instrumented). Each thread takes the next
    // range of rows until none is left; a few ranges per thread keep them
    // busy when rows cost unevenly.
    const int grain = std::max(1, rows / (threads * 4));
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto work = [&] {
        for (;;) {
            const int begin = next.fetch_add(grain, std::memory_order_relaxed);
            if (begin >= rows) return;
            try {
                body(begin, std::min(rows, begin + grain));
            } catch (...) {
                const std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                next.store(rows, std::memory_order_relaxed);  // no new ranges
                return;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(std::size_t(threads - 1));
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rows
        }
    }
    work();
    for (auto& t : helpers) t.join();
    if (failure) std::rethrow_exception(failure);
}
