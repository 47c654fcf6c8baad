/*
 * Sets the worker count before starting the pool's threads, on a new thread or, if none can be
 * created, on the caller.
 */
#include "tools/commands/pool_start.h"

#include <host/host.h>

#include <system_error>

void start_worker_pool_beside(std::jthread& starter, int threads) {
    const auto start = [threads] {
        qorhost::set_worker_count(threads);
        qorhost::start_worker_threads();
    };
    try {
        starter = std::jthread(start);
    } catch (const std::system_error&) {
        start();
    }
}
