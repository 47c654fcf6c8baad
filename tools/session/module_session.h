// The plug-in as a renderer drives it: loaded with dlopen, entered with
// qor_initialize on a new scene, its module installer found among those the
// scene registered, module blocks constructed and built. Blocks are read and
// written by parameter name through the installer's own table: the tool
// knows nothing of the module's layouts.
#pragma once

#include <host/host.h>

#include <memory>
#include <optional>
#include <string>

class module_session {
public:
    // Loads the module (empty path: skylight.so next to this executable) and
    // enters it on a new scene. Throws tool_failure when it cannot be loaded
    // or registers no module installer.
    explicit module_session(const std::string& plugin_path);
    ~module_session();
    module_session(const module_session&) = delete;
    module_session& operator=(const module_session&) = delete;

    qorhost::scene& scene() { return *scene_; }
    // A further scene with the module entered on it (a sky object of its
    // own), for work beside the first scene's: frames rendered at once.
    // Throws tool_failure when the module's entry fails.
    std::unique_ptr<qorhost::scene> enter_new_scene() const;
    const qorInstaller& module_installer() const { return *installer_; }

    // A block with the module's defaults, as construct writes them.
    qorhost::instance_block construct_defaults() const;

    // Runs the module build on a copy of the block (the module may keep
    // pointers into the block it is handed for the call only). The block
    // must not name a `save` file: that build ends the process.
    void build(const qorhost::instance_block& block);

    // The module's precompute-only run: the build of a block that names a
    // `save` file, which renders the map into that file and ends the process
    // it runs in. It runs in a child process, so that the tool carries on
    // afterwards; returns the child's exit status (128 + the signal number
    // when a signal ended it). Call before any worker task has run in this
    // process (a forked child inherits only the calling thread).
    int build_to_file(const qorhost::instance_block& block);

    // The block the last build published under "skylight", or nothing. Its
    // view also names the build's outputs that follow the parameters
    // (sundir_transformed, moondir_transformed).
    std::optional<qorhost::block_view> published() const;

private:
    std::unique_ptr<qorhost::module> module_;
    std::unique_ptr<qorhost::scene> scene_;
    const qorInstaller* installer_ = nullptr;
};

// skylight.so in the folder of the running executable.
std::string default_plugin_path();
