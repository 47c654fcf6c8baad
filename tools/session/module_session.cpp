#include "tools/session/module_session.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "tools/plugin_file.h"
#include "tools/session/module_layout.h"
#include "tools/tool_error.h"

namespace {

// What the child reports when the module build came back instead of
// ending the process, or threw.
constexpr int build_returned_status = 3;

// The child inherits only the thread that forked it. Finalisers of
// libraries that started threads of their own in the parent (a logging
// library's worker, a thread pool) would wait for threads the child does
// not have; once the module has ended the run, flush what was written and
// leave without them, keeping the module's status.
void leave_child(int status, void* /*unused*/) {
    std::fflush(nullptr);
    ::_exit(status);
}

// Outputs of the module build that no table names: they follow the
// parameters in the block (the sun and moon directions carried through
// `transform`).
const qorhost::parameter_layout documented_outputs[] = {
    {"sundir_transformed", qor_type_vector, module_layout::sundir_transformed_offset,
     3 * sizeof(double), ""},
    {"moondir_transformed", qor_type_vector, module_layout::moondir_transformed_offset,
     3 * sizeof(double), ""},
};

}  // namespace

std::string default_plugin_path() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "skylight.so";
    return (self.parent_path() / "skylight.so").string();
}

module_session::module_session(const std::string& plugin_path) {
    const std::string path = plugin_path.empty() ? default_plugin_path() : plugin_path;
    if (const auto damage = plugin_file_damage(path)) {
        throw tool_failure("cannot load the plug-in '" + path + "': " + *damage);
    }
    try {
        module_ = std::make_unique<qorhost::module>(path);
    } catch (const std::exception& e) {
        throw tool_failure("cannot load the plug-in '" + path + "': " + e.what());
    }
    scene_ = std::make_unique<qorhost::scene>();
    module_->initialize(scene_->get());
    // The module installer is the one the plug-in registered with the scene
    // on entry.
    for (const qorInstaller* installer : scene_->modules()) {
        if (installer != nullptr) {
            installer_ = installer;
            break;
        }
    }
    if (installer_ == nullptr) {
        throw tool_failure("the plug-in '" + path + "' registers no module installer");
    }
    try {
        static_cast<void>(qorhost::layout_of(*installer_));
    } catch (const std::exception& e) {
        throw tool_failure("the plug-in '" + path + "' has a module parameter table the tool " +
                           "cannot lay out: " + e.what());
    }
}

module_session::~module_session() = default;

std::unique_ptr<qorhost::scene> module_session::enter_new_scene() const {
    auto scene = std::make_unique<qorhost::scene>();
    module_->initialize(scene->get());
    if (scene->sky() == nullptr) throw tool_failure("the plug-in handed a new scene no sky object");
    return scene;
}

qorhost::instance_block module_session::construct_defaults() const {
    return qorhost::instance_block(*installer_);
}

void module_session::build(const qorhost::instance_block& block) {
    const qorhost::instance_block copy(block);
    installer_->build(scene_->get(), copy.data());
}

int module_session::build_to_file(const qorhost::instance_block& block) {
    // Whatever is buffered would otherwise be written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        throw tool_failure(std::string("cannot start the module's precompute-only run: ") +
                           std::strerror(errno));
    }
    if (child == 0) {
        // A run killed outright takes its precompute with it, rather than
        // leave it working on every core for a file nobody will keep.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(exit_failure);
        if (::on_exit(leave_child, nullptr) != 0) ::_exit(exit_failure);
        try {
            build(block);
            std::fputs(
                "skylight: error: the module build returned instead of ending its "
                "precompute-only run\n",
                stderr);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "skylight: error: %s\n", e.what());
        } catch (...) {
        }
        std::fflush(stderr);
        ::_exit(build_returned_status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw tool_failure(std::string("lost the module's precompute-only run: ") +
                               std::strerror(errno));
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return exit_failure;
}

std::optional<qorhost::block_view> module_session::published() const {
    void* block = scene_->repository("skylight");
    if (block == nullptr) return std::nullopt;
    auto layout =
        std::make_shared<std::vector<qorhost::parameter_layout>>(qorhost::layout_of(*installer_));
    for (const qorhost::parameter_layout& p : documented_outputs) {
        if (p.offset + p.size <= installer_->instance_size()) layout->push_back(p);
    }
    return qorhost::block_view(std::move(layout), block);
}
