/*
 * Spreads item numbers over threads through one atomic counter: each slot loops, takes the next
 * number and calls the work with it, until the numbers run out or a failure raises the stop flag.
 * The calling thread works as slot 0, so the items are done even if no other thread starts.
 */
#include "tools/sequence/shared_items.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

void share_items(std::size_t count, std::size_t slots,
                 const std::function<void(std::size_t slot, std::size_t item)>& work) {
    if (count == 0) return;
    slots = std::clamp<std::size_t>(slots, 1, count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;

    const auto drive = [&](std::size_t slot) {
        while (!stop.load(std::memory_order_relaxed)) {
            // Each slot that runs dry pushes the counter past count once, hence the test before
            // use.
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) return;
            try {
                work(slot, i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                stop.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(slots - 1);
    try {
        for (std::size_t slot = 1; slot < slots; ++slot) threads.emplace_back(drive, slot);
    } catch (const std::system_error&) {
        // No thread for the rest: those started and this one share the items.
    }
    drive(0);
    // After the joins no thread touches the locals captured by reference, and failure can be read
    // without the lock.
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}
