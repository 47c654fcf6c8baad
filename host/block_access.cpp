// Parameters read and written by name: the offset and the type code come
// from the installer's table (laid out by layout_of), so a program holding
// a block needs nothing of the module's own headers.
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "host/host.h"

namespace qorhost {

namespace {

// Every parameter kind is at most 8-byte aligned; shader objects hold
// doubles and pointers after their virtual-table pointer.
constexpr std::size_t instance_alignment = 16;

}  // namespace

block_view::block_view(const qorInstaller& installer, void* memory)
    : layout_(std::make_shared<const std::vector<parameter_layout>>(layout_of(installer))),
      memory_(memory) {}

block_view::block_view(std::shared_ptr<const std::vector<parameter_layout>> layout, void* memory)
    : layout_(std::move(layout)), memory_(memory) {}

// The first record wins if a name occurs twice. The pointer stays valid as long as some view
// shares this layout.
const parameter_layout* block_view::find(std::string_view name) const {
    for (const parameter_layout& p : *layout_)
        if (p.name == name) return &p;
    return nullptr;
}

// Name and type are checked before the memory, so a view over null still reports those mistakes
// first. The codes must match exactly: an integer cannot be read as a boolean, though both take 32
// bits.
unsigned char* block_view::field(std::string_view name, std::uint32_t type) const {
    const parameter_layout* p = find(name);
    if (p == nullptr) throw parameter_error("unknown parameter \"" + std::string(name) + "\"");
    if (p->type != type) {
        throw parameter_error("parameter \"" + p->name + "\" is of type " +
                              std::to_string(p->type) + " (" + parameter_type_name(p->type) +
                              "), not " + std::to_string(type) + " (" + parameter_type_name(type) +
                              ")");
    }
    if (memory_ == nullptr) {
        throw parameter_error("no parameter block for \"" + std::string(name) + "\"");
    }
    return static_cast<unsigned char*>(memory_) + p->offset;
}

void* instance_block::allocate(std::size_t bytes) {
    const std::size_t size = bytes == 0 ? 1 : bytes;
    // Throws std::bad_alloc rather than returning null. The same alignment must be given again in
    // release.
    void* memory = ::operator new (size, std::align_val_t{instance_alignment});
    std::memset(memory, 0, size);
    return memory;
}

void instance_block::release(void* memory) {
    ::operator delete (memory, std::align_val_t{instance_alignment});
}

instance_block::instance_block(const qorInstaller& installer)
    : installer_(&installer), size_(installer.instance_size()), view_(installer, nullptr) {
    // Holds the memory while construct runs: if that throws, the destructor is not called for the
    // unfinished object, and this pointer frees the bytes. view_ takes them over only afterwards.
    std::unique_ptr<void, void (*)(void*)> memory(allocate(size_), &release);
    installer.construct(nullptr, memory.get());
    view_ = view_.over(memory.release());
}

// Copies the bytes without calling construct, so pointers and strings in the block lead to the
// same targets in both copies.
instance_block::instance_block(const instance_block& other)
    : installer_(other.installer_), size_(other.size_), view_(other.view_.over(nullptr)) {
    void* memory = allocate(size_);
    std::memcpy(memory, other.data(), size_);
    view_ = view_.over(memory);
}

instance_block& instance_block::operator=(const instance_block& other) {
    if (this != &other) {
        // Allocates before anything here changes, so a failure leaves this block as it was. After
        // the swaps, the destructor of copy frees the old memory.
        instance_block copy(other);
        std::swap(installer_, copy.installer_);
        std::swap(size_, copy.size_);
        std::swap(view_, copy.view_);
    }
    return *this;
}

// Frees the raw bytes and runs no destructor of the constructed object.
instance_block::~instance_block() {
    if (view_.data() != nullptr) release(view_.data());
}

}  // namespace qorhost
