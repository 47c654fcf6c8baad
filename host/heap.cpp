// The host heap: malloc/free that remembers every live block.
//
// The register serves two ends: tests read the number of live blocks to
// find leaks, and blocks that a module deliberately keeps until the process
// ends (the published module block, for one) stay reachable from here, as a
// renderer's own heap would keep them, so that leak checkers do not report
// them as lost.
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "host/host.h"

namespace {

struct heap_register {
    std::mutex mutex;
    std::unordered_set<void*> live;
    bool limited = false;     // a heap_exhaustion is alive
    std::size_t granted = 0;  // requests it still lets through
    std::size_t refused = 0;
};

// Never destroyed: modules may free blocks from static destructors at exit.
heap_register& the_register() {
    static heap_register* const r = new heap_register;
    return *r;
}

// Requests of exactly this many bytes fail while an allocation_failure is
// alive (0: none fail).
std::atomic<std::size_t> failing_size{0};

}  // namespace

namespace qorhost {

allocation_failure::allocation_failure(std::size_t bytes)
    : previous_(failing_size.exchange(bytes)) {}

allocation_failure::~allocation_failure() { failing_size.store(previous_); }

std::size_t live_allocations() {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.size();
}

heap_exhaustion::heap_exhaustion(std::size_t granted) {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.limited = true;
    r.granted = granted;
    r.refused = 0;
}

heap_exhaustion::~heap_exhaustion() {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.limited = false;
}

std::size_t heap_exhaustion::refused() const {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.refused;
}

}  // namespace qorhost

// A zero-byte request still gets a distinct block, as malloc may return null
// for it and null means failure.
void* qor_malloc(std::size_t bytes) {
    if (bytes != 0 && bytes == failing_size.load(std::memory_order_relaxed)) return nullptr;
    {
        heap_register& r = the_register();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.limited) {
            if (r.granted == 0) {
                ++r.refused;
                return nullptr;
            }
            --r.granted;
        }
    }
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        heap_register& r = the_register();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.insert(p);
    }
    return p;
}

void qor_free(void* p) {
    if (p == nullptr) return;
    {
        heap_register& r = the_register();
        std::lock_guard<std::mutex> lock(r.mutex);
        r.live.erase(p);
    }
    std::free(p);
}
