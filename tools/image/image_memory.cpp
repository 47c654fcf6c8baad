#include "tools/image/image_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;

}  // namespace

image_memory::image_memory(std::size_t bytes) : bytes_(bytes) {
    // Whole huge pages, aligned to one: mapped with room for the alignment,
    // the unaligned ends returned at once.
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    const std::size_t asked = rounded + huge_page;
    void* region =
        ::mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    const std::uintptr_t aligned = (start + huge_page - 1) / huge_page * huge_page;
    if (aligned > start) ::munmap(region, aligned - start);
    const std::size_t tail = start + asked - (aligned + rounded);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + rounded), tail);
    memory_ = reinterpret_cast<void*>(aligned);
    mapped_ = rounded;
    // Only a request: without huge pages the memory is the same, in small
    // pages.
    static_cast<void>(::madvise(memory_, mapped_, MADV_HUGEPAGE));
}

image_memory::~image_memory() {
    if (memory_ != nullptr) ::munmap(memory_, mapped_);
}
