// The host heap: malloc/free that remembers every live block.
//
// The register serves two ends: tests read the number of live blocks to
// find leaks, and blocks that a module deliberately keeps until the process
// ends (the published module block, for one) stay reachable from here, as a
// renderer's own heap would keep them, so that leak checkers do not report
// them as lost.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "host/host.h"

namespace {

// One heap_failure's rule: refuse the requests of `bytes` bytes (by_size;
// a zero-byte request is never refused), or every request once `granted`
// have been let through.
struct failure_rule {
    bool by_size = false;
    std::size_t bytes = 0;
    std::size_t granted = 0;
    std::size_t refused = 0;
};

struct heap_register {
    std::mutex mutex;
    std::unordered_set<void*> live;
    std::vector<failure_rule> failures;  // in force: the last one
};

// Never destroyed: modules may free blocks from static destructors at exit.
heap_register& the_register() {
    static heap_register* const r = new heap_register;
    return *r;
}

// Whether the rule in force refuses a request of `bytes` (counting it).
bool refused_by_rule(heap_register& r, std::size_t bytes) {
    if (r.failures.empty()) return false;
    failure_rule& rule = r.failures.back();
    if (rule.by_size) {
        if (bytes == 0 || bytes != rule.bytes) return false;
    } else if (rule.granted > 0) {
        --rule.granted;
        return false;
    }
    ++rule.refused;
    return true;
}

std::size_t push_rule(const failure_rule& rule) {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.failures.push_back(rule);
    return r.failures.size() - 1;
}

}  // namespace

namespace qorhost {

heap_failure heap_failure::of_size(std::size_t bytes) {
    return heap_failure(push_rule({true, bytes, 0, 0}));
}

heap_failure heap_failure::after(std::size_t granted) {
    return heap_failure(push_rule({false, 0, granted, 0}));
}

heap_failure::heap_failure(std::size_t rule) : rule_(rule) {}

heap_failure::~heap_failure() {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.failures.size() != rule_ + 1) {
        std::fprintf(stderr, "heap_failure ended out of order\n");
        std::abort();
    }
    r.failures.pop_back();
}

std::size_t heap_failure::refused() const {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.failures[rule_].refused;
}

std::size_t live_allocations() {
    heap_register& r = the_register();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.live.size();
}

}  // namespace qorhost

// A zero-byte request still gets a distinct block, as malloc may return null
// for it and null means failure.
void* qor_malloc(std::size_t bytes) {
    {
        heap_register& r = the_register();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (refused_by_rule(r, bytes)) return nullptr;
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
