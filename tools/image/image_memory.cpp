#include "tools/image/image_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <string>

#include "tools/tool_error.h"

namespace {

constexpr std::size_t huge_page = std::size_t(2) << 20;
constexpr std::size_t small_page = 4096;
// Below this an image takes ordinary pages: a whole huge page that the
// system zeroes costs a 16x8 map more than all its work, and a few hundred
// page faults cost a map of a few MiB less than the zeroing of the rest of
// its last huge page.
constexpr std::size_t huge_pages_from = std::size_t(4) << 20;

}  // namespace

image_memory::image_memory(std::size_t bytes) : bytes_(bytes) {
    if (bytes < huge_pages_from) {
        mapped_ = bytes == 0 ? small_page : (bytes + small_page - 1) / small_page * small_page;
        memory_ =
            ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED) {
            memory_ = nullptr;
            throw std::bad_alloc();
        }
        return;
    }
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

std::unique_ptr<image_memory> rgb_image_memory(std::uint64_t width, std::uint64_t height,
                                               const char* what) {
    try {
        return std::make_unique<image_memory>(std::size_t(width * height * 3) * sizeof(float));
    } catch (const std::bad_alloc&) {
        throw tool_failure("out of memory for a " + std::to_string(width) + "x" +
                           std::to_string(height) + " " + what);
    }
}
