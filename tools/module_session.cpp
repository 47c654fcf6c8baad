/*
 * Loads a plug-in, enters it on a fresh scene and keeps a pointer to an installer that later calls
 * go through. The constructor must load, initialize and search in that order, since the search
 * reads what initializing registered. Constructing defaults and building each use a temporary
 * instance_memory, with the bytes copied between it and a skylight_params by memcpy.
 */
#include "tools/module_session.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "tools/tool_error.h"

namespace {

// Every parameter kind is at most 8-byte aligned; the shader objects hold
// doubles and pointers.
constexpr std::size_t instance_alignment = 16;

}  // namespace

// A size of zero still allocates one byte, so memory_ is never null, while bytes_ keeps the size
// asked for.
instance_memory::instance_memory(std::size_t bytes)
    : memory_(::operator new (bytes == 0 ? 1 : bytes, std::align_val_t{instance_alignment})),
      bytes_(bytes) {
    std::memset(memory_, 0, bytes == 0 ? 1 : bytes);
}

instance_memory::~instance_memory() {
    ::operator delete (memory_, std::align_val_t{instance_alignment});
}

std::string default_plugin_path() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "skylight.so";
    return (self.parent_path() / "skylight.so").string();
}

module_session::module_session(const std::string& plugin_path) {
    const std::string path = plugin_path.empty() ? default_plugin_path() : plugin_path;
    try {
        module_ = std::make_unique<qorhost::module>(path);
    } catch (const std::exception& e) {
        throw tool_failure("cannot load the plug-in '" + path + "': " + e.what());
    }
    scene_ = std::make_unique<qorhost::scene>();
    module_->initialize(scene_->get());
    for (const qorInstaller* installer : scene_->modules()) {
        // Size is the only test and the first match wins. The memcpy calls below rely on it, as
        // they copy sizeof(skylight_params) bytes out of or into instance_size() bytes.
        if (installer != nullptr && installer->instance_size() == sizeof(skylight_params)) {
            installer_ = installer;
            break;
        }
    }
    if (installer_ == nullptr) {
        throw tool_failure("the plug-in '" + path +
                           "' registers no skylight module installer (of " +
                           std::to_string(sizeof(skylight_params)) + " bytes)");
    }
}

// Members are destroyed in reverse order of declaration: the scene goes first, while the module
// that was entered on it is still there.
module_session::~module_session() = default;

skylight_params module_session::construct_defaults() const {
    instance_memory memory(installer_->instance_size());
    installer_->construct(nullptr, memory.get());
    skylight_params block;
    std::memcpy(static_cast<void*>(&block), memory.get(), sizeof block);
    return block;
}

void module_session::build(const skylight_params& block) {
    // The module reads the block through the installer as the renderer's
    // memory; hand it a copy it may keep pointers into for the call.
    instance_memory memory(installer_->instance_size());
    std::memcpy(memory.get(), &block, sizeof block);
    installer_->build(scene_->get(), memory.get());
}

const skylight_params* module_session::published() const {
    return static_cast<const skylight_params*>(scene_->repository("skylight"));
}
