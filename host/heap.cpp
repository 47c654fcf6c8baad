// The host heap: plain malloc/free with a count of live blocks, so that
// tests can tell whether a module returns everything it takes.
#include <atomic>
#include <cstdlib>

#include "host/host.h"

namespace {

std::atomic<std::size_t> live_blocks{0};

}  // namespace

namespace qorhost {

std::size_t live_allocations() { return live_blocks.load(std::memory_order_relaxed); }

}  // namespace qorhost

// A zero-byte request still gets a distinct block, as malloc may return null
// for it and null means failure.
void* qor_malloc(std::size_t bytes) {
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) live_blocks.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void qor_free(void* p) {
    if (p == nullptr) return;
    live_blocks.fetch_sub(1, std::memory_order_relaxed);
    std::free(p);
}
