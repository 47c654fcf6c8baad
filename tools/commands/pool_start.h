// The host's worker pool started beside the caller: its threads take a few
// milliseconds to start, which a command spends loading the module meanwhile.
#pragma once

#include <thread>

// Sets the host's worker count and starts its pool's threads on `starter`,
// a thread of its own; join it before anything else uses the pool. Without
// a thread to be had, does the same on the calling thread.
void start_worker_pool_beside(std::jthread& starter, int threads);
