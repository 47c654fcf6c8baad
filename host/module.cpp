// Loading a module: dlopen the shared object and find its entry point.
#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "host/host.h"

namespace qorhost {

namespace {

std::string loader_message() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

}  // namespace

// RTLD_NOW: an unresolved host service fails here, with the loader's
// message, rather than in the middle of a render. RTLD_LOCAL: two modules
// never see each other's symbols.
module::module(const std::string& path) :handle_(nullptr), entry_(nullptr) {
    dlerror();  // clear a stale message
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot load module \"" + path + "\": " + loader_message());
    }
    dlerror();
    void* symbol = dlsym(handle_, "qor_initialize");
    if (symbol == nullptr) {
        const std::string why = loader_message();
        dlclose(handle_);
        throw std::runtime_error("module \"" + path +
                                 "\" has no entry point qor_initialize: " + why);
    }
    // An object pointer to a function pointer, as dlsym requires.
    static_assert(sizeof entry_ == sizeof symbol);
    std::memcpy(&entry_, &symbol, sizeof entry_);
}

module::~module() { dlclose(handle_); }

}  // namespace qorhost
