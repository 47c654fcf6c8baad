// The plug-in as a renderer drives it: loaded with dlopen, entered with
// qor_initialize on a new scene, its module installer found among those the
// scene registered, module blocks constructed and built.
#pragma once

#include <host/host.h>

#include <cstddef>
#include <memory>
#include <string>

#include "records/skylight_params.h"

// Memory for an instance of an installer: instance_size() zero bytes,
// aligned for any of the parameter kinds.
class instance_memory {
public:
    explicit instance_memory(std::size_t bytes);
    ~instance_memory();
    instance_memory(const instance_memory&) = delete;
    instance_memory& operator=(const instance_memory&) = delete;
    void* get() const { return memory_; }
    std::size_t size() const { return bytes_; }

private:
    void* memory_;
    std::size_t bytes_;
};

class module_session {
public:
    // Loads the module (empty path: skylight.so next to this executable) and
    // enters it on a new scene. Throws tool_failure when it cannot be loaded
    // or registers no module installer of the expected size.
    explicit module_session(const std::string& plugin_path);
    ~module_session();
    module_session(const module_session&) = delete;
    module_session& operator=(const module_session&) = delete;

    qorhost::scene& scene() { return *scene_; }
    const qorInstaller& module_installer() const { return *installer_; }

    // A block with the module's defaults, as construct writes them.
    skylight_params construct_defaults() const;

    // Runs the module build on the block. With `save` set it does not
    // return: the module ends the process.
    void build(const skylight_params& block);

    // The block the last build published under "skylight", or null.
    const skylight_params* published() const;

private:
    std::unique_ptr<qorhost::module> module_;
    std::unique_ptr<qorhost::scene> scene_;
    const qorInstaller* installer_ = nullptr;
};

// skylight.so in the folder of the running executable.
std::string default_plugin_path();
