/*
 * Finds, checks and loads the shared object at most once, and keeps either its table or the reason
 * for the failure until the process ends. All four public functions go through one loader, made on
 * first use. The path has to be set before loading begins; then codec(), or the thread that
 * start() creates, runs load() under loaded_, and codec() returns the table or throws the kept
 * reason.
 */
#include "tools/image/exr_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tools/plugin_file.h"
#include "tools/tool_error.h"

namespace {

// The process's one copy of the shared object, loaded at most once; the
// handle is never closed (the table points into it).
class exr_loader {
public:
    // Destroying a thread that is still joinable would terminate the process, so exit waits for a
    // load in progress.
    ~exr_loader() {
        if (background_.joinable()) background_.join();
    }

    // Has no effect on a load that has already read the path.
    void set_path(const std::string& path) {
        const std::lock_guard lock(path_mutex_);
        path_ = path;
    }

    std::string path() {
        const std::lock_guard lock(path_mutex_);
        // Settled on the first call and kept. A tool at /opt/sky/bin/tool looks for
        // /opt/sky/bin/skylight_exr.so, whatever the working directory; if the link cannot be
        // read, the bare file name is used.
        if (!path_) {
            std::error_code ec;
            const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
            path_ = ec ? std::string(exr_library_file)
                       : (self.parent_path() / exr_library_file).string();
        }
        return *path_;
    }

    const exr_codec& codec() {
        // Callers that arrive during a load wait here, and afterwards codec_ and failure_ can be
        // read without a lock because nothing writes them again. A failed load returns normally,
        // so it counts as done and is not tried again.
        std::call_once(loaded_, [this] { load(); });
        if (codec_ == nullptr) throw tool_failure(failure_);
        return *codec_;
    }

    void start() {
        // What needs no loading is found out at once: a missing file, or
        // one cut short (mapped beyond its end, its first touch would end
        // the process with a bus error).
        const std::string where = path();
        if (access(where.c_str(), F_OK) != 0) {
            throw tool_failure(failure_text(where, std::strerror(errno)));
        }
        if (const auto damage = plugin_file_damage(where)) {
            throw tool_failure(failure_text(where, *damage));
        }
        // Taken only after path() has returned, since path() locks the same mutex and it is not
        // recursive. The new thread may wait for it briefly in load().
        const std::lock_guard lock(path_mutex_);
        // A finished thread stays joinable until joined, so later calls start no second one.
        if (background_.joinable()) return;
        try {
            background_ = std::thread([this] { std::call_once(loaded_, [this] { load(); }); });
        } catch (const std::system_error&) {
            // No thread to be had: the first use loads it.
        }
    }

private:
    static std::string failure_text(const std::string& where, const std::string& reason) {
        return "cannot load the OpenEXR writer '" + where + "': " + reason;
    }

    void load() {
        const std::string where = path();
        // Checked here as well because codec() can be the first call, without start().
        if (const auto damage = plugin_file_damage(where)) {
            failure_ = failure_text(where, *damage);
            return;
        }
        // RTLD_NOW makes unresolved symbols fail here with a reason instead of at a later call;
        // RTLD_LOCAL keeps the library's symbols from being used to bind others.
        void* handle = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = dlerror();
            failure_ = failure_text(where, reason != nullptr ? reason : "not loadable");
            return;
        }
        using entry_function = const exr_codec* (*)();
        const auto entry = reinterpret_cast<entry_function>(dlsym(handle, exr_codec_symbol));
        const exr_codec* table = entry != nullptr ? entry() : nullptr;
        if (table == nullptr) {
            failure_ = failure_text(where, std::string("it has no ") + exr_codec_symbol);
            return;
        }
        // The image and settings structs cross this boundary by reference, so both sides must
        // agree on their layout.
        if (std::strcmp(table->version, SKYLIGHT_VERSION) != 0 ||
            table->image_size != sizeof(rgb_float_image) ||
            table->settings_size != sizeof(image_write_settings)) {
            failure_ = failure_text(where, std::string("it is of skylight ") + table->version +
                                               ", this tool of " SKYLIGHT_VERSION);
            return;
        }
        // Set last: a non-null codec_ means that every check has passed.
        codec_ = table;
    }

    std::mutex path_mutex_;
    std::optional<std::string> path_;
    std::once_flag loaded_;
    const exr_codec* codec_ = nullptr;
    std::string failure_;
    std::thread background_;
};

exr_loader& loader() {
    static exr_loader instance;
    return instance;
}

}  // namespace

const exr_codec& loaded_exr_codec() { return loader().codec(); }

void start_loading_exr_codec() { loader().start(); }

void use_exr_library_at(const std::string& path) { loader().set_path(path); }

std::string exr_library_path() { return loader().path(); }
